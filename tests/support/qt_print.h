#pragma once
// Readable failure messages for Qt strings and byte arrays: GoogleTest finds
// these printers by argument-dependent lookup. Every test source sees them
// (the test build includes this header first in each one), so a failed
// comparison prints text, never a dump of the object's bytes, and one type
// never prints two ways in one program.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

// "text", with control characters, quotes and backslashes escaped as in C
// ("\n", "\x01"); other characters as UTF-8.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);
// "bytes", printable ASCII as it is and every other byte as "\xNN".
void PrintTo(const QByteArray& bytes, std::ostream* os);
