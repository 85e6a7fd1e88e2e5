#pragma once
// A unit's serial, an operator's name and a work order come from outside (a
// command line, a targets file, a barcode scanner): one is kept only when it
// has no control character and no more than MaxUnitTextLength characters.

#include <QString>

// 64 holds a GS1 serial (20 characters), a lot and a serial joined, a long
// work order number or a whole name, and still fits a table's column and a
// label; a scanner that sends more has read something else.
constexpr int MaxUnitTextLength = 64;

enum class TUnitTextProblem { None, Empty, ControlCharacter, TooLong };
TUnitTextProblem UnitTextProblem(const QString& text);

// The refusal in the command line's words, naming `what` ("--serial",
// "targets.txt:3: serial"); empty when the text may be kept. The text is
// quoted as it came: show it through the terminal-safe output.
QString UnitTextError(const QString& what, const QString& text);
