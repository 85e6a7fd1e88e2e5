#pragma once
// The journal window's table: the rows read so far, a page at a time. A new
// query (another filter, another journal) gets a new generation; a page that
// answers an older one comes too late and is dropped. The view asks for the
// next page as it scrolls near the end (canFetchMore/fetchMore), and the
// model passes that on as NextPageWanted with the key of its last row.

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "app/journal_window/journal_reader.h"

// A run's start (the journal's UTC stamp) in the user's local time, and its
// outcome in the catalogue's language.
QString ShownStarted(const QString& stamp);
QString ShownOutcome(const QString& outcome);

class TJournalPageModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The record's columns shown, whether the image is released for the run's
  // type, the unit's serial, then the run's id, kept for its log.
  enum {
    StartedColumn,
    StationColumn,
    TargetColumn,
    OutcomeColumn,
    CodeColumn,
    ImageColumn,
    ReleasedColumn,
    SerialColumn,
    IdColumn,
    ColumnCount
  };

  // Each cell's text holds the record's own value (a UTC stamp, the
  // outcome's English word), as the filter, the export and the next page's
  // key take it; ShownRole (a screen reader's text too) is what the window
  // shows of it: the time in the user's local time, the outcome in the
  // catalogue's language.
  static constexpr int ShownRole = Qt::AccessibleTextRole;

  explicit TJournalPageModel(QObject* parent = nullptr);

  // A new query: later pages of earlier ones are dropped. Its number.
  quint64 Begin();
  quint64 Generation() const { return generation_; }
  // A page read: the first replaces the rows, a further one is added to
  // them. False, and nothing changed, for a page of an older query or one
  // that does not go on from where the rows are.
  bool Take(const TJournalPage& page);
  // A page asked for and not read yet (the first or a further one).
  bool Waiting() const { return waiting_ || appendWaiting_; }
  bool FromShared() const { return shared_; }
  const TJournalRow& Row(int row) const { return rows_[size_t(row)]; }
  // The headers in the catalogue's language; the release marks follow it.
  void SetHeaders(const QStringList& texts);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 Q_SIGNALS:
  // The page after this key, for this generation.
  void NextPageWanted(quint64 generation, const QString& afterStarted, const QString& afterId);

 private:
  std::vector<TJournalRow> rows_;
  QStringList headers_;
  quint64 generation_ = 0;
  bool more_ = false;
  bool waiting_ = false;
  bool appendWaiting_ = false;
  bool shared_ = false;
};
