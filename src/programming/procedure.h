#pragma once
// One programming run on an open transport, written once for LAN and COM:
// type query and type test, boot switch, reconnection, bootloader greeting,
// size announcement and blocks. The transport supplies the exchange and the
// few steps in which the two differ.

#include <QByteArray>
#include <QtGlobal>
#include <exception>

#include "common/ui_ports.h"
#include "programming/exchange.h"
#include "programming/protocol_state.h"
#include "programming/run_types.h"

class ISequenceHost;
class TStopSignal;

class IProgrammingTransport {
 public:
  virtual ~IProgrammingTransport() = default;

  // Sends one frame and reads its reply: SendCommandOverLan or
  // SendCommandOverCom, with the run's protocol state.
  virtual TExchangeResult Exchange(TProtocolState& state, const quint8* frame, int count) = 0;

  // True when a type query that was not written whole ends the run (LAN,
  // code 3); false when the run goes on with the bootloader greeting (COM).
  virtual bool StopsOnUnwrittenTypeQuery() const = 0;

  // Reads the 4 code bytes that follow a 01 00 type reply into typeReply and
  // sets typeCodeBytes to the number that came. Returns 0 when the run goes
  // on to the type test, otherwise the run error code (LAN: 5, 31, 40, after
  // logging what goes with them). COM reads once and returns 0; a code that
  // did not come whole fails the type test.
  virtual int ReadFourByteTypeCode(TProtocolState& state) = 0;

  // Around the boot switch the device restarts: the transport is closed and
  // opened again on the same address and port, or the same serial port.
  // Either may throw; the run then ends with code 999.
  virtual void CloseTransport() = 0;
  virtual void ReopenTransport() = 0;
};

// The waits of the reconnection after the boot switch.
struct TProcedureTimings {
  quint32 closeWaitMs = 500;  // between closing and opening again
  quint32 openWaitMs = 1000;  // after opening again, before the greeting
};

// What the procedure reports besides its log lines.
class IProcedureProgress {
 public:
  virtual ~IProcedureProgress() = default;
  virtual void OnStage(TRunStage stage) = 0;
  // A block of `length` image bytes was acknowledged.
  virtual void OnBlockAcknowledged(int length) = 0;
  // The platform's error that is about to end the run with code 999.
  virtual void OnPlatformError(const std::exception& error) { (void)error; }
  // The type code the device reported was not accepted: every byte of it,
  // zero bytes included (the log line shows it only up to the first zero
  // byte). Comes just before that line.
  virtual void OnTypeRejected(const QByteArray& code) { (void)code; }
};

// Run error codes that a run can end with; 0 is success.
enum TRunErrorCode {
  RunSucceeded = 0,
  RunConnectFailed = 1,
  RunTypeQueryNotWritten = 3,
  RunFourByteTypeRejected = 4,
  RunFourByteTypeNoData = 5,
  RunTwoByteTypeRejected = 6,
  RunBootSwitchRefused = 7,
  RunBlockHeaderRefused = 8,
  RunBlockRefused = 9,
  RunLastHeaderRefused = 10,
  RunLastBlockRefused = 11,
  RunFourByteTypeIncomplete = 31,
  RunFourByteTypeShort = 40,
  RunStoppedByUser = 50,
  RunSizeRefused = 100,
  RunGreetingRefused = 101,
  RunPlatformError = 999,
};

// What one run of the procedure is given.
struct TProcedureRun {
  IRunLog& log;
  IProgrammingTransport& transport;
  const QByteArray& image;
  TExpectedType expected;
  bool serviceOverride = false;
  TProcedureTimings timings;
  // Cuts the waits short and ends the run with RunStoppedByUser; optional.
  const TStopSignal* stop = nullptr;
  IProcedureProgress* progress = nullptr;  // optional
};

// Carries out the procedure with a fresh protocol state and returns 0 on
// success or the run error code. Every error thrown outside an exchange ends
// the run with code 999; a stop request ends it with code 50, before the next
// frame or in the middle of a wait.
int RunProgrammingProcedure(const TProcedureRun& run);

// The two banner lines that open a run.
void LogRunStart(IRunLog& log);

// The lines that close a run: success for code 0, otherwise the failure
// lines with the code.
void LogRunEnd(IRunLog& log, int code);

// Left Ctrl and an Alt key held now: taken once at the start of a run.
bool TakeServiceOverride(ISequenceHost& host);

// The firmware checks both sequences make before a run: a path is chosen, the
// file loads again (or the service override lets an unrecognised one pass),
// and bytes are held. False after the box that tells why not.
bool FirmwareReadyForRun(ISequenceHost& host, bool serviceOverride);

// The window runs one device at a time: a sequence holds a TRunGuard for its
// whole length, its run included; a second sequence started while one is
// running (a second press of the program button) returns at once without
// doing anything. Thread-safe: a run's thread may release it.
bool ProgrammingRunActive();

class TRunGuard {
 public:
  TRunGuard();
  ~TRunGuard();
  TRunGuard(TRunGuard&& other) noexcept;
  TRunGuard& operator=(TRunGuard&& other) noexcept;
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;
  // False when another run already held the guard; this one then owns nothing.
  bool Acquired() const { return acquired_; }
  // Lets go of the guard now (the destructor then does nothing).
  void Release();

 private:
  bool acquired_;
};
