#pragma once
// Each station's records form a chain: every record carries its place in
// its station's chain (chain_seq: 1, 2, 3, ...), the digest of the record
// before it there (chain_prev; the first holds ChainStart) and its own digest
// (chain_digest). The links are made when the local journal first writes a
// record and go with it to the shared journal, so both hold the same chain.
// A record edited afterwards no longer gives its digest, one removed leaves a
// gap in the places and a link to nothing, one inserted or moved stands where
// its link does not fit. Records written before the chain was kept have none
// of the three and are counted as unchained.
//
// The digest is SHA-256 over RecordChainText(): every field the record
// stores, in its order, and its place and link; not the digest itself, not a
// store's own row id (SQLite's rowid, which never leaves the file), not the
// local journal's mark of a record waiting to be sent (it changes when the
// record is sent).

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "journal/run_record.h"

class QSqlQuery;
class TJournalStore;

// The link of a chain's first record: 64 zeros.
extern const QString ChainStart;

// The columns the chain adds to either journal's runs, as a select list
// names them, after RecordSelectList.
QString ChainSelectList();
// Sets the record's links from the columns ChainSelectList() gave, from
// `column` on.
void ReadChainColumns(const QSqlQuery& query, int column, TRunRecord& record);

// "vardel-journal-record-1\n", then for each field of the record in its order
// and then chain_seq and chain_prev one line: the field's name, a space and
// "-" for null or the value's length in UTF-8 bytes, ':' and the value.
// Numbers are decimal, truth values 0 or 1, times in the records' form
// (2024-05-01T10:20:30.123Z), every text as it was written.
QByteArray RecordChainText(const TRunRecord& record);
// Lower-case hex of the SHA-256 of RecordChainText().
QString RecordDigest(const TRunRecord& record);

// A station's chain as far as a journal has it: the last place and digest.
struct TChainHead {
  qint64 seq = 0;
  QString digest = ChainStart;
};
// Gives `record` its place after `head` and its digest, and moves `head` on
// to it.
void LinkRecord(TRunRecord& record, TChainHead& head);

// One record where a chain breaks.
struct TChainBreak {
  QString station;
  QString started;
  QString target;
  QString id;
  std::optional<qint64> seq;
  QString what;  // what is wrong, in words
};

struct TChainReport {
  qint64 records = 0;    // all records read
  qint64 chained = 0;    // records with a link
  qint64 unchained = 0;  // records written before the chain was kept
  int stations = 0;      // chains
  std::vector<TChainBreak> breaks;
  bool Holds() const { return breaks.empty(); }
};

// How long the check's one statement may take on a shared journal: it reads
// every record, far more than a station's statement (SharedSendTimeoutS).
constexpr int VerifyStatementLimitS = 600;

// Reads every record of `journal` (open for reading) with its links and
// checks each station's chain. `writeOrder` is the statement's order of the
// records within a station for the unchained ones: the local journal's
// rowid, the shared one's start time. None with `why` when the journal
// cannot be read.
//
// `archived`: for each station and login whose oldest records were archived
// and dropped (shared_archive.h), the last place and digest the archive
// took; its chain here goes on from there rather than from place 1.
using TArchivedHeads = std::map<std::pair<QString, QString>, TChainHead>;
std::optional<TChainReport> VerifyChains(TJournalStore& journal, const QString& writeOrder,
                                         QString* why, const TArchivedHeads& archived = {});
