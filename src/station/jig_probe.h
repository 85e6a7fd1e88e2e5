#pragma once
// Whether a jig holds a device now, asked the way a run asks first and with
// nothing more sent: on a LAN jig the echo request and the TCP connection to
// the jig's address and port (the connection alone once the device is known
// to be there, since a device may keep answering the echo after it has let go
// of its bootloader's port); on a COM jig the port's device and the type query.

#include <QString>

#include "programming/run_engine.h"

class TStopSignal;

struct TProbeTimings {
  int connectMs = 500;  // LAN: the connection attempt
  int answerMs = 400;   // COM: the wait for the type query's answer
};

enum class TProbeAsk {
  Arrival,  // is a device there? (LAN: echo first, as a run does)
  Removal,  // is it still there? (LAN: the connection only)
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
