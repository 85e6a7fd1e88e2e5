#pragma once
// The window program's command line: vardel [--help | --version] [FILE].

#include <QString>
#include <QStringList>
#include <optional>

// Answers --help and --version (which prints "Vardel <version>") on standard
// output. It runs before the application object exists, so both work without
// a display. Returns the exit status when one of them was given.
std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* version);

// Takes the firmware file named on the command line (left empty when there is
// none) from the arguments that Qt has not taken for itself. Returns exit
// status 2, after saying why on standard error, for a command line it does not
// understand.
std::optional<int> TakeFileArgument(const QStringList& arguments, QString& file);
