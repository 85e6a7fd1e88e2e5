#pragma once
// The waits around the reconnection after the boot switch. They run on the
// run's own thread, so they need not keep any window alive: a plain wait,
// which a stop request cuts short (TRunStopped). Without a stop signal the
// wait cannot be cut short.

#include <QtGlobal>

class TStopSignal;

void PumpingDelay(const TStopSignal* stop, quint32 ms);
