// vardel-cli: the loader without its window. Recognises a firmware file, or
// programs devices over TCP or a serial line with the same sequences the
// window runs, printing the log panel's lines on stdout: one device as the
// panel shows it, several at once each line prefixed by its device.
//
// Here the call is only dispatched: the command table names each command's
// handler, and each handler (commands/) parses and carries out its command.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <optional>

#include "cli_call.h"
#include "command_table.h"
#include "common/process_privileges.h"
#include "journal/journal.h"
#include "programming/run_codes.h"
#include "programming/run_limits.h"
#include "programming/start_confirmation.h"

namespace {

// --confirm takes its seconds as --confirm=SECONDS, or none: the parser
// wants a value, so a bare one is given the default here (never the next
// word, which may be the file).
QStringList WithConfirmValue(QStringList arguments) {
  for (QString& argument : arguments) {
    if (argument == QLatin1String("--")) break;
    if (argument == QLatin1String("--confirm"))
      argument = QStringLiteral("--confirm=%1").arg(DefaultConfirmSeconds);
  }
  return arguments;
}

TExitStatus RunCli(QCoreApplication& app, int argc, char** argv) {
  TCliCall call;
  call.arguments = app.arguments();
  call.argc = argc;
  call.argv = argv;
  const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const TCliCommand* own = FindCliCommand(first);
  if (own && own->words == TCliWords::Own) return own->run(call);
  if (first == "help") {
    if (argc == 2) {
      std::fputs(OverviewHelp().toLocal8Bit().constData(), stdout);
      return ExitOk;
    }
    return argc == 3 ? PrintCommandHelp(QString::fromLocal8Bit(argv[2]))
                     : Usage("help takes one command");
  }

  QCommandLineParser args;
  AddHelpOptions(args);
  args.addVersionOption();
  args.addOption(
      {"help-codes", "Print what each run error code means and what to try, then exit."});
  AddCommandOptions(args, SharedCommandNames());
  args.process(WithConfirmValue(app.arguments()));
  const QStringList positional = args.positionalArguments();
  const TCliCommand* known = FindCliCommand(positional.value(0));
  if (HelpAsked(args)) {
    if (known) return PrintCommandHelp(known->name);
    std::fputs(OverviewHelp().toLocal8Bit().constData(), stdout);
    return ExitOk;
  }
  if (args.isSet("help-codes")) {
    std::fputs(RunCodeHelpText().constData(), stdout);
    return ExitOk;
  }

  if (known) {
    const QString refused = OptionNotTaken(*known, args);
    if (!refused.isEmpty())
      return Usage(QStringLiteral("%1 does not take --%2").arg(known->name, refused));
  }
  // A word that names no command is a mistyped one, whatever follows it.
  if (!known && !positional.isEmpty())
    return Usage(QStringLiteral("unknown command ") + positional[0]);
  if (!known || known->words != TCliWords::Shared)
    return Usage(positional.size() != 2 ? QStringLiteral("expected a command and a file")
                                        : QStringLiteral("unknown command ") + positional[0]);
  call.options = &args;
  call.positional = positional;
  return known->run(call);
}

}  // namespace

int main(int argc, char** argv) {
  // Done before Qt is set up; a status returned here ends the program at once.
  if (const std::optional<int> status = ShedStartPrivileges("vardel-cli")) return *status;
  // A fleet holds a few descriptors a device: take all the system allows.
  RaiseDescriptorLimit();
  QCoreApplication app(argc, argv);
  // Set before any command runs: Qt builds its default settings and data locations from these two
  // names, and --version prints the version.
  QCoreApplication::setOrganizationName("Telmar");
  QCoreApplication::setApplicationName("Vardel");
  QCoreApplication::setApplicationVersion(VARDEL_VERSION);
  return EndWithoutTearDown(RunCli(app, argc, argv));
}
