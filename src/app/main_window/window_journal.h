#pragma once
// The main window's side of the run journal: the journal its runs are
// recorded in, the observer that records each run around the run
// controller's own, the one warning box of a session whose journal cannot be
// written, and the journal window (the tool button after the flags, Ctrl+J).
// The main window owns it; its run controller and its station mode use it.

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/shared/call_queue.h"
#include "journal/journal.h"
#include "journal/run_recorder.h"
#include "station/station.h"

class QWidget;
class TFRoot;

class TWindowJournal : public QObject {
  Q_OBJECT
 public:
  explicit TWindowJournal(TFRoot& window);
  ~TWindowJournal() override;

  // The observer to start the next run with, told what the run is meant for:
  // `presenter` (the run controller's, the same for every run) with the
  // run's record made around it.
  IRunObserver& ObserverForRun(IRunObserver& presenter, bool com);
  // The run could not be handed to the engine: its record, with the error.
  void NotStarted(const QString& cause);
  // Before station mode watches its jigs: why released-only refuses the
  // image of the file now chosen, each jig's run then journaled as not
  // started; empty when the station may begin.
  QString RefusedBeforeStation(const std::vector<TJig>& jigs);

  void OpenWindow();
  void LanguageChanged();
  TJournal& Journal() { return *journal_; }
  // The window closes: the journal writes what it holds and says where the
  // records are that it could not write.
  void Closing();

 private:
  void ShowWarning(const QString& text);
  void Written();
  void InstallReleasedOnlyRule();

  TFRoot& root_;
  // What the journal's thread reports runs here, on the window's thread.
  TCallQueue toWindow_;
  std::unique_ptr<TJournal> journal_;
  std::unique_ptr<TJournalRunObserver> observer_;
  QPointer<QWidget> window_;  // the journal window, from its module
  bool closing_ = false;
};
