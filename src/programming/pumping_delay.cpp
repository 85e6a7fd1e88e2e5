#include "programming/pumping_delay.h"

#include <chrono>
#include <thread>

void PumpingDelay(IEventPump& pump, quint32 ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  double elapsedMs;
  do {
    // The time counts up to the reading taken before this round of events,
    // so every wait ends with one more round after its time has passed.
    const auto now = Clock::now();
    pump.ProcessPendingEvents();
    elapsedMs = std::chrono::duration<double, std::milli>(now - start).count();
    if (double(ms) > elapsedMs) std::this_thread::yield();
  } while (double(ms) > elapsedMs);
}
