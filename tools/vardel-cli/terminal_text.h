#pragma once
// Text from outside (a device's bytes, file and port names, another
// station's journal rows, a server's error) reaches the terminal only through
// these: a control character in it could move the cursor, hide the rest of
// the output or wipe the screen.

#include <QString>
#include <QStringList>
#include <cstdio>

// The text with every C0 control but the line end "\n" (and "\r" right before
// one), DEL and every C1 control (U+0080 to U+009F) written as "\xNN".
QString TerminalSafe(const QString& text);

// The same for CSV on the terminal: a tab is a character a cell holds and a
// spreadsheet reads, and harmless on a terminal, so it stays.
QString TerminalSafeCsv(const QString& text);

// One log line as the terminal shows it: the type code that ends the line
// rejecting a device (message 27 of the current language, or of any language
// in `rejected`) is shown as `scan --identify` shows codes, printable or in
// hexadecimal, and the whole line is made safe.
// With `reported`, the code the device reported (every byte, see
// IRunObserver::OnTypeRejected), the line shows that code whole, zero bytes
// and what follows them included.
QString TerminalLogLine(const QString& line, const QStringList& rejected = {},
                        const QByteArray* reported = nullptr);

// Message 27 in every language the program speaks, for logs written in any
// of them (loads each language in turn, so only for a process that shows no
// other catalogue text).
QStringList RejectedTypeTexts();

// Writes TerminalSafe(text) in the local encoding.
void PutTerminal(const QString& text, std::FILE* stream);
// Writes TerminalSafeCsv(text) in the local encoding.
void PutTerminalCsv(const QString& text, std::FILE* stream);

// "1 record", "2 records", "0 records": a count with its noun in English's
// singular or plural.
QString Counted(qint64 count, const char* one, const char* many);
