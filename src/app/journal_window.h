#pragma once
// The run journal's window: the local journal's records in a table, newest
// first, filtered by target or image and by "all / failed only"; the rows
// shown can be exported as CSV, and a double click shows a run's whole log.

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "journal/journal_format.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSqlQueryModel;
class QTableView;
class TLocalJournal;
class IMessageBoxPresenter;

class TJournalWindow : public QDialog {
  Q_OBJECT
 public:
  TJournalWindow(const QString& journalPath, IMessageBoxPresenter& boxes, QWidget* parent);
  ~TJournalWindow() override;

  // Reads the journal again with the filter as it stands.
  void Refresh();
  // Puts the texts in the catalogue's language.
  void ApplyTexts();
  // Writes the rows shown, as CSV, to the file; false after an error box.
  bool ExportCsv(const QString& path);
  // The run's log of the row as the table shows it.
  QString LogOfRow(int row) const;

  // Where "Export CSV..." asks for a file; tests replace it.
  std::function<std::optional<QString>()> chooseExportFile;

  QLineEdit* filterEdit = nullptr;
  QComboBox* outcomeChoice = nullptr;
  QPushButton* exportButton = nullptr;
  // Program released images only: kept per user by the window's journal.
  QCheckBox* releasedOnlyBox = nullptr;
  QTableView* table = nullptr;

 private:
  TJournalFilter Filter() const;
  void ExportClicked();
  void ShowLog(int row);

  std::unique_ptr<TLocalJournal> journal_;
  IMessageBoxPresenter& boxes_;
  QLabel* filterLabel_ = nullptr;
  QSqlQueryModel* model_ = nullptr;
};
