#include "app/main_window/window_journal.h"

#include <QCheckBox>

#include "app/journal_window/journal_window_calls.h"
#include "app/main_window/f_root.h"
#include "app/shared/platform_services.h"
#include "journal/released_images.h"
#include "journal/unit_guard.h"
#include "lang/ulngstrings.h"
#include "station/station_journal.h"
#include "station/station_refusal.h"

TWindowJournal::TWindowJournal(TFRoot& window) : root_(window) {
  QString problem;
  TJournalSetup setup = UserJournalSetup(&problem);
  // The journal's thread reports through the queue of calls: only values cross.
  journal_ = std::make_unique<TJournal>(
      std::move(setup),
      [this](const QString& text) { toWindow_.Post([this, text] { ShowWarning(text); }); },
      [this] { toWindow_.Post([this] { Written(); }); });
  if (!problem.isEmpty()) toWindow_.Post([this, problem] { ShowWarning(problem); });
  InstallReleasedOnlyRule();
}

// The rule as it stands before a run: the checkbox as this user keeps it,
// the shared journal's rule, and the image's file for the command a refusal
// names. Read here, on the window's thread, for the runs to come.
// Then the guard against a unit programmed twice, which first lets the
// journal's thread write what it holds: a unit programmed a moment ago on
// another jig is found.
void TWindowJournal::InstallReleasedOnlyRule() {
  const TJournalSetup& setup = journal_->Setup();
  SetRunAdmission(BothAdmissions(
      ReleasedOnlyAdmission(UserReleasePolicy(StoredReleasedOnly(root_.KeyStore())),
                            root_.PathText()),
      UnitGuardAdmission({setup.localPath, setup.shared}, [this] { journal_->Flush(); })));
}

// The journal's thread ends first; the calls it left in the queue go with it.
TWindowJournal::~TWindowJournal() {
  SetRunAdmission({});
  journal_.reset();
  delete window_;
}

IRunObserver& TWindowJournal::ObserverForRun(IRunObserver& presenter, bool com) {
  if (!observer_)
    observer_ = std::make_unique<TJournalRunObserver>(
        presenter, *journal_,
        TRecordContext{QStringLiteral("vardel"), QStringLiteral(VARDEL_APP_VERSION), {}});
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
  root_.MessageBoxes().Show(QMessageBox::Warning, MessageBoxCaption(),
                            Msg(MsgJournalUnwritable).arg(text));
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
