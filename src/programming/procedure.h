#pragma once
// One programming run on an open transport, written once for LAN and COM:
// type query and type test, boot switch, reconnection, bootloader greeting,
// size announcement and blocks. The transport supplies the exchange and the
// few steps in which the two differ.

#include <QByteArray>
#include <QtGlobal>

#include "common/ui_ports.h"

class ISequenceHost;

class IProgrammingTransport {
 public:
  virtual ~IProgrammingTransport() = default;

  // Sends one frame and reads its reply: SendCommandOverLan or
  // SendCommandOverCom. Returns the exchange result (1, 0, -1, 2, 3).
  virtual int Exchange(const quint8* frame, int count) = 0;

  // True when a type query that was not written whole ends the run (LAN,
  // code 3); false when the run goes on with the bootloader greeting (COM).
  virtual bool StopsOnUnwrittenTypeQuery() const = 0;

  // Reads the 4 code bytes that follow a 01 00 type reply into TypeReply.
  // Returns 0 when the code was read, otherwise the run error code (LAN: 5,
  // 31, 40, after logging what goes with them). COM reads once and returns 0.
  virtual int ReadFourByteTypeCode() = 0;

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

// Carries out the procedure and returns 0 on success or the run error code.
// The image is the run's own reference to the bytes it sends. Every error
// thrown outside an exchange ends the run with code 999.
int RunProgrammingProcedure(IRunLog& log, IEventPump& pump, IProgrammingTransport& transport,
                            const QByteArray& image, bool serviceOverride,
                            const TProcedureTimings& timings = {});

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

// Runs share the protocol state, so two must never overlap. A sequence holds
// a TRunGuard for its whole length; a second sequence started while one is
// running (from an event handled during the first one's waits) returns at
// once without doing anything.
bool ProgrammingRunActive();

class TRunGuard {
 public:
  TRunGuard();
  ~TRunGuard();
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;
  // False when another run already held the guard; this one then owns nothing.
  bool Acquired() const { return acquired_; }

 private:
  bool acquired_;
};
