#pragma once
// vardel-cli's commands, the options each one takes and the handler that
// carries it out, in one table: main dispatches by it, the parsers are built
// from it, an option given to a command that does not take it is refused by
// it, and `--help`, `COMMAND --help` and `help COMMAND` are printed from it.
// A new command or option is one entry there, and a command's handler a file
// of its own in commands/.

#include <QString>
#include <QStringList>
#include <vector>

#include "cli_call.h"

class QCommandLineParser;

// An option as one command takes it. `value` names its value (empty for a
// switch); an option without `text` works but is left out of the help (the
// tests' port roots).
struct TCliOption {
  const char* name;
  const char* value;
  const char* text;
};

// How a command's words are read. Shared: the program's own parse, of every
// shared command's options at once, finds the command among the positional
// words wherever it stands (`vardel-cli --lang EN detect FILE`) and hands it
// the parsed options. Own: the command is the first word and parses the whole
// command line itself.
enum class TCliWords { Shared, Own };

struct TCliCommand {
  const char* name;
  const char* summary;   // the overview's line
  const char* synopsis;  // the usage lines, one a form
  const char* about;     // a few lines on what it does
  std::vector<TCliOption> options;
  const char* exits;  // its exit statuses, one a line
  TCliWords words;
  TCliHandler run;
};

// Every command, in the order the help and the manual page give them.
const std::vector<TCliCommand>& CliCommands();
const TCliCommand* FindCliCommand(const QString& name);

// -h/--help, and Qt's --help-all taken as --help.
void AddHelpOptions(QCommandLineParser& args);
bool HelpAsked(const QCommandLineParser& args);

// Adds the options of the named commands, each once.
void AddCommandOptions(QCommandLineParser& args, const QStringList& commands);

// The names of the commands read by the program's own parse, in the table's
// order.
QStringList SharedCommandNames();

// The first option set on the command line that `command` does not take, or
// an empty string.
QString OptionNotTaken(const TCliCommand& command, const QCommandLineParser& args);

// The overview (the commands, one line each) and one command's help.
QString OverviewHelp();
QString CommandHelp(const TCliCommand& command);

// Prints the help of the named command on stdout and returns 0; for a name
// that is no command, says so on stderr and returns 2.
TExitStatus PrintCommandHelp(const QString& name);
