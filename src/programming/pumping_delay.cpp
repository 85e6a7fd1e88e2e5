#include "programming/pumping_delay.h"

#include <chrono>
#include <thread>

void PumpingDelay(IEventPump& pump, quint32 ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  double elapsedMs;
  do {
    // The time is read before the events are processed, so a long handler
    // run from here still ends the wait on its next turn.
    const auto now = Clock::now();
    pump.ProcessPendingEvents();
    elapsedMs = std::chrono::duration<double, std::milli>(now - start).count();
    if (double(ms) > elapsedMs) std::this_thread::yield();
  } while (double(ms) > elapsedMs);
}
