#include "journal/record_chain.h"

#include <QHash>
#include <QSqlQuery>
#include <algorithm>
#include <map>

#include "firmware/image_sha256.h"
#include "journal/journal_store.h"

const QString ChainStart = QString(64, QLatin1Char('0'));

QString ChainSelectList() { return QStringLiteral("chain_seq, chain_prev, chain_digest"); }

void ReadChainColumns(const QSqlQuery& query, int column, TRunRecord& record) {
  if (!query.isNull(column)) record.chainSeq = query.value(column).toLongLong();
  if (!query.isNull(column + 1)) record.chainPrev = query.value(column + 1).toString();
  if (!query.isNull(column + 2)) record.chainDigest = query.value(column + 2).toString();
}

namespace {

void AddLine(QByteArray& text, const char* name, const QVariant& value) {
  text += name;
  text += ' ';
  if (!value.isValid() || value.isNull()) {
    text += "-\n";
    return;
  }
  QByteArray bytes;
  if (value.typeId() == QMetaType::Bool)
    bytes = value.toBool() ? "1" : "0";
  else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
    bytes = QByteArray::number(value.toLongLong());
  else
    bytes = value.toString().toUtf8();
  text += QByteArray::number(bytes.size());
  text += ':';
  text += bytes;
  text += '\n';
}

}  // namespace

QByteArray RecordChainText(const TRunRecord& record) {
  QByteArray text("vardel-journal-record-1\n");
  text.reserve(256 + record.log.size() * 2);
  for (int f = 0; f < RecordFieldCount; ++f) {
    const QVariant value = FieldValue(record, f);
    // The unit's fields came after the first chained records: while null they
    // are left out, so that those records' digests stay what they were.
    if (UnitField(f) && !value.isValid()) continue;
    AddLine(text, FieldInfo(f).name, value);
  }
  AddLine(text, "chain_seq", record.chainSeq ? QVariant(qint64(*record.chainSeq)) : QVariant());
  AddLine(text, "chain_prev", record.chainPrev.isNull() ? QVariant() : QVariant(record.chainPrev));
  return text;
}

QString RecordDigest(const TRunRecord& record) {
  const QByteArray text = RecordChainText(record);
  TSha256 sha;
  sha.Add(text.constData(), text.size());
  return sha.Hex();
}

void LinkRecord(TRunRecord& record, TChainHead& head) {
  record.chainSeq = head.seq + 1;
  record.chainPrev = head.digest;
  record.chainDigest = RecordDigest(record);
  head.seq = *record.chainSeq;
  head.digest = record.chainDigest;
}

namespace {

// What the check keeps of a record: enough to name it, and its links.
struct TLink {
  QString started, target, id;
  qint64 seq = 0;
  QString prev, stored;
  bool contentOk = true;
};

// `unchainedBefore`: the station's records without a link written before its
// first linked one.
// `archived`: where an archive left the chain, if one did.
void CheckChain(const QString& station, std::vector<TLink>& links, qint64 unchainedBefore,
                const TChainHead* archived, TChainReport& report) {
  // Of two records at one place, the one that still gives its digest comes
  // first: the other is the one put there.
  std::stable_sort(links.begin(), links.end(), [](const TLink& a, const TLink& b) {
    return a.seq != b.seq ? a.seq < b.seq : a.contentOk && !b.contentOk;
  });
  QHash<QString, qint64> placeOf;
  for (const TLink& link : links)
    if (!link.stored.isEmpty() && !placeOf.contains(link.stored))
      placeOf.insert(link.stored, link.seq);
  QString expectedPrev = ChainStart;
  qint64 expectedSeq = 1;
  // A shared journal brought up to date after records went to it without
  // their links (an older schema): its chain begins where the links do, after
  // at least as many records without one.
  if (!links.empty() && links.front().seq > 1 && unchainedBefore >= links.front().seq - 1) {
    expectedSeq = links.front().seq;
    expectedPrev = links.front().prev;
  }
  // Its oldest records archived and dropped: the chain goes on after the
  // last one the archive took (unless they are back).
  if (archived && !links.empty() && links.front().seq > archived->seq &&
      expectedSeq <= archived->seq) {
    expectedSeq = archived->seq + 1;
    expectedPrev = archived->digest;
  }
  for (const TLink& link : links) {
    QStringList wrong;
    const bool linkOk = link.prev == expectedPrev;
    const auto linked = placeOf.constFind(link.prev);
    if (link.seq < expectedSeq) {
      wrong << QStringLiteral("inserted: a second record at place %1 of the chain").arg(link.seq);
    } else {
      // Its link names another record of the chain: it was moved.
      const bool moved = !linkOk && linked != placeOf.constEnd() && link.prev != ChainStart;
      if (moved)
        wrong << QStringLiteral(
                     "out of order: its link names the record at place %1, yet it stands at "
                     "place %2")
                     .arg(*linked)
                     .arg(link.seq);
      if (!link.contentOk)
        wrong << QStringLiteral("edited: its fields no longer give the digest it was written with");
      if (link.seq > expectedSeq) {
        const qint64 missing = link.seq - expectedSeq;
        wrong << (missing == 1
                      ? QStringLiteral("removed: the record before it (place %1) is missing")
                            .arg(expectedSeq)
                      : QStringLiteral(
                            "removed: %1 records before it (places %2 to %3) are missing")
                            .arg(missing)
                            .arg(expectedSeq)
                            .arg(link.seq - 1));
      } else if (!linkOk && !moved) {
        wrong << QStringLiteral(
            "its link does not match the record before it: that record's digest or this link was "
            "changed");
      }
    }
    if (!wrong.isEmpty())
      report.breaks.push_back({station, link.started, link.target, link.id, link.seq,
                               wrong.join(QStringLiteral("; "))});
    expectedPrev = link.stored;
    expectedSeq = std::max(expectedSeq, link.seq + 1);
  }
}

}  // namespace

std::optional<TChainReport> VerifyChains(TJournalStore& journal, const QString& writeOrder,
                                         QString* why, const TArchivedHeads& archived) {
  const TStoreDialect& dialect = journal.Dialect();
  TChainReport report;
  if (!journal.Present()) return report;
  // One station's (and login's) records after another's: the chained ones in
  // their places, then those without a link in the order they were written.
  const QString sql =
      QStringLiteral(
          "SELECT %1, %2, %3 FROM %4 ORDER BY %5, coalesce(%6, ''), "
          "CASE WHEN chain_seq IS NULL THEN 0 ELSE 1 END, %3")
          .arg(RecordSelectList(dialect, true, journal.HasUnitFields()), ChainSelectList(),
               writeOrder, dialect.runs, dialect.byteOrder.arg(QStringLiteral("station")),
               dialect.byteOrder.arg(RecordColumnName(int(TRecordField::User))));
  const int chainColumn = RecordFieldCount;
  QString station, user;
  bool first = true;
  std::vector<TLink> links;
  QString chainBegan;  // the write order of the station's first chained record
  std::vector<std::pair<QString, TChainBreak>> bare;  // its unchained records
  const auto endStation = [&] {
    if (first) return;
    if (!links.empty()) ++report.stations;
    qint64 unchainedBefore = 0;
    for (const auto& record : bare)
      if (chainBegan.isNull() || record.first < chainBegan) ++unchainedBefore;
    const auto head = archived.find({station, user});
    CheckChain(station, links, unchainedBefore, head == archived.end() ? nullptr : &head->second,
               report);
    // A record without a link written after the chain began was put there
    // by hand: nothing since this version writes one.
    for (const auto& [order, record] : bare) {
      if (!chainBegan.isNull() && order > chainBegan) {
        TChainBreak inserted = record;
        inserted.what = QStringLiteral(
            "inserted: it has no link, yet it comes after the chain of its station began");
        report.breaks.push_back(inserted);
        --report.unchained;
      }
    }
    links.clear();
    bare.clear();
    chainBegan = QString();
  };
  const auto each = [&](const QSqlQuery& query) {
    TRunRecord record = RecordFromQuery(query, true);
    ReadChainColumns(query, chainColumn, record);
    const QString order = query.value(chainColumn + 3).toString();
    const QString recordUser = record.user.isNull() ? QString(QLatin1String("")) : record.user;
    if (first || record.station != station || recordUser != user) {
      endStation();
      station = record.station;
      user = recordUser;
      first = false;
    }
    ++report.records;
    if (!record.chainSeq) {
      ++report.unchained;
      bare.push_back({order, {record.station, record.started, record.target, record.id, {}, {}}});
      return true;
    }
    ++report.chained;
    if (chainBegan.isNull() || order < chainBegan) chainBegan = order;
    TLink link;
    link.started = record.started;
    link.target = record.target;
    link.id = record.id;
    link.seq = *record.chainSeq;
    link.prev = record.chainPrev;
    link.stored = record.chainDigest;
    link.contentOk = !record.chainDigest.isEmpty() && RecordDigest(record) == record.chainDigest;
    links.push_back(std::move(link));
    return true;
  };
  const bool read = journal.WithStatementLimit(
      VerifyStatementLimitS,
      [&](QString* failed) {
        return journal.Query({sql, {}}, each, failed, true);
      },
      why);
  if (!read) return std::nullopt;
  endStation();
  return report;
}
