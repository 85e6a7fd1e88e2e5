#pragma once
// Programming one device over a serial line: the port of the selected list
// entry is opened, the firmware file is checked and loaded again, and the
// programming procedure runs over the port.

#include "common/ui_ports.h"
#include "programming/procedure.h"
#include "programming/sequence_host.h"
#include "programming/serial_link.h"

struct TComTimings {
  TSerialTimeouts serial;       // the port's read and write time-outs
  TProcedureTimings procedure;  // the waits around the reopening after the boot switch
};

// Writes the frame in one write and reads one reply of 2 bytes on the port.
// Results: 1 acknowledged, 0 device error or port error (logged), -1 not
// written whole or no or unknown reply, 2 no reply in raw mode, 3 reply stored
// in raw mode. Never throws.
int SendCommandOverCom(IRunLog& log, const quint8* frame, int count, SerialLink& port);

// The program button's COM sequence. Checks before the run end in message
// boxes; the run reports in the log. No selected port, or a port that cannot
// be opened, leaves it as a VardelError with nothing logged.
void ProgramOverCom(ISequenceHost& host, const TComTimings& timings = {});
