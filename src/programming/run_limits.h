#pragma once
// How many runs at once the process's limits leave room for. Every run holds
// a few descriptors (its stop signal, its thread's event dispatcher, its
// socket or serial port, the echo request's socket, for a moment the new
// connection after the boot switch) and, in a fleet, two threads (the run's
// and the worker that waits for it). A fleet larger than its limits allow
// would lose runs to "Too many open files" or to threads that cannot be made.

#include <QString>

// What one run may hold at once, with room to spare.
constexpr int DescriptorsPerRun = 8;
constexpr int ThreadsPerRun = 2;
// What the process keeps for itself beside its runs: standard streams, Qt's
// own descriptors and threads, a helper's pipes.
constexpr int ReservedDescriptors = 64;
constexpr int ReservedThreads = 16;

// The limits as they stand; Unlimited where none applies.
constexpr long long Unlimited = -1;
struct TProcessLimits {
  long long descriptors = Unlimited;  // soft RLIMIT_NOFILE
  long long openDescriptors = 0;      // open now
  long long threads = Unlimited;      // soft RLIMIT_NPROC, when it binds this process
  long long threadsOfUser = 0;        // tasks of the real user now
};

// Raises the soft descriptor limit to the hard one, as servers do. False when
// the system refused (the limit then stays as it was).
bool RaiseDescriptorLimit();

// The limits of this process now.
TProcessLimits CurrentProcessLimits();

// The runs at once the limits leave room for: at least 1 (a run that then
// cannot get what it needs ends as "could not begin").
int RunsTheLimitsLeave(const TProcessLimits& limits);

// The runs at once for a fleet of `targets`: `asked` (0: one for every
// target) within the room the limits leave. `lowered` when an explicit
// number had to give way.
struct TJobsChoice {
  int jobs = 1;
  bool lowered = false;
};
TJobsChoice JobsWithinLimits(int asked, int targets, int room);
