// vardel-cli as a user runs it: what it prints and how it exits, with the
// real waits of a run.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include "tool_runner.h"

namespace {

std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

// A loopback port that nothing listens on.
int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  return probe.serverPort();
}

QProcessEnvironment EnvWithLanguage(const QString& lang) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
  env.insert("LANG", lang);
  return env;
}


class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString File(const QString& name, const QByteArray& bytes) {
    return WriteFile(dir_, name, bytes);
  }
  QByteArray Received() const {
    QFile file(dir_.filePath("received.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir dir_;
};

TEST_F(CliTest, DetectPrintsTheLabelAndTellsByItsExitCode) {
  struct {
    const char* Name;
    QByteArray Bytes;  // empty: no file at all
    int Exit;
    QString Out;
    QString Err;
  } const cases[] = {
      {"four-byte type", MakeImage(300, "VQN1"), 0, "Firmware for device type E", ""},
      {"two-byte type", MakeImage(300, "Zi"), 0, "Firmware for device type D", ""},
      {"zero byte in the code", MakeImage(300, QByteArray("GT2\0", 4)), 0,
       "Firmware for device type I", ""},
      {"ten bytes", "QeQeQeQeQe", 1, "File damaged", "error: Chosen file is invalid!\n"},
      {"no signature", QByteArray(100, 'x'), 1, "Unknown signature",
       "error: Chosen file is invalid!\n"},
      {"missing", {}, 1, "", "error: File read error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = c.Bytes.isEmpty() ? dir_.filePath("none.bin") : File("f.bin", c.Bytes);
    const TCliResult r = RunCli({"detect", "--lang", "EN", path});
    EXPECT_EQ(r.ExitCode, c.Exit);
    EXPECT_EQ(Text(r.OutLines), c.Out.toStdString());
    EXPECT_EQ(r.Err.toStdString(), c.Err.toStdString());
  }
}

TEST_F(CliTest, LanguageFollowsTheOptionOrElseTheSystem) {
  const QString path = File("f.bin", MakeImage(300, "VQN1"));
  const QString polish = QString::fromUtf8("Firmware dla urządzenia typu E");
  const QString english = "Firmware for device type E";
  struct {
    QStringList Args;
    QString Lang;
    QString Label;
  } const cases[] = {
      {{"--lang", "PL"}, "en_US.UTF-8", polish},
      {{"--lang", "EN"}, "pl_PL.UTF-8", english},
      {{}, "pl_PL.UTF-8", polish},
      {{}, "de_DE.UTF-8", english},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lang.toStdString());
    const TCliResult r =
        RunCli(QStringList{"detect"} + c.Args + QStringList{path}, EnvWithLanguage(c.Lang));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Text(r.OutLines), c.Label.toStdString());
  }
}

TEST_F(CliTest, ProgramOverLanSucceedsWithRealWaits) {
  const QByteArray image = MakeImage(5000, "VQN1");
  TDevsim sim({"--type", "VQN1", "--out", dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  const TCliResult r = RunCli({"program", "--lang", "EN", "--lan",
                               QString("127.0.0.1:%1").arg(sim.Port()), File("fw.bin", image)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(Text(r.OutLines), Text(SuccessfulLanTranscript));
  EXPECT_EQ(r.Err.toStdString(), "");
  ASSERT_EQ(sim.WaitForExit(), 0);
  EXPECT_TRUE(sim.ResultLine().contains("connections=2"));
  EXPECT_TRUE(Received() == image);
}

TEST_F(CliTest, ProgramExitsOneWhenTheRunFails) {
  struct {
    QStringList SimArgs;
    bool Listening;
    QString LastLine;
  } const cases[] = {
      {{"--fault", "crc", "--at", "block:0"}, true, "Error has occured #9"},
      {{"--type", "GMTZ"}, true, "Error has occured #4"},
      {{}, false, "Error has occured #1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LastLine.toStdString());
    TDevsim sim(c.SimArgs);
    ASSERT_TRUE(sim.Started());
    const QString target = QString("127.0.0.1:%1").arg(c.Listening ? sim.Port() : FreePort());
    const TCliResult r = RunCli(
        {"program", "--lang", "EN", "--lan", target, File("fw.bin", MakeImage(5000, "VQN1"))});
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    ASSERT_FALSE(r.OutLines.isEmpty());
    EXPECT_EQ(r.OutLines.last(), c.LastLine);
  }
}

TEST_F(CliTest, ProgramExitsTwoWhenACheckStopsItBeforeTheRun) {
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  const QString target = QString("127.0.0.1:%1").arg(sim.Port());
  struct {
    const char* Name;
    QStringList Args;
    QString Err;
  } const cases[] = {
      {"unknown signature",
       {"--lan", target, File("u.bin", QByteArray(100, 'x'))},
       "error: No memory for new object\n"},
      {"missing file",
       {"--lan", target, dir_.filePath("none.bin")},
       "error: File read error\nerror: No memory for new object\n"},
      {"too short",
       {"--lan", target, File("s.bin", "QeQeQeQeQe")},
       "error: Chosen file is invalid!\nerror: No memory for new object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult r = RunCli(QStringList{"program", "--lang", "EN"} + c.Args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
    EXPECT_EQ(r.Err.toStdString(), c.Err.toStdString());
  }
}

TEST_F(CliTest, ProgramRejectsMalformedCommandLines) {
  const QString file = File("fw.bin", MakeImage(300, "VQN1"));
  const QStringList cases[] = {
      {"program", "--lan", "127.0.0.256", file},
      {"program", "--lan", "127.0.0.1:70000", file},
      {"program", "--lan", "localhost", file},
      {"program", "--com", "ttyS0", file},
      {"program", "--lan", "127.0.0.1", "--lan", "127.0.0.1:2101", file},
      {"program", file},
      {"flash", file},
      {"detect", "--lang", "DE", file},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_FALSE(r.Err.isEmpty());
  }
}

TEST_F(CliTest, OverrideProgramsPastARejectedCode) {
  const QByteArray image = MakeImage(5000, "GMTZ");
  TDevsim sim({"--type", "VQN1", "--out", dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  const TCliResult r = RunCli({"program", "--override", "--lang", "EN", "--lan",
                               QString("127.0.0.1:%1").arg(sim.Port()), File("fw.bin", image)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.OutLines.contains("! INVALID DEVICE TYPE ! VQN1")) << Text(r.OutLines);
  ASSERT_EQ(sim.WaitForExit(), 0);
  EXPECT_TRUE(Received() == image);
}

TEST_F(CliTest, ProgramOverComThroughAPseudoTerminal) {
  const QByteArray image = MakeImage(5000, "Qe");
  TDevsim sim({"--type", "Qe", "--out", dir_.filePath("received.bin")}, true);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(QDir(dir_.path()).mkdir("ports"));
  ASSERT_TRUE(QFile::link(sim.PtyPath(), dir_.filePath("ports/COM3")));

  const TCliResult r = RunCli({"program", "--lang", "EN", "--com", "COM3", "--ports-folder",
                               dir_.filePath("ports"), File("fw.bin", image)});

  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  QStringList expected = SuccessfulLanTranscript;
  expected[2] = "Otwieranie portu COM3";
  EXPECT_EQ(Text(r.OutLines), Text(expected));
  ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
  EXPECT_TRUE(Received() == image);
}

}  // namespace
