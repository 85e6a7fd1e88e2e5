// Bytes from outside never reach the terminal raw: a device whose type code
// is an escape sequence, and a station whose name is one, leave no ESC byte
// in what vardel-cli prints, in the run and in every form of its journal but
// JSON, which gives the bytes back exactly.

#include <gtest/gtest.h>

#include "journal/journal_env.h"

namespace {

struct TCode {
  QByteArray bytes;
  const char* shown;  // as the log line shows it on a terminal
};

const TCode Codes[] = {
    {QByteArray("\x1b\x5b\x38\x6d"), "<1B 5B 38 6D>"},  // hides what follows
    {QByteArray("\x1b\x63"), "<1B 63>"},                // resets the terminal
};

// Every character a terminal could take for a control, but the line end.
QString Controls(const QString& text) {
  QString found;
  for (const QChar c : text)
    if ((c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r')) ||
        (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
      found += QStringLiteral("U+%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  return found;
}

void ExpectNoControls(const TCliResult& r, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(Controls(r.OutLines.join('\n')), "") << r.OutLines.join('\n').toStdString();
  EXPECT_EQ(Controls(r.Err), "") << r.Err.toStdString();
}

TEST(DeviceText, EscapeSequencesOfADeviceNeverReachTheTerminal) {
  QTemporaryDir files;
  const QString file = WriteFile(files, "fw.BIN", MakeImage(5000, "VQN1"));
  TStation station(QStringLiteral("bench\x1b[2J-1"));
  QStringList fleet{"program", "--lang", "EN"};
  std::vector<std::unique_ptr<TDevsim>> devices;
  for (const TCode& code : Codes) {
    SCOPED_TRACE(code.shown);
    devices.push_back(std::make_unique<TDevsim>(QStringList{"--type-hex", code.bytes.toHex()}));
    ASSERT_TRUE(devices.back()->Started());
    const QString target = LanTarget(devices.back()->Port());
    fleet << "--lan" << target;
    const TCliResult run = station.Cli({"program", "--lang", "EN", "--lan", target, file});
    EXPECT_EQ(run.ExitCode, 1) << run.Err.toStdString();
    ExpectNoControls(run, "a run");
    EXPECT_TRUE(run.OutLines.contains(QStringLiteral("! INVALID DEVICE TYPE ! ") + code.shown))
        << run.OutLines.join('\n').toStdString();
  }
  devices.clear();
  for (const TCode& code : Codes) {
    devices.push_back(std::make_unique<TDevsim>(QStringList{"--type-hex", code.bytes.toHex()}));
    ASSERT_TRUE(devices.back()->Started());
    fleet[4 + 2 * int(devices.size() - 1)] = LanTarget(devices.back()->Port());
  }
  const TCliResult run = station.Cli(fleet << file);
  ExpectNoControls(run, "a run of several devices");
  for (const TCode& code : Codes) {
    bool shown = false;
    for (const QString& line : run.OutLines)
      shown = shown || line.endsWith(QStringLiteral("] ! INVALID DEVICE TYPE ! ") + code.shown);
    EXPECT_TRUE(shown) << code.shown << "\n" << run.OutLines.join('\n').toStdString();
  }

  const TCliResult table = station.Cli({"journal"});
  ExpectNoControls(table, "journal");
  EXPECT_TRUE(table.OutLines.join('\n').contains("bench\\x1B[2J-1"));
  const TCliResult log = station.Cli({"journal", "--log"});
  ExpectNoControls(log, "journal --log");
  for (const TCode& code : Codes)
    EXPECT_TRUE(log.OutLines.contains(QStringLiteral("! INVALID DEVICE TYPE ! ") + code.shown))
        << code.shown;
  for (const QStringList& csv :
       {QStringList{"journal", "--csv"}, QStringList{"journal", "--csv", "--log"}}) {
    const TCliResult r = station.Cli(csv);
    ExpectNoControls(r, "journal --csv");
    EXPECT_EQ(r.ExitCode, 0);
  }

  TCliResult raw;
  const auto records = station.Records({"--log"}, &raw);
  ExpectNoControls(raw, "journal --json");
  ASSERT_EQ(records.size(), 4u);
  for (const TCode& code : Codes) {
    int found = 0;
    for (const QJsonObject& r : records) {
      EXPECT_EQ(r["station"].toString(), QStringLiteral("bench\x1b[2J-1"));
      if (r["log"].toString().contains(QStringLiteral("! INVALID DEVICE TYPE ! ") +
                                       QString::fromLatin1(code.bytes) + QLatin1Char('\n')))
        ++found;
    }
    EXPECT_EQ(found, 2) << code.shown << ": the JSON gives the device's bytes back exactly";
  }
}

// The log line gives the reported code up to its first zero byte, as the log
// panel does; the terminal shows the code the device reported, every byte,
// for one run and for several.
TEST(DeviceText, ACodeWithAZeroByteIsShownWholeOnTheTerminal) {
  QTemporaryDir files;
  const QString file = WriteFile(files, "fw.BIN", MakeImage(5000, "VQN1"));
  TStation station("bench-0");
  const QString shown = QStringLiteral("! INVALID DEVICE TYPE ! <FF 00 FE 9B>");
  {
    TDevsim device({"--type-hex", "ff00fe9b"});
    ASSERT_TRUE(device.Started());
    const TCliResult run =
        station.Cli({"program", "--lang", "EN", "--lan", LanTarget(device.Port()), file});
    EXPECT_EQ(run.ExitCode, 1) << run.Err.toStdString();
    EXPECT_TRUE(run.OutLines.contains(shown)) << run.OutLines.join('\n').toStdString();
  }
  TDevsim first({"--type-hex", "ff00fe9b"});
  TDevsim second({"--type-hex", "ff00fe9b"});
  ASSERT_TRUE(first.Started() && second.Started());
  const TCliResult fleet = station.Cli({"program", "--lang", "EN", "--lan", LanTarget(first.Port()),
                                        "--lan", LanTarget(second.Port()), file});
  EXPECT_EQ(fleet.ExitCode, 1) << fleet.Err.toStdString();
  for (const TDevsim* device : {&first, &second})
    EXPECT_TRUE(fleet.OutLines.contains("[" + LanTarget(device->Port()) + "] " + shown))
        << fleet.OutLines.join('\n').toStdString();
  // The journal keeps the log as the panel shows it.
  const auto records = station.Records({"--log", "--limit", "1"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(
      records[0]["log"].toString().contains(QStringLiteral("! INVALID DEVICE TYPE ! \u00ff\n")))
      << records[0]["log"].toString().toStdString();
}

}  // namespace
