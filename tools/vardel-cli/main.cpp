// vardel-cli: the loader without its window. Recognises a firmware file, or
// programs one device over TCP or a serial line with the same sequences the
// window runs, printing the log panel's lines on stdout.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <cstdio>
#include <exception>

#include "common/errors.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "programming/com_ports.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"
#include "programming/run_engine.h"
#include "run_presenter.h"
#include "stop_signals.h"
#include "terminal_host.h"

namespace {

// How often the wait for a run looks for a signal.
constexpr int SignalPollMs = 50;

const char* const Description = R"(Commands:
  detect FILE                      print the device type FILE is built for
  program --lan A.B.C.D[:PORT] FILE
  program --com COMn FILE          program one device with FILE

detect exits 0 when the type was recognised, 1 otherwise.
program prints the run's log lines on stdout and message box texts on stderr
("warning: ..." / "error: ..."); when stderr is a terminal it also shows one
progress line there (stage, percentage, bytes, rate, time left). It exits 0
when the run succeeded, 1 when it failed (the last line carries the error code
"#N") or the device did not answer, 2 when a check before the run stopped it
or the run could not begin. Ctrl+C or SIGTERM stops the run (its last lines
then carry "#50") and the program exits 130; a second Ctrl+C ends it at once.)";

int Usage(const QString& text) {
  std::fprintf(stderr, "vardel-cli: %s (see --help)\n", text.toLocal8Bit().constData());
  return ExitStopped;
}

QString LanguageCode(const QCommandLineParser& args, QString& error) {
  if (!args.isSet("lang")) return QLocale::system().language() == QLocale::Polish ? "PL" : "EN";
  const QString code = args.value("lang").toUpper();
  if (code != "PL" && code != "EN") error = "--lang takes PL or EN";
  return code;
}

// "A.B.C.D" or "A.B.C.D:PORT": four decimal octets 0..255 and a port 1..65535.
bool TakeLanTarget(const QString& text, TTerminalHost& host) {
  static const QRegularExpression pattern(
      QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})(?::(\\d{1,5}))?$"));
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return false;
  QStringList octets;
  for (int i = 1; i <= 4; ++i) {
    if (match.captured(i).toInt() > 255) return false;
    octets << match.captured(i);
  }
  const QString port = match.hasCaptured(5) ? match.captured(5) : QStringLiteral("2101");
  if (port.toInt() < 1 || port.toInt() > 65535) return false;
  host.SetIpOctets(octets);
  host.SetPortText(port);
  return true;
}

int Detect(TTerminalHost& host, const QString& file) {
  host.SetPathText(file);
  const bool recognised = host.LoadFirmwareImage(true);
  if (host.DeviceTypeSet()) host.AddInfoLine(host.DeviceTypeText());
  return recognised ? ExitOk : ExitFailed;
}

// Waits for the run's end; a first SIGINT or SIGTERM asks it to stop.
TRunResult WaitForRun(TProgrammingRun& run) {
  while (!run.Wait(SignalPollMs))
    if (TStopSignals::StopRequested()) run.Stop();
  return run.Result();
}

void ShowError(TTerminalHost& host, const QString& text) {
  host.FinishOutput();
  std::fprintf(stderr, "error: %s\n", text.toLocal8Bit().constData());
}

int Program(TTerminalHost& host, const QCommandLineParser& args) {
  TTerminalProgress progress(stdout, stderr);
  TSingleRunPresenter presenter(host, progress);
  const TStopSignals stopSignals;
  std::unique_ptr<TProgrammingRun> run;
  try {
    run = args.isSet("lan") ? StartProgramOverLan(host, presenter)
                            : StartProgramOverCom(host, presenter);
  } catch (const std::exception& e) {
    ShowError(host, ErrorText(e));
    return ExitStopped;
  }
  // A check stopped it, after its box.
  if (!run) return ExitStopped;
  const TRunResult result = WaitForRun(*run);
  if (result.outcome == TRunOutcome::NotStarted) ShowError(host, result.cause);
  host.FinishOutput();
  return ExitStatusFor(result);
}

// Checks the program command's options and hands them to the host.
QString TakeProgramOptions(const QCommandLineParser& args, TTerminalHost& host) {
  if (args.isSet("lan") == args.isSet("com")) return "program needs exactly one of --lan and --com";
  if (args.isSet("lan") && !TakeLanTarget(args.value("lan"), host)) {
    return "bad address " + args.value("lan") + ", expected A.B.C.D or A.B.C.D:PORT";
  }
  if (args.isSet("com")) {
    const int number = ComPortNumber(args.value("com").toUpper());
    if (number == 0) return "bad port name " + args.value("com") + ", expected COMn";
    host.SetComPortNumber(number);
    host.ComPort().SetPortsFolder(args.value("ports-folder"));
  }
  host.SetServiceOverride(args.isSet("override"));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Telmar");
  QCoreApplication::setApplicationName("Vardel");

  QCommandLineParser args;
  args.setApplicationDescription(Description);
  args.addHelpOption();
  args.addOptions({
      {"lan", "Program over TCP; PORT defaults to 2101.", "A.B.C.D[:PORT]"},
      {"com", "Program over the serial port COMn.", "COMn"},
      {"ports-folder",
       "Folder of the COMn links to serial devices (default: " + DefaultComPortsFolder() +
           "; without a link COMn is /dev/ttyS(n-1)).",
       "DIR"},
      {"override",
       "Act as if left Ctrl and Alt were held: program an unrecognised file and "
       "go on past a rejected type code."},
      {"lang", "Language of the texts: PL or EN (default: the system's).", "CODE"},
  });
  args.addPositionalArgument("command", "detect or program");
  args.addPositionalArgument("file", "The firmware file.");
  args.process(app);

  const QStringList positional = args.positionalArguments();
  if (positional.size() != 2) return Usage("expected a command and a file");
  const QString command = positional[0];
  if (command != "detect" && command != "program") return Usage("unknown command " + command);

  QString error;
  const QString language = LanguageCode(args, error);
  TTerminalHost host(stdout, stderr);
  if (error.isEmpty() && command == "program") error = TakeProgramOptions(args, host);
  if (!error.isEmpty()) return Usage(error);
  try {
    TLanguageChanger().LoadLanguage(language);
  } catch (const std::exception& e) {
    return Usage(ErrorText(e));
  }

  if (command == "detect") return Detect(host, positional[1]);
  host.SetPathText(positional[1]);
  return Program(host, args);
}
