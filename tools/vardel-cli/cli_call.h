#pragma once
// What a vardel-cli command's handler is given, and the parsing its handlers
// share. Every command is one handler of one signature, named in the command
// table; main only finds the command and calls it.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "exit_status.h"

class QCommandLineParser;

// One call of the program, as the handler of its command sees it.
struct TCliCall {
  QStringList arguments;  // the whole command line, as Qt decoded it
  int argc = 0;           // as main got them: the bytes that name a file
  char** argv = nullptr;
  // The options of the shared parse, and its positional words (the command
  // first); none for a command that parses `arguments` itself.
  const QCommandLineParser* options = nullptr;
  QStringList positional;
};

using TCliHandler = TExitStatus (*)(const TCliCall& call);

// The bounds of --jobs and --retries.
constexpr int MaxJobs = 10000;
constexpr int MaxRetries = 100;
// The bound of --confirm's seconds.
constexpr int MaxConfirmSeconds = 3600;

// "vardel-cli: TEXT (see --help)" on stderr; the status of a bad command line.
TExitStatus Usage(const QString& text);

// A whole number from `least` to `most` from the option; false when it is none.
bool TakeCount(const QCommandLineParser& args, const QString& name, int least, int most,
               int& count);

// The language of the texts (--lang, else the system's), then the command's
// own options by `take`, which returns what is wrong with them or an empty
// text; then the language is loaded. The usage error's status when anything
// was wrong, nothing when the command may go on.
std::optional<TExitStatus> TakeOptions(const QCommandLineParser& args,
                                       const std::function<QString()>& take);

// The path to open for the file the call names, its second positional word
// (as Qt read it from one of the arguments).
QString FileArgument(const TCliCall& call);
