// The guide's "Run codes" table (docs/troubleshooting.md) is written from the
// same table that `vardel-cli --help-codes` prints; this keeps the two from
// drifting apart.

#include "programming/run_codes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <set>

namespace {

// An unreadable guide gives an empty string, in which GuideRows finds no markers, so the failure
// shows up as a row mismatch.
QString GuideText() {
  QFile file(QStringLiteral(VARDEL_SOURCE_DIR "/docs/troubleshooting.md"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The three texts go in through one arg() call, which fills %2 to %4 in a single pass; chained
// calls would take a "%3" inside a text for a placeholder.
QString MarkdownRow(const TRunCodeHelp& row) {
  return QStringLiteral("| %1 | %2 | %3 | %4 |")
      .arg(row.code)
      .arg(QString::fromUtf8(row.stage), QString::fromUtf8(row.happened),
           QString::fromUtf8(row.toTry));
}

// The rows of the guide's table: the lines between its two marker comments
// that begin with "| " and a number.
QStringList GuideRows(const QString& guide) {
  const int begin = guide.indexOf(QStringLiteral("<!-- run-codes:begin -->"));
  const int end = guide.indexOf(QStringLiteral("<!-- run-codes:end -->"));
  // A missing end marker is -1, which is below any valid begin, so the second test covers it too.
  if (begin < 0 || end < begin) return {};
  // "| 31 | ..." matches; a heading row or a "|---|" separator does not.
  static const QRegularExpression numbered(QStringLiteral("^\\| \\d+ \\|"));
  QStringList rows;
  for (const QString& line : guide.mid(begin, end - begin).split(QLatin1Char('\n')))
    if (numbered.match(line).hasMatch()) rows << line.trimmed();
  return rows;
}

TEST(RunCodeHelp, GuideTableIsTheHelpTable) {
  const QStringList rows = GuideRows(GuideText());
  QStringList expected;
  for (const TRunCodeHelp& row : RunCodeHelp()) expected << MarkdownRow(row);
  // The lists are compared in order, so swapped rows fail as well.
  EXPECT_EQ(rows, expected) << "docs/troubleshooting.md's run code rows should read:\n"
                            << expected.join(QLatin1Char('\n')).toStdString();
}

TEST(RunCodeHelp, EveryCodeOfARunHasACauseAndAnAction) {
  // Written out by hand: a code added to or dropped from the table must be changed here too.
  const std::set<int> codes = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 31, 40, 50, 100, 101, 999};
  std::set<int> seen;
  int previous = 0;
  for (const TRunCodeHelp& row : RunCodeHelp()) {
    EXPECT_GT(row.code, previous) << "codes in ascending order, each once";
    previous = row.code;
    seen.insert(row.code);
    EXPECT_GT(qstrlen(row.stage), 0u) << row.code;
    // qstrlen counts UTF-8 bytes, not characters.
    EXPECT_GT(qstrlen(row.happened), 20u) << row.code;
    EXPECT_GT(qstrlen(row.toTry), 20u) << row.code;
    EXPECT_EQ(QByteArray(row.happened).indexOf('|'), -1) << "a cell may not split the table";
    EXPECT_EQ(QByteArray(row.toTry).indexOf('|'), -1) << "a cell may not split the table";
  }
  EXPECT_EQ(seen, codes);
}

TEST(RunCodeHelp, TerminalTextNamesEveryCode) {
  const QByteArray text = RunCodeHelpText();
  for (const TRunCodeHelp& row : RunCodeHelp()) {
    // The newline and the two spaces pin the whole number: "#1" is not found inside "#10" or
    // "#100".
    EXPECT_TRUE(text.contains("\n#" + QByteArray::number(row.code) + "  ")) << row.code;
    EXPECT_TRUE(text.contains(row.toTry)) << row.code;
  }
}

}  // namespace
