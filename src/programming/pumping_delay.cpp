/*
 * Blocks the calling thread; a stop request during WaitFor becomes an exception that unwinds the
 * run.
 */
#include "programming/pumping_delay.h"

#include <chrono>
#include <thread>

#include "links/stop_signal.h"

void PumpingDelay(const TStopSignal* stop, quint32 ms) {
  if (stop == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  if (stop->WaitFor(int(ms))) throw TRunStopped{};
}
