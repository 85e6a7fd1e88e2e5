/*
 * Turns a command's options into checked values or a usage error, and its file word into a path.
 * TakeOptions settles the language code, then runs the command's own checks, and loads the
 * language only when neither reported an error. FileArgument matches the decoded word against the
 * raw arguments to get its bytes back.
 */
#include "cli_call.h"

#include <QCommandLineParser>
#include <QFile>
#include <QLocale>
#include <cstdio>
#include <exception>

#include "argument_path.h"
#include "common/errors.h"
#include "lang/utlanguagechanger.h"
#include "terminal_text.h"

namespace {

QString LanguageCode(const QCommandLineParser& args, QString& error) {
  if (!args.isSet("lang")) return QLocale::system().language() == QLocale::Polish ? "PL" : "EN";
  const QString code = args.value("lang").toUpper();
  if (code != "PL" && code != "EN") error = "--lang takes PL or EN";
  return code;
}

}  // namespace

TExitStatus Usage(const QString& text) {
  std::fprintf(stderr, "vardel-cli: %s (see --help)\n",
               TerminalSafe(text).toLocal8Bit().constData());
  return ExitStopped;
}

bool TakeCount(const QCommandLineParser& args, const QString& name, int least, int most,
               int& count) {
  // An absent option leaves count at the caller's default.
  if (!args.isSet(name)) return true;
  bool ok = false;
  count = args.value(name).toInt(&ok);
  return ok && count >= least && count <= most;
}

std::optional<TExitStatus> TakeOptions(const QCommandLineParser& args,
                                       const std::function<QString()>& take) {
  QString error;
  const QString language = LanguageCode(args, error);
  if (error.isEmpty()) error = take();
  if (!error.isEmpty()) return Usage(error);
  try {
    TLanguageChanger().LoadLanguage(language);
  } catch (const std::exception& e) {
    return Usage(ErrorText(e));
  }
  return std::nullopt;
}

QString FileArgument(const TCliCall& call) {
  const QString decoded = call.positional.value(1);
  // From the end, so of arguments that decode alike the last one wins; index 0, the program
  // itself, is passed over.
  for (int i = call.argc - 1; i > 0; --i)
    if (QFile::decodeName(call.argv[i]) == decoded) return ArgumentPath(call.argv[i]);
  return decoded;
}
