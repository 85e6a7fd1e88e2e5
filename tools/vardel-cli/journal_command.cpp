/*
 * Parses the words of the journal command and carries out one action, which is listing unless an
 * action option is given, returning the exit status. Listing turns the options into a filter, asks
 * the shared journal if a URL is set and otherwise, or when that query fails, the local one, and
 * prints the records as a table, JSON Lines or CSV. Connecting and disconnecting change the stored
 * URL, while syncing and initialising work on the shared journal it leads to. Results go to stdout
 * and messages about failures to stderr, so the output of a listing can be piped.
 */
#include "journal_command.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "journal/journal_format.h"
#include "journal/journal_url.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "programming/run_targets.h"

namespace {

constexpr int ExitOk = 0;
// Returned when a sync or an init fails at its work. Refused arguments, a failed connect and an
// unreadable local journal give ExitBad instead.
constexpr int ExitNotSent = 1;
constexpr int ExitBad = 2;

const char* const Description = R"(Lists the run journal, newest first: every run attempt of this user's
window and vardel-cli, or with a shared journal every station's.

  vardel-cli journal [--json | --csv] [--since DATE] [--until DATE]
                     [--target T] [--station S] [--failed] [--limit N] [--log]
  vardel-cli journal --connect postgresql://user@host:port/dbname
  vardel-cli journal --disconnect
  vardel-cli journal --sync
  vardel-cli journal --init

DATE is 2024-05-01 (--until takes that whole day) or a UTC date and time
2024-05-01T10:20:30Z. The password of a shared journal comes from libpq's
~/.pgpass or service file, never from the URL. VARDEL_JOURNAL overrides the
stored URL. --init makes the shared journal's tables, or brings older ones up
to date, and needs a role that may create tables; the stations need only
SELECT and INSERT on them.)";

void Print(FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

int Bad(const QString& text) {
  Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(text));
  return ExitBad;
}

// The name the records give the target: a device path is journaled under
// its COM name when it has one.
QString TargetText(const QString& text) {
  TRunTarget target;
  // The LAN form is tried first, then the serial one. Text that neither parser takes is passed on
  // as typed rather than refused.
  if (ParseLanTarget(text, &target)) return target.Label();
  if (ParseComTarget(text, &target))
    return target.ComPath.isEmpty() ? target.Label() : ComTargetPort(target, TComPortRoots()).name;
  return text;
}

// Fills `filter` from the options. On false `error` holds the text for the user and `filter` may
// be half filled, so the caller must drop it.
bool TakeFilter(const QCommandLineParser& args, TJournalFilter& filter, QString& error) {
  for (const char* name : {"since", "until"}) {
    if (!args.isSet(name)) continue;
    // The flag tells DateBound that this is the upper end, so that --until 2024-05-01 still
    // includes the runs of that day.
    const QString bound = DateBound(args.value(name), QString(name) == "until");
    if (bound.isEmpty()) {
      error = QStringLiteral("--%1 takes a date (2024-05-01) or a date and time (2024-05-01T10:20:30Z)").arg(name);
      return false;
    }
    (QString(name) == "since" ? filter.since : filter.until) = bound;
  }
  if (args.isSet("target")) filter.target = TargetText(args.value("target"));
  filter.station = args.value("station");
  filter.failedOnly = args.isSet("failed");
  if (args.isSet("limit")) {
    bool ok = false;
    filter.limit = args.value("limit").toInt(&ok);
    // Text such as "ten" fails in toInt, while "-1" converts and needs the second test; 0 is let
    // through.
    if (!ok || filter.limit < 0) {
      error = QStringLiteral("--limit takes a number");
      return false;
    }
  }
  return true;
}

// --json is looked at before --csv, and the table is the default. JSON and CSV take the log inside
// each record, whereas the table cannot hold it in a row.
void PrintRecords(const std::vector<TRunRecord>& records, const QCommandLineParser& args) {
  const bool withLog = args.isSet("log");
  if (args.isSet("json")) {
    for (const TRunRecord& record : records) {
      // JSON goes out as the bytes JsonLine made and CSV below as UTF-8, both past Print, which
      // would convert them to the terminal's local encoding.
      std::fputs(JsonLine(record, withLog).constData(), stdout);
      std::fputc('\n', stdout);
    }
  } else if (args.isSet("csv")) {
    QString text = CsvHeader(withLog);
    for (const TRunRecord& record : records) text += CsvRecord(record, withLog);
    std::fputs(text.toUtf8().constData(), stdout);
  } else {
    for (const QString& line : TableLines(records)) Print(stdout, line + QLatin1Char('\n'));
    // The logs come after the whole table, each under a heading with its run's start, target and
    // id. One arg() call with four texts fills the markers in a single pass, so a "%1" inside a
    // log is printed unchanged.
    if (withLog)
      for (const TRunRecord& record : records)
        Print(stdout, QStringLiteral("\n== %1 %2 %3\n%4\n").arg(record.started, record.target, record.id, record.log));
  }
}

int List(const QCommandLineParser& args) {
  TJournalFilter filter;
  QString error;
  if (!TakeFilter(args, filter, error)) return Bad(error);
  const auto url = SharedJournalUrl(&error);
  // The error has to be tested before the URL: a missing URL without an error only means that no
  // shared journal is set, and then the local one is listed.
  if (!error.isEmpty()) return Bad(error);
  if (url) {
    TSharedJournal shared(*url);
    // This tests whether the query worked, not whether it found anything: an empty result from the
    // shared journal is printed as such and does not lead to the local one.
    if (const auto records = shared.Select(filter)) {
      PrintRecords(*records, args);
      return ExitOk;
    }
    // The notice goes to stderr, so stdout still holds nothing but records, and the listing ends
    // with ExitOk if the local journal can be read.
    Print(stderr, QStringLiteral("vardel-cli: journal: %1; showing this station's local journal\n").arg(shared.Error()));
  }
  TLocalJournal local(DefaultLocalJournalPath());
  const auto records = local.Select(filter);
  if (!records) return Bad(local.Error());
  PrintRecords(*records, args);
  return ExitOk;
}

// Opens the journal before storing its URL, so a mistyped or unreachable one leaves the stored
// setting as it was.
int Connect(const QString& text) {
  QString error;
  const auto url = ParseJournalUrl(text, &error);
  if (!url) return Bad(error);
  TSharedJournal shared(*url);
  if (!shared.Open()) return Bad(shared.Error() + QStringLiteral("; nothing stored"));
  if (!StoreSharedJournalUrl(url->Text(), &error)) return Bad(error);
  Print(stdout, QStringLiteral("journal: runs are recorded locally and sent to %1\n").arg(url->Text()));
  return ExitOk;
}

int Disconnect() {
  QString error;
  if (!StoreSharedJournalUrl(QString(), &error)) return Bad(error);
  Print(stdout, QStringLiteral("journal: runs are recorded locally only\n"));
  return ExitOk;
}

// Has no local fallback as List has: without a shared journal there is nowhere to send to, which
// counts as a bad call.
int Sync() {
  QString error;
  const auto url = SharedJournalUrl(&error);
  if (!error.isEmpty()) return Bad(error);
  if (!url) return Bad(QStringLiteral("no shared journal: connect one with --connect URL"));
  TLocalJournal local(DefaultLocalJournalPath());
  const auto sent = SendWaitingRecords(local, *url, &error);
  // The optional is tested, not the count in it: with nothing waiting, a count of 0 is a success
  // and is reported as 0 records sent.
  if (!sent) {
    Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(error));
    return ExitNotSent;
  }
  Print(stdout, QStringLiteral("journal: %1 records sent to %2\n").arg(*sent).arg(url->Text()));
  return ExitOk;
}

// Works on the URL already in force, so a journal is connected, or named by VARDEL_JOURNAL, before
// its tables are made.
int Init() {
  QString error;
  const auto url = SharedJournalUrl(&error);
  if (!error.isEmpty()) return Bad(error);
  if (!url) return Bad(QStringLiteral("no shared journal: connect one with --connect URL"));
  TSharedJournal shared(*url);
  const auto version = shared.Init();
  if (!version) {
    Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(shared.Error()));
    return ExitNotSent;
  }
  Print(stdout, QStringLiteral("journal: %1 is at schema version %2\n").arg(url->Text()).arg(*version));
  return ExitOk;
}

}  // namespace

// `arguments` starts with the program's name, which the parser skips, followed by the word
// "journal".
int RunJournalCommand(const QStringList& arguments) {
  QCommandLineParser args;
  args.setApplicationDescription(QString::fromLatin1(Description));
  args.addHelpOption();
  args.addOptions({
      {"json", "JSON Lines: one object a record."},
      {"csv", "CSV with a header row, for a spreadsheet."},
      {"since", "Runs started on or after DATE.", "DATE"},
      {"until", "Runs started up to DATE.", "DATE"},
      {"target", "Runs of one target (192.168.1.20:2101, COM3).", "T"},
      {"station", "Runs of one station.", "S"},
      {"failed", "Runs that did not succeed."},
      {"limit", "At most N records.", "N"},
      {"log", "With each run's whole log."},
      {"connect", "Send the records to the shared journal at URL as well.", "URL"},
      {"disconnect", "Keep the records locally only."},
      {"sync", "Send the records that wait for the shared journal."},
      {"init", "Make the shared journal's tables, or bring them up to date."},
  });
  args.addPositionalArgument("journal", "The command.");
  QStringList words = arguments;
  // parse() reports a failure to the caller, where process() would end the program itself with its
  // own message and status.
  if (!args.parse(words)) return Bad(args.errorText());
  if (args.isSet("help")) {
    Print(stdout, args.helpText());
    return ExitOk;
  }
  // The command word has to be the sole positional one. For "journal a b" the message names "a b".
  if (args.positionalArguments() != QStringList{"journal"})
    return Bad(QStringLiteral("unexpected argument ") + args.positionalArguments().mid(1).join(' '));
  // Each action counts 1, so --connect with --sync gives 2 and is refused before either has
  // changed or sent anything.
  const int actions = int(args.isSet("connect")) + int(args.isSet("disconnect")) + int(args.isSet("sync")) +
                      int(args.isSet("init"));
  if (actions > 1) return Bad(QStringLiteral("--connect, --disconnect, --sync and --init go alone"));
  if (args.isSet("json") && args.isSet("csv")) return Bad(QStringLiteral("--json or --csv, not both"));
  if (args.isSet("connect")) return Connect(args.value("connect"));
  if (args.isSet("disconnect")) return Disconnect();
  if (args.isSet("sync")) return Sync();
  if (args.isSet("init")) return Init();
  return List(args);
}
