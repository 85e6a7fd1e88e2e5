// vardel-cli program --confirm: after its run, the wait for the device to
// start its new firmware, over TCP and a serial line, one device and a fleet:
// the line that ends the output, the exit status, the JSON and the record.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/tool_runner.h"

namespace {

std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

// A journal and settings of the test's own, and the image every call sends.
class ConfirmCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_DATA_HOME", dir_.path() + "/data");
    env_.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
    // A journal named in the caller's environment would otherwise come before the one under dir_,
    // and Records() would not see this test's runs alone.
    env_.remove("VARDEL_JOURNAL");
    image_ = WriteFile(dir_, "fw.bin", MakeImage(9000, "VQN1"));
  }

  TCliResult Program(const QStringList& args) {
    return RunCli(QStringList{"program", "--lang", "EN"} << args << image_, env_);
  }

  // The journal grows through a test and is read whole each time. The largest test makes 2 links x
  // 5 cases = 10 runs, well under the limit of 100.
  QList<QJsonObject> Records() {
    const TCliResult r = RunCli({"journal", "--json", "--limit", "100"}, env_);
    QList<QJsonObject> records;
    for (const QString& line : r.OutLines)
      records << QJsonDocument::fromJson(line.toUtf8()).object();
    return records;
  }

  QTemporaryDir dir_;
  QProcessEnvironment env_;
  QString image_;
};

// One row is run over both TCP and a serial line. An empty recordForm says that no confirmation
// was asked for, which also means one line less at the end of the output.
struct TProgramCase {
  const char* name;
  QStringList sim;
  QString confirm;  // the option as given; empty: none
  int exit;
  QString lastLine;    // what ends stdout
  QString recordForm;  // the record's confirmation as a pattern; empty: null
};

TEST_F(ConfirmCliTest, ProgramSaysWhetherTheDeviceStartedAndExitsOneWhenItDidNot) {
  // The failing rows wait with --confirm=2 to keep the test short. A device that answers with
  // another type counts as not started, and --confirm=0 has to behave exactly like leaving the
  // option out.
  const TProgramCase cases[] = {
      {"starts",
       {"--boot-ms", "500"},
       "--confirm",
       0,
       "^The device started its new firmware \\(\\d+\\.\\d s\\)$",
       "^confirmed \\d+\\.\\d$"},
      {"never comes back",
       {"--boot-ms", "500", "--no-boot"},
       "--confirm=2",
       1,
       "^The device did not start its new firmware$",
       "^unconfirmed$"},
      {"comes back as another type",
       {"--boot-ms", "300", "--boot-type", "GT"},
       "--confirm=2",
       1,
       "^The device did not start its new firmware$",
       "^unconfirmed$"},
      {"not asked", {"--boot-ms", "300"}, "", 0, "^Task accomplished$", ""},
      {"not asked, 0 s", {"--boot-ms", "300"}, "--confirm=0", 0, "^Task accomplished$", ""},
  };
  for (const bool com : {false, true}) {
    for (const TProgramCase& c : cases) {
      SCOPED_TRACE(std::string(com ? "COM: " : "LAN: ") + c.name);
      // Gives each case a link name without spaces, such as jig-never-comes-back. It is used in
      // the serial round only.
      const QString link = dir_.filePath(QStringLiteral("jig-%1").arg(c.name).replace(' ', '-'));
      TDevsim sim(com ? QStringList(c.sim) << "--link" << link : c.sim, com);
      ASSERT_TRUE(sim.Started());
      QStringList args{com ? "--com" : "--lan", com ? link : sim.Target()};
      if (!c.confirm.isEmpty()) args << c.confirm;
      const TCliResult r = Program(args);
      EXPECT_EQ(r.ExitCode, c.exit) << r.Err.toStdString();
      ASSERT_FALSE(r.OutLines.isEmpty());
      EXPECT_TRUE(QRegularExpression(c.lastLine).match(r.OutLines.last()).hasMatch())
          << Text(r.OutLines);
      // The run's own lines end as they always do, before it.
      const int end = int(r.OutLines.lastIndexOf("Task accomplished"));
      // With a confirmation, one line follows the run's own last line, so that line is at size -
      // 2. Without one it is the last, at size - 1. In an output of 12 lines that means index 10
      // or 11.
      EXPECT_EQ(end, r.OutLines.size() - (c.recordForm.isEmpty() ? 1 : 2)) << Text(r.OutLines);
      const QList<QJsonObject> records = Records();
      ASSERT_FALSE(records.isEmpty());
      // Takes the newer of the two ends of the list, so the check holds whether the journal lists
      // its newest record first or last.
      const QJsonObject last =
          records.first()["started"].toString() > records.last()["started"].toString()
              ? records.first()
              : records.last();
      // Holds for the rows that exit with 1 as well: the transfer itself succeeded, and the
      // missing start shows only in the confirmation and the exit status.
      EXPECT_EQ(last["outcome"], "succeeded");
      if (c.recordForm.isEmpty()) {
        // isNull() is false for a missing key, so the record must have the field and hold null in
        // it.
        EXPECT_TRUE(last["confirmation"].isNull()) << last["confirmation"].toString().toStdString();
      } else {
        EXPECT_TRUE(
            QRegularExpression(c.recordForm).match(last["confirmation"].toString()).hasMatch())
            << last["confirmation"].toString().toStdString();
      }
    }
  }
}

// A fleet says it of each target: a line after its run, a word on its
// summary line, and the "result" event's "confirmation", as its record has it.
TEST_F(ConfirmCliTest, FleetSaysItOfEachTarget) {
  TDevsim starts({"--boot-ms", "300"});
  TDevsim silent({"--boot-ms", "300", "--no-boot"});
  ASSERT_TRUE(starts.Started() && silent.Started());
  const TCliResult r = Program({"--lan", starts.Target(), "--lan", silent.Target(), "--confirm=2"});
  // One target that did not start is enough for status 1, although the other one did.
  EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
  const QString startsPrefix = '[' + starts.Target() + "] ";
  const QString silentPrefix = '[' + silent.Target() + "] ";
  // The prefix holds brackets and dots, which have to be escaped to match as plain text. The count
  // of 1 also catches a line printed twice.
  EXPECT_EQ(
      r.OutLines
          .filter(QRegularExpression("^" + QRegularExpression::escape(startsPrefix) +
                                     "The device started its new firmware \\(\\d+\\.\\d s\\)$"))
          .size(),
      1)
      << Text(r.OutLines);
  EXPECT_TRUE(r.OutLines.contains(silentPrefix + "The device did not start its new firmware"));
  // Summary lines begin with the bare target, without brackets, which tells them apart from the
  // lines of the run.
  EXPECT_EQ(r.OutLines
                .filter(QRegularExpression("^" + QRegularExpression::escape(starts.Target()) +
                                           " +programmed .*s  started$"))
                .size(),
            1)
      << Text(r.OutLines);
  EXPECT_EQ(r.OutLines
                .filter(QRegularExpression("^" + QRegularExpression::escape(silent.Target()) +
                                           " +programmed .*s  did not start$"))
                .size(),
            1);

  // The first pair has already taken its image, so the JSON run gets fresh simulators. The failing
  // one now comes back with a wrong type instead of staying silent.
  TDevsim again({"--boot-ms", "300"});
  TDevsim otherType({"--boot-ms", "300", "--boot-type", "VQN2"});
  ASSERT_TRUE(again.Started() && otherType.Started());
  const TCliResult json =
      Program({"--json", "--lan", again.Target(), "--lan", otherType.Target(), "--confirm=2"});
  EXPECT_EQ(json.ExitCode, 1);
  // Maps each target to the confirmation in its "result" event. A target without such an event
  // reads as an empty string and fails the checks below.
  QMap<QString, QString> said;
  for (const QString& line : json.OutLines) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    if (event["event"] == "result")
      said[event["target"].toString()] = event["confirmation"].toString();
  }
  EXPECT_TRUE(said[again.Target()].startsWith("confirmed ")) << Text(json.OutLines);
  EXPECT_EQ(said[otherType.Target()], "unconfirmed");
  for (const QJsonObject& record : Records()) {
    const QString target = record["target"].toString();
    // The journal also holds the two records of the first fleet, whose targets are not in the map.
    if (said.contains(target)) {
      EXPECT_EQ(record["confirmation"].toString(), said[target]);
    }
  }
}

// The values are one below zero, one too large and one that is no number, and the last option is
// not known at all. No simulator is needed, since the call has to be refused before a run prints
// anything.
TEST_F(ConfirmCliTest, BadConfirmValuesAreABadCommandLine) {
  for (const QStringList& args : QList<QStringList>{
           {"--confirm=-1"}, {"--confirm=3601"}, {"--confirm=soon"}, {"--no-confirm"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = Program(QStringList{"--lan", "127.0.0.1"} << args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_TRUE(r.Err.startsWith("vardel-cli: ")) << r.Err.toStdString();
  }
}

}  // namespace
