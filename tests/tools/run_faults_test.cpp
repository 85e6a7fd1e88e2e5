// vardel-cli where the platform gets in the way: a platform error inside a
// run carries the system's words as its cause.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "tool_runner.h"

namespace {

QList<QJsonObject> JsonEvents(const QStringList& lines) {
  QList<QJsonObject> events;
  for (const QString& line : lines) events << QJsonDocument::fromJson(line.toUtf8()).object();
  return events;
}

QJsonObject ResultOf(const QList<QJsonObject>& events) {
  for (const QJsonObject& e : events)
    if (e["event"] == "result") return e;
  return {};
}

class RunFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Image(int size = 5000) {
    return WriteFile(dir_, QStringLiteral("fw.bin"), MakeImage(size, "VQN1"));
  }
  // COM3 of a ports folder of our own leads to the path.
  QStringList ComTarget(const QString& ptyPath) {
    QDir(dir_.path()).mkpath(QStringLiteral("ports"));
    QFile::link(ptyPath, dir_.filePath(QStringLiteral("ports/COM3")));
    return {"--com", "COM3", "--ports-folder", dir_.filePath(QStringLiteral("ports"))};
  }
  QTemporaryDir dir_;
};

// After the boot switch the device takes no further connection (on a serial
// line: its pseudo-terminal goes away): #999, the log as before, and the
// system's words in the result.
TEST_F(RunFaultsTest, PlatformErrorAfterTheBootSwitchCarriesItsCause) {
  for (const bool com : {false, true}) {
    SCOPED_TRACE(com ? "COM" : "LAN");
    TDevsim sim({"--fault", "refuse-reconnect"}, com);
    ASSERT_TRUE(sim.Started());
    const QStringList target =
        com ? ComTarget(sim.PtyPath())
            : QStringList{"--lan", QStringLiteral("127.0.0.1:%1").arg(sim.Port())};
    const TCliResult r = RunCli(QStringList{"program", "--lang", "EN", "--json"} + target +
                                QStringList{Image()});
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    const QList<QJsonObject> events = JsonEvents(r.OutLines);
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events[events.size() - 3]["text"], "Error has occured #999");
    const QJsonObject result = ResultOf(events);
    EXPECT_EQ(result["code"].toInt(), 999);
    EXPECT_EQ(result["stage"], "reconnecting");
    const QString cause = result["cause"].toString();
    if (com) {
      EXPECT_TRUE(cause.startsWith("Cannot open serial port COM3 (device "))
          << cause.toStdString();
      EXPECT_TRUE(cause.contains("No such file or directory")) << cause.toStdString();
    } else {
      EXPECT_EQ(cause, "Connection refused");
    }
  }
}

}  // namespace
