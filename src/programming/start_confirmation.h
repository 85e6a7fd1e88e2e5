#pragma once
// Whether a device started its new firmware after a run: it is asked for its
// type, as the first step of a run asks it and nothing more, until it answers
// with the image's type code or the request's confirmSeconds have passed.
// Over LAN each look is a new connection (the run's own has gone with the
// device's restart) and the type query on it; over COM the port opened again
// and the type query on it. Nothing else is ever sent: a device that answered
// stays in its application.

#include "programming/run_engine.h"

class TStopSignal;

// The wait a station asks for after each run, and `--confirm` alone.
constexpr int DefaultConfirmSeconds = 10;

struct TStartConfirmation {
  bool confirmed = false;
  double seconds = 0;  // from the beginning of the wait to the answer
};

// Looks about every confirmTimings.pollMs until the device answers with the
// image's type; a look or a pause never outlasts the seconds left. A stop
// ends the wait at once, unconfirmed.
TStartConfirmation ConfirmStart(const TRunRequest& request, TStopSignal& stop);

// One look: true when the device answered the type query with the image's
// type within the look's time.
bool DeviceAnswersWithType(const TRunRequest& request, int connectMs, int answerMs,
                           TStopSignal& stop);
