#pragma once
// A file named on the command line by bytes that are no valid UTF-8 (a name
// made on a system in another encoding, a stick's file): Qt reads arguments
// and names files as UTF-8 text, so such a name, once read, no longer names
// the file. The file is then opened by its own bytes at once and reached
// through the descriptor's entry in /proc/self/fd for as long as the process
// runs; what the user sees and the journal keeps is the name with those
// bytes written as \xNN.

#include <QString>

// The path to open for the argument `raw` (as the process got it); `raw`
// decoded when that already names the file, or when the file cannot be
// opened (the error then names it as usual).
QString ArgumentPath(const char* raw);

// The name a path from ArgumentPath stands for, to show and to journal; any
// other path as it is.
QString ShownPath(const QString& path);
