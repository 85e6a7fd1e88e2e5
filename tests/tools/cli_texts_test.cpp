// vardel-cli's texts as a user reads them: a mistyped command named as
// such, --lang taken by every command, counts in the singular or plural, and
// type codes shown as text (as scan shows them) where the output is read by a
// person, while the JSON keeps its hexadecimal field.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "journal/journal_env.h"
#include "support/tool_runner.h"
#include "vardel-cli/terminal_text.h"

namespace {

TEST(CliTexts, AMistypedCommandIsNamedWhateverFollowsIt) {
  QTemporaryDir dir;
  const QString file = WriteFile(dir, "fw.bin", MakeImage(300, "VQN1"));
  struct {
    QStringList args;
    QString says;
  } const cases[] = {
      {{"programm"}, "vardel-cli: unknown command programm (see --help)\n"},
      {{"programm", file}, "vardel-cli: unknown command programm (see --help)\n"},
      {{"flash", "--lan", "127.0.0.1", file, "more"},
       "vardel-cli: unknown command flash (see --help)\n"},
      // No command word at all stays what it was.
      {{}, "vardel-cli: expected a command and a file (see --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TCliResult r = RunCli(c.args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_EQ(r.Err, c.says);
  }
}

// Every command takes --lang, and refuses a language it does not know the
// same way.
TEST(CliTexts, EveryCommandTakesLang) {
  TStation station("desk");
  struct {
    QStringList args;
  } const cases[] = {
      {{"journal"}}, {{"journal", "--summary"}}, {{"release", "--list"}}, {{"release", "--keys"}},
      {{"ports"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    for (const char* code : {"EN", "pl"}) {
      const TCliResult r = station.Cli(c.args + QStringList{"--lang", code});
      EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    }
    const TCliResult r = station.Cli(c.args + QStringList{"--lang", "DE"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.contains("--lang takes PL or EN")) << r.Err.toStdString();
  }
}

TEST(CliTexts, CountsTakeTheSingularForOne) {
  EXPECT_EQ(Counted(0, "record", "records"), "0 records");
  EXPECT_EQ(Counted(1, "record", "records"), "1 record");
  EXPECT_EQ(Counted(2, "record", "records"), "2 records");
  EXPECT_EQ(Counted(21, "month", "months"), "21 months");
}

// What a person reads names the type code as the device sends it, VQN1;
// the JSON keeps the field it always had, in hexadecimal.
TEST(CliTexts, ReleaseListsShowTheTypeCodeAsText) {
  QTemporaryDir dir;
  const QString file = WriteFile(dir, "fw.bin", MakeImage(7000, "VQN1"));
  TStation station("desk");
  const TCliResult released = station.Cli({"release", file});
  ASSERT_EQ(released.ExitCode, 0) << released.Err.toStdString();
  EXPECT_TRUE(released.OutLines.value(0).contains("(VQN1)"))
      << released.OutLines.join('\n').toStdString();
  EXPECT_FALSE(released.OutLines.value(0).contains("56514E31"));

  const TCliResult table = station.Cli({"release", "--list"});
  ASSERT_EQ(table.OutLines.size(), 2);
  EXPECT_TRUE(table.OutLines[1].contains(" VQN1 ")) << table.OutLines[1].toStdString();
  EXPECT_FALSE(table.OutLines[1].contains("56514E31"));

  const TCliResult json = station.Cli({"release", "--list", "--json"});
  ASSERT_EQ(json.OutLines.size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(json.OutLines[0].toUtf8()).object()["type_code"].toString(),
            "56514E31");
}

// Without a shared journal a bare --require says there is no line's rule,
// rather than wanting a value.
TEST(CliTexts, ABareRequireReadsTheRule) {
  TStation station("desk");
  const TCliResult r = station.Cli({"release", "--require"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.OutLines.value(0).startsWith("release: no shared journal is connected"))
      << r.OutLines.join('\n').toStdString();
  EXPECT_EQ(station.Cli({"release", "--require", "maybe"}).ExitCode, 2);
}

}  // namespace
