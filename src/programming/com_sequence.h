#pragma once
// Programming one device over a serial line: the port of the selected list
// entry is opened, the firmware file is checked and loaded again, and the
// programming procedure runs over the port.

#include <memory>

#include "common/ui_ports.h"
#include "links/serial_link.h"
#include "programming/exchange.h"
#include "programming/procedure.h"
#include "programming/sequence_host.h"

class IRunObserver;
class TProgrammingRun;

struct TComTimings {
  TSerialTimeouts serial;       // the port's read and write time-outs
  TProcedureTimings procedure;  // the waits around the reopening after the boot switch
};

// Writes the frame in one write and reads one reply of 2 bytes on the port.
// Never throws, except TRunStopped when a stop request cut it short.
TExchangeResult SendCommandOverCom(IRunLog& log, TProtocolState& state, const quint8* frame,
                                   int count, SerialLink& port);

// The program button's COM sequence, asynchronous: the host's port is opened
// and the checks made (with their boxes) on the caller's thread, then the open
// port goes to the run on the engine, which reports to the observer and
// closes the port at its end. Null when a check stopped it (the port then
// stays open, as before) or another run holds the TRunGuard; the run returned
// holds the guard until it has finished. No selected port, or a port that
// cannot be opened, leaves it as a VardelError with nothing logged.
std::unique_ptr<TProgrammingRun> StartProgramOverCom(ISequenceHost& host, IRunObserver& observer,
                                                     const TComTimings& timings = {});

// The same, waited for on the caller's thread: the run's lines and dots reach
// the host's log there, in order, while the host's ProcessPendingEvents keeps
// the window alive.
void ProgramOverCom(ISequenceHost& host, const TComTimings& timings = {});
