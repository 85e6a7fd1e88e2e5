/*
 * Keeps the record of which firmware images are released for which device types, in a local or a
 * shared journal database, and decides from it whether a run is refused. TReleaseBook runs the
 * SQL, taking table names and time formats from its journal's dialect; the free functions combine
 * local book, shared book, trusted keys and signature file into one verdict. A run's check first
 * settles whether the rule applies, then goes by signatures if a key is trusted and by unsigned
 * release rows if none is. In the refusal functions an empty string admits the run and text
 * refuses it. Failed reads come back as nullopt, which callers must keep apart from "nothing
 * found".
 */
#include "journal/released_images.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/errors.h"
#include "firmware/device_types.h"
#include "firmware/image_sha256.h"
#include "journal/journal.h"
#include "journal/journal_reading.h"
#include "journal/local_journal.h"
#include "journal/release_keys.h"
#include "journal/run_record.h"
#include "journal/shared_journal.h"
#include "lang/ulngstrings.h"
#include "settings/key_store.h"

// No column is unique: one digest and type can hold several rows, such as a withdrawn release and
// a later new one. A row is in force as long as withdrawn_at is NULL.
const char* const CreateLocalReleasedImages = R"(CREATE TABLE IF NOT EXISTS released_images (
  sha256 TEXT NOT NULL,
  size INTEGER NOT NULL,
  type_code TEXT NOT NULL,
  type_label TEXT,
  note TEXT,
  released_by TEXT NOT NULL,
  released_at TEXT NOT NULL,
  withdrawn_by TEXT,
  withdrawn_at TEXT
))";
// With sha256 as its leading column the index serves queries by digest alone as well as those by
// digest and type.
const char* const CreateLocalReleasedIndex =
    "CREATE INDEX IF NOT EXISTS released_images_sha256 ON released_images (sha256, type_code)";
// The shared journal's rules as this station last read them, for when the
// server cannot be reached.
const char* const CreateLocalRules = R"(CREATE TABLE IF NOT EXISTS journal_rules (
  name TEXT PRIMARY KEY NOT NULL,
  value INTEGER NOT NULL,
  set_by TEXT,
  set_at TEXT
))";

// TReleaseBook uses one SQL text for both databases, so the column names here must stay the same
// as in the local table; the types may differ.
const char* const CreateSharedReleasedImages =
    R"(CREATE TABLE IF NOT EXISTS vardel_released_images (
  sha256 text NOT NULL,
  size bigint NOT NULL,
  type_code text NOT NULL,
  type_label text,
  note text,
  released_by text NOT NULL,
  released_at timestamptz NOT NULL,
  withdrawn_by text,
  withdrawn_at timestamptz
))";
const char* const CreateSharedReleasedIndex =
    "CREATE INDEX IF NOT EXISTS vardel_released_images_sha256 ON vardel_released_images (sha256, "
    "type_code)";
// The primary key on name is what the ON CONFLICT (name) clause in SetRule relies on. The value is
// a boolean here and an integer in the local table, which is why SetRule binds it by dialect.
const char* const CreateSharedRules = R"(CREATE TABLE IF NOT EXISTS vardel_rules (
  name text PRIMARY KEY,
  value boolean NOT NULL,
  set_by text,
  set_at timestamptz
))";

// The UNIQUE on signature is needed by AddWithdrawal: its ON CONFLICT (signature) clause is an
// error in a database that has no matching unique constraint.
const char* const CreateLocalReleaseWithdrawals =
    R"(CREATE TABLE IF NOT EXISTS release_withdrawals (
  sha256 TEXT NOT NULL,
  statement TEXT NOT NULL,
  signature TEXT NOT NULL UNIQUE,
  withdrawn_by TEXT,
  withdrawn_at TEXT
))";
const char* const CreateSharedReleaseWithdrawals =
    R"(CREATE TABLE IF NOT EXISTS vardel_release_withdrawals (
  sha256 text NOT NULL,
  statement text NOT NULL,
  signature text NOT NULL UNIQUE,
  withdrawn_by text,
  withdrawn_at timestamptz
))";

namespace {

// StoredReleasedOnly and StoreReleasedOnly share this path and the value name below. Changing
// either makes a setting already stored read as off.
const QString StoreKeyPath = QStringLiteral("Software\\Telmar\\Vardel\\Journal");
const QString ReleasedOnlyValue = QStringLiteral("ReleasedOnly");

// A file name the way a shell takes it back.
QString ShellWord(const QString& text) {
  static const QString plain =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@%");
  // An empty name has to be quoted too, or the shell would drop the word altogether.
  bool quote = text.isEmpty();
  for (const QChar c : text) quote |= !plain.contains(c);
  if (!quote) return text;
  QString quoted = text;
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's.bin becomes 'it'\''s.bin'.
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A bounded number of images per statement, well inside either database's
// limit on bound values.
constexpr int MarksPerStatement = 100;

// "?, ?, ..." for `count` values.
QString Marks(qsizetype count) {
  // Marks(3) gives "?, ?, ?". Marks(0) would give an empty list, but the loops that call this pass
  // slices of at least one value.
  QStringList marks;
  for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QStringLiteral(", "));
}

}  // namespace

// ---- the book ----

TReleaseBook::TReleaseBook(TJournalStore& journal) : journal_(journal) {}

// Returning false lets a bool method fail in one statement; methods that return an optional call
// this for the message and then return nullopt themselves.
bool TReleaseBook::Fail(const QString& why) {
  error_ = why;
  return false;
}

// Opens the journal and makes sure the table of releases is there; the methods that work on that
// table call it first. Those on withdrawals and rules do their own check, because a missing table
// means something else to them.
bool TReleaseBook::Ready() {
  if (!journal_.OpenForWriting()) return Fail(journal_.Error());
  // A station may meet a shared journal that nobody has brought up to
  // version 4 yet: say what to do rather than what PostgreSQL says.
  QString why;
  const std::optional<bool> there = journal_.HasTable(journal_.Dialect().releasedImages, &why);
  // An empty optional means the question itself failed, with the reason in why; a false value
  // means the database answered that there is no such table.
  if (!there) return Fail(why);
  if (!*there)
    return Fail(QStringLiteral(
        "the shared journal has no table of released images yet: bring it up to date "
        "with vardel-cli journal --init"));
  return true;
}

// Wraps a time column in the dialect's conversion to text, so that times from either database can
// be read with toString().
QString TReleaseBook::Stamp(const QString& column) const {
  return journal_.Dialect().stampText.arg(column);
}

// Adds one release row, with the duplicate test and the insert in one transaction. A result of
// true with *already set means the release was there before and nothing was written.
bool TReleaseBook::Release(const TReleasedImage& image, bool* already) {
  *already = false;
  if (!Ready()) return false;
  QSqlDatabase db = journal_.Database();
  const TStoreDialect& dialect = journal_.Dialect();
  if (!db.transaction()) return Fail(SqlErrorText(db.lastError()));
  QSqlQuery query(db);
  const auto failed = [&] {
    const QString why = SqlErrorText(query.lastError());
    db.rollback();
    return Fail(why);
  };
  // This one flag picks the duplicate test, the extra columns and the extra bound values further
  // down. The three have to agree, since values are bound by position.
  const bool signedRow = !image.signature.isEmpty();
  // A signed release stands beside an unsigned one of the same image: only
  // the same signature is the same release.
  query.prepare(
      signedRow ? QStringLiteral("SELECT count(*) FROM %1 WHERE signature = ?")
                      .arg(dialect.releasedImages)
                : QStringLiteral("SELECT count(*) FROM %1 WHERE sha256 = ? AND type_code = ? AND "
                                 "withdrawn_at IS NULL")
                      .arg(dialect.releasedImages));
  // An unsigned release is a duplicate only while the earlier one is in force, so a withdrawn
  // image can be released again as a new row. A signed one is a duplicate even if its row has been
  // withdrawn.
  if (signedRow) {
    query.addBindValue(image.signature);
  } else {
    query.addBindValue(image.sha256);
    query.addBindValue(image.typeCode);
  }
  if (!query.exec() || !query.next()) return failed();
  if (query.value(0).toInt() > 0) {
    *already = true;
    // Only a count was read so far; the rollback just ends the transaction before the early
    // return.
    db.rollback();
    return true;
  }
  // The dialect's stamp parameter takes the place of the seventh value, the release time. An
  // unsigned row thus binds 6 + 1 = 7 values and a signed one 9, with statement and signature last
  // in both the column list and the values.
  query.prepare(
      QStringLiteral("INSERT INTO %1 (sha256, size, type_code, type_label, note, released_by, "
                     "released_at%3) VALUES (?, ?, ?, ?, ?, ?, %2%4)")
          .arg(dialect.releasedImages, dialect.stampParameter,
               signedRow ? QStringLiteral(", statement, signature") : QString(),
               signedRow ? QStringLiteral(", ?, ?") : QString()));
  query.addBindValue(image.sha256);
  query.addBindValue(image.size);
  query.addBindValue(image.typeCode);
  // An invalid QVariant is bound as NULL, so an empty label or note is stored as no value; List
  // turns it back into an empty string.
  query.addBindValue(image.typeLabel.isEmpty() ? QVariant() : QVariant(image.typeLabel));
  query.addBindValue(image.note.isEmpty() ? QVariant() : QVariant(image.note));
  query.addBindValue(image.releasedBy);
  query.addBindValue(image.releasedAt);
  if (signedRow) {
    query.addBindValue(image.statement);
    query.addBindValue(image.signature);
  }
  if (!query.exec()) return failed();
  if (!db.commit()) return failed();
  return true;
}

// Gives the signed releases of one image, newest first, including rows whose withdrawn_at is set.
// Size and type are left at their defaults in the result: for a signed release they are to be
// taken from the statement.
std::optional<std::vector<TReleasedImage>> TReleaseBook::SignedReleases(const QString& sha256) {
  if (!Ready()) return std::nullopt;
  QString why;
  // The signatures' columns came with the withdrawals' table.
  const std::optional<bool> there = journal_.HasTable(journal_.Dialect().releaseWithdrawals, &why);
  if (!there) {
    Fail(why);
    return std::nullopt;
  }
  std::vector<TReleasedImage> images;
  // Without that table the query below would name columns this journal does not have. Such a
  // journal can hold no signed release, so the answer is an empty list and no error.
  if (!*there) return images;
  QSqlQuery query(journal_.Database());
  query.setForwardOnly(true);
  query.prepare(QStringLiteral("SELECT statement, signature, released_by, %1 FROM %2 WHERE sha256 "
                               "= ? AND signature IS NOT NULL ORDER BY released_at DESC")
                    .arg(Stamp(QStringLiteral("released_at")), journal_.Dialect().releasedImages));
  query.addBindValue(sha256);
  if (!query.exec()) {
    Fail(SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  while (query.next()) {
    TReleasedImage image;
    image.sha256 = sha256;
    image.statement = query.value(0).toString();
    image.signature = query.value(1).toString();
    image.releasedBy = query.value(2).toString();
    image.releasedAt = query.value(3).toString();
    images.push_back(image);
  }
  return images;
}

// The same for many images, one statement per slice: 250 digests are asked for as 100, 100 and 50.
// An empty list gives an empty result without a query, and a failure in any slice gives up the
// rows already read. The rows come in no set order and without who released them or when.
std::optional<std::vector<TReleasedImage>> TReleaseBook::SignedReleases(
    const QStringList& sha256s) {
  if (!Ready()) return std::nullopt;
  QString why;
  const std::optional<bool> there = journal_.HasTable(journal_.Dialect().releaseWithdrawals, &why);
  if (!there) {
    Fail(why);
    return std::nullopt;
  }
  std::vector<TReleasedImage> images;
  if (!*there) return images;
  for (qsizetype from = 0; from < sha256s.size(); from += MarksPerStatement) {
    const QStringList some = sha256s.mid(from, MarksPerStatement);
    QSqlQuery query(journal_.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT sha256, statement, signature FROM %1 WHERE sha256 IN (%2) "
                                 "AND signature IS NOT NULL")
                      .arg(journal_.Dialect().releasedImages, Marks(some.size())));
    for (const QString& sha256 : some) query.addBindValue(sha256);
    if (!query.exec()) {
      Fail(SqlErrorText(query.lastError()));
      return std::nullopt;
    }
    while (query.next()) {
      TReleasedImage image;
      image.sha256 = query.value(0).toString();
      image.statement = query.value(1).toString();
      image.signature = query.value(2).toString();
      images.push_back(image);
    }
  }
  return images;
}

// Stores a signed withdrawal. A signature already there leaves the first row as it is and still
// counts as success, so callers may repeat a call freely. A missing table is an error here, unlike
// in the reading methods, because the withdrawal would otherwise be lost without a word.
bool TReleaseBook::AddWithdrawal(const QString& sha256, const QString& statement,
                                 const QString& signature, const QString& by, const QString& at) {
  if (!journal_.OpenForWriting()) return Fail(journal_.Error());
  const TStoreDialect& dialect = journal_.Dialect();
  QString why;
  const std::optional<bool> there = journal_.HasTable(dialect.releaseWithdrawals, &why);
  if (!there) return Fail(why);
  if (!*there)
    return Fail(QStringLiteral(
        "the shared journal has no table of signed withdrawals yet: bring it up to date "
        "with vardel-cli journal --init"));
  QSqlQuery query(journal_.Database());
  query.prepare(QStringLiteral("INSERT INTO %1 (sha256, statement, signature, withdrawn_by, "
                               "withdrawn_at) VALUES (?, ?, ?, ?, %2) ON CONFLICT (signature) DO "
                               "NOTHING")
                    .arg(dialect.releaseWithdrawals, dialect.stampParameter));
  query.addBindValue(sha256);
  query.addBindValue(statement);
  query.addBindValue(signature);
  query.addBindValue(by);
  query.addBindValue(at);
  if (!query.exec()) return Fail(SqlErrorText(query.lastError()));
  return true;
}

// Gives all signed withdrawals in the journal. A journal without the table yields an empty list;
// nullopt is kept for a journal that could not be opened or queried, and KnownWithdrawals depends
// on that difference.
std::optional<std::vector<TReleaseBook::TWithdrawalRow>> TReleaseBook::Withdrawals() {
  if (!journal_.OpenForWriting()) {
    Fail(journal_.Error());
    return std::nullopt;
  }
  const TStoreDialect& dialect = journal_.Dialect();
  QString why;
  const std::optional<bool> there = journal_.HasTable(dialect.releaseWithdrawals, &why);
  if (!there) {
    Fail(why);
    return std::nullopt;
  }
  std::vector<TWithdrawalRow> rows;
  if (!*there) return rows;
  QSqlQuery query(journal_.Database());
  query.setForwardOnly(true);
  if (!query.exec(QStringLiteral("SELECT sha256, statement, signature, withdrawn_by, %1 FROM %2")
                      .arg(Stamp(QStringLiteral("withdrawn_at")), dialect.releaseWithdrawals))) {
    Fail(SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  while (query.next())
    rows.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                    query.value(3).toString(), query.value(4).toString()});
  return rows;
}

// The same rows for the given digests, asked in slices. A digest repeated within one slice gives
// its rows once, but one repeated across two slices gives them twice.
std::optional<std::vector<TReleaseBook::TWithdrawalRow>> TReleaseBook::Withdrawals(
    const QStringList& sha256s) {
  if (!journal_.OpenForWriting()) {
    Fail(journal_.Error());
    return std::nullopt;
  }
  const TStoreDialect& dialect = journal_.Dialect();
  QString why;
  const std::optional<bool> there = journal_.HasTable(dialect.releaseWithdrawals, &why);
  if (!there) {
    Fail(why);
    return std::nullopt;
  }
  std::vector<TWithdrawalRow> rows;
  if (!*there) return rows;
  for (qsizetype from = 0; from < sha256s.size(); from += MarksPerStatement) {
    const QStringList some = sha256s.mid(from, MarksPerStatement);
    QSqlQuery query(journal_.Database());
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT sha256, statement, signature, withdrawn_by, %1 FROM %2 WHERE sha256 "
                       "IN (%3)")
            .arg(Stamp(QStringLiteral("withdrawn_at")), dialect.releaseWithdrawals,
                 Marks(some.size())));
    for (const QString& sha256 : some) query.addBindValue(sha256);
    if (!query.exec()) {
      Fail(SqlErrorText(query.lastError()));
      return std::nullopt;
    }
    while (query.next())
      rows.push_back({query.value(0).toString(), query.value(1).toString(),
                      query.value(2).toString(), query.value(3).toString(),
                      query.value(4).toString()});
  }
  return rows;
}

// Lists every release row, withdrawn ones included, newest first. An empty withdrawnAt in an entry
// marks a release still in force.
std::optional<std::vector<TReleasedImage>> TReleaseBook::List() {
  if (!Ready()) return std::nullopt;
  QSqlQuery query(journal_.Database());
  query.setForwardOnly(true);
  const QString sql =
      QStringLiteral(
          "SELECT sha256, size, type_code, type_label, note, released_by, %1, withdrawn_by, %2 "
          "FROM %3 "
          "ORDER BY released_at DESC")
          .arg(Stamp(QStringLiteral("released_at")), Stamp(QStringLiteral("withdrawn_at")),
               journal_.Dialect().releasedImages);
  if (!query.exec(sql)) {
    Fail(SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  std::vector<TReleasedImage> images;
  while (query.next()) {
    TReleasedImage image;
    // Values are read by position, so a column added to the SELECT above shifts the numbers after
    // it.
    image.sha256 = query.value(0).toString();
    image.size = query.value(1).toLongLong();
    image.typeCode = query.value(2).toString();
    image.typeLabel = query.value(3).toString();
    image.note = query.value(4).toString();
    image.releasedBy = query.value(5).toString();
    image.releasedAt = query.value(6).toString();
    image.withdrawnBy = query.value(7).toString();
    image.withdrawnAt = query.value(8).toString();
    images.push_back(image);
  }
  return images;
}

// Withdraws every release of this digest that is in force, for whatever device type, and returns
// how many rows that was; 0 means there was none. Rows withdrawn earlier keep their first name and
// time because of the IS NULL condition.
std::optional<int> TReleaseBook::Withdraw(const QString& sha256, const QString& by,
                                          const QString& at) {
  if (!Ready()) return std::nullopt;
  QSqlQuery query(journal_.Database());
  query.prepare(QStringLiteral("UPDATE %1 SET withdrawn_by = ?, withdrawn_at = %2 WHERE sha256 = ? "
                               "AND withdrawn_at IS NULL")
                    .arg(journal_.Dialect().releasedImages, journal_.Dialect().stampParameter));
  query.addBindValue(by);
  query.addBindValue(at);
  query.addBindValue(sha256);
  if (!query.exec()) {
    Fail(SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  return query.numRowsAffected();
}

// Asks for one image through Entries, so single and bulk lookups are judged by the same code in
// ReleaseStateIn.
std::optional<TReleaseState> TReleaseBook::State(const QString& sha256, const QString& typeCode) {
  const auto entries = Entries({sha256});
  if (!entries) return std::nullopt;
  return ReleaseStateIn(*entries, sha256, typeCode);
}

// Returns at most one entry per digest and type for each slice asked. An image withdrawn once and
// then released again has the rows 0 and 1, whose maximum is 1, so it counts as in force.
std::optional<std::vector<TReleaseEntry>> TReleaseBook::Entries(const QStringList& sha256s) {
  if (!Ready()) return std::nullopt;
  std::vector<TReleaseEntry> entries;
  for (qsizetype from = 0; from < sha256s.size(); from += MarksPerStatement) {
    const QStringList some = sha256s.mid(from, MarksPerStatement);
    QSqlQuery query(journal_.Database());
    query.setForwardOnly(true);
    // Per image and type: whether any release of it is in force.
    query.prepare(
        QStringLiteral(
            "SELECT sha256, type_code, max(CASE WHEN withdrawn_at IS NULL THEN 1 ELSE 0 END) "
            "FROM %1 WHERE sha256 IN (%2) GROUP BY sha256, type_code")
            .arg(journal_.Dialect().releasedImages, Marks(some.size())));
    for (const QString& sha256 : some) query.addBindValue(sha256);
    if (!query.exec()) {
      Fail(SqlErrorText(query.lastError()));
      return std::nullopt;
    }
    while (query.next())
      entries.push_back(
          {query.value(0).toString(), query.value(1).toString(), query.value(2).toInt() == 1});
  }
  return entries;
}

// Judges an image from entries already read, without a query. The matching type decides at once;
// the digest under other types only gives OtherType, even if those releases are withdrawn. With
// one entry for type A, asking for type B gives OtherType, and an unknown digest gives
// NotReleased. Digests and types are compared exactly, including letter case.
TReleaseState ReleaseStateIn(const std::vector<TReleaseEntry>& entries, const QString& sha256,
                             const QString& typeCode) {
  bool any = false;
  for (const TReleaseEntry& entry : entries) {
    if (entry.sha256 != sha256) continue;
    any = true;
    if (entry.typeCode == typeCode)
      return entry.inForce ? TReleaseState::Released : TReleaseState::Withdrawn;
  }
  return any ? TReleaseState::OtherType : TReleaseState::NotReleased;
}

// Finds who last withdrew this image for this type, and when, to fill in the refusal text. The
// result is empty both when there is no such row and when the query fails, so it must not be used
// to decide whether an image is withdrawn.
std::optional<TReleasedImage> TReleaseBook::LastWithdrawal(const QString& sha256,
                                                           const QString& typeCode) {
  if (!Ready()) return std::nullopt;
  QSqlQuery query(journal_.Database());
  query.prepare(
      QStringLiteral("SELECT withdrawn_by, %1 FROM %2 WHERE sha256 = ? AND type_code = ? AND "
                     "withdrawn_at IS NOT NULL ORDER BY withdrawn_at DESC LIMIT 1")
          .arg(Stamp(QStringLiteral("withdrawn_at")), journal_.Dialect().releasedImages));
  query.addBindValue(sha256);
  query.addBindValue(typeCode);
  if (!query.exec() || !query.next()) return std::nullopt;
  TReleasedImage image;
  image.sha256 = sha256;
  image.typeCode = typeCode;
  image.withdrawnBy = query.value(0).toString();
  image.withdrawnAt = query.value(1).toString();
  return image;
}

// Tells three things apart: nullopt if the rule could not be read, Unset if nobody has set it, and
// On or Off otherwise. SharedRule refuses, falls back or goes on according to which one it gets.
std::optional<TRuleValue> TReleaseBook::Rule(const char* name) {
  if (!journal_.OpenForWriting()) {
    Fail(journal_.Error());
    return std::nullopt;
  }
  const TStoreDialect& dialect = journal_.Dialect();
  // Nobody can have set a rule in a journal without the rules' table.
  QString why;
  const std::optional<bool> there = journal_.HasTable(dialect.rules, &why);
  if (!there) {
    Fail(why);
    return std::nullopt;
  }
  if (!*there) return TRuleValue::Unset;
  QSqlQuery query(journal_.Database());
  query.prepare(QStringLiteral("SELECT value FROM %1 WHERE name = ?").arg(dialect.rules));
  query.addBindValue(QString::fromLatin1(name));
  if (!query.exec()) {
    Fail(SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  if (!query.next()) return TRuleValue::Unset;
  return query.value(0).toBool() ? TRuleValue::On : TRuleValue::Off;
}

// Sets the rule in a single statement, as a new row or over the existing one, so a name has one
// row and the latest setting wins. In the conflict clause, "excluded" is the row that was to be
// inserted.
bool TReleaseBook::SetRule(const char* name, bool on, const QString& by, const QString& at) {
  if (!journal_.OpenForWriting()) return Fail(journal_.Error());
  const TStoreDialect& dialect = journal_.Dialect();
  QSqlQuery query(journal_.Database());
  query.prepare(
      QStringLiteral(
          "INSERT INTO %1 (name, value, set_by, set_at) VALUES (?, ?, ?, %2) "
          "ON CONFLICT (name) DO UPDATE SET value = excluded.value, set_by = excluded.set_by, "
          "set_at = excluded.set_at")
          .arg(dialect.rules, dialect.stampParameter));
  query.addBindValue(QString::fromLatin1(name));
  // A truth value where the column has the type, a number where it has not.
  query.addBindValue(dialect.typedColumns ? QVariant(on) : QVariant(on ? 1 : 0));
  query.addBindValue(by);
  query.addBindValue(at);
  if (!query.exec()) return Fail(SqlErrorText(query.lastError()));
  return true;
}

// ---- the rule ----

TReleasePolicy UserReleasePolicy(bool asked) {
  // The station's own wish and the shared journal are kept side by side, because either can bring
  // the rule into force. The signature file's path is not set here.
  TReleasePolicy policy;
  policy.asked = asked;
  QString problem;
  const TJournalSetup setup = UserJournalSetup(&problem);
  policy.localPath = setup.localPath;
  policy.shared = setup.shared;
  return policy;
}

namespace {

// The shared rule as this station can tell it now.
struct TRuleReading {
  bool on = false;
  bool away = false;  // the server was not reached: `on` is the rule kept
  QString awayWhy;
  // Why the rule cannot be told at all; a run is refused with it.
  QString unreadable;
};

// The shared rule as the server says it now, kept locally for when it cannot
// be reached; without the server, the rule kept. A server that answers but
// will not give the rule (a role without SELECT on it, say) is no server
// away: the copy kept could then stand for ever, whatever the line decides.
TRuleReading SharedRule(TSharedJournal& shared, TLocalJournal& local, const QString& sha256) {
  TRuleReading reading;
  TReleaseBook sharedBook(shared);
  TReleaseBook localBook(local);
  const QString url = shared.Url().Text();
  const std::optional<TRuleValue> now = sharedBook.Rule(ReleasedOnlyRule);
  if (now) {
    reading.on = *now == TRuleValue::On;
    // A rule never set is kept as off: it too was read.
    const TRuleValue keep = reading.on ? TRuleValue::On : TRuleValue::Off;
    // Compares first so that the local journal is written only when the rule has changed. A local
    // rule that cannot be read also differs from keep, so the write is tried then too. Its result
    // is not used: this run goes by the server's answer either way.
    if (localBook.Rule(ReleasedOnlyRule) != keep)
      localBook.SetRule(ReleasedOnlyRule, reading.on, QStringLiteral("shared journal"), UtcStamp());
    return reading;
  }
  if (shared.Reached()) {
    reading.unreadable = Msg(MsgReleaseRuleUnreadable).arg(url, sha256, sharedBook.Error());
    return reading;
  }
  reading.away = true;
  reading.awayWhy = sharedBook.Error();
  // A successful read stores even an unset rule as off, so Unset here means this station has no
  // shared rule to go by. That and a failed local read both end as unreadable, not as off.
  const std::optional<TRuleValue> kept = localBook.Rule(ReleasedOnlyRule);
  if (!kept)
    reading.unreadable =
        Msg(MsgReleaseRuleKeptUnreadable).arg(url, sha256, reading.awayWhy, localBook.Error());
  else if (*kept == TRuleValue::Unset)
    reading.unreadable = Msg(MsgReleaseRuleNeverRead).arg(url, sha256, reading.awayWhy);
  else
    reading.on = *kept == TRuleValue::On;
  return reading;
}

// Signatures cover bytes, not characters, so the statement is turned back into UTF-8 bytes before
// it is checked.
TSigned SignedOf(const QString& statement, const QString& signature) {
  return {statement.toUtf8(), signature.toLatin1()};
}

// The signed withdrawals this station knows: the journal in force's when it
// can be read (a shared journal's kept in the local one for when its server
// is away), else the local journal's.
// A shared journal that answers but will not give its withdrawals (a role
// without SELECT on them) leaves `unreadable` set: a withdrawal could then
// go unseen for ever.
std::vector<TSigned> KnownWithdrawals(TJournalReader& journals, bool sharedAway,
                                      QString* unreadable) {
  TReleaseBook localBook(journals.Local());
  std::vector<TSigned> known;
  // The local withdrawals are read first, both as the fallback without a server and as the list
  // against which the shared ones are compared.
  const auto local = localBook.Withdrawals();
  if (local)
    for (const auto& row : *local) known.push_back(SignedOf(row.statement, row.signature));
  TSharedJournal* shared = journals.SharedInForce();
  if (!shared || sharedAway) return known;
  TReleaseBook sharedBook(*shared);
  const auto rows = sharedBook.Withdrawals();
  if (!rows) {
    // If the server was simply not reached, unreadable stays as it was and the local copies serve.
    if (shared->Reached()) *unreadable = sharedBook.Error();
    return known;
  }
  for (const auto& row : *rows) {
    const TSigned sig = SignedOf(row.statement, row.signature);
    bool kept = false;
    // Withdrawals are matched by signature alone, against the local ones and those added earlier
    // in this loop.
    for (const TSigned& k : known) kept |= k.signature == sig.signature;
    if (kept) continue;
    // Copies the withdrawal with its original name and time, so it still holds once the server is
    // away. It counts for this run even if the copy cannot be stored, and a repeated copy is
    // ignored by AddWithdrawal.
    localBook.AddWithdrawal(row.sha256, row.statement, row.signature, row.by, row.at);
    known.push_back(sig);
  }
  return known;
}

// Released-only once a key is trusted: a signature by a trusted key must
// cover the image's exact digest, size and type, from the signature file
// beside the image (or the one --sig names in its place) or the journal in
// force; unsigned release rows count for nothing. Needs no server: the
// signature file and the withdrawals kept here are enough.
// The signature check itself, as a run's admission and the station's head
// make it; `unreadable` set when the withdrawals cannot be told.
TSignatureCheck SignedCheck(TJournalReader& journals, bool sharedAway,
                            const std::vector<TPublicKey>& keys, const QString& sha256, qint64 size,
                            const QString& typeCode, const QString& file, const QString& sigPath,
                            QString* unreadable) {
  std::vector<TSigned> releases;
  // A named signature file replaces the one beside the image. With neither path nor file name
  // there is no file to look for; otherwise fw.bin is looked up as fw.bin.sig.
  const QString sigName = !sigPath.isEmpty() ? sigPath
                          : file.isEmpty()   ? QString()
                                             : file + QStringLiteral(".sig");
  if (!sigName.isEmpty()) {
    QFile sigFile(sigName);
    // A signature file that cannot be opened is no error, since the journal may still hold a
    // signed release. The read stops at 64 KiB, so a wrong file of any size costs little.
    if (sigFile.open(QIODevice::ReadOnly)) {
      const auto sig = ParseSignatureFile(sigFile.read(64 * 1024));
      // A signature file that is no signature file is a bad signature.
      releases.push_back(sig.value_or(TSigned{"-", "-"}));
    }
  }
  // With the server known to be away the query is skipped. A query that fails adds no releases,
  // and the check goes on with the signature file alone.
  if (!sharedAway) {
    TReleaseBook book(journals.InForce());
    if (const auto rows = book.SignedReleases(sha256))
      for (const TReleasedImage& row : *rows)
        releases.push_back(SignedOf(row.statement, row.signature));
  }
  const std::vector<TSigned> withdrawals = KnownWithdrawals(journals, sharedAway, unreadable);
  return CheckImage(sha256, size, typeCode, releases, withdrawals, keys);
}

QString SignedRefusal(TJournalReader& journals, bool sharedAway,
                      const std::vector<TPublicKey>& keys, const QString& sha256, qint64 size,
                      const QString& typeCode, const QString& file, const QString& sigPath) {
  QString unreadable;
  const TSignatureCheck check =
      SignedCheck(journals, sharedAway, keys, sha256, size, typeCode, file, sigPath, &unreadable);
  // This has to come before the verdict is looked at: with withdrawals that cannot be read, even a
  // good signature proves too little.
  if (!unreadable.isEmpty()) return Msg(MsgReleaseUnreadable).arg(sha256, unreadable);
  // The command that signs it again writes the signature file this run reads.
  const QString command =
      (sigPath.isEmpty() ? QString() : QStringLiteral("--sig ") + ShellWord(sigPath) + ' ') +
      ShellWord(file.isEmpty() ? QStringLiteral("FILE") : file);
  // A key that is not among the trusted ones has no name here, so the first digits of the
  // fingerprint in the statement stand for it.
  const QString key =
      check.key ? check.key->Name() : check.statement.key.left(ShownFingerprintDigits);
  switch (check.verdict) {
    case TSignatureVerdict::Good:
      return {};
    case TSignatureVerdict::NoSignature:
      return Msg(MsgSignedNone).arg(sha256, command);
    case TSignatureVerdict::BadSignature:
      return Msg(MsgSignedBad).arg(sha256, command);
    case TSignatureVerdict::UntrustedKey:
      return Msg(MsgSignedUntrusted).arg(sha256, key);
    case TSignatureVerdict::OtherImage:
      return Msg(MsgSignedOtherImage)
          .arg(sha256, check.statement.sha256, QString::number(check.statement.size), command);
    case TSignatureVerdict::OtherType:
      return Msg(MsgSignedOtherType).arg(sha256, check.statement.typeCode, typeCode, command);
    case TSignatureVerdict::Withdrawn:
      return Msg(MsgSignedWithdrawn).arg(sha256, key, check.statement.time);
  }
  return {};
}

}  // namespace

// Decides on one image. The order of the steps matters: first whether the rule applies at all,
// then signatures if any key is trusted, and only then the unsigned rows, which need the journal
// in force to be readable.
QString ReleasedOnlyRefusal(const TReleasePolicy& policy, const QString& sha256, qint64 size,
                            const QString& typeCode, const QString& file) {
  if (!policy.asked && !policy.shared) return {};
  TJournalReader journals({policy.localPath, policy.shared});
  TLocalJournal& local = journals.Local();
  TSharedJournal* shared = journals.SharedInForce();
  TRuleReading rule;
  if (shared) {
    // The rule is read even if the station asked for released images itself, because the reading
    // also tells whether the server is away and refreshes the local copy.
    rule = SharedRule(*shared, local, sha256);
    // A station that asked for released images needs no rule to refuse.
    if (!policy.asked && !rule.unreadable.isEmpty()) return rule.unreadable;
  }
  // This comes before the test for a server that is away: with the kept rule off and nothing
  // asked, a run goes ahead without the server.
  if (!policy.asked && !rule.on) return {};
  // Why the rule is in force, after the reason of the refusal.
  const QString why =
      policy.asked || !policy.shared
          ? QString()
          : QLatin1Char(' ') + Msg(MsgReleasedOnlySharedRule).arg(policy.shared->Text());
  // Once a key is trusted, signatures decide, and a server away is no
  // reason to refuse.
  QStringList warnings;
  const std::vector<TPublicKey> keys = TrustedKeys(&warnings);
  if (!keys.empty()) {
    // Releases are per device type, so without a type code neither a signature nor a row can be
    // matched, and the image is refused.
    if (typeCode.isEmpty()) return Msg(MsgReleaseNoType).arg(sha256) + why;
    const QString refusal =
        SignedRefusal(journals, rule.away, keys, sha256, size, typeCode, file, policy.sigFile);
    return refusal.isEmpty() ? refusal : refusal + why;
  }
  // Unsigned releases are not copied to the local journal, so without the server there is nothing
  // to decide by and the run is refused.
  if (rule.away)
    return Msg(MsgReleaseSharedAway).arg(policy.shared->Text(), sha256, rule.awayWhy) + why;
  if (typeCode.isEmpty()) return Msg(MsgReleaseNoType).arg(sha256) + why;
  std::optional<TReleaseBook> book;
  book.emplace(journals.InForce());
  const std::optional<TReleaseState> state = book->State(sha256, typeCode);
  // A failed lookup refuses the run instead of passing for "not released", so the user sees the
  // database's reason.
  if (!state) return Msg(MsgReleaseUnreadable).arg(sha256, book->Error()) + why;
  const QString command = ShellWord(file.isEmpty() ? QStringLiteral("FILE") : file);
  switch (*state) {
    case TReleaseState::Released:
      return {};
    case TReleaseState::Withdrawn: {
      // If the withdrawal's details cannot be found, the refusal stands and its name and time stay
      // empty.
      const auto last = book->LastWithdrawal(sha256, typeCode).value_or(TReleasedImage());
      return Msg(MsgReleaseWithdrawn)
                 .arg(sha256, typeCode, last.withdrawnBy, last.withdrawnAt, command) +
             why;
    }
    case TReleaseState::OtherType:
      return Msg(MsgReleasedForOtherType).arg(sha256, typeCode, command) + why;
    case TReleaseState::NotReleased:
      break;
  }
  return Msg(MsgNotReleased).arg(sha256, typeCode, command) + why;
}

// Tells the release state for display, whether or not the rule is in force, and refuses nothing.
// The state stays unset if the digest or type is missing or the journal cannot tell.
TImageRelease ImageRelease(const TReleasePolicy& policy, const QString& sha256, qint64 size,
                           const QString& typeCode, const QString& file) {
  TImageRelease release;
  if (sha256.isEmpty() || typeCode.isEmpty()) return release;
  TJournalReader journals({policy.localPath, policy.shared});
  QStringList warnings;
  const std::vector<TPublicKey> keys = TrustedKeys(&warnings);
  if (!keys.empty()) {
    QString unreadable;
    // No rule was read here, so whether the server is away is not known and false is passed. If it
    // turns out not to be reached, its queries fail and the signature file and local withdrawals
    // are used.
    const TSignatureCheck check = SignedCheck(journals, false, keys, sha256, size, typeCode, file,
                                              policy.sigFile, &unreadable);
    if (!unreadable.isEmpty()) return release;
    // The default case takes in a missing or bad signature, an untrusted key and a signature for
    // another image: all four show as not released.
    switch (check.verdict) {
      case TSignatureVerdict::Good:
        release.state = TReleaseState::Released;
        if (check.key)
          release.signedBy = check.key->label.isEmpty() ? check.key->Shown() : check.key->label;
        break;
      case TSignatureVerdict::Withdrawn:
        release.state = TReleaseState::Withdrawn;
        break;
      case TSignatureVerdict::OtherType:
        release.state = TReleaseState::OtherType;
        break;
      default:
        release.state = TReleaseState::NotReleased;
        break;
    }
    return release;
  }
  TReleaseBook book(journals.InForce());
  release.state = book.State(sha256, typeCode);
  return release;
}

// The digest the file check made; made here from the bytes only for an image
// that came without one (a request not built from a check).
QString RequestSha256(const TRunRequest& request) {
  // The test is for a null string, so a digest that is empty but not null is returned as it is. A
  // request with neither digest nor image gives a null string.
  if (!request.imageSha256.isNull() || !request.image) return request.imageSha256;
  TSha256 digest;
  digest.Add(request.image->constData(), request.image->size());
  return digest.Hex();
}

qint64 RequestSize(const TRunRequest& request) {
  return request.image ? qint64(request.image->size()) : 0;
}

QString ReleasedOnlyRefusal(const TReleasePolicy& policy, const TRunRequest& request,
                            const QString& file) {
  // Tested again here, although the overload below does it too, so that a digest is not computed
  // when no rule can apply.
  if (!policy.asked && !policy.shared) return {};
  const QString sha256 = RequestSha256(request);
  return ReleasedOnlyRefusal(policy, sha256, RequestSize(request), RequestTypeCode(request), file);
}

TRunAdmission ReleasedOnlyAdmission(TReleasePolicy policy, QString file) {
  // Without the rule asked for and without a shared journal to set it, no
  // run pays for a digest or a query.
  if (!policy.asked && !policy.shared) return {};
  // The last verdict and the image it was for. It sits behind a shared pointer because a mutex
  // cannot be copied; copies of the returned callable thus share one verdict and one lock.
  struct TKept {
    std::mutex mutex;
    QString key;
    QString verdict;
    std::chrono::steady_clock::time_point at;
  };
  auto kept = std::make_shared<TKept>();
  return [policy = std::move(policy), file = std::move(file), kept](const TRunRequest& request) {
    // Within this time a release, a withdrawal or a new signature file goes unseen for an image
    // just checked; refusals are kept as well as admissions.
    constexpr auto KeptFor = std::chrono::seconds(5);
    const QString sha256 = RequestSha256(request);
    const QString typeCode = RequestTypeCode(request);
    const QString key = sha256 + QLatin1Char('/') + typeCode;
    // Held during the whole check, so calls arriving together wait for the first one, and those
    // for the same image then reuse its verdict.
    std::lock_guard<std::mutex> lock(kept->mutex);
    const auto now = std::chrono::steady_clock::now();
    // The kept key starts empty while a real one has at least the slash, so the first call does
    // the check. Later, a verdict 4 seconds old is reused, one 6 seconds old is worked out again,
    // and another digest or type replaces it at once.
    if (kept->key != key || now - kept->at > KeptFor) {
      kept->verdict = ReleasedOnlyRefusal(policy, sha256, RequestSize(request), typeCode, file);
      kept->key = key;
      // This is the time from before the check, so waiting for a slow server counts towards the
      // five seconds.
      kept->at = now;
    }
    return kept->verdict;
  };
}

// ---- the window's setting ----

bool StoredReleasedOnly(IKeyStore& store) {
  // A missing key, a missing value and a store that throws all read as off, so the window can open
  // without a stored setting.
  try {
    const auto key = store.OpenKey(StoreKeyPath, false);
    return key && key->ValueExists(ReleasedOnlyValue) && key->ReadInteger(ReleasedOnlyValue) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes the setting and reports failure by result and text, letting no standard exception out;
// *error is left untouched on success.
bool StoreReleasedOnly(IKeyStore& store, bool on, QString* error) {
  try {
    const auto key = store.OpenKey(StoreKeyPath, true);
    if (!key) {
      *error = QStringLiteral("cannot write the settings file ") + UserKeyStoreFile();
      return false;
    }
    key->WriteInteger(ReleasedOnlyValue, on ? 1 : 0);
    // Closed inside the try block, so that an exception from closing is reported as a failed write
    // too.
    key->Close();
  } catch (const std::exception& e) {
    *error = ErrorText(e);
    return false;
  }
  return true;
}
