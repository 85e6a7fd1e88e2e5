// The station counts its runs as the journal's summary counts their records:
// a device programmed, one that failed, a run stopped by the station's stop
// and one that never began (its image refused before anything was sent) give
// the same programmed, failed and stopped figures and the same first-pass
// yield at the station as in the summary of its journal; a stopped run and a
// run that never began show as such, never as failed.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <mutex>

#include "journal/journal.h"
#include "journal/journal_summary.h"
#include "journal/local_journal.h"
#include "station/station.h"
#include "station/station_journal.h"
#include "support/programming/short_timings.h"
#include "support/station/recording_station.h"
#include "support/tool_runner.h"

namespace {

TJig Jig(const TDevsim& sim) {
  TRunRequest request;
  request.image = std::make_shared<const QByteArray>(MakeImage(9000, "VQN1"));
  for (int i = 0; i < 4; ++i) request.expected.code[size_t(i)] = quint8("VQN1"[i]);
  request.transport = TTransportKind::Lan;
  request.lanHost = sim.Host();
  request.lanPort = sim.Port();
  request.lanTimings = ShortLanTimings();
  return {sim.Target(), request};
}

// Refuses the runs of one simulator as released-only refuses an image.
class TRefusingPort {
 public:
  explicit TRefusingPort(const TDevsim& sim) {
    SetRunAdmission([host = sim.Host(), port = sim.Port()](const TRunRequest& request) {
      return request.lanHost == host && request.lanPort == port
                 ? QStringLiteral("The image is not released.")
                 : QString();
    });
  }
  ~TRefusingPort() { SetRunAdmission({}); }
};

}  // namespace

TEST(StationCountingTest, StationAndJournalCountEveryOutcomeAlike) {
  TDevsim good({"--line", "1", "--arrive", "0", "--stay", "60000"});
  TDevsim bad({"--line", "1", "--arrive", "0", "--stay", "60000", "--refuse-every", "1"});
  TDevsim slow({"--line", "1", "--arrive", "0", "--stay", "60000", "--block-write-ms", "3000"});
  TDevsim refused({"--line", "1", "--arrive", "0", "--stay", "60000"});
  ASSERT_TRUE(good.Started() && bad.Started() && slow.Started() && refused.Started());
  QTemporaryDir dir;
  const QString path = dir.filePath("journal.sqlite");
  TRecordingStation results;
  TJigCounters total;
  std::vector<TJigState> states;
  {
    TJournal journal({path, std::nullopt},
                     [](const QString& text) { ADD_FAILURE() << text.toStdString(); });
    TStationOptions options;
    options.probeConnectMs = 300;
    options.probeAnswerMs = 300;
    const TRefusingPort refusing(refused);
    const std::vector<TJig> jigs{Jig(good), Jig(bad), Jig(slow), Jig(refused)};
    TJournalStationObserver journaled(
        results, journal,
        {QStringLiteral("vardel-cli"), QStringLiteral("test"), QStringLiteral("fw.bin")}, jigs);
    TStation station(jigs, options, journaled);
    station.Start();
    ASSERT_TRUE(results.WaitFor(0, "result 0"));
    ASSERT_TRUE(results.WaitFor(1, "result 9"));
    ASSERT_TRUE(results.WaitFor(3, QString("result %1").arg(RunNotStarted)));
    ASSERT_TRUE(results.WaitFor(2, "run 1"));
    for (int jig = 0; jig < station.JigCount(); ++jig) states.push_back(station.State(jig));
    station.Stop();
    ASSERT_TRUE(station.Wait(30000));
    ASSERT_TRUE(results.WaitFor(2, QString("result %1").arg(RunStoppedByUser)));
    total = station.Total();
    journal.Close();
  }
  EXPECT_EQ(states[0], TJigState::Done);
  EXPECT_EQ(states[1], TJigState::Failed);
  EXPECT_EQ(states[3], TJigState::NotStarted);

  TLocalJournal local(path);
  QString error;
  const auto rows = Summarize(local, {}, TSummaryBy::Station, &error);
  ASSERT_TRUE(rows) << error.toStdString();
  ASSERT_EQ(rows->size(), 1u);
  const TSummaryRow& row = rows->front();
  EXPECT_EQ(row.runs, 4);
  EXPECT_EQ(total.programmed, 1);
  EXPECT_EQ(total.failed, 1);
  EXPECT_EQ(total.stopped, 1);
  EXPECT_EQ(total.programmed, row.programmed);
  EXPECT_EQ(total.failed + total.refused, row.failed);
  EXPECT_EQ(total.stopped, row.stopped);
  ASSERT_TRUE(row.FirstPassYield());
  EXPECT_DOUBLE_EQ(total.Yield() * 100, *row.FirstPassYield());
  EXPECT_DOUBLE_EQ(total.Yield(), 0.5);
}
