#pragma once
// Whether a jig holds a device now, asked the way a run asks first and with
// nothing more sent: on a LAN jig the echo request, the TCP connection to the
// jig's address and port and the type query on it (the connection and the
// query alone once the device is known to be there, since a device may keep
// answering the echo after it has let go of its bootloader's port); on a COM
// jig the port's device and the type query.
//
// Only the device's answer to the type query tells that it is there: a port
// whose adapter stays on the jig, and a serial device server in front of a
// LAN jig, are there whether a device is or not. A device in its bootloader
// answers nothing but its greeting, and the greeting starts the image's
// transfer, so a probe never sends it: such a device is seen only when a run
// of ours left it there (after the boot switch), and then the line alone (the
// port opened, the connection taken) keeps it on the jig.

#include <QString>

#include "programming/run_engine.h"

class TStopSignal;

struct TProbeTimings {
  int connectMs = 500;  // LAN: the connection attempt
  int answerMs = 400;   // the wait for the type query's answer
};

enum class TProbeAsk {
  Arrival,  // is a device there? (LAN: echo first, as a run does)
  Removal,  // is it still there? (LAN: the connection and the query, no echo)
  // Is it still there, in the bootloader a run left it in? The line alone
  // answers: the port opened (the type query goes unanswered there), or the
  // connection taken.
  RemovalFromBootloader,
};

struct TProbeAnswer {
  bool present = false;
  // A probe that could not be made at all (the echo had no socket to go
  // out on): the system's words. Empty otherwise.
  QString problem;
};

// Asks once. Throws TRunStopped when `stop` cut a wait short.
TProbeAnswer ProbeJig(const TRunRequest& jig, TProbeAsk ask, const TProbeTimings& timings,
                      TStopSignal& stop);
