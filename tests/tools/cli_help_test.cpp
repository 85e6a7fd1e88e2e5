// vardel-cli's help per command: `--help` lists the commands on one screen;
// `COMMAND --help` and `help COMMAND` show that command's synopsis, options
// and exit statuses only; an option the command does not take is a bad
// command line that names the command.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/tool_runner.h"

namespace {

// Holds vardel-cli's help texts, its bash completion and its refusal of foreign options to the
// same set of commands and options. HelpOptions takes the option names out of a help text, and
// Completions runs the completion script in a real bash; one test compares the two, so help and
// completion must change together. Commands is what the help overview and the completion are
// measured against. Its order matters, because the completion must offer the commands in the same
// order.
const QStringList Commands = {"detect", "program", "station", "scan",
                              "ports",  "journal", "release"};

// The options a command's help names, in the order it names them.
QStringList HelpOptions(const QStringList& lines) {
  // Takes lines indented by exactly two blanks, so deeper continuation lines and running text give
  // nothing. "  -h, --help" yields "help" and "  --dry-run" yields "dry-run", both without the
  // dashes.
  static const QRegularExpression option(QStringLiteral("^  (?:-h, )?--([a-z-]+)"));
  QStringList names;
  for (const QString& line : lines)
    if (const auto match = option.match(line); match.hasMatch()) names << match.captured(1);
  return names;
}

TEST(CliHelp, OverviewListsTheCommandsOnOneScreen) {
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"help"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.ExitCode, 0);
    // Fewer than 25 lines fit a terminal of 24 rows.
    EXPECT_LT(r.OutLines.size(), 25) << r.OutLines.join('\n').toStdString();
    // The blank after the name keeps a longer word with the same beginning from counting, and the
    // count of one also catches a command listed twice.
    for (const QString& command : Commands)
      EXPECT_TRUE(r.OutLines.filter(QRegularExpression("^  " + command + " ")).size() == 1)
          << command.toStdString();
    EXPECT_TRUE(r.Err.isEmpty());
  }
}

TEST(CliHelp, EachCommandShowsItsOwnOptionsAndExitStatuses) {
  // The two lists need not cover every option: one that stands in neither, such as --help, passes
  // here. The completion test below compares the complete lists.
  struct {
    QString command;
    QStringList options;  // what its help must name
    QStringList foreign;  // what it must not
  } const cases[] = {
      {"detect", {"lang"}, {"lan", "json", "port", "jobs", "override"}},
      {"program",
       {"lan", "com", "targets", "scan", "port", "timeout", "dry-run", "jobs", "retries", "json",
        "override", "released-only", "ports-folder", "lang"},
       {"identify", "since", "csv", "withdraw"}},
      {"scan",
       {"port", "timeout", "identify", "jobs", "json", "lang"},
       {"lan", "com", "targets", "scan", "dry-run", "retries", "override", "ports-folder"}},
      {"ports", {"json", "ports-folder"}, {"lan", "port", "jobs", "override"}},
      {"journal",
       {"json", "csv", "since", "until", "target", "station", "failed", "limit", "log", "connect",
        "disconnect", "sync", "lang"},
       {"lan", "jobs"}},
      {"release",
       {"note", "list", "json", "withdraw", "require", "lang"},
       {"lan", "released-only"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    const TCliResult own = RunCli({c.command, "--help"});
    const TCliResult asked = RunCli({"help", c.command});
    EXPECT_EQ(own.ExitCode, 0) << own.Err.toStdString();
    EXPECT_EQ(asked.ExitCode, 0) << asked.Err.toStdString();
    EXPECT_EQ(own.OutLines, asked.OutLines);
    // Stops the test before the first line is read from an empty list.
    ASSERT_FALSE(own.OutLines.isEmpty());
    EXPECT_TRUE(own.OutLines[0].startsWith("Usage: vardel-cli " + c.command + " "))
        << own.OutLines[0].toStdString();
    EXPECT_TRUE(own.OutLines.contains("Exit status:"));
    EXPECT_FALSE(own.OutLines.filter(QRegularExpression("^  2 +bad command line")).isEmpty());
    const QStringList named = HelpOptions(own.OutLines);
    for (const QString& option : c.options)
      EXPECT_TRUE(named.contains(option)) << option.toStdString();
    for (const QString& option : c.foreign)
      EXPECT_FALSE(named.contains(option)) << option.toStdString();
    // 79 characters leave the last column of an 80-column terminal free.
    for (const QString& line : own.OutLines) EXPECT_LE(line.size(), 79) << line.toStdString();
  }
}

// What bash completion offers after `vardel-cli WORDS... CUR`, with the few
// functions of bash-completion it calls stood in for.
QStringList Completions(const QStringList& words) {
  // Under bash -c the first argument after the script is $0, here the completion file, and the
  // rest are "$@". COMP_CWORD=$# therefore points at the last word, the one being completed:
  // {"help", ""} makes three COMP_WORDS with index 2, so cur is empty and prev is "help". The stub
  // of complete lets the file be sourced without registering anything, and FILES shows where file
  // names would be offered.
  const QString script = QStringLiteral(
      "_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]};"
      " words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; }\n"
      "_filedir() { COMPREPLY=(FILES); }\n"
      "complete() { :; }\n"
      "source \"$0\"\n"
      "COMP_WORDS=(vardel-cli \"$@\"); COMP_CWORD=$#\n"
      "_vardel_cli\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
  QProcess bash;
  bash.start(
      QStringLiteral("bash"),
      QStringList{"-c", script, VARDEL_SOURCE_DIR "/packaging/vardel-cli.bash-completion"} + words);
  // The text takes the place of the offers, so the failed comparison shows the reason.
  if (!bash.waitForFinished(30000)) return {"bash did not finish"};
  // With nothing to offer, printf still prints one empty line; skipping empty parts makes that an
  // empty list.
  return QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(CliHelp, CompletionKnowsTheCommandsAndEachOnesOptions) {
  EXPECT_EQ(Completions({""}), Commands + QStringList{"help"});
  // After help the word help itself is no longer offered.
  EXPECT_EQ(Completions({"help", ""}), Commands);
  for (const QString& command : Commands) {
    SCOPED_TRACE(command.toStdString());
    QStringList expected;
    for (const QString& name : HelpOptions(RunCli({command, "--help"}).OutLines))
      expected << "--" + name;
    ASSERT_TRUE(expected.contains("--help"));
    // The completion puts --help first, wherever the help text names it. It is checked by itself
    // and taken out of both lists, so that the others can be compared in order.
    QStringList offered = Completions({command, "--"});
    EXPECT_EQ(offered.value(0), "--help");
    offered.removeFirst();
    expected.removeAll("--help");
    EXPECT_EQ(offered, expected);
  }
}

TEST(CliHelp, AnOptionTheCommandDoesNotTakeIsRefusedNamingIt) {
  QTemporaryDir dir;
  const QString file = WriteFile(dir, "fw.bin", MakeImage(300, "VQN1"));
  // Each option here is one that some other command takes, so knowing the option's name is not
  // enough to accept it. The second case adds arguments that program does take, and --identify
  // must still be the one named.
  struct {
    QStringList args;
    QString command;
    QString option;
  } const cases[] = {
      {{"program", "--identify"}, "program", "--identify"},
      {{"program", "--identify", "--scan", "127.0.0.1", file}, "program", "--identify"},
      {{"scan", "--retries", "1", "127.0.0.1"}, "scan", "--retries"},
      {{"scan", "--override", "127.0.0.1"}, "scan", "--override"},
      {{"scan", "--lan", "127.0.0.1", "127.0.0.1"}, "scan", "--lan"},
      {{"detect", "--json", file}, "detect", "--json"},
      {{"detect", "--port", "2101", file}, "detect", "--port"},
      {{"ports", "--override"}, "ports", "--override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TCliResult r = RunCli(c.args);
    EXPECT_EQ(r.ExitCode, 2);
    // Nothing may reach stdout, so a script that reads the output gets no partial result from a
    // refused command line.
    EXPECT_TRUE(r.OutLines.isEmpty()) << r.OutLines.join('\n').toStdString();
    EXPECT_TRUE(r.Err.startsWith("vardel-cli: " + c.command + " ")) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(c.option)) << r.Err.toStdString();
  }
}

TEST(CliHelp, HelpOfNoCommandIsABadCommandLine) {
  // One case names an unknown command, the other has a word too many after a known one.
  for (const QStringList& args : {QStringList{"help", "flash"}, QStringList{"help", "scan", "x"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_FALSE(r.Err.isEmpty());
  }
}

}  // namespace
