#include "app/main_window/command_line.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

constexpr int ExitBadCommandLine = 2;

const char* const HelpText = R"(Usage: vardel [OPTION] [FILE]
Telmar Vardel programs one device of the Telmar family through its bootloader,
over the local network or a serial line.

  FILE           a firmware image (.BIN) to open at start, as if it had been
                 chosen with the "..." button; it takes the place of the file
                 stored from the last run
  -h, --help     show this help and exit
  -v, --version  show the version and exit

Qt's own options (-platform, -style, ...) are taken as well.
Settings and presets live in $XDG_CONFIG_HOME/Telmar/Vardel/registry.json
(~/.config/Telmar/Vardel/registry.json by default). See vardel(1).
)";

void DefineOptions(QCommandLineParser& parser) {
  parser.addOptions(
      {{{"h", "help", "?"}, "Show the help."}, {{"v", "version"}, "Show the version."}});
  parser.addPositionalArgument("FILE", "The firmware image to open.", "[FILE]");
}

}  // namespace

std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* version) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  DefineOptions(parser);
  // Qt's own options are still among the arguments here and read as unknown
  // ones; they are checked once Qt has taken them.
  parser.parse(arguments);
  if (parser.isSet("help")) {
    std::fputs(HelpText, stdout);
    return 0;
  }
  if (parser.isSet("version")) {
    std::printf("Vardel %s\n", version);
    return 0;
  }
  return std::nullopt;
}

std::optional<int> TakeFileArgument(const QStringList& arguments, QString& file) {
  QCommandLineParser parser;
  DefineOptions(parser);
  QString error;
  if (!parser.parse(arguments))
    error = parser.errorText();
  else if (parser.positionalArguments().size() > 1)
    error = QStringLiteral("more than one FILE");
  if (!error.isEmpty()) {
    std::fprintf(stderr, "vardel: %s (see --help)\n", qPrintable(error));
    return ExitBadCommandLine;
  }
  file = parser.positionalArguments().value(0);
  return std::nullopt;
}
