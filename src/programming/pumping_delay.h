#pragma once
// A wait that keeps the window alive: pending events are processed over and
// over until the time has passed, at least once even for 0 ms.

#include <QtGlobal>

#include "common/ui_ports.h"

void PumpingDelay(IEventPump& pump, quint32 ms);
