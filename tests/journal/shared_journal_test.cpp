// The shared journal on a real PostgreSQL 15 server that the test starts
// itself: two stations writing into it and reading each other's runs, and a
// server gone in the middle of a fleet.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include "journal/journal_env.h"
#include "journal/postgres_server.h"
#include "journal/shared_journal.h"

namespace {

class SharedJournal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TPostgresServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->Problem().isEmpty()) << server->Problem().toStdString();
  }
  // The server's records, read as a station would, without the CLI.
  static int ServerCount(const TJournalFilter& filter = {}) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    QString error;
    TSharedJournal shared(*ParseJournalUrl(server->Url(), &error));
    const auto records = shared.Select(filter);
    return records ? int(records->size()) : -1;
  }

  static TPostgresServer* server;
  QTemporaryDir files;
};

TPostgresServer* SharedJournal::server = nullptr;

}  // namespace

TEST_F(SharedJournal, TwoStationsWriteOneJournalAndEachReadsBoth) {
  const QByteArray image = MakeImage(9000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  TDevsim sim({"--count", "2"}, false, 2);
  ASSERT_TRUE(sim.Started());
  TStation a("station-a", server->PasswordFile()), b("station-b", server->PasswordFile());
  for (const TStation* s : {&a, &b}) {
    const TCliResult c = s->Cli({"journal", "--connect", server->Url()});
    ASSERT_EQ(c.ExitCode, 0) << c.Err.toStdString();
  }
  // No password went into the settings.
  QFile settings(a.Dir() + "/config/Telmar/Vardel/registry.json");
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray stored = settings.readAll();
  EXPECT_TRUE(stored.contains(server->Url().toUtf8())) << stored.constData();
  EXPECT_FALSE(stored.contains("journal-secret"));

  ASSERT_EQ(a.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[0]), file}).ExitCode, 0);
  ASSERT_EQ(b.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[1]), file}).ExitCode, 0);
  for (const TStation* s : {&a, &b}) {
    TCliResult raw;
    const auto records = s->Records({}, &raw);
    EXPECT_TRUE(raw.Err.isEmpty()) << raw.Err.toStdString();
    ASSERT_EQ(records.size(), 2u);
    QSet<QString> stations;
    for (const QJsonObject& r : records) {
      stations << r["station"].toString();
      EXPECT_EQ(r["image_sha256"].toString(), Sha256Hex(image));
      EXPECT_EQ(r["outcome"].toString(), "succeeded");
    }
    EXPECT_EQ(stations, QSet<QString>({"station-a", "station-b"}));
    EXPECT_EQ(s->Records({"--station", "station-b"}).size(), 1u);
  }
  // Each station's own journal holds its own run only.
  EXPECT_EQ(a.Cli({"journal", "--json"}).OutLines.size(), 2);
  ASSERT_EQ(a.Cli({"journal", "--disconnect"}).ExitCode, 0);
  EXPECT_EQ(a.Records().size(), 1u);
}

TEST_F(SharedJournal, ServerGoneMidFleetRecordsWaitAndSyncSendsThemOnce) {
  const int before = ServerCount();
  ASSERT_GE(before, 0);
  const QByteArray image = MakeImage(16 * 4096, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  // Each run takes a few seconds: 16 blocks of 150 ms.
  TDevsim sim({"--count", "6", "--block-write-ms", "150"}, false, 6);
  ASSERT_TRUE(sim.Started());
  TStation station("station-c", server->PasswordFile());
  ASSERT_EQ(station.Cli({"journal", "--connect", server->Url()}).ExitCode, 0);

  QStringList args{"program", "--lang", "EN", "--jobs", "2"};
  for (int port : sim.Ports()) args << "--lan" << LanTarget(port);
  TChildProcess fleet;
  ASSERT_TRUE(fleet.Start(ToolPath("vardel-cli"), args << file, station.EnvList()));
  // The first two runs reach the server; then it goes.
  QElapsedTimer clock;
  clock.start();
  while (ServerCount() < before + 2 && clock.elapsed() < 60000) QThread::msleep(100);
  ASSERT_EQ(ServerCount(), before + 2);
  ASSERT_TRUE(server->Stop());
  ASSERT_TRUE(fleet.WaitForExit(120000));
  const QString out = QString::fromUtf8(fleet.ReadRest());
  const QString err = QString::fromUtf8(fleet.Errors());
  EXPECT_EQ(fleet.ExitCode(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("6 programmed, 0 failed, 0 stopped")) << out.toStdString();
  EXPECT_EQ(err.count("warning: journal: "), 1) << err.toStdString();

  // Reading falls back to the local journal, and says so.
  TCliResult raw;
  const auto local = station.Records({}, &raw);
  EXPECT_EQ(local.size(), 6u);
  EXPECT_TRUE(raw.Err.contains("local journal")) << raw.Err.toStdString();
  const TCliResult failedSync = station.Cli({"journal", "--sync"});
  EXPECT_EQ(failedSync.ExitCode, 1);

  ASSERT_TRUE(server->Start());
  const TCliResult sync = station.Cli({"journal", "--sync"});
  EXPECT_EQ(sync.ExitCode, 0) << sync.Err.toStdString();
  EXPECT_EQ(sync.OutLines.value(0), "journal: 4 records sent to " + server->Url());
  const TCliResult again = station.Cli({"journal", "--sync"});
  EXPECT_EQ(again.OutLines.value(0), "journal: 0 records sent to " + server->Url());
  TJournalFilter mine;
  mine.station = "station-c";
  EXPECT_EQ(ServerCount(mine), 6);
  for (const QJsonObject& r : station.Records({"--station", "station-c"}))
    EXPECT_EQ(r["outcome"].toString(), "succeeded");
}
