// Outside text in vardel-cli's JSON Lines: whatever bytes a device reports,
// whatever a serial link's path holds, whatever a box or a cause says, every
// line stays one JSON object and gives the text back exactly. The end-to-end
// cases carry what they can (a device's type bytes, a link's target path);
// the output unit takes the rest, NUL included, with the whole table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "common/errors.h"
#include "common/json_line.h"
#include "links/com_ports.h"
#include "links/serial_link.h"
#include "support/tool_runner.h"
#include "vardel-cli/fleet_output.h"

namespace {

struct TOddText {
  QString Name;
  QString Text;
};

// Every control character below 0x20 on its own between letters, DEL,
// quotes and backslashes, escapes that must stay text, undecodable bytes as
// the two decodings the program uses give them, and letters beyond ASCII.
std::vector<TOddText> OddTexts() {
  std::vector<TOddText> texts;
  for (int c = 0; c < 0x20; ++c)
    texts.push_back({QStringLiteral("control 0x%1").arg(c, 2, 16, QLatin1Char('0')),
                     QStringLiteral("a") + QChar(c) + QStringLiteral("b")});
  texts.push_back({"all controls", [] {
                     QString all;
                     for (int c = 0; c < 0x20; ++c) all += QChar(c);
                     return all;
                   }()});
  texts.push_back({"DEL", QStringLiteral("a\x7F") + "b"});
  texts.push_back({"quotes", QStringLiteral("say \"hi\" and 'bye'")});
  texts.push_back({"backslashes", QStringLiteral("C:\\dir\\ \\\\ \\")});
  texts.push_back({"escapes as text", QStringLiteral("\\n \\u0000 \\\" \\/")});
  texts.push_back({"looks like JSON", QStringLiteral("\"},{\"event\":\"summary\"}\n{\"x\":")});
  texts.push_back({"invalid UTF-8 read as UTF-8",
                   QString::fromUtf8("\xC3\x28 \xFF\xFE \x80 \xE2\x82 \xF0\x9F")});
  texts.push_back({"invalid UTF-8 read as Latin-1", QString::fromLatin1("\xC3\x28\xFF\x80\xE2")});
  texts.push_back({"Polish letters", QString::fromUtf8("Zażółć gęślą jaźń ŻÓŁĆ")});
  texts.push_back({"other scripts", QString::fromUtf8("Ünïcödé Кириллица 漢字 ✓")});
  texts.push_back({"beyond the BMP", QString::fromUtf8("emoji \xF0\x9F\x98\x80 end")});
  texts.push_back({"line and paragraph separators", QString::fromUtf8("a\u2028b\u2029c\u0085d")});
  texts.push_back({"empty", QString()});
  return texts;
}

// True when the line holds a control character as it is: JSON wants every
// one escaped, and strict readers refuse the line, while Qt's reader lets
// most of them pass.
bool HasRawControlCharacter(const QByteArray& line) {
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// Each line of the bytes one JSON object; the lines in order.
std::vector<QJsonObject> ParseLines(const QByteArray& output) {
  std::vector<QJsonObject> objects;
  QList<QByteArray> lines = output.split('\n');
  EXPECT_TRUE(lines.last().isEmpty()) << "the output ends with a newline";
  lines.removeLast();
  for (const QByteArray& line : lines) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " in " << ::testing::PrintToString(line);
    EXPECT_TRUE(doc.isObject()) << ::testing::PrintToString(line);
    EXPECT_FALSE(HasRawControlCharacter(line)) << ::testing::PrintToString(line);
    objects.push_back(doc.object());
  }
  return objects;
}

// What the output unit writes to a file of its own, read back.
class TCapturedOutput {
 public:
  TCapturedOutput() : file_(std::tmpfile()) {}
  ~TCapturedOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* File() const { return file_; }
  QByteArray Bytes() const {
    std::rewind(file_);
    QByteArray bytes;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, file_)) bytes.append(buffer, n);
    return bytes;
  }

 private:
  std::FILE* file_;
};

// Every place of the output unit where outside text goes in: the target's
// label, a log line, the boxes, a cause of a run that could not begin (its
// box and its result) and of one that failed.
void CheckEveryField(const QString& text) {
  TCapturedOutput captured;
  ASSERT_NE(captured.File(), nullptr);
  TFleetJson json(captured.File(), {text});
  json.OnLine(0, text);
  json.Box("warning", 0, text);
  json.Box("error", -1, text);
  TAttempt notStarted;
  notStarted.result.cause = text;
  json.OnAttemptFinished(0, notStarted, false);
  TAttempt failed;
  failed.result = {TRunOutcome::Failed, 1, TRunStage::Connecting, text};
  failed.number = 2;
  json.OnAttemptFinished(0, failed, false);

  const std::vector<QJsonObject> events = ParseLines(captured.Bytes());
  const QStringList kinds = {"line", "warning", "error", "error", "result", "result"};
  ASSERT_EQ(events.size(), size_t(kinds.size()));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const QJsonObject& e = events[i];
    EXPECT_EQ(e["event"].toString(), kinds[int(i)]);
    if (i == 2) {
      EXPECT_TRUE(e["target"].isNull());
    } else {
      EXPECT_EQ(e["target"].toString(), text);
    }
    const char* field = kinds[int(i)] == "result" ? "cause" : "text";
    // An empty cause is no cause.
    if (kinds[int(i)] == "result" && text.isEmpty()) {
      EXPECT_TRUE(e[field].isNull());
    } else {
      EXPECT_EQ(e[field].toString(), text);
    }
  }
}

TEST(JsonTextTest, EveryFieldOfTheOutputGivesTheTextBackExactly) {
  for (const TOddText& odd : OddTexts()) {
    SCOPED_TRACE(odd.Name.toStdString());
    CheckEveryField(odd.Text);
  }
}

// The bytes a device reports as its type code come into the log line that
// rejects it, one character each (up to a zero byte). Every byte but zero,
// four a device, on one call with a target a device.
TEST(JsonTextTest, TypeBytesOfADeviceInTheLogLines) {
  QList<QByteArray> codes;
  QByteArray controls;
  for (int c = 1; c < 0x20; ++c) controls += char(c);
  controls += '\x7F';
  for (int i = 0; i < controls.size(); i += 4) codes << controls.mid(i, 4);
  codes << QByteArray("\"\\\"\\") << QByteArray("\xC3\x28\xFF\x80")
        << QByteArray("\xE2\x82\xF0\x9F") << QByteArray("\xE9\xF3\xB3\xA9") << QByteArray("{\"}\\");
  for (const QByteArray& code : codes) ASSERT_EQ(code.size(), 4);

  std::vector<std::unique_ptr<TDevsim>> devices;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList args{"program", "--lang", "EN", "--json"};
  for (const QByteArray& code : codes) {
    devices.push_back(std::make_unique<TDevsim>(QStringList{"--type-hex", code.toHex()}));
    ASSERT_TRUE(devices.back()->Started());
    args << "--lan" << QStringLiteral("127.0.0.1:%1").arg(devices.back()->Port());
  }
  const TCliResult r = RunCli(args << WriteFile(dir, "fw.bin", MakeImage(5000, "VQN1")));
  EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();

  const std::vector<QJsonObject> events = ParseLines(r.OutLines.join('\n').toUtf8() + '\n');
  for (int i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(codes[i]));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(devices[size_t(i)]->Port());
    QStringList lines;
    for (const QJsonObject& e : events)
      if (e["target"] == target && e["event"] == "line") lines << e["text"].toString();
    EXPECT_TRUE(lines.contains("! INVALID DEVICE TYPE ! " + QString::fromLatin1(codes[i])))
        << ::testing::PrintToString(lines);
  }
}

// The raw bytes of a file name: every byte but '/' and zero may be in one.
QByteArray OddFileName() {
  QByteArray name = "tty";
  for (int c = 1; c < 0x20; ++c) name += char(c);
  name += "\x7F\"\\ \xC3\x28\xFF\x80 ";
  name += QString::fromUtf8("żółć").toUtf8();
  return name;
}

// A COM link whose device path holds odd characters: the cause that names the
// device comes back exactly in the error event and in the result.
TEST(JsonTextTest, DevicePathOfAComLinkInTheCause) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir("ports"));
  const QByteArray device = QFile::encodeName(dir.path()) + "/gone/" + OddFileName();
  const QString link = dir.filePath("ports/COM3");
  ASSERT_EQ(::symlink(device.constData(), QFile::encodeName(link).constData()), 0);

  // The cause as this program's own serial link words it for that device.
  const QString devicePath = ComPortDevicePath(3, dir.filePath("ports"));
  ASSERT_TRUE(devicePath.endsWith(QFile::decodeName(OddFileName())))
      << ::testing::PrintToString(devicePath);
  QString cause;
  SerialLink port;
  port.SetPort(ComPortName(3), devicePath);
  try {
    port.Open();
  } catch (const std::exception& e) {
    cause = ErrorText(e);
  }
  ASSERT_TRUE(cause.contains(devicePath)) << ::testing::PrintToString(cause);

  const TCliResult r =
      RunCli({"program", "--lang", "EN", "--json", "--com", "COM3", "--ports-folder",
              dir.filePath("ports"), WriteFile(dir, "fw.bin", MakeImage(5000, "VQN1"))});
  EXPECT_EQ(r.ExitCode, 2) << r.Err.toStdString();
  std::vector<QJsonObject> events;
  for (const QJsonObject& e : ParseLines(r.OutLines.join('\n').toUtf8() + '\n'))
    if (e["event"] != "progress") events.push_back(e);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"].toString(), "error");
  EXPECT_EQ(events[0]["target"].toString(), "COM3");
  EXPECT_EQ(events[0]["text"].toString(), cause);
  EXPECT_EQ(events[1]["event"].toString(), "result");
  EXPECT_EQ(events[1]["cause"].toString(), cause);
  EXPECT_EQ(events.back()["event"].toString(), "summary");
}

// The one writer of the CLI's JSON: each kind of text and number as the
// outputs have always written them, DEL and the C1 controls escaped too.
TEST(JsonLineTest, WritesEachKindOfValueAsTheOutputsDo) {
  struct TCase {
    const char* name;
    TJsonLine line;
    QByteArray expected;
  };
  const auto text = [](const QString& value) { return TJsonLine().String("s", value); };
  const std::vector<TCase> cases = {
      {"short escapes", text(QStringLiteral("\b\f\n\r\t")), R"({"s":"\b\f\n\r\t"})"},
      {"other controls", text(QString(QChar(0)) + QChar(0x01) + QChar(0x1B) + QChar(0x1F)),
       R"({"s":"\u0000\u0001\u001b\u001f"})"},
      {"DEL", text(QStringLiteral("a\x7F") + "b"), R"({"s":"a\u007fb"})"},
      {"C1", text(QString(QChar(0x80)) + QChar(0x85) + QChar(0x9B) + QChar(0x9F)),
       R"({"s":"\u0080\u0085\u009b\u009f"})"},
      {"just past C1", text(QString(QChar(0xA0)) + QChar(0xFF)), "{\"s\":\"\xC2\xA0\xC3\xBF\"}"},
      {"quotes", text(QStringLiteral("say \"hi\"")), R"({"s":"say \"hi\""})"},
      {"backslash", text(QStringLiteral("C:\\dir\\")), R"({"s":"C:\\dir\\"})"},
      {"slash stays", text(QStringLiteral("a/b")), R"({"s":"a/b"})"},
      {"non-ASCII as UTF-8", text(QString::fromUtf8("ż✓\xF0\x9F\x98\x80")),
       "{\"s\":\"\xC5\xBC\xE2\x9C\x93\xF0\x9F\x98\x80\"}"},
      {"separators as UTF-8", text(QString::fromUtf8("\u2028")), "{\"s\":\"\xE2\x80\xA8\"}"},
      {"lone surrogate", text(QString(QChar(0xD800))), R"({"s":"\ud800"})"},
      {"empty and null text", TJsonLine().String("a", "").String("b", QString()),
       R"({"a":"","b":""})"},
      {"integers",
       TJsonLine().Integer("a", 0).Integer("b", -1).Integer("c",
                                                            std::numeric_limits<qint64>::max()),
       R"({"a":0,"b":-1,"c":9223372036854775807})"},
      {"fixed decimals", TJsonLine().Fixed("a", 1.25, 3).Fixed("b", 0.0, 1).Fixed("c", 2.0 / 3, 3),
       R"({"a":1.250,"b":0.0,"c":0.667})"},
      {"written digits", TJsonLine().Number("a", "12.5"), R"({"a":12.5})"},
      {"bools and null", TJsonLine().Bool("a", true).Bool("b", false).Null("c"),
       R"({"a":true,"b":false,"c":null})"},
      {"fields in the order given", TJsonLine().Integer("z", 1).Integer("a", 2),
       R"({"z":1,"a":2})"},
      {"nested",
       TJsonLine()
           .Object("o", TJsonLine().Integer("x", 1))
           .Array("a", {TJsonLine().Null("y"), TJsonLine()}),
       R"({"o":{"x":1},"a":[{"y":null},{}]})"},
      {"empty array and object", TJsonLine().Array("a", {}).Object("o", TJsonLine()),
       R"({"a":[],"o":{}})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line.Text(), c.expected);
  }
}

// Doubles as Qt's JSON writer gives them, which the station's output used.
TEST(JsonLineTest, DoublesAsQtsJsonWriterGivesThem) {
  const double infinity = std::numeric_limits<double>::infinity();
  for (const double d : {0.0,
                         -0.0,
                         1.0,
                         -1.0,
                         0.5,
                         0.667,
                         0.001,
                         12.345,
                         100000.0,
                         -100000.0,
                         123456789.125,
                         1e16,
                         9007199254740992.0,
                         9007199254740994.0,
                         1e21,
                         1e-7,
                         -2.5,
                         std::nan(""),
                         infinity,
                         -infinity}) {
    SCOPED_TRACE(d);
    const QByteArray array = QJsonDocument(QJsonArray{d}).toJson(QJsonDocument::Compact);
    EXPECT_EQ(TJsonLine().Double("d", d).Text(), "{\"d\":" + array.mid(1, array.size() - 2) + "}");
  }
}

TEST(JsonLineTest, WriteEndsTheLine) {
  TCapturedOutput captured;
  ASSERT_NE(captured.File(), nullptr);
  TJsonLine().String("event", "x").Write(captured.File());
  TJsonLine().Write(captured.File());
  EXPECT_EQ(captured.Bytes(), QByteArray("{\"event\":\"x\"}\n{}\n"));
}

}  // namespace
