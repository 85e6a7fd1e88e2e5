#pragma once
// Programming one device over the local network: the checks, the echo
// request, the TCP connection and the programming procedure over it.

#include <QString>
#include <functional>
#include <memory>

#include "programming/sequence_host.h"

class IRunObserver;
class TProgrammingRun;

constexpr int DefaultLanPort = 2101;

// Sends one echo request to the host text and tells whether the reply came
// within the time-out. May throw; the error then leaves the sequence.
using TEchoRequest = std::function<bool(const QString& host, int timeoutMs)>;

struct TLanTimings {
  int replyWaitMs = 10000;      // for a reply to begin
  int streamTimeoutMs = 5000;   // each read and write on the stream
  int drainFirstMs = 100;       // for bytes waiting on a new connection
  int drainNextMs = 10;         // for each further waiting byte
  int drainLimitMs = 1000;      // for the whole clearing
  int connectTimeoutMs = 5000;  // each connection attempt
  int icmpTimeoutMs = 500;      // for the echo reply
  int rebootCloseWaitMs = 500;  // between closing and opening again after the boot switch
  int rebootOpenWaitMs = 1000;  // after opening again
  int typeCodeWaitMs = 1000;    // for the 4 code bytes after a 01 00 type reply
  TEchoRequest echoRequest;     // empty: a real ICMP echo request (SendEchoRequest)
};

// The program button's LAN sequence, asynchronous: the checks (and their
// boxes) on the caller's thread, then the run (echo request included) on the
// engine, reporting to the observer. Null when a check stopped it or another
// run of this process holds the TRunGuard; the run returned holds the guard
// until it has finished.
std::unique_ptr<TProgrammingRun> StartProgramOverLan(ISequenceHost& host, IRunObserver& observer,
                                                     const TLanTimings& timings = {});

// The same, waited for on the caller's thread: the run's lines and dots reach
// the host's log there, in order, while the host's ProcessPendingEvents keeps
// the window alive. Checks end in message boxes; the run reports in the log.
// An error of the echo request leaves it as an exception, as before.
void ProgramOverLan(ISequenceHost& host, const TLanTimings& timings = {});

// The port of the port field: a decimal number, 2101 when it is not one.
int LanPortNumber(const QString& portText);

// The four octet texts joined by ".", otherwise unchanged.
QString LanHostText(const ISequenceHost& host);
