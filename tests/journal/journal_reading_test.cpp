// The reading policy (TJournalReader): the shared journal while it answers,
// the local one with the reason when it does not, a listing the shared
// journal broke off never continued from the local one, and every summary
// read under the summaries' statement limit, the window's as the CLI's. On a
// PostgreSQL server of the test's own.

#include "journal/journal_reading.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <map>

#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/closed_port.h"
#include "support/postgres_suite.h"

namespace {

TRunRecord Record(int i, const QString& station) {
  TRunRecord r;
  r.id = NewRunId();
  r.station = station;
  r.user = QStringLiteral("op");
  r.program = QStringLiteral("vardel-cli");
  r.started = QStringLiteral("2024-05-01T10:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0'));
  r.ended = QStringLiteral("2024-05-01T10:%1:04.000Z").arg(i, 2, 10, QLatin1Char('0'));
  r.transport = QStringLiteral("lan");
  r.target = QStringLiteral("10.0.0.%1:2101").arg(i);
  r.outcome = QStringLiteral("succeeded");
  r.log = QStringLiteral("log of %1 on %2").arg(i).arg(station);
  return r;
}

std::vector<TRunRecord> Records(int count, const QString& station) {
  std::vector<TRunRecord> records;
  for (int i = 0; i < count; ++i) records.push_back(Record(i, station));
  return records;
}

qint64 Runs(const std::vector<TSummaryRow>& rows) {
  qint64 runs = 0;
  for (const TSummaryRow& row : rows) runs += row.runs;
  return runs;
}

class JournalReading : public TPostgresSuite<JournalReading> {
 protected:
  void SetUp() override {
    TPostgresSuite::SetUp();
    if (HasFatalFailure()) return;
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    local_ = dir_.path() + "/journal.sqlite";
    TLocalJournal local(local_);
    ASSERT_TRUE(local.Insert(Records(3, "this-desk"), false)) << local.Error().toStdString();
  }

  // A database of its own with the line's records and, when `after`, the
  // owner's statements run on it afterwards.
  static TJournalUrl Shared(const QString& db, int records, const QStringList& after = {}) {
    QString error;
    {
      QSqlDatabase owner = SqlConnections::Add("QPSQL", "reading-owner");
      owner.setHostName(server->Host());
      owner.setPort(server->Port());
      owner.setUserName("vardel");
      owner.setDatabaseName("postgres");
      EXPECT_TRUE(owner.open());
      EXPECT_TRUE(QSqlQuery(owner).exec("CREATE DATABASE " + db));
      owner.close();
    }
    SqlConnections::Remove("reading-owner");
    const TJournalUrl url = *ParseJournalUrl(server->Url(db), &error);
    {
      TSharedJournal shared(url);
      EXPECT_TRUE(shared.Insert(Records(records, "line-a"))) << shared.Error().toStdString();
      for (const QString& sql : after) {
        QSqlQuery query(shared.Database());
        EXPECT_TRUE(query.exec(sql))
            << sql.toStdString() << ": " << query.lastError().text().toStdString();
      }
    }
    return url;
  }

  QTemporaryDir dir_;
  QString local_;
};

// Which journal each read reached, and what the note said before the local
// one was read in the shared one's place.
struct TTrace {
  QStringList events;
  TStoreRead Listing(TJournalReader& reader, TReadEnd onShared = TReadEnd::Done) {
    return [this, &reader, onShared](TJournalStore& journal, QString* error) {
      const bool shared = &journal == reader.SharedInForce();
      int records = 0;
      if (!journal.Select({}, false, [&](const TRunRecord&) { ++records; })) {
        *error = journal.Error();
        events << QStringLiteral("failed on %1").arg(shared ? "shared" : "local");
        return TReadEnd::Failed;
      }
      events << QStringLiteral("%1 from %2").arg(records).arg(shared ? "shared" : "local");
      if (shared && onShared != TReadEnd::Done) *error = QStringLiteral("broken off");
      return shared ? onShared : TReadEnd::Done;
    };
  }
  std::function<void(const QString&)> Note() {
    return [this](const QString& why) { events << QStringLiteral("note: ") + why; };
  }
};

TEST_F(JournalReading, SharedWhileItAnswersElseLocalWithTheReason) {
  const TJournalUrl url = Shared("reading", 5);
  const TClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  TJournalUrl away = url;
  away.host = QStringLiteral("127.0.0.1");
  away.port = closed.Port();

  struct Case {
    const char* name;
    std::optional<TJournalUrl> shared;
    TReadEnd onShared;
    bool done;
    bool fromShared;
    QStringList events;  // "%n" stands for the note's text
  } cases[] = {
      {"shared answers", url, TReadEnd::Done, true, true, {"5 from shared"}},
      {"no shared journal", std::nullopt, TReadEnd::Done, true, false, {"3 from local"}},
      {"shared does not answer", away, TReadEnd::Done, true, false, {"note: %n", "3 from local"}},
      {"shared broke off", url, TReadEnd::Broken, false, true, {"5 from shared"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJournalReader reader({local_, c.shared});
    TTrace trace;
    const TReadResult read = reader.Read(trace.Listing(reader, c.onShared), trace.Note());
    EXPECT_EQ(read.done, c.done);
    EXPECT_EQ(read.shared, c.fromShared);
    QStringList expected = c.events;
    if (c.shared && !c.fromShared) {
      // The reason names the journal, as the window's note and the CLI show it.
      EXPECT_TRUE(read.fallback.startsWith("the shared journal " + away.Text() + ": "))
          << read.fallback.toStdString();
      expected.replaceInStrings("%n", read.fallback);
    } else {
      EXPECT_EQ(read.fallback, "");
    }
    EXPECT_EQ(trace.events, expected);
    EXPECT_EQ(read.error, c.done ? QString() : QString("broken off"));

    // Asked again at once, a shared journal that did not answer is not
    // waited for: the same reason, the local journal.
    if (c.shared && !c.fromShared) {
      TTrace again;
      const TReadResult second = reader.Read(again.Listing(reader), again.Note());
      EXPECT_EQ(second.fallback, read.fallback);
      EXPECT_EQ(again.events, expected);
    }
  }

  // The window's page: the same choice, the reason as its note.
  TJournalReader shown({local_, away});
  const TJournalPage page = shown.ReadPage({});
  EXPECT_FALSE(page.shared);
  EXPECT_EQ(page.rows.size(), 3u);
  EXPECT_TRUE(page.fallback.startsWith("the shared journal " + away.Text() + ": "))
      << page.fallback.toStdString();
  TJournalReader line({local_, url});
  const TJournalPage linePage = line.ReadPage({});
  EXPECT_TRUE(linePage.shared);
  EXPECT_EQ(linePage.rows.size(), 5u);
  EXPECT_EQ(linePage.fallback, "");
}

// A summary of the shared journal runs under the summaries' statement limit
// (SummaryStatementLimitS), not a station's sending limit: the window's
// charts as well as `vardel-cli journal --summary`. The journal's table is
// seen here only under that limit, so a summary read without it finds no run.
TEST_F(JournalReading, SummariesRunUnderTheSummaryStatementLimit) {
  const QString limit = QStringLiteral("%1s").arg(SummaryStatementLimitS);
  const TJournalUrl url = Shared("limited", 7,
                                 {"ALTER TABLE vardel_runs RENAME TO vardel_runs_kept",
                                  "CREATE VIEW vardel_runs AS SELECT * FROM vardel_runs_kept WHERE "
                                  "current_setting('statement_timeout') = '" +
                                      limit + "'"});
  TJournalReader reader({local_, url});

  TReadResult read;
  const auto rows = reader.Summary({}, TSummaryBy::Day, &read);
  ASSERT_TRUE(rows) << read.error.toStdString();
  EXPECT_TRUE(read.shared);
  EXPECT_EQ(Runs(*rows), 7);

  const TJournalSummary charts = reader.ReadSummary({}, TSummaryBy::Day);
  EXPECT_EQ(charts.error, "");
  EXPECT_EQ(Runs(charts.times), 7);
  EXPECT_EQ(Runs(charts.codes), 7);

  // Outside a summary the session's own limit stands.
  TJournalReader pages({local_, url});
  EXPECT_EQ(pages.ReadPage({}).rows.size(), 0u);
}

}  // namespace

namespace {

// The process's time zone for one test, put back after it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone)
      : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      qputenv("TZ", saved_);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  QByteArray saved_;
};

using TGroups = std::map<QString, qint64>;
TGroups Groups(const std::vector<TSummaryRow>& rows) {
  TGroups groups;
  for (const TSummaryRow& row : rows) groups[row.group] += row.runs;
  return groups;
}

}  // namespace

// The charts' hours and days are the user's local ones, in the local journal
// and in the shared one (which counts per UTC hour): in Warsaw a run at 23:30
// UTC is at 00:30 on the next day, and falls on that day.
TEST_F(JournalReading, ChartsSumTheUsersLocalHoursAndDaysInBothJournals) {
  std::vector<TRunRecord> runs;
  for (const char* at : {"2027-01-02T12:00:00.000Z", "2027-01-02T23:30:00.000Z",
                         "2027-07-03T22:30:00.000Z", "2027-07-03T21:59:00.000Z"}) {
    TRunRecord r = Record(0, "line-a");
    r.started = r.ended = QString::fromLatin1(at);
    runs.push_back(r);
  }
  const QString ownLocal = dir_.path() + "/warsaw.sqlite";
  {
    TLocalJournal local(ownLocal);
    ASSERT_TRUE(local.Insert(runs, false)) << local.Error().toStdString();
  }
  const TJournalUrl url = Shared("warsaw", 0);
  {
    TSharedJournal shared(url);
    ASSERT_TRUE(shared.Insert(runs)) << shared.Error().toStdString();
  }
  struct Case {
    const char* zone;
    TSummaryBy by;
    TGroups groups;
  };
  const Case cases[] = {
      {"Europe/Warsaw",
       TSummaryBy::Day,
       {{"2027-01-02", 1}, {"2027-01-03", 1}, {"2027-07-03", 1}, {"2027-07-04", 1}}},
      {"Europe/Warsaw",
       TSummaryBy::Hour,
       {{"2027-01-02T13:00", 1},
        {"2027-01-03T00:00", 1},
        {"2027-07-03T23:00", 1},
        {"2027-07-04T00:00", 1}}},
      {"UTC", TSummaryBy::Day, {{"2027-01-02", 2}, {"2027-07-03", 2}}},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    for (const bool shared : {false, true}) {
      TJournalReader reader(shared ? TJournalSource{local_, url}
                                   : TJournalSource{ownLocal, std::nullopt});
      const TJournalSummary charts = reader.ReadSummary({}, c.by);
      EXPECT_EQ(charts.error, "");
      EXPECT_EQ(Groups(charts.times), c.groups) << c.zone << " " << int(c.by) << " " << shared;
    }
  }
}
