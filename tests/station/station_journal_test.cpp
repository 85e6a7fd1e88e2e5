// A station's runs journaled through the journal's decorator: every report
// reaches the presenter unchanged and in its order; each run's record names
// its jig as the jig is named (a COM jig by the link it was given, not the
// port's name), its attempt, what its log showed, and is in the journal
// before the presenter hears that the run has ended. Before a station
// begins, a refused image gives each jig a not-started record.

#include "station/station_journal.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <vector>

#include "journal/journal.h"
#include "journal/local_journal.h"
#include "station/station_refusal.h"

namespace {

TRunRequest Request(TTransportKind transport) {
  TRunRequest request;
  request.transport = transport;
  request.image = std::make_shared<const QByteArray>(9000, 'x');
  request.imageSha256 = QString(64, QLatin1Char('a'));
  if (transport == TTransportKind::Lan) {
    request.lanHost = QStringLiteral("127.0.0.1");
    request.lanPort = 2101;
  } else {
    request.comName = QStringLiteral("COM7");
    request.comDevicePath = QStringLiteral("/dev/ttyUSB6");
  }
  return request;
}

std::vector<TJig> Jigs() {
  return {{QStringLiteral("127.0.0.1:2101"), Request(TTransportKind::Lan)},
          {QStringLiteral("/dev/serial/by-id/usb-FTDI_Jig_7-if00-port0"),
           Request(TTransportKind::Com)}};
}

std::vector<TRunRecord> Records(const QString& path) {
  TLocalJournal reader(path);
  const auto records = reader.Select({});
  EXPECT_TRUE(records) << reader.Error().toStdString();
  return records ? *records : std::vector<TRunRecord>();
}

// Every call as a line; at the run's end, what the journal holds by then.
class TPresenter : public IStationObserver {
 public:
  std::function<void()> atRunFinished;
  QStringList calls;

  void OnPresent(int jig) override { calls << QString("present %1").arg(jig); }
  void OnRunStarted(int jig, int attempt) override {
    calls << QString("run %1 attempt %2").arg(jig).arg(attempt);
  }
  void OnLine(int jig, const QString& line) override {
    calls << QString("line %1 %2").arg(jig).arg(line);
  }
  void OnProgressDot(int jig) override { calls << QString("dot %1").arg(jig); }
  void OnProgress(int jig, const TRunProgress& progress) override {
    calls << QString("progress %1 %2").arg(jig).arg(progress.bytesSent);
  }
  void OnRunFinished(int jig, const TRunResult& result) override {
    calls << QString("finished %1 %2").arg(jig).arg(result.code);
    if (atRunFinished) atRunFinished();
  }
  void OnResult(int jig, const TRunResult& result, double seconds) override {
    calls << QString("result %1 %2 %3").arg(jig).arg(result.code).arg(seconds);
  }
  void OnGone(int jig) override { calls << QString("gone %1").arg(jig); }
  void OnCounters(int jig, const TJigCounters& counters, const TJigCounters& total) override {
    calls << QString("counters %1 %2 %3").arg(jig).arg(counters.seen).arg(total.seen);
  }
  void OnProbeProblem(int jig, const QString& text) override {
    calls << QString("problem %1 %2").arg(jig).arg(text);
  }
};

const TRecordContext Context{QStringLiteral("vardel-cli"), QStringLiteral("test"),
                             QStringLiteral("/fw/image.bin")};

}  // namespace

TEST(StationJournalTest, EachRunRecordedNamingItsJigBeforeItsEndIsHeard) {
  const std::vector<TJig> jigs = Jigs();
  for (int jig = 0; jig < int(jigs.size()); ++jig) {
    SCOPED_TRACE(jigs[size_t(jig)].name.toStdString());
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    TJournal journal({path, std::nullopt},
                     [](const QString& text) { ADD_FAILURE() << text.toStdString(); });
    TPresenter presenter;
    std::vector<TRunRecord> atEnd;
    presenter.atRunFinished = [&] {
      journal.Flush();
      atEnd = Records(path);
    };
    TJournalStationObserver journaled(presenter, journal, Context, jigs);

    TJigCounters counters;
    counters.seen = 1;
    TRunProgress progress;
    progress.bytesSent = 4096;
    const TRunResult failed{TRunOutcome::Failed, 9, TRunStage::Blocks, QString()};
    journaled.OnProbeProblem(jig, "no ICMP socket");
    journaled.OnPresent(jig);
    journaled.OnRunStarted(jig, 2);
    journaled.OnLine(jig, "Connecting to the device...");
    journaled.OnLine(jig, "Sending data...");
    journaled.OnProgressDot(jig);
    journaled.OnProgress(jig, progress);
    journaled.OnProgressDot(jig);
    journaled.OnLine(jig, "Error #9");
    journaled.OnRunFinished(jig, failed);
    journaled.OnResult(jig, failed, 1.5);
    journaled.OnCounters(jig, counters, counters);
    journaled.OnGone(jig);

    const QString j = QString::number(jig);
    EXPECT_EQ(presenter.calls,
              QStringList({"problem " + j + " no ICMP socket", "present " + j,
                           "run " + j + " attempt 2", "line " + j + " Connecting to the device...",
                           "line " + j + " Sending data...", "dot " + j, "progress " + j + " 4096",
                           "dot " + j, "line " + j + " Error #9", "finished " + j + " 9",
                           "result " + j + " 9 1.5", "counters " + j + " 1 1", "gone " + j}));
    ASSERT_EQ(atEnd.size(), 1u) << "the record is written before the run's end is heard";
    journal.Close();
    const std::vector<TRunRecord> records = Records(path);
    ASSERT_EQ(records.size(), 1u);
    const TRunRecord& r = records[0];
    EXPECT_EQ(r.id, atEnd[0].id);
    EXPECT_EQ(r.target, jigs[size_t(jig)].name);
    EXPECT_EQ(r.transport, jig == 0 ? "lan" : "com");
    EXPECT_EQ(r.device, jig == 0 ? QString() : QStringLiteral("/dev/ttyUSB6"));
    EXPECT_EQ(r.attempt, 2);
    EXPECT_EQ(r.program, "vardel-cli");
    EXPECT_EQ(r.version, "test");
    EXPECT_EQ(r.imagePath, "/fw/image.bin");
    EXPECT_EQ(r.imageSize, 9000);
    EXPECT_EQ(r.outcome, "failed");
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.stage, "blocks");
    EXPECT_EQ(r.bytesAcknowledged, 4096);
    EXPECT_EQ(r.log, "Connecting to the device...\nSending data...\n..\nError #9");
    EXPECT_FALSE(r.started.isEmpty());
    EXPECT_LE(r.started, r.ended);
  }
}

TEST(StationJournalTest, RefusedImageGivesEveryJigANotStartedRecord) {
  const std::vector<TJig> jigs = Jigs();
  struct TCase {
    const char* name;
    QString refusal;
  };
  for (const TCase& c :
       {TCase{"admitted", QString()}, TCase{"refused", "The image is not released."}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    {
      TJournal journal({path, std::nullopt},
                       [](const QString& text) { ADD_FAILURE() << text.toStdString(); });
      TTargetRecords records = JigRecords(journal, Context, jigs);
      SetRunAdmission([&c](const TRunRequest&) { return c.refusal; });
      EXPECT_EQ(RefusedBeforeSending(jigs, records), c.refusal);
      SetRunAdmission({});
      journal.Close();
    }
    std::vector<TRunRecord> records = Records(path);
    if (c.refusal.isEmpty()) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), jigs.size());
    std::sort(records.begin(), records.end(),
              [](const TRunRecord& a, const TRunRecord& b) { return a.transport > b.transport; });
    for (size_t jig = 0; jig < jigs.size(); ++jig) {
      const TRunRecord& r = records[jig];
      EXPECT_EQ(r.target, jigs[jig].name);
      EXPECT_EQ(r.attempt, 1);
      EXPECT_EQ(r.outcome, "not-started");
      EXPECT_FALSE(r.code);
      EXPECT_EQ(r.stage, jig == 0 ? "echo-request" : "connecting");
      EXPECT_EQ(r.bytesAcknowledged, 0);
      EXPECT_EQ(r.log, c.refusal);
    }
  }
}
