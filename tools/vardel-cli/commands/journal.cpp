#include "commands/journal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "cli_call.h"
#include "command_table.h"
#include "common/unit_text.h"
#include "exit_status.h"
#include "journal/journal_format.h"
#include "journal/journal_reading.h"
#include "journal/journal_store.h"
#include "journal/journal_summary.h"
#include "journal/journal_url.h"
#include "journal/local_journal.h"
#include "journal/record_chain.h"
#include "journal/shared_archive.h"
#include "journal/shared_journal.h"
#include "journal_summary_output.h"
#include "programming/run_targets.h"
#include "terminal_text.h"

namespace {

void Print(FILE* stream, const QString& text) { PutTerminal(text, stream); }

// Any station of a shared journal writes these: made safe before the table
// measures its columns, so that the columns stay in line.
TRunRecord ForTable(TRunRecord record) {
  for (QString* text : {&record.id, &record.started, &record.station, &record.target,
                        &record.outcome, &record.imagePath, &record.imageSha256, &record.unitSerial,
                        &record.operatorName, &record.workOrder, &record.confirmation})
    if (!text->isNull()) *text = TerminalSafe(*text);
  return record;
}

// A station may have logged in either language.
// The log's lines are joined by "\n"; a CR LF is a line break inside one
// line (a device's text, a cause), shown escaped so that the line stays one.
QString LogForTerminal(const QString& log) {
  static const QStringList rejected = RejectedTypeTexts();
  static const QRegularExpression lineEnd(QStringLiteral("(?<!\r)\n"));
  QStringList lines = log.split(lineEnd);
  for (QString& line : lines)
    line = TerminalLogLine(line, rejected)
               .replace(QStringLiteral("\r\n"), QStringLiteral("\\x0D\\x0A"));
  return lines.join(QLatin1Char('\n'));
}

TExitStatus Bad(const QString& text) {
  Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(text));
  return ExitStopped;
}

// The name the records give the target: a device path is journaled under
// its COM name when it has one.
QString TargetText(const QString& text) {
  TRunTarget target;
  if (ParseLanTarget(text, &target)) return target.Label();
  if (ParseComTarget(text, &target))
    return target.ComPath.isEmpty() ? target.Label() : ComTargetPort(target, TComPortRoots()).name;
  return text;
}

bool TakeFilter(const QCommandLineParser& args, TJournalFilter& filter, QString& error) {
  for (const char* name : {"since", "until"}) {
    if (!args.isSet(name)) continue;
    const QString bound = DateBound(args.value(name), QString(name) == "until");
    if (bound.isEmpty()) {
      error =
          QStringLiteral("--%1 takes a date (2024-05-01) or a date and time (2024-05-01T10:20:30Z)")
              .arg(name);
      return false;
    }
    (QString(name) == "since" ? filter.since : filter.until) = bound;
  }
  if (args.isSet("target")) filter.target = TargetText(args.value("target"));
  // A unit's or an order's runs, oldest first: its history.
  for (const char* name : {"unit", "order"}) {
    if (!args.isSet(name)) continue;
    const QString value = args.value(name);
    error = UnitTextError(QStringLiteral("--") + QLatin1String(name), value);
    if (!error.isEmpty()) return false;
    (qstrcmp(name, "unit") == 0 ? filter.unitSerial : filter.workOrder) = value;
    filter.oldestFirst = true;
  }
  filter.station = args.value("station");
  filter.failedOnly = args.isSet("failed");
  if (args.isSet("limit")) {
    bool ok = false;
    filter.limit = args.value("limit").toInt(&ok);
    if (!ok || filter.limit < 0) {
      error = QStringLiteral("--limit takes a number");
      return false;
    }
  }
  return true;
}

// Reads the records in the command's order, handing each to `each` as it
// comes; the log only when `withLog`. False when the journal cannot be read.
using TEach = std::function<void(const TRunRecord&)>;
using TReader = std::function<bool(bool withLog, const TEach& each)>;

enum class TPrinted { All, Nothing, Part };

// The table's columns: the listing's, or a history's (--unit, --order) with
// who ran each run, its confirmation and, for an order, the unit.
struct TTableForm {
  std::function<QStringList()> header;
  std::function<QStringList(const TRunRecord&)> cells;
};

TTableForm TableFormFor(const QCommandLineParser& args) {
  if (!args.isSet("unit") && !args.isSet("order")) return {TableHeader, TableCells};
  const bool withSerial = !args.isSet("unit");
  return {[withSerial] { return HistoryHeader(withSerial); },
          [withSerial](const TRunRecord& record) { return HistoryCells(record, withSerial); }};
}

// Each record is printed as it is read and then let go: a journal of a
// hundred thousand runs lists in the memory of one. The table reads the
// records once more to measure its columns first (and a third time for the
// logs, which come after it); a record written meanwhile may stand out of
// line, nothing worse.
TPrinted PrintRecords(const TReader& read, const QCommandLineParser& args) {
  const bool withLog = args.isSet("log");
  qint64 printed = 0;
  const auto done = [&printed](bool read) {
    return read ? TPrinted::All : printed > 0 ? TPrinted::Part : TPrinted::Nothing;
  };
  if (args.isSet("json")) {
    return done(read(withLog, [&printed, withLog](const TRunRecord& record) {
      std::fputs(JsonLine(record, withLog).constData(), stdout);
      std::fputc('\n', stdout);
      ++printed;
    }));
  }
  if (args.isSet("csv")) {
    // The header waits for the first record: a journal that cannot be read
    // leaves nothing behind for the one read instead.
    const bool all = read(withLog, [&printed, withLog](const TRunRecord& record) {
      PutTerminalCsv((printed++ == 0 ? CsvHeader(withLog) : QString()) + CsvRecord(record, withLog),
                     stdout);
    });
    if (all && printed == 0) PutTerminalCsv(CsvHeader(withLog), stdout);
    return done(all);
  }
  const TTableForm form = TableFormFor(args);
  std::vector<int> widths;
  for (const QString& cell : form.header()) widths.push_back(int(cell.size()));
  const bool measured = read(false, [&widths, &form](const TRunRecord& record) {
    const QStringList cells = form.cells(ForTable(record));
    for (int c = 0; c < cells.size(); ++c)
      widths[size_t(c)] = std::max(widths[size_t(c)], int(cells[c].size()));
  });
  if (!measured) return TPrinted::Nothing;
  Print(stdout, TableLine(form.header(), widths) + QLatin1Char('\n'));
  ++printed;
  const bool listed = read(false, [&widths, &form](const TRunRecord& record) {
    Print(stdout, TableLine(form.cells(ForTable(record)), widths) + QLatin1Char('\n'));
  });
  if (!listed || !withLog) return done(listed);
  return done(read(true, [](const TRunRecord& record) {
    const TRunRecord shown = ForTable(record);
    Print(stdout, QStringLiteral("\n== %1 %2 %3\n%4\n")
                      .arg(shown.started, shown.target, shown.id, LogForTerminal(shown.log)));
  }));
}

// The note that the local journal is listed in the shared one's place.
void FallingBack(const QString& why) {
  Print(stderr,
        QStringLiteral("vardel-cli: journal: %1; showing this station's local journal\n").arg(why));
}

// The shared journal when there is one, this station's local one when it is
// away; a listing the shared journal broke off is not continued from the
// local one.
TExitStatus List(const QCommandLineParser& args) {
  TJournalFilter filter;
  QString error;
  if (!TakeFilter(args, filter, error)) return Bad(error);
  const auto source = UserJournalSource(&error);
  if (!source) return Bad(error);
  TJournalReader reader(*source);
  const TReadResult read = reader.Read(
      [&](TJournalStore& journal, QString* why) {
        // A shared journal that keeps no units says so: this station's own
        // runs would not be the unit's history.
        if (NeedsUnitFields(filter) && journal.OpenForReading() && !journal.HasUnitFields()) {
          *why = UnitFieldsMissing(journal);
          return TReadEnd::Broken;
        }
        const TPrinted printed = PrintRecords(
            [&](bool withLog, const TEach& each) { return journal.Select(filter, withLog, each); },
            args);
        if (printed != TPrinted::All) *why = journal.Error();
        return printed == TPrinted::All    ? TReadEnd::Done
               : printed == TPrinted::Part ? TReadEnd::Broken
                                           : TReadEnd::Failed;
      },
      FallingBack);
  return read.done ? ExitOk : Bad(read.error);
}

void PrintSummary(const std::vector<TSummaryRow>& rows, TSummaryBy by,
                  const QCommandLineParser& args) {
  if (args.isSet("json"))
    std::fputs(SummaryJsonLines(rows, by).constData(), stdout);
  else if (args.isSet("csv"))
    PutTerminalCsv(SummaryCsv(rows, by), stdout);
  else
    for (const QString& line : SummaryTableLines(rows, by)) Print(stdout, line + QLatin1Char('\n'));
}

// As List: the shared journal when there is one, this station's local one
// when it is away.
TExitStatus Summary(const QCommandLineParser& args) {
  for (const char* name : {"limit", "log", "failed"})
    if (args.isSet(name)) return Bad(QStringLiteral("--summary takes no --%1").arg(name));
  const auto by = SummaryByFromName(args.isSet("by") ? args.value("by") : QStringLiteral("day"));
  if (!by)
    return Bad(
        QStringLiteral("--by takes hour, day, station, image, code, target, operator or order"));
  TJournalFilter filter;
  QString error;
  if (!TakeFilter(args, filter, error)) return Bad(error);
  const auto source = UserJournalSource(&error);
  if (!source) return Bad(error);
  TJournalReader reader(*source);
  TReadResult read;
  const auto rows = reader.Summary(filter, *by, &read, FallingBack);
  if (!rows) return Bad(read.error);
  PrintSummary(*rows, *by, args);
  return ExitOk;
}

TExitStatus Connect(const QString& text) {
  QString error;
  const auto url = ParseJournalUrl(text, &error);
  if (!url) return Bad(error);
  TSharedJournal shared(*url);
  if (!shared.Open() || !shared.CheckStationRights())
    return Bad(shared.Error() + QStringLiteral("; nothing stored"));
  if (!StoreSharedJournalUrl(url->Text(), &error)) return Bad(error);
  Print(stdout,
        QStringLiteral("journal: runs are recorded locally and sent to %1\n").arg(url->Text()));
  return ExitOk;
}

TExitStatus Disconnect() {
  QString error;
  if (!StoreSharedJournalUrl(QString(), &error)) return Bad(error);
  Print(stdout, QStringLiteral("journal: runs are recorded locally only\n"));
  return ExitOk;
}

// The shared journal --sync and --init work on; none is an error that says
// how to connect one.
std::optional<TJournalUrl> ConnectedUrl(QString* error) {
  const auto url = SharedJournalUrl(error);
  if (!error->isEmpty()) return std::nullopt;
  if (!url) *error = QStringLiteral("no shared journal: connect one with --connect URL");
  return url;
}

TExitStatus Sync() {
  QString error;
  const auto url = ConnectedUrl(&error);
  if (!url) return Bad(error);
  TLocalJournal local(DefaultLocalJournalPath());
  const auto sent = SendWaitingRecords(local, *url, &error);
  if (!sent) {
    Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(error));
    return ExitFailed;
  }
  Print(stdout, QStringLiteral("journal: %1 sent to %2\n")
                    .arg(Counted(*sent, "record", "records"), url->Text()));
  return ExitOk;
}

// What a long step of the shared journal has done so far, on stderr.
void Progress(const QString& line) { Print(stderr, QStringLiteral("journal: %1\n").arg(line)); }

TExitStatus Init() {
  QString error;
  const auto url = ConnectedUrl(&error);
  if (!url) return Bad(error);
  TSharedJournal shared(*url);
  const auto version = shared.Init(Progress);
  if (!version) {
    Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(shared.Error()));
    return ExitFailed;
  }
  Print(stdout,
        QStringLiteral("journal: %1 is at schema version %2\n").arg(url->Text()).arg(*version));
  return ExitOk;
}

QString MonthsText(const std::vector<QDate>& months) {
  if (months.empty()) return QString();
  const QString first = months.front().toString(QStringLiteral("yyyy-MM"));
  const QString last = months.back().toString(QStringLiteral("yyyy-MM"));
  return first == last ? first : first + QStringLiteral(" to ") + last;
}

// The records before a month's boundary to FILE, and their months dropped
// from the shared journal once FILE reads back as written.
TExitStatus Archive(const QCommandLineParser& args) {
  const auto before = ArchiveBoundary(args.value("archive"));
  if (!before)
    return Bad(QStringLiteral("--archive takes the first day of a month: 2026-07 or 2026-07-01"));
  if (!args.isSet("to") || args.value("to").isEmpty())
    return Bad(QStringLiteral("--archive needs --to FILE"));
  const QString file = args.value("to");
  if (QFileInfo::exists(file))
    return Bad(QStringLiteral("%1 exists already: an archive is never written over").arg(file));
  QString error;
  const auto url = ConnectedUrl(&error);
  if (!url) return Bad(error);
  TSharedJournal shared(*url);
  const auto archived = ArchiveSharedMonths(shared, *before, file, {Progress, {}}, &error);
  if (!archived) {
    Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(error));
    return ExitFailed;
  }
  const QString boundary = before->toString(QStringLiteral("yyyy-MM-dd"));
  if (archived->months.empty())
    Print(stdout, QStringLiteral("journal: %1 holds no month before %2; nothing archived\n")
                      .arg(url->Text(), boundary));
  else
    Print(stdout, QStringLiteral("journal: %1 of %2 (%3 before %4) archived to %5 "
                                 "and dropped from %6\n")
                      .arg(Counted(archived->records, "record", "records"))
                      .arg(MonthsText(archived->months))
                      .arg(Counted(qint64(archived->months.size()), "month", "months"))
                      .arg(boundary, file, url->Text()));
  return ExitOk;
}

TExitStatus Restore(const QString& file) {
  QString error;
  const auto url = ConnectedUrl(&error);
  if (!url) return Bad(error);
  TSharedJournal shared(*url);
  const auto restored = RestoreSharedArchive(shared, file, Progress, &error);
  if (!restored) {
    Print(stderr, QStringLiteral("vardel-cli: journal: %1\n").arg(error));
    return ExitFailed;
  }
  Print(stdout, QStringLiteral("journal: %1 of %2 restored from %3 to %4 (%5 there already)\n")
                    .arg(Counted(restored->restored, "record", "records"))
                    .arg(restored->months.empty() ? QStringLiteral("no month")
                                                  : MonthsText(restored->months))
                    .arg(file, url->Text())
                    .arg(restored->present));
  return ExitOk;
}

// Every break, then one line of what was checked. A record is named by what
// a listing shows of it, its place in the chain and its id.
void PrintChainReport(const QString& where, const TChainReport& report) {
  for (const TChainBreak& b : report.breaks) {
    const QString place = b.seq ? QStringLiteral(", place %1").arg(*b.seq) : QString();
    Print(stdout, QStringLiteral("journal: %1: chain broken at station %2, started %3, target %4%5 "
                                 "(id %6): %7\n")
                      .arg(where, TerminalSafe(b.station), TerminalSafe(b.started),
                           b.target.isNull() ? QStringLiteral("-") : TerminalSafe(b.target), place,
                           TerminalSafe(b.id), b.what));
  }
  const QString counts = QStringLiteral("%1, %2 chained in %3, %4 unchained")
                             .arg(Counted(report.records, "record", "records"))
                             .arg(report.chained)
                             .arg(Counted(report.stations, "chain", "chains"))
                             .arg(report.unchained);
  Print(stdout, report.Holds()
                    ? QStringLiteral("journal: %1: %2; every chain holds\n").arg(where, counts)
                    : QStringLiteral("journal: %1: %2; %3 a chain\n")
                          .arg(where, counts)
                          .arg(report.breaks.size() == 1
                                   ? QStringLiteral("1 record breaks")
                                   : QStringLiteral("%1 records break").arg(report.breaks.size())));
}

// The local journal's chains, then, when a shared journal is in force, each
// station's in it. 0 when every chain holds, 1 when one breaks; a journal
// that cannot be read is 2, after what could be checked was printed.
TExitStatus Verify() {
  QString error;
  const auto url = SharedJournalUrl(&error);
  if (!error.isEmpty()) return Bad(error);
  bool broken = false;
  QString unread;
  {
    TLocalJournal local(DefaultLocalJournalPath());
    if (!local.OpenForReading()) return Bad(local.Error());
    QString why;
    const auto report =
        VerifyChains(local, QStringLiteral("substr('00000000000000000000' || rowid, -20)"), &why);
    if (!report) return Bad(local.ReadFailure(why));
    PrintChainReport(local.Path(), *report);
    broken = !report->Holds();
  }
  if (url) {
    TSharedJournal shared(*url);
    QString why;
    std::optional<TChainReport> report;
    if (!shared.Open()) {
      unread = shared.Error();
    } else if (!shared.HasChain()) {
      // A schema older than the chain: every record is unchained.
      const auto count = shared.Count({}, &why);
      if (count) {
        report.emplace();
        report->records = report->unchained = *count;
      }
    } else {
      const auto archived = ArchivedChainHeads(shared, &why);
      if (archived)
        report = VerifyChains(shared, TSharedJournal::SqlDialect().stampText.arg("started"), &why,
                              *archived);
    }
    if (report) {
      PrintChainReport(url->Text(), *report);
      broken = broken || !report->Holds();
    } else if (unread.isEmpty()) {
      unread = shared.ReadFailure(why);
    }
  }
  if (!unread.isEmpty()) {
    Print(stderr,
          QStringLiteral("vardel-cli: journal: %1; its chains were not verified\n").arg(unread));
    if (!broken) return ExitStopped;
  }
  return broken ? ExitFailed : ExitOk;
}

}  // namespace

TExitStatus RunJournal(const TCliCall& call) {
  QCommandLineParser args;
  AddHelpOptions(args);
  AddCommandOptions(args, {"journal"});
  args.addPositionalArgument("journal", "The command.");
  QStringList words = call.arguments;
  if (!args.parse(words)) return Bad(args.errorText());
  if (HelpAsked(args)) return PrintCommandHelp("journal");
  if (args.positionalArguments() != QStringList{"journal"})
    return Bad(QStringLiteral("unexpected argument ") +
               args.positionalArguments().mid(1).join(' '));
  // The language of the texts the records' logs are read with.
  if (const auto refused = TakeOptions(args, [] { return QString(); })) return *refused;
  const int actions = int(args.isSet("connect")) + int(args.isSet("disconnect")) +
                      int(args.isSet("sync")) + int(args.isSet("init"));
  if (actions > 1)
    return Bad(QStringLiteral("--connect, --disconnect, --sync and --init go alone"));
  const bool archive = args.isSet("archive"), restore = args.isSet("restore");
  if (archive || restore) {
    if (actions > 0 || (archive && restore) || args.isSet("verify") || args.isSet("summary"))
      return Bad(QStringLiteral("--archive and --restore go alone"));
    return archive ? Archive(args) : Restore(args.value("restore"));
  }
  if (args.isSet("to")) return Bad(QStringLiteral("--to goes with --archive"));
  if (args.isSet("verify")) {
    if (actions > 0 || args.isSet("summary")) return Bad(QStringLiteral("--verify goes alone"));
    return Verify();
  }
  if (args.isSet("json") && args.isSet("csv"))
    return Bad(QStringLiteral("--json or --csv, not both"));
  if (args.isSet("connect")) return Connect(args.value("connect"));
  if (args.isSet("disconnect")) return Disconnect();
  if (args.isSet("sync")) return Sync();
  if (args.isSet("init")) return Init();
  if (args.isSet("by") && !args.isSet("summary"))
    return Bad(QStringLiteral("--by goes with --summary"));
  if (args.isSet("summary")) return Summary(args);
  return List(args);
}
