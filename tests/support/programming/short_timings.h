#pragma once
// Short waits for runs in the test program, each set for the devices it
// meets, and an echo request that always answers: the echo is the business
// of the tests that set their own.

#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"

// For scripted devices on loopback, which answer at once: long enough
// limits for a busy machine, no time lost between the steps.
TLanTimings LoopbackLanTimings();

// For the device simulator, whose devices restart as the real ones do.
TLanTimings ShortLanTimings();

// For the simulator on a pseudo-terminal: a silent device costs 1.5 s per
// reply instead of 9 s.
TComTimings ShortComTimings();
