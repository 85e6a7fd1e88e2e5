#pragma once
// The window's station mode: one large tile per jig that can be read from two
// metres (its state in words and colour, its counters), a retry per jig, the
// station's counters and yield, and the log of the jig chosen. The station
// itself runs below, on the jigs' threads; what it reports comes to this
// window's thread as queued calls carrying values.

#include <QDialog>
#include <QFrame>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "journal/released_images.h"
#include "journal/run_recorder.h"
#include "station/station.h"

class IMessageBoxPresenter;
class IKeyStore;
class TJournal;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// One jig's tile. It takes the keyboard focus, and a screen reader hears its
// jig as the name and its state and counters as the description.
class TJigTile : public QFrame {
  Q_OBJECT
 public:
  TJigTile(const QString& jigName, QWidget* parent);
  // A done device's colour tells whether it started its new firmware. The
  // headline is a few words; `detail` (what went wrong, shortened: the whole
  // line is in the jig's log) and `hint` (what to do now) go under it.
  void Show(TJigState state, const QString& stateText, const QString& countersText,
            TConfirmation confirmation = TConfirmation::NotAsked, const QString& detail = {},
            const QString& hint = {});
  QPushButton* RetryButton() const { return retry_; }
  // The headline, the detail and the hint shown, a line each.
  QString StateText() const;
  // The unit on the jig (empty: none), shown under its name.
  void ShowUnit(const QString& unitText);
  QString UnitText() const;

 Q_SIGNALS:
  void Chosen();
  // Text typed while the tile has the keyboard: a scan meant for the
  // station's serial field.
  void Typed(const QString& text);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* name_;
  QLabel* unit_;
  QLabel* state_;
  QLabel* detail_;
  QLabel* hint_;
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
                 TRecordContext context = {}, IKeyStore* settings = nullptr);
  // Stops the station and waits for its jigs.
  ~TStationWindow() override;

  int TileCount() const { return int(tiles_.size()); }
  TJigTile* Tile(int jig) const { return tiles_[size_t(jig)]; }
  QLabel* Totals() const { return totals_; }
  // The head: the image the station programs, its type, its digest's first
  // digits and whether it is released, told once as station mode begins
  // (the station programs the image it began with to its end).
  QLabel* ImageHead() const { return imageHead_; }
  QPlainTextEdit* Log() const { return log_; }
  // The serial field a barcode scanner types into (text, then Enter), the
  // setting that makes a device wait for its serial, and what became of
  // the last scan.
  QLineEdit* SerialField() const { return serialField_; }
  QCheckBox* RequireSerial() const { return requireSerial_; }
  QLabel* SerialStatus() const { return serialStatus_; }
  // Asks for the reason to program a unit again; none: not to. Tests
  // answer it themselves.
  using TReasonAsker = std::function<std::optional<QString>(const QString& question)>;
  void SetReasonAsker(TReasonAsker asker) { askReason_ = std::move(asker); }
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
    QString serial;  // the unit on the jig
  };

  void Choose(int jig);
  void Present(int jig);
  void AwaitSerial(int jig);
  void Unit(int jig, const QString& serial);
  void Scanned();
  void RetryWanted(int jig);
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
  void ShowImageHead();

  IMessageBoxPresenter& boxes_;
  std::vector<TJigView> views_;
  std::vector<TJigTile*> tiles_;
  QLabel* totals_;
  QLabel* imageHead_;
  QString imageFile_, imageType_, imageSha256_;
  TImageRelease imageRelease_;
  QPlainTextEdit* log_;
  QLineEdit* serialField_;
  QCheckBox* requireSerial_;
  QLabel* serialStatus_;
  IKeyStore* settings_;
  std::shared_ptr<TSerialFeed> serials_;
  TReasonAsker askReason_;
  int chosen_ = 0;
  TJigCounters total_;
  std::unique_ptr<TBridge> bridge_;
  std::unique_ptr<IStationObserver> journaled_;  // the bridge's decorator, with a journal
  std::unique_ptr<TStation> station_;
  bool leaving_ = false;
  bool asking_ = false;     // the leaving's question is up
  bool endWanted_ = false;  // the program is to end: no question
};
