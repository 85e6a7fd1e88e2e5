/*
 * Holds the table of commands and derives from it the lookup, the parser's options and the help
 * texts, so that a command's syntax is written in one place. FindCliCommand leads from a name to
 * its entry; AddCommandOptions registers the options of the named entries with one parser, and
 * after the parse OptionNotTaken finds an option that belongs to another command. AddHelpOptions
 * has to run before the parse, and HelpAsked after it but ahead of OptionNotTaken, which knows no
 * help option. OverviewHelp and CommandHelp lay out their lines through AppendOption and
 * AppendWrapped.
 */
#include "command_table.h"

#include <QCommandLineParser>
#include <QSet>
#include <cstdio>

#include "commands/detect.h"
#include "commands/journal.h"
#include "commands/ports.h"
#include "commands/program.h"
#include "commands/release.h"
#include "commands/scan.h"
#include "commands/station.h"
#include "terminal_text.h"

namespace {

// Help lines are wrapped to fit an 80-column terminal.
constexpr int Width = 79;
// Where an option's text begins.
constexpr int TextColumn = 22;

// Listed by every entry of Commands. The shared options stand above the table because objects at
// namespace scope in one file are initialised in the order they are defined, and the table's
// initialiser reads them.
const TCliOption Lang{"lang", "CODE", "Language of the texts: PL or EN (default: the system's)."};
// Shared by program, station and ports. Its heading just fits beside its text: "  --ports-folder
// DIR" has 20 characters and with the gap of two reaches TextColumn exactly; one character more
// would push the text to the next line.
const TCliOption PortsFolder{
    "ports-folder", "DIR",
    "Folder of the COMn links to serial devices (default: ~/.config/Telmar/Vardel/ports). "
    "A link there wins over the numbers given to adapters."};
// Where the ports are read from, for the tests; not in the help.
const TCliOption DevDir{"dev-dir", "DIR", nullptr};
// A null text marks a hidden option: AddCommandOptions still registers it, but hidden from the
// parser's own help, CommandHelp passes over it, and OptionNotTaken accepts it for the commands
// that list it.
const TCliOption ByIdDir{"by-id-dir", "DIR", nullptr};
const TCliOption SysClassTtyDir{"sys-class-tty-dir", "DIR", nullptr};

// Each entry gives, in this order, the name, the one-line summary for the overview, the usage
// forms, the description, the options, the exit statuses, the way its words are parsed and the
// handler. The order of the entries is the order of the overview, and it also settles which
// entry's wording a shared parser gets for an option that several commands list. An option left
// out of an entry is refused by OptionNotTaken for that command, even where the parser knows it
// from another one.
const std::vector<TCliCommand> Commands = {
    {"detect",
     "print the device type a firmware file is built for",
     "vardel-cli detect [--lang CODE] FILE",
     "Prints the device-type label of FILE, or \"Unknown signature\" or \"File damaged\".",
     {Lang},
     "0    the type was recognised\n"
     "1    it was not\n"
     "2    bad command line\n",
     TCliWords::Shared,
     RunDetect},
    {"program",
     "program one device, several at once, or those found on a range",
     "vardel-cli program (--lan A.B.C.D[:PORT] | --com COMn|PATH) FILE\n"
     "vardel-cli program TARGETS... [--jobs N] [--retries N] [--json] FILE\n"
     "vardel-cli program --scan RANGE [--port P] [--timeout MS] [--dry-run]\n"
     "                   [--jobs N] [--retries N] [--json] FILE",
     "Programs the devices with FILE: the log lines go to stdout, message box texts to\n"
     "stderr (\"warning: ...\", \"error: ...\"). TARGETS are --lan and --com as often as\n"
     "needed and --targets FILE; with several, each line begins with its target and a\n"
     "summary ends the output. A targets file holds one target a line, \"lan\n"
     "A.B.C.D[:PORT]\" or \"com COMn|PATH\", optionally followed by \"serial=TEXT\" (the\n"
     "unit's serial, the rest of the line); blank lines and lines beginning with \"#\"\n"
     "are skipped. Every form takes --override and --lang, --operator and --order;\n"
     "--ports-folder goes with --com. The serial, the operator and the work order are\n"
     "kept in each run's record: at most 64 characters each, no control characters.",
     {{"lan", "A.B.C.D[:PORT]", "Program over TCP; PORT defaults to 2101. May be repeated."},
      {"com", "COMn|PATH",
       "Program over the serial port COMn, or the serial device at PATH (/dev/ttyUSB0, a "
       "/dev/serial/by-id/ link). May be repeated."},
      {"targets", "FILE", "Program the targets listed in FILE, one a line."},
      {"scan", "RANGE",
       "Program the devices found on RANGE whose type the image is for; the others are "
       "skipped (see vardel-cli scan --help for RANGE)."},
      {"port", "P", "--scan: the TCP port asked (default 2101)."},
      {"timeout", "MS", "--scan: wait at most MS for a connection (default 1000)."},
      {"dry-run", "", "--scan: list the devices that would be programmed; program none."},
      {"jobs", "N",
       "Program at most N targets at once, 1 to 10000 (default: all, as far as the "
       "process's descriptor and thread limits leave room; a larger N is lowered to that "
       "with a warning)."},
      {"retries", "N", "Run a failed target again, up to N (0 to 100) more times, after 2 s."},
      {"json", "",
       "Print JSON Lines on stdout instead of the log: events \"line\", \"progress\", "
       "\"result\", \"warning\", \"error\" and last \"summary\"."},
      {"override", "",
       "Act as if left Ctrl and Alt were held: program an unrecognised file and go on past a "
       "rejected type code."},
      {"released-only", "",
       "Refuse to program an image that is not released for its device type (see vardel-cli "
       "release): nothing is sent, the journal records the run as not started. A shared "
       "journal's rule (release --require on) asks for this on every station connected to it."},
      {"sig", "SIGFILE",
       "The image's signature file (release --sign), read instead of FILE.sig beside it "
       "when only signed images may be programmed."},
      {"serial", "TEXT",
       "The serial of the unit programmed, kept in the run's record (one target only; a "
       "targets file gives each of its targets its own: serial=TEXT)."},
      {"operator", "TEXT", "Who programs, kept in each run's record (default: your login name)."},
      {"order", "TEXT", "The work order the runs belong to, kept in each run's record."},
      {"reprogram", "REASON",
       "Program a unit whose serial has a successful run in the journal already (otherwise "
       "refused before anything is sent); the reason goes into the run's record."},
      {"confirm", "SECONDS",
       "After a run that succeeded, wait up to SECONDS (--confirm alone: 10) for the device "
       "to answer the type query with the image's type, as its new firmware does once it has "
       "started: a last line says whether it started (each target's summary line, the "
       "\"result\" event's \"confirmation\"), and one that did not makes the status 1. Off "
       "unless given."},
      PortsFolder,
      Lang,
      DevDir,
      ByIdDir,
      SysClassTtyDir},
     "0    every target was programmed (--dry-run: some device was chosen)\n"
     "1    a run failed (its last line carries \"#N\"), a device did not answer, or\n"
     "     --scan chose no device\n"
     "2    bad command line, a check before the run stopped it, the run could\n"
     "     not begin, or the image is not released while only released images may\n"
     "     be programmed\n"
     "130  stopped by Ctrl+C or SIGTERM\n"
     "With --confirm, 1 also when a device did not start its new firmware.\n",
     TCliWords::Shared,
     RunProgram},
    {"station",
     "program every device as it arrives on its jig, until Ctrl+C",
     "vardel-cli station TARGETS... [--count N] [--restart-window MS] [--serials FILE|-]\n"
     "                   [--reprogram REASON] [--confirm=SECONDS | --no-confirm]\n"
     "                   [--json] FILE",
     "A production station: each jig (--lan, --com, --targets as for program) is probed\n"
     "about every 500 ms (LAN: the echo, then the TCP connection and the type query;\n"
     "COM: the port and the type query) and a device is programmed as soon as it\n"
     "answers. It is never programmed twice while it stays: the next run on that jig\n"
     "begins after nothing answered, or the port was gone, for at least 1 s, and\n"
     "after a device was programmed not before its restart window has passed: a device\n"
     "that comes back within it is the same one, restarting: put the next device on\n"
     "only after \"gone\". A line an event with its time and jig (present, programmed,\n"
     "failed, refused type, stopped, not started, gone). After each device's run the\n"
     "station waits up to 10 s for it to start its new firmware (it answers the type\n"
     "query with the image's type again): \"started\" or \"did not start\" follows.\n"
     "With --serials each device takes the next unit serial before its run; one that\n"
     "arrives when none waits waits for it (\"scan the unit\") and nothing is sent to\n"
     "it. A serial that already has a successful run in the journal (the shared one:\n"
     "across stations) is refused before anything is sent, unless --reprogram.",
     {{"lan", "A.B.C.D[:PORT]", "A jig reached over TCP; PORT defaults to 2101. May be repeated."},
      {"com", "COMn|PATH", "A jig on the serial port COMn or the device at PATH. May be repeated."},
      {"targets", "FILE", "The jigs listed in FILE, one a line, as for program."},
      {"count", "N", "End once N devices were programmed (1 to 1000000)."},
      {"restart-window", "MS",
       "After a device was programmed its jig is gone no sooner than MS later, 0 to 600000 "
       "(default 15000): longer than the devices take to restart."},
      {"serials", "FILE|-",
       "The units' serials in order, one a line (blank lines skipped, at most 64 characters, "
       "no control characters); - reads them from stdin as they come (a barcode scanner, a "
       "pipe). The station ends once they are all used and its runs have ended."},
      {"reprogram", "REASON",
       "Program units that were programmed before; the reason goes into each run's record."},
      {"json", "",
       "Print JSON Lines instead: events \"present\", \"line\", \"progress\", \"result\", "
       "\"gone\", \"counters\" and last \"summary\"; with --serials also "
       "\"awaiting-serial\" and \"serial\", and each event of a unit carries "
       "\"unit_serial\"."},
      {"override", "", "As for program."},
      {"released-only", "", "As for program: before the first run and before each one."},
      {"sig", "SIGFILE", "As for program."},
      {"operator", "TEXT", "As for program."},
      {"order", "TEXT", "As for program."},
      {"confirm", "SECONDS",
       "Wait up to SECONDS (default 10) after each run that succeeded for the device to "
       "start its new firmware; 0 does not wait."},
      {"no-confirm", "", "Do not wait for the devices to start (as --confirm=0)."},
      PortsFolder,
      Lang,
      DevDir,
      ByIdDir,
      SysClassTtyDir},
     "0    it ended by --count or at the end of its --serials\n"
     "1    a run failed or a device's type was refused\n"
     "2    bad command line, a check before the first run stopped it, or the image\n"
     "     is not released while only released images may be programmed\n"
     "130  stopped by Ctrl+C or SIGTERM (runs under way end with #50)\n",
     TCliWords::Shared,
     RunStation},
    {"scan",
     "find the devices on an address range",
     "vardel-cli scan RANGE [--port P] [--timeout MS] [--identify] [--jobs N]\n"
     "                [--json] [--lang CODE]",
     "RANGE is A.B.C.D/NN (NN from 16 to 32), A.B.C.D-E or A.B.C.D. Each address gets one\n"
     "echo request, then a TCP connection to the port; nothing is sent on it unless\n"
     "--identify. Prints a line a device found, sorted by address, and a total.",
     {{"port", "P", "The TCP port asked (default 2101)."},
      {"timeout", "MS", "Wait at most MS for a connection (default 1000)."},
      {"identify", "",
       "Ask each device found its type, as a run does first (no boot switch follows)."},
      {"jobs", "N", "Ask at most N addresses at once, 1 to 10000 (default 256)."},
      {"json", "",
       "Print JSON Lines instead: a \"device\" event a device found, then a \"summary\"."},
      Lang},
     "0    a device was found\n"
     "1    none was\n"
     "2    bad command line\n"
     "130  stopped by Ctrl+C or SIGTERM (what was found so far is printed)\n",
     TCliWords::Shared,
     RunScan},
    {"ports",
     "list the COM ports: device, identity, description, state",
     "vardel-cli ports [--json] [--ports-folder DIR]\n"
     "vardel-cli ports --forget COMn",
     "Lists every COM number with its state (present, absent, remembered), source,\n"
     "device, identity and description, then each serial device left without a number.\n"
     "--forget frees the number of an adapter that is not plugged in.",
     {{"json", "", "Print one JSON object instead: {\"ports\": [...], \"leftOut\": [...]}."},
      {"forget", "COMn", "Free COMn, the number of an adapter that is not plugged in."},
      PortsFolder,
      Lang,
      DevDir,
      ByIdDir,
      SysClassTtyDir},
     "0    the list was printed, or the number was freed\n"
     "1    --forget: the adapter is plugged in, or no adapter holds the number\n"
     "2    bad command line\n",
     TCliWords::Shared,
     RunPorts},
    {"journal",
     "list the run journal; share it between stations",
     "vardel-cli journal [--json | --csv] [--since DATE] [--until DATE]\n"
     "                   [--target T] [--station S] [--failed] [--limit N]\n"
     "                   [--log]\n"
     "vardel-cli journal (--unit SERIAL | --order TEXT) [--json | --csv] ...\n"
     "vardel-cli journal --summary [--by hour|day|station|image|code|target|\n"
     "                              operator|order]\n"
     "                   [--json | --csv] [--since DATE] [--until DATE]\n"
     "                   [--target T] [--station S]\n"
     "vardel-cli journal --connect postgresql://user@host:port/dbname\n"
     "vardel-cli journal --disconnect\n"
     "vardel-cli journal --sync\n"
     "vardel-cli journal --init\n"
     "vardel-cli journal --verify\n"
     "vardel-cli journal --archive MONTH --to FILE\n"
     "vardel-cli journal --restore FILE",
     "Lists the run journal, newest first: every run attempt of this user's window and\n"
     "vardel-cli, or with a shared journal every station's. DATE is 2024-05-01 (--until\n"
     "takes that whole day) or a UTC date and time 2024-05-01T10:20:30Z. The password of\n"
     "a shared journal comes from libpq's ~/.pgpass or service file, never from the URL.\n"
     "VARDEL_JOURNAL overrides the stored URL.\n"
     "--unit lists one unit's history, --order a work order's runs: oldest first, each\n"
     "run with its station, operator, image, digest, outcome, code and confirmation\n"
     "(a shared journal must be at schema version 7: see --init).\n"
     "--summary sums the runs up per group: runs, devices programmed, failed (failed or no\n"
     "echo reply), stopped, the first-pass yield (of the first attempts that tried a\n"
     "device, the share that succeeded), the most frequent failure code and the median\n"
     "and 95th percentile of a successful run's seconds.\n"
     "--verify checks each station's chain of records (each record holds the digest of the\n"
     "one before it) in the local journal and, when one is connected, the shared journal,\n"
     "and prints every record where a chain breaks: edited, removed, inserted or moved.\n"
     "--archive writes the shared journal's records before MONTH to FILE (gzip of JSON\n"
     "Lines, each record with its log and chain), reads FILE back, and only when it holds\n"
     "every record as the server does drops those months; --restore brings them back.\n"
     "See docs/journal.md.",
     {{"json", "", "JSON Lines: one object a record."},
      {"csv", "", "CSV with a header row, for a spreadsheet."},
      {"since", "DATE", "Runs started on or after DATE."},
      {"until", "DATE", "Runs started up to DATE."},
      {"target", "T", "Runs of one target (192.168.1.20:2101, COM3)."},
      {"station", "S", "Runs of one station."},
      {"unit", "SERIAL", "The runs of the unit with this serial, on every station, oldest first."},
      {"order", "TEXT", "The runs of this work order, oldest first, each with its unit's serial."},
      {"failed", "", "Runs that did not succeed."},
      {"limit", "N", "At most N records."},
      {"log", "", "With each run's whole log."},
      {"summary", "", "Sum the runs up per group instead of listing them."},
      {"by", "GROUP",
       "The summary's groups: hour, day (the default), station, image, code, target, operator "
       "or order (the work order)."},
      {"connect", "URL", "Send the records to the shared journal at URL as well."},
      {"disconnect", "", "Keep the records locally only."},
      {"sync", "", "Send the records that wait for the shared journal."},
      {"init", "",
       "Make the shared journal's tables, or bring older ones up to date; needs a role "
       "that may create tables (the stations need only SELECT and INSERT on them)."},
      {"verify", "", "Check that no record was edited, removed, inserted or moved."},
      {"archive", "MONTH",
       "Archive the shared journal's records before MONTH (2026-07 or 2026-07-01) and drop "
       "their months; needs --to and a role that may drop the journal's tables."},
      {"to", "FILE", "--archive: the new file to write (never an existing one)."},
      {"restore", "FILE",
       "Bring the records of an archive back; those the journal holds already are left as "
       "they are."},
      Lang},
     "0    done; with --verify: every chain holds\n"
     "1    --sync could not reach the shared journal, or --init could not make\n"
     "     its tables, or --archive or --restore failed (nothing dropped or\n"
     "     restored then); with --verify: a chain breaks\n"
     "2    bad command line, or a journal that cannot be read\n",
     TCliWords::Own,
     RunJournal},
    {"release",
     "release an image for the line; list and withdraw releases",
     "vardel-cli release FILE [--note TEXT]\n"
     "vardel-cli release --list [--json]\n"
     "vardel-cli release --withdraw SHA256\n"
     "vardel-cli release --require [on|off]\n"
     "vardel-cli release --new-key KEYFILE [--label TEXT]\n"
     "vardel-cli release --trust PUBFILE [--label TEXT]\n"
     "vardel-cli release --distrust FINGERPRINT | --keys\n"
     "vardel-cli release --sign KEYFILE [--note TEXT] [--sig SIGFILE] FILE\n"
     "vardel-cli release --verify [--sig SIGFILE] FILE\n"
     "vardel-cli release --withdraw --sign KEYFILE [--note TEXT] FILE|SHA256",
     "Records that FILE is released for the device type the file check finds in it: its\n"
     "SHA-256, size, type code and label, your login name and the time (UTC). The\n"
     "releases live in the journal in force: the shared journal when one is connected\n"
     "(vardel-cli journal --connect, VARDEL_JOURNAL), otherwise this user's local\n"
     "journal. A withdrawn release stays listed, marked with who withdrew it and when.\n"
     "program and station --released-only, the window's checkbox, or the shared\n"
     "journal's rule refuse any other image. While the rule is on and the shared journal\n"
     "cannot be reached, every run is refused: nobody can then say what is released.\n"
     "Once this station trusts a key (/etc/vardel/trusted-keys, release --trust), only\n"
     "an image signed with a trusted key (FILE.sig beside it, or a signed release in\n"
     "the journal) and not withdrawn with one is programmed, the server away or not;\n"
     "unsigned releases then count for nothing. See docs/released-images.md.",
     {{"note", "TEXT", "A note kept with the release (a change number, a test report)."},
      {"list", "", "List the releases, newest first, withdrawn ones included."},
      {"json", "", "--list: JSON Lines, one object a release."},
      {"withdraw", "SHA256", "Withdraw every release in force of the image with this SHA-256."},
      {"require", "on|off",
       "Make released images only the rule of every station connected to the shared journal, "
       "or lift it; needs a role that may write the journal's vardel_rules table. Without on "
       "or off: print the rule in force."},
      {"new-key", "KEYFILE",
       "Make an Ed25519 key pair: KEYFILE (the private key, mode 0600) and KEYFILE.pub."},
      {"label", "TEXT", "--new-key, --trust: a name for the key, shown with its fingerprint."},
      {"trust", "PUBFILE", "Trust the public key in PUBFILE for this user."},
      {"distrust", "FINGERPRINT", "Stop trusting this user's key with that fingerprint."},
      {"keys", "", "List the keys trusted here: fingerprint, label, where from."},
      {"sign", "KEYFILE",
       "Sign FILE's release (or, with --withdraw, its withdrawal) with the private key in "
       "KEYFILE, writing FILE.sig and recording it in the journal in force."},
      {"sig", "SIGFILE", "--sign, --verify: the signature file, instead of FILE.sig."},
      {"verify", "",
       "Say whether FILE may be programmed under the signed-release rule, and why not."},
      Lang},
     "0    done (an image released already is left as it was)\n"
     "1    the journal could not be reached or written, or --withdraw found no\n"
     "     release in force\n"
     "2    bad command line, or a file whose device type the check does not find\n"
     "with --verify: 0 the image may be programmed, 1 it may not (naming why)\n",
     TCliWords::Own,
     RunRelease},
};

// Appends `text` wrapped at Width, its lines after the first indented by
// `indent`, the first starting at `column`.
void AppendWrapped(QString& out, const QString& text, int column, int indent) {
  // The column already reached on the current line, as the caller states it: AppendOption passes
  // TextColumn because its heading is in `out` already, CommandHelp passes 0. A number that does
  // not match the real position makes the first line too long or too short.
  int at = column;
  // Dropping the empty parts folds a run of spaces into one. A newline is no separator here, so a
  // text that has one needs it replaced first, as CommandHelp does; otherwise it would stay inside
  // a word and the column count would be wrong.
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (int i = 0; i < words.size(); ++i) {
    if (i > 0) {
      // The 1 is the space before the word. With `at` at 70, a word of 8 characters ends at 79 and
      // stays; one of 9 would reach 80 and starts a new line. A word is never split, so one longer
      // than a whole line runs past Width.
      if (at + 1 + words[i].size() > Width) {
        out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
        at = indent;
      } else {
        out += QLatin1Char(' ');
        ++at;
      }
    }
    out += words[i];
    at += words[i].size();
  }
  // The last line is ended here, so what follows starts at column 0; an empty text adds just this
  // newline.
  out += QLatin1Char('\n');
}

// "  --name VALUE" padded to TextColumn, then the text.
void AppendOption(QString& out, const QString& names, const QString& text) {
  QString head = QStringLiteral("  ") + names;
  // At least two spaces must part the heading from its text. "  --lang CODE" has 13 characters, 15
  // with the gap, and is padded to 22. "  --restart-window MS" has 21, 23 with the gap, so it
  // keeps a line to itself and its text starts on the next one.
  if (head.size() + 2 > TextColumn)
    head += QLatin1Char('\n') + QString(TextColumn, QLatin1Char(' '));
  else
    head = head.leftJustified(TextColumn);
  out += head;
  // Either branch leaves the output at TextColumn, which is why one number serves as both starting
  // column and indent. It leaves 57 columns for the text.
  AppendWrapped(out, text, TextColumn, TextColumn);
}

QString OptionNames(const TCliOption& option) {
  QString names = QStringLiteral("--") + QLatin1String(option.name);
  // The value is read without a null check, so an option that takes none needs an empty string
  // there, not a null pointer. lang gives "--lang CODE", json plain "--json".
  if (*option.value) names += QLatin1Char(' ') + QLatin1String(option.value);
  return names;
}

}  // namespace

// Hands out the table itself, not a copy; it is constant, so pointers to its entries stay valid
// while the program runs. Initialisers of static objects in other source files must not call this,
// as the table may not be filled by then.
const std::vector<TCliCommand>& CliCommands() { return Commands; }

// Compares whole names, case included, so "Scan" finds nothing. The answer is null for a name
// without an entry; that includes "help", which the overview shows but the table does not hold.
const TCliCommand* FindCliCommand(const QString& name) {
  for (const TCliCommand& command : Commands)
    if (name == QLatin1String(command.name)) return &command;
  return nullptr;
}

// These are plain options, not the ones of addHelpOption(), with which the parser's process()
// would print Qt's own help and exit. Here the parser just records them, and what is printed is up
// to whoever asks HelpAsked. Call this once for a parser, before the parse.
void AddHelpOptions(QCommandLineParser& args) {
  args.addOption({{"h", "help"}, "Show the help."});
  // help-all is a name Qt's built-in help also answers to; it is accepted here with the same
  // meaning as help but left out of the parser's listing.
  QCommandLineOption all("help-all", "Show the help.");
  all.setFlags(QCommandLineOption::HiddenFromHelp);
  args.addOption(all);
}

// -h needs no test of its own, being declared as one option with help; help-all is a separate
// option and does. For an option that was never added isSet gives false and a warning from Qt, so
// AddHelpOptions must have run on the same parser.
bool HelpAsked(const QCommandLineParser& args) {
  return args.isSet("help") || args.isSet("help-all");
}

// Given several names, the parser accepts the options of all of them together: it takes "detect
// --json" without complaint once program's options are in. OptionNotTaken has to find such a stray
// option after the parse.
void AddCommandOptions(QCommandLineParser& args, const QStringList& commands) {
  QSet<QString> added;
  for (const QString& name : commands) {
    const TCliCommand* command = FindCliCommand(name);
    // A name without an entry adds nothing and is not reported, so the caller has to notice an
    // unknown command itself.
    if (!command) continue;
    for (const TCliOption& option : command->options) {
      const QString optionName = QLatin1String(option.name);
      // The first declaration of a name wins, because a parser refuses a name it has already. With
      // program before station and scan, json gets program's text and the other two are passed
      // over. Commands that share a parser must therefore agree on whether an option of one name
      // takes a value.
      if (added.contains(optionName)) continue;
      added.insert(optionName);
      // For Qt an empty value name makes the option a switch, and any other makes it demand a
      // value. A hidden option's null text becomes an empty description.
      QCommandLineOption parsed(optionName, QString::fromUtf8(option.text ? option.text : ""),
                                QLatin1String(option.value));
      if (!option.text) parsed.setFlags(QCommandLineOption::HiddenFromHelp);
      args.addOption(parsed);
    }
  }
}

// Gives detect, program, station, scan and ports, in table order, which settles in
// AddCommandOptions whose text a repeated option gets. journal and release are marked Own and stay
// out, so a parser built from this list does not know an option such as --since, which only
// journal has.
QStringList SharedCommandNames() {
  QStringList names;
  for (const TCliCommand& command : Commands)
    if (command.words == TCliWords::Shared) names << QLatin1String(command.name);
  return names;
}

// Gives the first option found on the command line that the command does not list, without its
// dashes. For "vardel-cli detect --json FILE" and a parser that knows program's options too, that
// is json, as detect lists only lang. The help options are in no entry, so with --help given this
// would return help: HelpAsked has to be consulted first.
QString OptionNotTaken(const TCliCommand& command, const QCommandLineParser& args) {
  for (const QString& name : args.optionNames()) {
    bool taken = false;
    for (const TCliOption& option : command.options) taken |= name == QLatin1String(option.name);
    if (!taken) return name;
  }
  // No option in the table has an empty name, so an empty answer can only mean that the command
  // takes everything it was given.
  return {};
}

// The command lines come from the table, so a new entry shows up here by itself. "help COMMAND",
// --help-codes, --help and --version belong to no entry and are written out by hand; a change to
// one of them has to be made here as well.
QString OverviewHelp() {
  QString out = QStringLiteral(
      "Usage: vardel-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
      "Programs Telmar devices over TCP or a serial line, as the window vardel does.\n"
      "\nCommands:\n");
  for (const TCliCommand& command : Commands)
    AppendOption(out, QLatin1String(command.name), QLatin1String(command.summary));
  AppendOption(out, QStringLiteral("help COMMAND"), QStringLiteral("show the help of COMMAND"));
  out += QStringLiteral("\nOptions:\n");
  AppendOption(out, QStringLiteral("--help-codes"),
               QStringLiteral("what each run error code means and what to try"));
  AppendOption(out, QStringLiteral("-h, --help"), QStringLiteral("show this help"));
  AppendOption(out, QStringLiteral("-v, --version"), QStringLiteral("show the version"));
  out += QStringLiteral(
      "\n\"vardel-cli COMMAND --help\" shows a command's options and exit statuses;\n"
      "the manual page vardel-cli(1) tells all.\n");
  return out;
}

// Works from the table entry and not from a parser, so a command shows its own wording of an
// option that others list too: scan's --json text appears here even where the parser registered
// program's.
QString CommandHelp(const TCliCommand& command) {
  QString out;
  // The forms are printed line by line as they stand, never wrapped. "Usage: " and the seven
  // spaces are equally wide, so a continuation line keeps its place: in program's entry it brings
  // 19 spaces of its own, the length of "vardel-cli program ", and lands under the first argument.
  // A newline at the synopsis's end would print an extra line of blanks.
  const QStringList forms = QString::fromUtf8(command.synopsis).split(QLatin1Char('\n'));
  for (int i = 0; i < forms.size(); ++i)
    out += (i == 0 ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + forms[i] +
           QLatin1Char('\n');
  out += QLatin1Char('\n');
  // Line breaks in a description serve only the source: they become spaces and the whole is
  // wrapped anew as one paragraph. In program's entry "lan" and "A.B.C.D[:PORT]" stand on two
  // lines and are joined again this way. A list or a blank line put into a description would be
  // lost.
  AppendWrapped(out, QString::fromUtf8(command.about).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                0, 0);
  out += QStringLiteral("\nOptions:\n");
  for (const TCliOption& option : command.options)
    if (option.text) AppendOption(out, OptionNames(option), QString::fromUtf8(option.text));
  // No entry lists the help option, which AddHelpOptions adds to the parser, so its line is added
  // by hand.
  AppendOption(out, QStringLiteral("-h, --help"), QStringLiteral("Show this help."));
  out += QStringLiteral("\nExit status:\n");
  // Unlike the description, the exit statuses keep their line breaks, because their texts are
  // lined up with spaces in the table. Each list ends with a newline; without skipping empty parts
  // that would print a last line of two spaces.
  for (const QString& line :
       QString::fromUtf8(command.exits).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    out += QStringLiteral("  ") + line + QLatin1Char('\n');
  return out;
}

TExitStatus PrintCommandHelp(const QString& name) {
  const TCliCommand* command = FindCliCommand(name);
  if (!command) {
    // The name is whatever was typed, so it passes through TerminalSafe before it is printed. The
    // bytes from toLocal8Bit live until the end of the whole statement, long enough for the
    // pointer constData gives.
    std::fprintf(stderr, "vardel-cli: unknown command %s (see --help)\n",
                 TerminalSafe(name).toLocal8Bit().constData());
    return ExitStopped;
  }
  // Written with fputs because the help is no format string: a percent sign in a table entry is
  // printed as it is.
  std::fputs(CommandHelp(*command).toLocal8Bit().constData(), stdout);
  return ExitOk;
}
