// The guide cannot rot quietly: every relative link of README.md and docs/
// leads to a file and, with a #fragment, to one of its headings as a forge
// names them; and every fenced block marked `sh runnable` runs against
// simulated devices on 127.0.0.1 and ends with the status it expects.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <map>

#include "support/tool_runner.h"

namespace {

// A guide page: its path relative to the source folder, and its text.
using TPages = std::map<QString, QString>;

struct TFence {
  bool open = false;
  QString marker;  // the run of ``` or ~~~ that opened it
};

// Whether `line` opens or closes a fenced block; `info` gets an opening
// fence's info string.
bool FenceLine(const QString& line, TFence& fence, QString* info = nullptr) {
  static const QRegularExpression pattern(QStringLiteral("^ {0,3}(`{3,}|~{3,})(.*)$"));
  const QRegularExpressionMatch match = pattern.match(line);
  if (!match.hasMatch()) return false;
  const QString marker = match.captured(1);
  if (!fence.open) {
    fence = {true, marker};
    if (info) *info = match.captured(2).trimmed();
    return true;
  }
  if (marker[0] == fence.marker[0] && marker.size() >= fence.marker.size() &&
      match.captured(2).trimmed().isEmpty()) {
    fence = {};
    return true;
  }
  return false;
}

// The anchor a forge gives a heading: lower case, every character but
// letters, digits, '_', '-' and spaces dropped, spaces made hyphens.
QString Slug(const QString& heading) {
  QString slug;
  for (const QChar c : heading.toLower()) {
    if (c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_') || c == QLatin1Char('-'))
      slug += c;
    else if (c == QLatin1Char(' '))
      slug += QLatin1Char('-');
  }
  return slug;
}

// The anchors of a page's headings; a repeated one gets -1, -2, ...
QSet<QString> Anchors(const QString& text) {
  static const QRegularExpression heading(QStringLiteral("^ {0,3}#{1,6}\\s+(.*?)\\s*#*\\s*$"));
  QSet<QString> anchors;
  QHash<QString, int> seen;
  TFence fence;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (FenceLine(line, fence) || fence.open) continue;
    const QRegularExpressionMatch match = heading.match(line);
    if (!match.hasMatch()) continue;
    const QString slug = Slug(match.captured(1));
    const int repeat = seen[slug]++;
    anchors.insert(repeat == 0 ? slug : QStringLiteral("%1-%2").arg(slug).arg(repeat));
  }
  return anchors;
}

// The link targets of a page, outside code blocks and code spans, each with
// its line number.
std::vector<std::pair<int, QString>> LinkTargets(const QString& text) {
  static const QRegularExpression code(QStringLiteral("`+[^`]*`+"));
  static const QRegularExpression link(
      QStringLiteral("\\]\\(\\s*<?([^)\\s>]+)>?(?:\\s+\"[^\"]*\")?\\s*\\)"));
  std::vector<std::pair<int, QString>> targets;
  TFence fence;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    if (FenceLine(lines[i], fence) || fence.open) continue;
    QString line = lines[i];
    line.remove(code);
    for (const QRegularExpressionMatch& match : link.globalMatch(line))
      targets.emplace_back(i + 1, match.captured(1));
  }
  return targets;
}

// Every relative link of the pages that leads nowhere, as "page:line: target".
// A link into a page outside `pages` is looked up in the source folder.
QStringList BrokenLinks(const TPages& pages, const QString& root) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  QStringList broken;
  for (const auto& [path, text] : pages) {
    for (const auto& [line, target] : LinkTargets(text)) {
      if (scheme.match(target).hasMatch()) continue;
      const int hash = target.indexOf(QLatin1Char('#'));
      const QString file = hash < 0 ? target : target.left(hash);
      const QString fragment = hash < 0 ? QString() : target.mid(hash + 1);
      const QString resolved =
          file.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).path() + QLatin1Char('/') + file);
      QString resolvedText;
      bool exists = false;
      if (const auto page = pages.find(resolved); page != pages.end()) {
        exists = true;
        resolvedText = page->second;
      } else if (!resolved.startsWith(QStringLiteral("../"))) {
        QFile onDisk(root + QLatin1Char('/') + resolved);
        exists = QFileInfo::exists(onDisk.fileName());
        if (exists && !fragment.isEmpty() && onDisk.open(QIODevice::ReadOnly))
          resolvedText = QString::fromUtf8(onDisk.readAll());
      }
      const bool anchored =
          fragment.isEmpty() || Anchors(resolvedText).contains(fragment.toLower());
      if (!exists || !anchored)
        broken << QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(target);
    }
  }
  return broken;
}

struct TBlock {
  QString where;  // page:line of its fence
  QString code;
  int exit = 0;
};

// The blocks whose info string holds the word "runnable" ("sh runnable",
// "sh runnable exit=1").
std::vector<TBlock> RunnableBlocks(const TPages& pages) {
  std::vector<TBlock> blocks;
  for (const auto& [path, text] : pages) {
    TFence fence;
    bool collecting = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
      QString info;
      const bool wasOpen = fence.open;
      if (FenceLine(lines[i], fence, &info)) {
        if (!wasOpen) {
          const QStringList words = info.split(QLatin1Char(' '), Qt::SkipEmptyParts);
          collecting = words.contains(QStringLiteral("runnable"));
          if (collecting) {
            TBlock block{QStringLiteral("%1:%2").arg(path).arg(i + 1), {}, 0};
            for (const QString& word : words)
              if (word.startsWith(QStringLiteral("exit="))) block.exit = word.mid(5).toInt();
            blocks.push_back(block);
          }
        } else {
          collecting = false;
        }
        continue;
      }
      if (collecting) blocks.back().code += lines[i] + QLatin1Char('\n');
    }
  }
  return blocks;
}

// README.md and every page of docs/, relative to the source folder.
TPages GuidePages() {
  TPages pages;
  QStringList paths{QStringLiteral("README.md")};
  for (const QString& name :
       QDir(QStringLiteral(VARDEL_SOURCE_DIR "/docs")).entryList({QStringLiteral("*.md")}))
    paths << QStringLiteral("docs/") + name;
  for (const QString& path : paths) {
    QFile file(QStringLiteral(VARDEL_SOURCE_DIR "/") + path);
    if (file.open(QIODevice::ReadOnly)) pages[path] = QString::fromUtf8(file.readAll());
  }
  return pages;
}

TEST(DocsLinks, AnchorsAreTheForgesNames) {
  const QSet<QString> anchors =
      Anchors(QStringLiteral("# Getting started\n"
                             "## vardel-devsim: device simulator\n"
                             "```sh\n# not a heading\n```\n"
                             "### The events of program --scan\n"
                             "## Ścieżka `BIN`\n"
                             "## Notes\n## Notes\n"));
  EXPECT_EQ(anchors,
            (QSet<QString>{"getting-started", "vardel-devsim-device-simulator",
                           "the-events-of-program---scan", "ścieżka-bin", "notes", "notes-1"}));
}

TEST(DocsLinks, BrokenLinksAreFound) {
  const TPages pages{
      {"README.md",
       "See [start](docs/a.md#first-steps), [gone](docs/gone.md), [b](docs/a.md#nowhere),\n"
       "[web](https://example.org/x), `[code](nowhere.md)`, [self](#intro).\n"
       "# Intro\n"},
      {"docs/a.md",
       "## First steps\nBack to [the top](../README.md#intro), [up](../x.md).\n"
       "```\n[in a block](missing.md)\n```\n"},
  };
  EXPECT_EQ(BrokenLinks(pages, QStringLiteral("/nonexistent")),
            (QStringList{"README.md:1: docs/gone.md", "README.md:1: docs/a.md#nowhere",
                         "docs/a.md:2: ../x.md"}));
}

TEST(DocsLinks, EveryRelativeLinkOfTheGuideResolves) {
  const TPages pages = GuidePages();
  ASSERT_TRUE(pages.count("README.md"));
  ASSERT_GE(pages.size(), 8u) << "README.md and the pages of docs/";
  const QStringList broken = BrokenLinks(pages, QStringLiteral(VARDEL_SOURCE_DIR));
  EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

TEST(DocsLinks, ReadmeIsAShortFrontDoor) {
  const TPages pages = GuidePages();
  ASSERT_TRUE(pages.count("README.md"));
  EXPECT_LT(pages.at("README.md").count(QLatin1Char('\n')), 150);
}

TEST(DocsRunnable, BlocksAreFoundWithTheirStatus) {
  const std::vector<TBlock> blocks =
      RunnableBlocks({{"docs/x.md",
                       "```sh\nnot this\n```\n\n```sh runnable\na\nb\n```\n"
                       "````sh runnable exit=1\n```\nc\n````\n"}});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].where, "docs/x.md:5");
  EXPECT_EQ(blocks[0].code, "a\nb\n");
  EXPECT_EQ(blocks[0].exit, 0);
  EXPECT_EQ(blocks[1].code, "```\nc\n");
  EXPECT_EQ(blocks[1].exit, 1);
}

// Each runnable block in a folder of its own, against three simulated
// devices that keep serving: with the variables the guide documents.
TEST(DocsRunnable, EveryRunnableBlockRunsAgainstTheSimulator) {
  const std::vector<TBlock> blocks = RunnableBlocks(GuidePages());
  ASSERT_GE(blocks.size(), 5u) << "the guide's runnable examples";
  TDevsim sim({"--type", "VQN1", "--keep-going", "--count", "3"}, false, 3);
  ASSERT_TRUE(sim.Started());
  const QByteArray image = MakeImage(5000, "VQN1");
  for (const TBlock& block : blocks) {
    SCOPED_TRACE(block.where.toStdString());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir, QStringLiteral("firmware.bin"), image);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QStringLiteral(VARDEL_BINARY_DIR "/tools:") + env.value("PATH"));
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.remove("VARDEL_JOURNAL");
    const QList<int>& ports = sim.Ports();
    env.insert("DEVICE", QStringLiteral("127.0.0.1:%1").arg(ports[0]));
    env.insert("DEVICE2", QStringLiteral("127.0.0.1:%1").arg(ports[1]));
    env.insert("DEVICE3", QStringLiteral("127.0.0.1:%1").arg(ports[2]));
    env.insert("PORT", QString::number(ports[0]));
    env.insert("RANGE", QStringLiteral("127.0.0.1"));
    QProcess bash;
    bash.setProcessEnvironment(env);
    bash.setWorkingDirectory(dir.path());
    bash.start(QStringLiteral("bash"), {"-e", "-o", "pipefail", "-c", block.code});
    const bool finished = bash.waitForFinished(240000);
    if (!finished) {
      bash.kill();
      bash.waitForFinished();
    }
    const QByteArray out = bash.readAllStandardOutput() + bash.readAllStandardError();
    EXPECT_TRUE(finished) << block.code.toStdString();
    EXPECT_EQ(bash.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bash.exitCode(), block.exit) << block.code.toStdString() << "\n" << out.toStdString();
  }
}

}  // namespace
