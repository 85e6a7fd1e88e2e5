#include "app/window_journal.h"

#include "app/f_root.h"
#include "app/journal_window_calls.h"
#include "app/platform_services.h"
#include "journal/released_images.h"
#include "lang/ulngstrings.h"
#include "station/station_journal.h"
#include "station/station_refusal.h"
#include <QCheckBox>

TWindowJournal::TWindowJournal(TFRoot& window, IRunObserver& presenter) : root_(window) {
  QString problem;
  TJournalSetup setup = UserJournalSetup(&problem);
  // The journal's thread reports through queued signals: only values cross.
  connect(this, &TWindowJournal::WarningCame, this, &TWindowJournal::ShowWarning,
          Qt::QueuedConnection);
  connect(this, &TWindowJournal::RecordsWritten, this, &TWindowJournal::Written,
          Qt::QueuedConnection);
  journal_ = std::make_unique<TJournal>(
      std::move(setup), [this](const QString& text) { Q_EMIT WarningCame(text); },
      [this] { Q_EMIT RecordsWritten(); });
  observer_ = std::make_unique<TJournalRunObserver>(
      presenter, *journal_, TRecordContext{QStringLiteral("vardel"), QStringLiteral(VARDEL_APP_VERSION), {}});
  if (!problem.isEmpty())
    Q_EMIT WarningCame(problem);
  InstallReleasedOnlyRule();
}

// The rule as it stands before a run: the checkbox as this user keeps it,
// the shared journal's rule, and the image's file for the command a refusal
// names. Read here, on the window's thread, for the runs to come.
void TWindowJournal::InstallReleasedOnlyRule() {
  SetRunAdmission(ReleasedOnlyAdmission(UserReleasePolicy(StoredReleasedOnly(root_.KeyStore())), root_.PathText()));
}

// The journal's thread ends first, so no queued call outlives this object.
TWindowJournal::~TWindowJournal() {
  SetRunAdmission({});
  journal_.reset();
  delete window_;
}

IRunObserver& TWindowJournal::ObserverForRun(bool com) {
  InstallReleasedOnlyRule();
  observer_->SetImagePath(root_.PathText());
  observer_->Expect(com ? QStringLiteral("com") : QStringLiteral("lan"), PlannedTarget(root_, com));
  return *observer_;
}

void TWindowJournal::NotStarted(const QString& cause) { observer_->NotStarted(cause); }

QString TWindowJournal::RefusedBeforeStation(const std::vector<TJig>& jigs) {
  // The rule as it stands now, naming the file now chosen.
  InstallReleasedOnlyRule();
  TTargetRecords records =
      JigRecords(*journal_,
                 TRecordContext{QStringLiteral("vardel"), QStringLiteral(VARDEL_APP_VERSION),
                                root_.PathText()},
                 jigs);
  return RefusedBeforeSending(jigs, records);
}

void TWindowJournal::OpenWindow() {
  if (!window_) {
    window_ = JournalWindowCalls().make(journal_->Setup().localPath, root_.MessageBoxes(), &root_);
    QCheckBox* releasedOnly = JournalWindowCalls().releasedOnlyBox(*window_);
    releasedOnly->setChecked(StoredReleasedOnly(root_.KeyStore()));
    connect(releasedOnly, &QCheckBox::toggled, this, [this](bool on) {
      QString error;
      if (!StoreReleasedOnly(root_.KeyStore(), on, &error))
        root_.MessageBoxes().Show(QMessageBox::Warning, MessageBoxCaption(), error);
      InstallReleasedOnlyRule();
    });
  }
  JournalWindowCalls().refresh(*window_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void TWindowJournal::LanguageChanged() {
  root_.acJournal->setText(Msg(MsgJournalTitle));
  root_.acJournal->setToolTip(Msg(MsgJournalTitle) + QStringLiteral(" (Ctrl+J)"));
  if (window_) JournalWindowCalls().applyTexts(*window_);
}

// The journal tells each kind of problem once, until it has gone away: a
// failing disk after an unrelated warning is still news. At the close the
// closing box says it all.
void TWindowJournal::ShowWarning(const QString& text) {
  if (closing_) return;
  root_.MessageBoxes().Show(QMessageBox::Warning, MessageBoxCaption(), Msg(MsgJournalUnwritable).arg(text));
}

void TWindowJournal::Closing() {
  closing_ = true;
  const TJournalEnd& end = journal_->Close();
  // Why the journal took no records, as SQLite said it (the file named): a
  // journal that stays broken is otherwise only ever "kept for the next run".
  const QString cause = end.cause.isEmpty() ? QString() : QStringLiteral("\n\n") + end.cause;
  if (end.kept > 0)
    root_.MessageBoxes().Show(QMessageBox::Warning, MessageBoxCaption(),
                              Msg(MsgJournalKeptAtClose).arg(end.kept).arg(end.where) + cause);
  if (end.lost > 0)
    root_.MessageBoxes().Show(QMessageBox::Warning, MessageBoxCaption(),
                              Msg(MsgJournalLostAtClose).arg(end.lost).arg(end.error) + cause);
}

void TWindowJournal::Written() {
  if (window_) JournalWindowCalls().refresh(*window_);
}
