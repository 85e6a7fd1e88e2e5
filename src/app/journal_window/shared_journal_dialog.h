#pragma once
// "Shared journal...": which journal the journal window reads. The URL is the
// one `vardel-cli journal --connect` takes and is checked as it is typed by
// the same checker (a password in it is refused: libpq reads it from
// ~/.pgpass or PGPASSFILE). "Local journal" goes back to this computer's.

#include <QDialog>
#include <optional>

#include "journal/journal_url.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TSharedJournalDialog : public QDialog {
  Q_OBJECT
 public:
  // `current`: the URL read now, empty for the local journal.
  TSharedJournalDialog(const QString& current, QWidget* parent);

  // After acceptance: the URL chosen, or none for the local journal.
  const std::optional<TJournalUrl>& Choice() const { return choice_; }

  QLineEdit* urlEdit = nullptr;
  QLabel* checkLabel = nullptr;  // why the URL cannot be used; empty when it can
  QPushButton* useButton = nullptr;
  QPushButton* localButton = nullptr;
  QPushButton* cancelButton = nullptr;

 private:
  void Check();

  std::optional<TJournalUrl> choice_;
};
