#pragma once
// The shared journal's runs laid out by month: vardel_runs is partitioned by
// range of `started`, one partition a calendar month in UTC
// (vardel_runs_2026_07 holds July 2026) and a DEFAULT partition
// (vardel_runs_default) for a record of a month that has none, so that no
// station's record is ever refused. The indexes are declared on vardel_runs
// and so made on every partition; the primary key is (id, started), as a
// partitioned table's must hold the partition's column.
//
// A station may only SELECT and INSERT, so it never makes a partition: the
// months ahead are made by `vardel-cli journal --init` (an administrator's
// monthly cron job), which also moves any record that went to the DEFAULT
// partition into a month of its own.
//
// Every function here runs inside a transaction of the caller's that holds
// the journal's advisory lock (SharedJournalLock), and sets
// vardel.no_count for that transaction: a record moved from one table to
// another is no new record, and whatever counts the records (a trigger that
// reads that setting) must not count it again.

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

// The lock every change of the shared journal's layout is made under.
constexpr int SharedJournalLock = 7305182;
// How many months after the current one --init makes ahead.
constexpr int SharedMonthsAhead = 12;

// A line of what a long step has done so far ("moved 200000 of 1000000
// records"), for the one who waits for it.
using TSharedProgress = std::function<void(const QString& line)>;

// The first day of the month of `day`.
QDate MonthOf(const QDate& day);
// "vardel_runs_2026_07"; the month of such a name, none for any other.
QString MonthPartitionName(const QDate& month);
std::optional<QDate> MonthOfPartitionName(const QString& name);
// The month's bounds as PostgreSQL reads a timestamptz: "2026-07-01 00:00:00+00".
QString MonthStart(const QDate& month);

// Statements on one connection; the first failure is kept in `why`.
class TSqlSteps {
 public:
  TSqlSteps(QSqlDatabase db, QString* why) : db_(db), why_(why) {}
  bool Run(const QString& sql, const QVariantList& values = {}, qint64* affected = nullptr);
  // The first column of every row.
  std::optional<QStringList> Column(const QString& sql, const QVariantList& values = {});
  std::optional<qint64> Number(const QString& sql, const QVariantList& values = {});
  QSqlDatabase Database() const { return db_; }
  QString* Why() const { return why_; }

 private:
  QSqlDatabase db_;
  QString* why_;
};

// Whether vardel_runs is partitioned already.
std::optional<bool> RunsArePartitioned(TSqlSteps& sql);
// The migration that lays an unpartitioned vardel_runs out by month, in
// place: a partitioned table of the same columns takes its name, its rights,
// its indexes and its triggers, and every row moves into it a month at a time
// with `progress` told after each month. Nothing when it is partitioned
// already.
bool PartitionRuns(TSqlSteps& sql, const TSharedProgress& progress);
// The month's partition, made when missing; records the DEFAULT partition
// holds for that month move into it.
bool EnsureMonthPartition(TSqlSteps& sql, const QDate& month);
// The months from `today`'s to SharedMonthsAhead after it, and a month for
// each record of the DEFAULT partition (before `before` only, when valid).
bool MakeMonthsAhead(TSqlSteps& sql, const QDate& today);
bool SettleDefaultPartition(TSqlSteps& sql, const QDate& before = {});
// The month partitions vardel_runs has, oldest first.
std::optional<std::vector<QDate>> MonthPartitions(TSqlSteps& sql);
