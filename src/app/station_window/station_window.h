#pragma once
// The window's station mode: one large tile per jig that can be read from two
// metres (its state in words and colour, its counters), a retry per jig, the
// station's counters and yield, and the log of the jig chosen. The station
// itself runs below, on the jigs' threads; what it reports comes to this
// window's thread as queued calls carrying values.

#include <QDialog>
#include <QFrame>
#include <QStringList>
#include <memory>
#include <vector>

#include "journal/run_recorder.h"
#include "station/station.h"

class IMessageBoxPresenter;
class TJournal;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// One jig's tile. It takes the keyboard focus, and a screen reader hears its
// jig as the name and its state and counters as the description.
class TJigTile : public QFrame {
  Q_OBJECT
 public:
  TJigTile(const QString& jigName, QWidget* parent);
  // A done device's colour tells whether it started its new firmware.
  void Show(TJigState state, const QString& stateText, const QString& countersText,
            TConfirmation confirmation = TConfirmation::NotAsked);
  QPushButton* RetryButton() const { return retry_; }
  QString StateText() const;

 Q_SIGNALS:
  void Chosen();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* name_;
  QLabel* state_;
  QLabel* counters_;
  QPushButton* retry_;
};

class TStationWindow : public QDialog {
  Q_OBJECT
 public:
  // Starts the station at once; its runs are recorded in `journal` when
  // given, each record naming its jig.
  TStationWindow(QWidget* parent, IMessageBoxPresenter& boxes, std::vector<TJig> jigs,
                 const TStationOptions& options, TJournal* journal = nullptr,
                 TRecordContext context = {});
  // Stops the station and waits for its jigs.
  ~TStationWindow() override;

  int TileCount() const { return int(tiles_.size()); }
  TJigTile* Tile(int jig) const { return tiles_[size_t(jig)]; }
  QLabel* Totals() const { return totals_; }
  QPlainTextEdit* Log() const { return log_; }
  int ChosenJig() const { return chosen_; }
  const TStation& Station() const { return *station_; }
  // Every text again, in the catalogue's language now.
  void Retranslate();
  // A request from outside to end the program (a termination signal): the
  // window leaves without asking, its runs stopped as a stop stops them. A
  // question already up is withdrawn, and the leaving goes on once it is gone.
  void EndWithoutAsking();

 Q_SIGNALS:
  // Station mode has ended: the runs have stopped and the window goes.
  void Left();

 protected:
  // Leaving asks first while a device is being programmed; a yes stops the
  // runs safely (their stop lines and #50 journaled) before the window goes.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  class TBridge;
  struct TJigView {
    TJigState state = TJigState::Waiting;
    int percent = 0;
    int code = 0;
    TConfirmation confirmation = TConfirmation::NotAsked;  // of its last run
    QString advice;                                        // the line that tells what went wrong
    TJigCounters counters;
    QStringList lines;
  };

  void Choose(int jig);
  void Present(int jig);
  void Line(int jig, const QString& line);
  void Dot(int jig);
  void Progress(int jig, int percent);
  void Confirming(int jig);
  void Result(int jig, const TRunResult& result);
  void Gone(int jig);
  void CountersChanged(int jig, const TJigCounters& counters, const TJigCounters& total);
  void ShowJig(int jig);
  bool RunUnderWay() const;
  bool MayLeave();

  IMessageBoxPresenter& boxes_;
  std::vector<TJigView> views_;
  std::vector<TJigTile*> tiles_;
  QLabel* totals_;
  QPlainTextEdit* log_;
  int chosen_ = 0;
  TJigCounters total_;
  std::unique_ptr<TBridge> bridge_;
  std::unique_ptr<IStationObserver> journaled_;  // the bridge's decorator, with a journal
  std::unique_ptr<TStation> station_;
  bool leaving_ = false;
  bool asking_ = false;     // the leaving's question is up
  bool endWanted_ = false;  // the program is to end: no question
};
