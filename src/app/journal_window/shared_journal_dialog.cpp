#include "app/journal_window/shared_journal_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "lang/ulngstrings.h"

TSharedJournalDialog::TSharedJournalDialog(const QString& current, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("SharedJournalDialog"));
  QString title = Msg(MsgJournalSharedButton);
  while (title.endsWith(QLatin1Char('.')) || title.endsWith(QChar(0x2026))) title.chop(1);
  setWindowTitle(title);
  auto* prompt = new QLabel(Msg(MsgJournalSharedUrl), this);
  prompt->setWordWrap(true);
  prompt->setTextFormat(Qt::PlainText);
  urlEdit = new QLineEdit(current, this);
  urlEdit->setAccessibleName(title);
  urlEdit->setPlaceholderText(QStringLiteral("postgresql://user@host:5432/dbname"));
  prompt->setBuddy(urlEdit);
  checkLabel = new QLabel(this);
  checkLabel->setTextFormat(Qt::PlainText);
  checkLabel->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(this);
  useButton = buttons->addButton(Msg(MsgJournalUseShared), QDialogButtonBox::AcceptRole);
  localButton = buttons->addButton(Msg(MsgJournalUseLocal), QDialogButtonBox::ResetRole);
  cancelButton = buttons->addButton(Msg(MsgJournalCancel), QDialogButtonBox::RejectRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  layout->addWidget(urlEdit);
  layout->addWidget(checkLabel);
  layout->addWidget(buttons);
  resize(520, sizeHint().height());

  connect(urlEdit, &QLineEdit::textChanged, this, [this] { Check(); });
  connect(useButton, &QPushButton::clicked, this, [this] {
    QString error;
    choice_ = ParseJournalUrl(urlEdit->text().trimmed(), &error);
    if (choice_) accept();
  });
  connect(localButton, &QPushButton::clicked, this, [this] {
    choice_.reset();
    accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  Check();
}

// At once, as the CLI would refuse it: nothing that does not pass is kept.
void TSharedJournalDialog::Check() {
  const QString text = urlEdit->text().trimmed();
  QString error;
  const bool usable = !text.isEmpty() && ParseJournalUrl(text, &error).has_value();
  checkLabel->setText(text.isEmpty() || usable ? QString() : Msg(MsgJournalUrlRefused).arg(error));
  checkLabel->setVisible(!checkLabel->text().isEmpty());
  useButton->setEnabled(usable);
}
