#pragma once
// vardel-cli's commands and the options each one takes, in one table: the
// parsers are built from it, an option given to a command that does not take
// it is refused by it, and `--help`, `COMMAND --help` and `help COMMAND` are
// printed from it. A new command or option is one entry there.

#include <QString>
#include <QStringList>
#include <vector>

class QCommandLineParser;

// An option as one command takes it. `value` names its value (empty for a
// switch); an option without `text` works but is left out of the help (the
// tests' port roots).
struct TCliOption {
  const char* name;
  const char* value;
  const char* text;
};

struct TCliCommand {
  const char* name;
  const char* summary;   // the overview's line
  const char* synopsis;  // the usage lines, one a form
  const char* about;     // a few lines on what it does
  std::vector<TCliOption> options;
  const char* exits;  // its exit statuses, one a line
};

// Every command, in the order the help and the manual page give them.
const std::vector<TCliCommand>& CliCommands();
const TCliCommand* FindCliCommand(const QString& name);

// -h/--help, and Qt's --help-all taken as --help.
void AddHelpOptions(QCommandLineParser& args);
bool HelpAsked(const QCommandLineParser& args);

// Adds the options of the named commands, each once.
void AddCommandOptions(QCommandLineParser& args, const QStringList& commands);

// The first option set on the command line that `command` does not take, or
// an empty string.
QString OptionNotTaken(const TCliCommand& command, const QCommandLineParser& args);

// The overview (the commands, one line each) and one command's help.
QString OverviewHelp();
QString CommandHelp(const TCliCommand& command);

// Prints the help of the named command on stdout and returns 0; for a name
// that is no command, says so on stderr and returns 2.
int PrintCommandHelp(const QString& name);
