#pragma once
// The production station: every jig holds one device at a time, and each
// device is programmed as it arrives, with no click. A jig is watched on a
// thread of its own: it waits for a device, programs it with one ordinary run
// of the engine, and then waits for the jig to be empty again before the next
// device's run may begin. A device is therefore never programmed twice while
// it stays on its jig, also not when it restarts into its new firmware and
// drops off the line for as long as its boot takes: for the restart window
// after a device was programmed, its jig counts as holding it whatever the
// probes say, so that its return is the same device and not a new one.
//
// Presence is asked the way a run asks: on a LAN jig the echo request (through
// the same echo layer and helper), the TCP connection to the jig's address
// and port and the type query on it; on a COM jig the port's device and the
// type query, nothing else. A jig counts as empty once it has given no sign of
// its device for `goneAfterMs` on end: no TCP connection accepted (whatever
// the echo says), the port missing, or no answer to the type query. A device
// that a run left in its bootloader answers no type query: for it the line
// alone (the connection taken, the port's device there) is the sign.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "programming/run_engine.h"
#include "station/serial_feed.h"

class QThread;
class TStopSignal;

// One jig: how it is named and the run every device on it gets. The request
// carries the transport, the jig's address and port or its serial port, the
// image and the type the image is built for.
struct TJig {
  QString name;  // "127.0.0.1:2101", "COM3", "/dev/serial/by-id/..."
  TRunRequest request;
};

// How long after its run a programmed device may stay off the line and come
// back as itself. The devices restart into their new firmware right after
// their last block and take some seconds to boot (8 s and more are seen);
// the window has to outlast the longest boot by a probe's time, and costs
// only an operator who puts the next device on sooner than that.
constexpr int DefaultRestartWindowMs = 15000;

struct TStationOptions {
  int probeIntervalMs = 500;  // between two probes of a jig
  int goneAfterMs = 1000;     // no sign of the device for this long: the jig is empty
  // After a device was programmed its jig is empty no sooner than this.
  int restartWindowMs = DefaultRestartWindowMs;
  // A LAN probe's connection attempt, and a COM probe's wait for the answer
  // to the type query.
  int probeConnectMs = 500;
  int probeAnswerMs = 400;
  // The station ends by itself once this many devices were programmed in all
  // (0: never). Runs under way then go to their end; no new one begins.
  int count = 0;
  // The units' serials (serial_feed.h); none: the devices run without. A
  // station whose feed requires serials ends once the feed is exhausted, as
  // at its count: the runs under way go to their end, no new one begins.
  std::shared_ptr<TSerialFeed> serials;
};

// What a jig shows between its devices.
enum class TJigState {
  Waiting,      // empty, probed for a device
  Programming,  // a run goes
  // Programmed; the run waits for the device to start its new firmware, and
  // the device must stay on the jig meanwhile.
  Confirming,
  Done,            // programmed; shown until the device is taken off
  Failed,          // the run failed; shown until re-seated or retried
  Refused,         // a device of another type; never programmed
  Stopped,         // the station has ended, or its stop ended the run
  NotStarted,      // the run never began and sent nothing (its image refused)
  AwaitingSerial,  // a device is there and waits for its unit's serial: nothing is sent
};

// The runs counted as the journal's summary counts their records
// (run_tally.h): `failed` and `refused` together are the summary's failed.
struct TJigCounters {
  int seen = 0;        // devices that arrived
  int programmed = 0;  // runs that succeeded
  int failed = 0;      // runs that tried the device and failed, of its type
  int refused = 0;     // devices of another type
  int stopped = 0;     // runs the station's stop ended
  int notStarted = 0;  // runs that never began (refused before anything was sent)
  int firstPass = 0;   // devices programmed by their first run
  int firstTried = 0;  // first runs that tried their device
  // Programmed at the first attempt, out of the first attempts that tried
  // their device; 0 before any.
  double Yield() const { return firstTried > 0 ? double(firstPass) / firstTried : 0.0; }
  // The run's result at the device's attempt (1 for its first run).
  void Count(const TRunResult& result, int attempt);
  void Add(const TJigCounters& other);
};

// A device of another type: the run's type test refused it.
bool TypeRefused(const TRunResult& result);

// The run ended after the device had switched to its bootloader (or while it
// was talking to it): the device waits there for its greeting, silent to the
// type query, so only its line tells that it is still on the jig.
bool LeftInBootloader(const TRunResult& result);

// What a jig's device came to, as its tile or line shows it.
TJigState StateAfter(const TRunResult& result);

// What the station tells its presenter. Calls come one at a time, from the
// jigs' threads, and for one jig in the order things happen to it. The
// journal's decorator (station_journal.h) stands between the station and a
// presenter whose station's runs are journaled.
class IStationObserver {
 public:
  virtual ~IStationObserver() = default;
  // A device is on the jig; its run begins next.
  virtual void OnPresent(int jig) = 0;
  // With serials: the device waits for its serial (nothing is sent to it
  // meanwhile), and then the serial it took. OnSerial comes after OnPresent.
  virtual void OnAwaitingSerial(int jig) { (void)jig; }
  virtual void OnSerial(int jig, const QString& serial) { (void)jig, (void)serial; }
  // With serials, just before each OnRunStarted: the unit the run is for
  // (empty: none) and the reason to program it again (empty: none).
  virtual void OnRunUnit(int jig, const QString& serial, const QString& reprogramReason) {
    (void)jig, (void)serial, (void)reprogramReason;
  }
  // The run's attempt (1 for a device's first run, more after a retry).
  virtual void OnRunStarted(int jig, int attempt) { (void)jig, (void)attempt; }
  virtual void OnLine(int jig, const QString& line) = 0;
  virtual void OnProgressDot(int jig) { (void)jig; }
  virtual void OnProgress(int jig, const TRunProgress& progress) = 0;
  // The run's engine has given its result (on the run's thread, or the
  // jig's for a run that could not begin), before the station counts it or
  // says it (OnResult): where the journal writes the run's record. A
  // presenter that shows the result ignores it.
  virtual void OnRunFinished(int jig, const TRunResult& result) { (void)jig, (void)result; }
  // The device was programmed and its run now waits for it to start its new
  // firmware (TRunRequest::confirmSeconds); the result follows.
  virtual void OnConfirming(int jig) { (void)jig; }
  // The run has ended after `seconds` (up to its end lines: a wait for the
  // device to start is not counted, its time is the result's).
  virtual void OnResult(int jig, const TRunResult& result, double seconds) = 0;
  // The device was taken off: the jig waits for the next.
  virtual void OnGone(int jig) = 0;
  // After each result: the jig's counters and the station's.
  virtual void OnCounters(int jig, const TJigCounters& counters, const TJigCounters& total) = 0;
  // A probe could not be made at all (no ICMP socket, for one): said once
  // for each new text; the jig goes on probing.
  virtual void OnProbeProblem(int jig, const QString& text) { (void)jig, (void)text; }
};

class TStation {
 public:
  TStation(std::vector<TJig> jigs, const TStationOptions& options, IStationObserver& observer);
  // Stops (as Stop does) and waits for every jig.
  ~TStation();
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // Begins watching every jig, each on a thread of its own. A jig whose
  // thread the system refuses ends at once (stopped).
  void Start();
  // From any thread: every run under way stops as a single run stops (its
  // stop line and #50, journaled), and every jig that waits stops at once.
  void Stop();
  // From any thread: the device on the jig is tried again now, when its last
  // run failed or refused its type and it has not been taken off; with a
  // reason, its unit is programmed although it was programmed before.
  void Retry(int jig, const QString& reprogramReason = {});
  // Waits at most ms (-1: without limit) until every jig has ended: after a
  // Stop, or once `count` devices were programmed. True when they have.
  bool Wait(int ms = -1);
  bool Ended() const;
  bool StopRequested() const { return stopping_; }

  int JigCount() const { return int(jigs_.size()); }
  const TJig& Jig(int jig) const { return jigs_[size_t(jig)]; }
  const TStationOptions& Options() const { return options_; }
  TJigState State(int jig) const;
  TJigCounters Counters(int jig) const;
  TJigCounters Total() const;

 private:
  class TJigRunObserver;
  struct TJigSlot;

  void Watch(int jig);
  bool AwaitDevice(int jig);
  // The device's serial from the feed, waited for when it is required;
  // false when the station ends first.
  bool AwaitSerial(int jig);
  void ReleaseSerial(int jig);
  // After a result: true when the device is to be run again (a retry), false
  // when it has gone or the station ends. The jig counts as holding the
  // device for at least `holdMs` after the run, whatever the probes say.
  bool AwaitRemovalOrRetry(int jig, bool retryAllowed, int holdMs);
  TRunResult RunDevice(int jig, int attempt, double& seconds);
  void Count(int jig, const TRunResult& result, int attempt);
  bool Probe(int jig, bool arriving);
  bool Ending() const {
    return stopping_ || reachedCount_ || (options_.serials && options_.serials->Exhausted());
  }
  void SetState(int jig, TJigState state);
  void ReportProblem(int jig, const QString& text);

  std::vector<TJig> jigs_;
  TStationOptions options_;
  IStationObserver& observer_;
  std::vector<std::unique_ptr<TJigSlot>> slots_;
  // QThreads, so that a COM probe's serial port has an event dispatcher to live on.
  std::vector<std::unique_ptr<QThread>> threads_;
  std::unique_ptr<TStopSignal> probeStop_;  // ends every probe and every wait between them

  std::atomic<bool> stopping_{false};
  std::atomic<bool> reachedCount_{false};
  mutable std::mutex mutex_;  // the slots' state and counters, the runs under way
  std::condition_variable ended_;
  int jigsLeft_ = 0;
  std::mutex observerMutex_;  // one observer call at a time
};
