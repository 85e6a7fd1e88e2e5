#pragma once
// A production line in front of one jig: devices brought onto it one after
// the other, each programmed (or not) and taken off again, so that a station
// can be tried with many devices through one address or one serial port.

#include <QString>

#include "device.h"

struct TLineOptions {
  int devices = 1;          // devices in a row
  int arriveMs = 2000;      // the jig stays empty this long before each device
  int leaveAfterMs = 1000;  // a device stays this long after its session ended
  int stayMs = 0;           // at most this long on the jig in any case (0: no limit)
  int restartMs = 300;      // off the line while restarting after its image (TCP)
  int refuseEvery = 0;      // every K-th device refuses its first block the first time
  // TCP: once, at the glitchAfter-th connection after its image, a device
  // takes no connection for glitchMs while it stays (0: never).
  int glitchAfter = 0;
  int glitchMs = 0;
  // TCP: the port (0: a free one) and address; a pseudo-terminal otherwise,
  // made when a device arrives and removed when it leaves, reached through
  // `link` (a by-id style symbolic link) while it is there.
  bool pty = false;
  int port = 0;
  QString bind = QStringLiteral("127.0.0.1");
  QString link;
  // TCP: a serial device server in front of the jig: its port takes
  // connections while the jig is empty too, and nothing answers on them.
  bool server = false;
};

// Plays the line and prints its events on stdout, one line each:
// "LISTENING <port>" or "PTY <link>" first, then "ARRIVE <n>", "IMAGE <n>",
// "FAILED <n>", "GLITCH <n>", "LEAVE <n>" as they happen (n counts devices from 1; a device
// that failed comes back once, re-seated), and last "RESULT line devices=N
// seatings=S images=I failed=F". Returns the exit status: 0 when every device
// received its image, 1 otherwise, 2 when the line could not be set up.
int RunLine(const TDeviceOptions& device, const TLineOptions& line, int baud);
