#pragma once
// The run engine: one programming run, described by a value, carried out on a
// thread of its own and reported through an observer. The window and
// vardel-cli are two presenters of it; a fleet is many runs side by side.
//
// A run owns everything it touches: its link (TCP connection or serial port),
// its command buffer, its protocol state (raw reply mode, the reported type
// code) and a shared reference to the image bytes, which nobody changes. Runs
// share no mutable state, so any number of them may go at once; the window
// keeps its own runs apart with TRunGuard.
//
// Every wait of a run (a reply, a write on a slow line, the waits around the
// reconnection) can be cut short by Stop(): the link is closed, the stop line
// (MsgStopLine) is logged, then the failure lines with RunStoppedByUser (#50).
// No frame is sent after a stop.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"
#include "programming/procedure.h"
#include "programming/run_types.h"

class SerialLink;
class TStopSignal;

enum class TTransportKind { Lan, Com };

// The image a run sends: shared between the caller and the run, never changed.
using TImageBytes = std::shared_ptr<const QByteArray>;

// The looks of a confirmation: how often, and how long each may take. Every
// look and every pause is cut to what is left of the confirmation's seconds.
struct TConfirmTimings {
  int pollMs = 500;     // from one look to the next
  int connectMs = 500;  // LAN: the new connection
  int answerMs = 1000;  // the type query's answer
};

struct TRunRequest {
  TTransportKind transport = TTransportKind::Lan;

  // LAN: the host text as the octet fields give it, used unchanged for the
  // echo request and the connection, and the TCP port.
  QString lanHost;
  int lanPort = DefaultLanPort;
  TLanTimings lanTimings;

  // COM: the port's name as the log shows it ("COM3", "\\.\COM12") and the
  // device that is opened for it.
  QString comName;
  QString comDevicePath;
  TComTimings comTimings;
  // A port the caller has opened already (the COM sequence opens it before
  // its checks, so that a check that fails leaves it open). Optional: when
  // set, the run takes it over at Start instead of opening comDevicePath, and
  // closes it at its end. It must be open and belong to the thread that calls
  // Start.
  std::shared_ptr<SerialLink> openedComPort;

  TImageBytes image;
  // Hex of the image's SHA-256, made by the file check that read it; null
  // when no check read it whole.
  QString imageSha256;
  TExpectedType expected;
  bool serviceOverride = false;  // left Ctrl and Alt held when the run began

  // The unit the run is for (its label's serial), empty when not given; and
  // why it is to be programmed even though it was programmed before, empty
  // unless the operator said so. The checks every run passes read them, the
  // journal keeps them.
  QString unitSerial;
  QString reprogramReason;

  // A stop asked for outside the run (a signal's flag, the window closing
  // during the checks) that the run looks at as it begins and again before
  // its first frame: when true, the run ends stopped before it sends
  // anything. Called on the run's thread; optional.
  std::function<bool()> stopWanted;

  // After a run that succeeded: how long to wait for the device to answer
  // the type query again with the image's type, as its new firmware does
  // once it has started (0: not asked, the run ends with its end lines).
  int confirmSeconds = 0;
  TConfirmTimings confirmTimings;
};

// The stage's name for a progress display, from the catalogue (fetched now).
QString StageText(TRunStage stage);

// How a run ended.
enum class TRunOutcome {
  // The success lines were logged; code RunSucceeded (0), stage Done.
  Succeeded,
  // The failure lines were logged with the code: a run error code of the
  // procedure, RunConnectFailed, RunPlatformError, or RunStoppedByUser (50)
  // after a stop. Stage: where the run was when it ended.
  Failed,
  // LAN: the device did not answer the echo request. Only the line "Device
  // connecting error!" (message 11) was logged: no banners, no end lines.
  // Code RunNoEchoReply, stage EchoRequest.
  NoEchoReply,
  // Nothing was logged: the run could not begin (the echo request itself
  // failed, for example on an address that is no IPv4 address, the serial
  // port could not be opened, or the process had no descriptor or thread
  // left for the run). The cause holds the whole error text, which the
  // window shows in its general error box. Code RunNotStarted.
  NotStarted,
};

constexpr int RunNoEchoReply = -1;
constexpr int RunNotStarted = -2;

// Whether a device was seen to start its new firmware after its run.
enum class TConfirmation {
  NotAsked,     // no confirmation was asked, or the run did not succeed
  Confirmed,    // it answered the type query with the image's type
  Unconfirmed,  // no such answer in time (none, another code, or a stop)
};

struct TRunResult {
  TRunOutcome outcome = TRunOutcome::NotStarted;
  int code = RunNotStarted;
  TRunStage stage = TRunStage::EchoRequest;
  // What the platform said where it said something: "Connection refused" for
  // a connection that could not be made (code 1, or 999 when it was the
  // reconnection after the boot switch), the serial port's error text for
  // any other platform error (999), the error text of a NotStarted run.
  // Empty otherwise.
  QString cause;
  // After a run that succeeded and asked for it; the seconds from the run's
  // end lines to the answer (Confirmed only).
  TConfirmation confirmation = TConfirmation::NotAsked;
  double confirmSeconds = 0;

  bool Succeeded() const { return outcome == TRunOutcome::Succeeded; }
  bool Stopped() const { return code == RunStoppedByUser; }
};

// What a run tells its presenter. Every call comes on the run's thread, in the
// order the events happen; the observer must pass anything bound for a window
// across by a queued signal or a value. OnFinished comes exactly once, last:
// for a run whose thread could not be had, on the caller's thread before
// Start returns.
class IRunObserver {
 public:
  virtual ~IRunObserver() = default;
  // The run is about to begin with this request; first of all calls, on the
  // thread that starts the run. A presenter that only shows the run ignores it.
  virtual void OnBegin(const TRunRequest&) {}
  // One log line, exactly as the log panel shows it.
  virtual void OnLine(const QString& line) = 0;
  // One progress dot (the panel's AddProgressDot), one per block whatever
  // its answer.
  virtual void OnProgressDot() = 0;
  // The stage changed, or a block was acknowledged. bytesSent reaches
  // totalBytes exactly once, with the last block's acknowledgement.
  virtual void OnProgress(const TRunProgress& progress) = 0;
  // The device's type code was not accepted: every byte it reported, just
  // before the log line that shows the code up to its first zero byte. For a
  // presenter that shows the code its own way.
  virtual void OnTypeRejected(const QByteArray& code) { (void)code; }
  // The run succeeded and the wait for its device to start its new firmware
  // begins (only when the request asks for one); OnFinished follows at its end.
  virtual void OnConfirming() {}
  virtual void OnFinished(const TRunResult& result) = 0;
};

// One run on a thread of its own (a QThread, so that the serial port's
// notifiers have an event dispatcher to live on).
class TProgrammingRun {
 public:
  // Starts the run at once. The observer must outlive the run: until Wait()
  // has returned true, or the run is destroyed. When the process has no
  // descriptor or thread left for it, the run has ended NotStarted (with the
  // system's words) by the time Start returns; every wait on it returns.
  static std::unique_ptr<TProgrammingRun> Start(TRunRequest request, IRunObserver& observer);
  // The same, holding the window's run guard until the run has ended: it is
  // released just before OnFinished, so that a presenter may start the next
  // run from there.
  static std::unique_ptr<TProgrammingRun> Start(TRunRequest request, IRunObserver& observer,
                                                TRunGuard guard);

  // Stops the run if it still goes and waits for its end.
  ~TProgrammingRun();
  TProgrammingRun(const TProgrammingRun&) = delete;
  TProgrammingRun& operator=(const TProgrammingRun&) = delete;

  // Asks the run to stop; from any thread, any number of times. Returns at
  // once; the run ends within a second (Wait for it).
  void Stop();
  bool StopRequested() const;

  // True once the run has ended and OnFinished has returned; waits at most
  // ms for it (-1: without limit).
  bool Wait(int ms = -1);
  bool Finished() const;
  // The result OnFinished was given; valid once Finished().
  TRunResult Result() const;

 private:
  struct TState;
  explicit TProgrammingRun(std::shared_ptr<TState> state);
  static std::unique_ptr<TProgrammingRun> Launch(TRunRequest request, IRunObserver& observer,
                                                 std::optional<TRunGuard> guard);
  std::shared_ptr<TState> state_;
};

// A check every run passes before it touches anything: why the request may
// not run, or an empty text when it may. A refused run ends NotStarted with
// that text, having sent nothing. The program sets it before its first run
// (vardel-cli's and the window's released-only rule); there is none at first.
// Called on the thread that starts the run.
using TRunAdmission = std::function<QString(const TRunRequest&)>;
void SetRunAdmission(TRunAdmission admission);
// What the check set now says of the request, for a caller that starts many
// runs of one image and refuses them all before any sends (a station before
// it watches its jigs, a fleet, a scan that would program what it finds):
// empty when there is no check or it lets the request run.
QString AdmissionRefusal(const TRunRequest& request);

// Tests: every run's thread fails to start as if the system had refused it
// with `error` (an errno value); 0 starts threads again.
void FailRunThreadStartsForTests(int error);

// The run carried out on the caller's thread, to its end and its OnFinished,
// for a caller that brings its own thread. A stop signal requested from
// another thread cuts it short. A COM request's openedComPort must belong to
// the calling thread.
TRunResult ExecuteRun(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop);
