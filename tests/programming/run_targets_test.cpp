// The target list of one command-line call: what each way of naming a device
// reads as, and every line or repeat that stops the call before anything is
// sent.

#include "programming/run_targets.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Joins the labels in list order with single spaces, so one string comparison checks how many
// targets there are, their order and their spelling. An empty list gives an empty string.
QString Labels(const TTargetList& list) {
  QStringList labels;
  for (const TRunTarget& t : list.Targets()) labels << t.Label();
  return labels.join(' ');
}

TEST(RunTargetsTest, CommandLineNamesReadAsTargets) {
  struct {
    const char* Kind;  // "lan" or "com"
    const char* Text;
    const char* Label;  // empty: refused
  } const cases[] = {
      {"lan", "192.168.1.20", "192.168.1.20:2101"},
      {"lan", "127.0.0.1:40123", "127.0.0.1:40123"},
      {"lan", "127.0.0.1:1", "127.0.0.1:1"},
      {"lan", "127.0.0.1:65535", "127.0.0.1:65535"},
      // One device, one name: the address as the system writes it, however typed.
      {"lan", "010.0.0.1", "10.0.0.1:2101"},
      {"lan", "127.0.0.010:2101", "127.0.0.10:2101"},
      {"lan", "127.000.0.01:02101", "127.0.0.1:2101"},
      {"lan", "127.0.0.1:0", ""},
      {"lan", "127.0.0.1:65536", ""},
      {"lan", "127.0.0.256", ""},
      {"lan", "127.0.0", ""},
      {"lan", "127.0.0.1:", ""},
      {"lan", "localhost", ""},
      {"lan", " 127.0.0.1", ""},
      {"com", "COM3", "COM3"},
      {"com", "com12", "COM12"},
      {"com", "\\\\.\\COM12", "COM12"},
      {"com", "COM0", ""},
      {"com", "ttyS0", ""},
      {"com", "COM", ""},
      {"com", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"com", "/dev/serial/by-id/usb-FTDI_X-if00-port0", "/dev/serial/by-id/usb-FTDI_X-if00-port0"},
      {"com", "/dev//ttyACM0", "/dev/ttyACM0"},
      {"com", "dev/ttyUSB0", ""},
      {"com", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " " + c.Text);
    TTargetList list;
    const QString error = QString(c.Kind) == "lan" ? list.AddLan(c.Text) : list.AddCom(c.Text);
    if (QString(c.Label).isEmpty()) {
      EXPECT_TRUE(error.contains(c.Text)) << error.toStdString();
      EXPECT_TRUE(list.Targets().empty());
    } else {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      EXPECT_EQ(Labels(list).toStdString(), c.Label);
    }
  }
}

TEST(RunTargetsTest, ADevicePathNamesNoNumber) {
  TTargetList list;
  ASSERT_EQ(list.AddCom("/dev/ttyUSB0"), "");
  ASSERT_EQ(list.AddFileText("t.txt", "com /dev/ttyUSB1\ncom COM3\n"), "");
  // The path is reduced before it is compared, so /dev/./ttyUSB0 meets the first target, and the
  // error shows the reduced form rather than the text given.
  EXPECT_EQ(list.AddCom("/dev/./ttyUSB0"), "target /dev/ttyUSB0 is named twice");
  ASSERT_EQ(list.Targets().size(), 3u);
  // Zero marks a target named by path. It cannot be mistaken for a port number, since COM0 is
  // refused.
  EXPECT_EQ(list.Targets()[0].ComNumber, 0);
  EXPECT_EQ(list.Targets()[0].ComPath, "/dev/ttyUSB0");
  EXPECT_EQ(list.Targets()[1].ComPath, "/dev/ttyUSB1");
  EXPECT_TRUE(list.Targets()[2].ComPath.isEmpty());
}

TEST(RunTargetsTest, TargetsKeepTheOrderTheyWereNamedIn) {
  TTargetList list;
  ASSERT_EQ(list.AddCom("COM3"), "");
  ASSERT_EQ(list.AddLan("127.0.0.1:5000"), "");
  // Targets from a file's text take their place at the point of the call, between the two LAN
  // targets named around it.
  ASSERT_EQ(list.AddFileText("t.txt", "lan 127.0.0.2\ncom COM1\n"), "");
  ASSERT_EQ(list.AddLan("127.0.0.1:5001"), "");
  EXPECT_EQ(Labels(list), "COM3 127.0.0.1:5000 127.0.0.2:2101 COM1 127.0.0.1:5001");
  const TRunTarget& lan = list.Targets()[1];
  EXPECT_EQ(lan.Kind, TRunTarget::TKind::Lan);
  EXPECT_EQ(lan.Host, "127.0.0.1");
  EXPECT_EQ(lan.Port, 5000);
  EXPECT_EQ(list.Targets()[0].ComNumber, 3);
}

TEST(RunTargetsTest, ADeviceNamedTwiceIsAnError) {
  struct {
    const char* Name;
    QStringList First;  // kind, text
    QStringList Second;
  } const cases[] = {
      {"same text", {"lan", "127.0.0.1:5000"}, {"lan", "127.0.0.1:5000"}},
      {"default port written out", {"lan", "127.0.0.1"}, {"lan", "127.0.0.1:2101"}},
      {"leading zeros", {"lan", "127.0.0.1"}, {"lan", "127.000.0.01"}},
      {"letter case", {"com", "COM3"}, {"com", "com3"}},
      {"device prefix", {"com", "COM12"}, {"com", "\\\\.\\COM12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTargetList list;
    auto add = [&list](const QStringList& t) {
      return t[0] == "lan" ? list.AddLan(t[1]) : list.AddCom(t[1]);
    };
    // The first name has to be accepted, or the second would have nothing to repeat.
    ASSERT_EQ(add(c.First), "");
    const QString error = add(c.Second);
    EXPECT_TRUE(error.contains("named twice")) << error.toStdString();
    EXPECT_EQ(list.Targets().size(), 1u);
  }
  // Another port, another address or another COM number is another device.
  TTargetList list;
  // All these go into one list, so each is checked against those before it: the second differs
  // from the first only in port, the third only in address.
  for (const char* t : {"127.0.0.1:5000", "127.0.0.1:5001", "127.0.0.2:5000"})
    EXPECT_EQ(list.AddLan(t), "");
  EXPECT_EQ(list.AddCom("COM1"), "");
  EXPECT_EQ(list.AddCom("COM2"), "");
}

TEST(RunTargetsTest, TargetsFileSkipsBlanksAndCommentsAndNamesTheBadLine) {
  struct {
    const char* Name;
    const char* Text;
    // Compared only when Error is empty. The failing rows leave it blank and say nothing of what
    // the list holds after an error.
    const char* Labels;
    const char* Error;  // empty: read whole
  } const cases[] = {
      {"plain", "lan 127.0.0.1:5000\ncom COM3", "127.0.0.1:5000 COM3", ""},
      {"blanks, comments, CR LF and indentation",
       "# line one\r\n\r\n  lan   127.0.0.1:5000  \r\n\t# indented comment\n   \nCOM com4\r\n",
       "127.0.0.1:5000 COM4", ""},
      {"empty file", "", "", ""},
      {"bad address", "lan 127.0.0.1\n\nlan 127.0.0.300\n", "", "t.txt:3: bad address 127.0.0.300"},
      {"unknown keyword", "# x\ntcp 127.0.0.1\n", "", "t.txt:2: bad target \"tcp 127.0.0.1\""},
      {"keyword alone", "lan\n", "", "t.txt:1: bad target \"lan\""},
      {"two addresses on a line", "lan 127.0.0.1 127.0.0.2\n", "",
       "t.txt:1: bad target \"lan 127.0.0.1 127.0.0.2\""},
      {"address without keyword", "127.0.0.1:5000\n", "", "t.txt:1: bad target"},
      {"bad port name", "com COM\n", "", "t.txt:1: bad port name COM"},
      {"repeat inside the file", "lan 127.0.0.1\nlan 127.0.0.1:2101\n", "",
       "t.txt:2: target 127.0.0.1:2101 is named twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTargetList list;
    // The name only labels messages here, as the text is passed in directly. Blank and comment
    // lines count towards the line number: a bad address after one good line and one blank is
    // reported at 3.
    const QString error = list.AddFileText("t.txt", c.Text);
    if (QString(c.Error).isEmpty()) {
      EXPECT_EQ(error.toStdString(), "");
      EXPECT_EQ(Labels(list).toStdString(), c.Labels);
    } else {
      // Only the start is compared, so a row may give just the head of a message, as the address
      // without a keyword does.
      EXPECT_TRUE(error.startsWith(c.Error)) << error.toStdString();
    }
  }
}

TEST(RunTargetsTest, TargetsFileIsReadFromDiskOrNamedWhenItCannotBe) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("fleet.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("lan 127.0.0.1:5000\nlan 127.0.0.1:5000\n");
  // Closing flushes QFile's buffer; without it AddFile could find the file still empty.
  file.close();

  TTargetList list;
  EXPECT_EQ(list.AddFile(path).toStdString(),
            (path + ":2: target 127.0.0.1:5000 is named twice").toStdString());

  const QString missing = dir.filePath("none.txt");
  const QString error = TTargetList().AddFile(missing);
  EXPECT_TRUE(error.startsWith("cannot read the targets file " + missing)) << error.toStdString();
}

// A targets file is small: a file past the bound, or one without an end,
// is refused without being read whole, and a line past its bound, or a bad
// line of any length, is named with a short piece of it.
TEST(RunTargetsTest, TargetsFileAndItsLinesAreBounded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString big = dir.filePath("big.txt");
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("lan 127.0.0.1:5000\n");
    ASSERT_TRUE(file.resize(MaxTargetsFileBytes + 1));  // a hole of zero bytes
  }
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QString longLine =
      write("long.txt", "lan 127.0.0.1:5000\nlan " + QByteArray(100000, '7') + "\n");
  const QString badLine = write("bad.txt", "# fine\n" + QByteArray(3000, 'x') + " y\n");
  const QString badAddress = write("address.txt", "lan " + QByteArray(2000, '1') + "\n");
  const QString atBound =
      write("bound.txt", "com /dev/" + QByteArray(MaxTargetsLineLength - 9, 'p'));
  const QString piece = QString(60, 'x') + "...";
  const struct {
    QString path;
    QString error;
  } cases[] = {
      {big, QStringLiteral("the targets file %1 is larger than 8 MiB").arg(big)},
      {"/dev/zero", "the targets file /dev/zero is larger than 8 MiB"},
      {longLine, longLine + ":2: line longer than 4200 characters"},
      {badLine,
       badLine + ":2: bad target \"" + piece + "\", expected lan A.B.C.D[:PORT] or com COMn|PATH"},
      {badAddress, badAddress + ":1: bad address " + QString(60, '1') +
                       "..., expected A.B.C.D or A.B.C.D:PORT"},
      {atBound, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TTargetList list;
    EXPECT_EQ(list.AddFile(c.path).toStdString(), c.error.toStdString());
  }
}

}  // namespace
