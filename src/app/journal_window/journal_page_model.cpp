/*
 * Holds the rows of one query at a time and decides whether an arriving page still belongs to
 * them. Begin() numbers a query, and Take() accepts one first page for that number, then a further
 * page each time fetchMore() has asked for one. The two waiting flags and the generation carry
 * this order between the calls. Cells give the record's own value for display, while ShownRole
 * converts the start and the outcome for the user.
 */
#include "app/journal_window/journal_page_model.h"

#include <QDateTime>
#include <utility>

#include "lang/ulngstrings.h"

namespace {

// An image released for its run's type (signed by which key, once keys are
// trusted), one whose every release for it was withdrawn, or one never
// released for it (or for another type only).
QString ReleaseMark(const std::optional<TReleaseState>& state, const QString& signedBy) {
  // An unknown release state leaves the cell blank, unlike the mark for an image known not to be
  // released.
  if (!state) return QString();
  switch (*state) {
    case TReleaseState::Released:
      return signedBy.isEmpty() ? Msg(MsgReleasedYesMark) : Msg(MsgSignedByMark).arg(signedBy);
    case TReleaseState::Withdrawn:
      return Msg(MsgReleaseWithdrawnMark);
    case TReleaseState::OtherType:
    case TReleaseState::NotReleased:
      return Msg(MsgReleasedNoMark);
  }
  return QString();
}

}  // namespace

QString ShownStarted(const QString& stamp) {
  // A stamp ending in Z is parsed as UTC: 2024-05-01T10:00:00Z reads 2024-05-01 12:00:00 at UTC+2.
  // Text that does not parse is shown unchanged.
  const QDateTime utc = QDateTime::fromString(stamp, Qt::ISODateWithMs);
  if (!utc.isValid()) return stamp;
  return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ShownOutcome(const QString& outcome) {
  // The table keeps message numbers, not texts, so each call looks the word up in the language
  // then in force.
  static const std::pair<const char*, int> names[] = {{"succeeded", MsgOutcomeSucceeded},
                                                      {"failed", MsgOutcomeFailed},
                                                      {"stopped", MsgOutcomeStopped},
                                                      {"not-started", MsgOutcomeNotStarted},
                                                      {"no-echo-reply", MsgOutcomeNoEchoReply}};
  for (const auto& [name, message] : names)
    if (outcome == QLatin1String(name)) return Msg(message);
  return outcome;  // a word of a later program: shown as it was kept
}

TJournalPageModel::TJournalPageModel(QObject* parent) : QAbstractTableModel(parent) {}

quint64 TJournalPageModel::Begin() {
  // The old rows stay until the first page is taken; meanwhile this flag keeps canFetchMore() from
  // paging on from them.
  waiting_ = true;
  appendWaiting_ = false;
  return ++generation_;
}

bool TJournalPageModel::Take(const TJournalPage& page) {
  // Checked before any flag changes, so a late page cannot end the wait of the current query.
  if (page.generation != generation_) return false;
  if (page.append) {
    if (!appendWaiting_) return false;
    appendWaiting_ = false;
    // Set even for an empty page, so that one saying there is no more stops the fetching.
    more_ = page.more;
    if (page.rows.empty()) return true;
    // The last row is inclusive: 50 rows added to 100 are announced as 100 to 149. An empty page
    // would put the last before the first, hence the return above.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + page.rows.size()) - 1);
    rows_.insert(rows_.end(), page.rows.begin(), page.rows.end());
    endInsertRows();
    return true;
  }
  // A second first page for the same generation is refused, so it cannot wipe out pages already
  // appended.
  if (!waiting_) return false;
  beginResetModel();
  rows_ = page.rows;
  more_ = page.more;
  shared_ = page.shared;
  waiting_ = false;
  endResetModel();
  return true;
}

void TJournalPageModel::SetHeaders(const QStringList& texts) {
  headers_ = texts;
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
  // The release marks and the outcomes shown follow the language.
  if (!rows_.empty())
    Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

int TJournalPageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int TJournalPageModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant TJournalPageModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const TJournalRow& row = rows_[size_t(index.row())];
  if (role == ShownRole) {
    if (index.column() == StartedColumn) return ShownStarted(row.started);
    if (index.column() == OutcomeColumn) return ShownOutcome(row.outcome);
    return data(index, Qt::DisplayRole);
  }
  // The image's whole path in its tip: its column takes what room is left.
  if (role == Qt::ToolTipRole && index.column() == ImageColumn) return row.imagePath;
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (index.column()) {
    case StartedColumn:
      return row.started;
    case StationColumn:
      return row.station;
    case TargetColumn:
      return row.target;
    case OutcomeColumn:
      return row.outcome;
    case CodeColumn:
      return row.code;
    case ImageColumn:
      return row.imagePath;
    case ReleasedColumn:
      return ReleaseMark(row.release, row.signedBy);
    case SerialColumn:
      return row.unitSerial;
    case IdColumn:
      return row.id;
    default:
      return {};
  }
}

QVariant TJournalPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < headers_.size())
    return headers_[section];
  // Sections without a text yet get Qt's default header, the section's number counted from 1.
  return QAbstractTableModel::headerData(section, orientation, role);
}

bool TJournalPageModel::canFetchMore(const QModelIndex& parent) const {
  // The check for rows also protects fetchMore(), which takes its key from the last one.
  return !parent.isValid() && more_ && !waiting_ && !appendWaiting_ && !rows_.empty();
}

void TJournalPageModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Set before the signal, so a request made again while it is handled is refused.
  appendWaiting_ = true;
  Q_EMIT NextPageWanted(generation_, rows_.back().started, rows_.back().id);
}
