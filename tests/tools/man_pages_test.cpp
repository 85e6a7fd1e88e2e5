// The manual pages keep up with the programs: every command and option the
// help of vardel-cli names, every environment variable the programs read and
// every shortcut of the window is told in vardel(1) or vardel-cli(1).

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "support/tool_runner.h"

namespace {

QString ReadSource(const QString& path) {
  QFile file(QStringLiteral(VARDEL_SOURCE_DIR "/") + path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(file.readAll());
}

// A page as its reader sees the words: font changes dropped, escaped
// hyphens and backslashes as they print.
QString ManText(const QString& page) {
  QString text = ReadSource(QStringLiteral("packaging/man/") + page);
  text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
  text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  text.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
  text.remove(QStringLiteral("\\&"));
  return text;
}

// One section of a page, from its .SH line to the next.
QString Section(const QString& text, const QString& name) {
  const qsizetype from = text.indexOf(QStringLiteral(".SH ") + name);
  if (from < 0) return {};
  const qsizetype to = text.indexOf(QStringLiteral("\n.SH "), from + 1);
  return text.mid(from, to < 0 ? -1 : to - from);
}

// The commands of the overview's help, and each one's options from its own.
QStringList HelpCommands() {
  static const QRegularExpression command(QStringLiteral("^  ([a-z]+) "));
  QStringList names;
  bool inCommands = false;
  for (const QString& line : RunCli({"--help"}).OutLines) {
    if (line == QLatin1String("Commands:")) inCommands = true;
    if (line.isEmpty()) inCommands = false;
    if (const auto match = command.match(line); inCommands && match.hasMatch())
      names << match.captured(1);
  }
  names.removeAll(QStringLiteral("help"));
  return names;
}

QStringList HelpOptions(const QStringList& args) {
  static const QRegularExpression option(QStringLiteral("^  (?:-[a-z], )?(--[a-z-]+)"));
  QStringList names;
  for (const QString& line : RunCli(args).OutLines)
    if (const auto match = option.match(line); match.hasMatch()) names << match.captured(1);
  return names;
}

// The variables the programs read by name, in the sources of the library and
// the tools, and those the help texts name.
QSet<QString> EnvironmentVariables(const QStringList& helpTexts) {
  static const QRegularExpression read(QStringLiteral(R"re("(VARDEL_[A-Z_]+)")re"));
  static const QRegularExpression named(QStringLiteral(R"(\bVARDEL_[A-Z_]+)"));
  QSet<QString> names;
  for (const char* folder : {"src", "tools"}) {
    QDirIterator files(QStringLiteral(VARDEL_SOURCE_DIR "/") + folder,
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      for (const auto& match : read.globalMatch(QString::fromUtf8(file.readAll())))
        names << match.captured(1);
    }
  }
  for (const QString& text : helpTexts)
    for (const auto& match : named.globalMatch(text)) names << match.captured(0);
  return names;
}

// The window's shortcuts as its sources set them: "Ctrl+J", "Esc".
QStringList WindowShortcuts() {
  static const QRegularExpression key(
      QStringLiteral(R"(QKeySequence\((Qt::CTRL \| )?Qt::Key_([A-Za-z0-9]+)\))"));
  QStringList shortcuts;
  QDirIterator files(QStringLiteral(VARDEL_SOURCE_DIR "/src/app"), {QStringLiteral("*.cpp")},
                     QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const auto& match : key.globalMatch(QString::fromUtf8(file.readAll()))) {
      QString name = match.captured(2);
      if (name == QLatin1String("Escape")) name = QStringLiteral("Esc");
      shortcuts << (match.captured(1).isEmpty() ? name : QStringLiteral("Ctrl+") + name);
    }
  }
  shortcuts.removeDuplicates();
  return shortcuts;
}

TEST(ManPages, TheCliPageTellsEveryCommandAndOptionOfTheHelp) {
  const QString page = ManText(QStringLiteral("vardel-cli.1.in"));
  const QString synopsis = Section(page, QStringLiteral("SYNOPSIS"));
  const QString commands = Section(page, QStringLiteral("COMMANDS"));
  const QStringList names = HelpCommands();
  ASSERT_GE(names.size(), 7) << names.join(' ').toStdString();
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(synopsis.contains(QStringLiteral(".B vardel-cli ") + name))
        << "the synopsis leaves the command out";
    EXPECT_TRUE(commands.contains(QStringLiteral(".SS ") + name) ||
                commands.contains(QStringLiteral(".SS \"") + name))
        << "no section of its own";
    const QStringList options = HelpOptions({name, "--help"});
    ASSERT_FALSE(options.isEmpty());
    for (const QString& option : options)
      EXPECT_TRUE(page.contains(option)) << option.toStdString();
  }
  for (const QString& option : HelpOptions({"--help"}))
    EXPECT_TRUE(page.contains(option)) << option.toStdString();
}

TEST(ManPages, EveryVariableTheProgramsReadIsInEnvironment) {
  QStringList helpTexts{RunCli({"--help"}).OutLines.join('\n')};
  for (const QString& name : HelpCommands())
    helpTexts << RunCli({name, "--help"}).OutLines.join('\n');
  const QSet<QString> variables = EnvironmentVariables(helpTexts);
  // The ones the shared journal and the station's name are read from at least.
  ASSERT_TRUE(variables.contains("VARDEL_JOURNAL"));
  ASSERT_TRUE(variables.contains("VARDEL_STATION"));
  const QString cli = Section(ManText(QStringLiteral("vardel-cli.1.in")), "ENVIRONMENT");
  const QString window = Section(ManText(QStringLiteral("vardel.1.in")), "ENVIRONMENT");
  for (const QString& variable : variables) {
    SCOPED_TRACE(variable.toStdString());
    EXPECT_TRUE(cli.contains(QStringLiteral(".B ") + variable));
    EXPECT_TRUE(window.contains(QStringLiteral(".B ") + variable));
  }
}

TEST(ManPages, TheWindowsPageTellsItsShortcutsModesAndJournal) {
  const QString page = ManText(QStringLiteral("vardel.1.in"));
  const QStringList shortcuts = WindowShortcuts();
  // Find, the station, the journal window and the stop at least.
  for (const char* known : {"Ctrl+F", "Ctrl+T", "Ctrl+J", "Esc"})
    ASSERT_TRUE(shortcuts.contains(known)) << known << " " << shortcuts.join(' ').toStdString();
  const QString section = Section(page, QStringLiteral("SHORTCUTS"));
  for (const QString& shortcut : shortcuts)
    EXPECT_TRUE(section.contains(shortcut)) << shortcut.toStdString();
  for (const char* heading : {"STATION MODE", "JOURNAL", "FIND"})
    EXPECT_TRUE(page.contains(QStringLiteral(".SH ") + heading + "\n") ||
                page.contains(QStringLiteral(".SH \"") + heading + "\"\n"))
        << heading;
  // The journal's file, in both pages' FILES.
  for (const char* name : {"vardel.1.in", "vardel-cli.1.in"})
    EXPECT_TRUE(
        Section(ManText(name), "FILES").contains("~/.local/share/Telmar/Vardel/journal.sqlite"))
        << name;
}

}  // namespace
