#include "cli_journal.h"

#include <cstdio>

#include "terminal_text.h"

TCliJournal::TCliJournal() {
  QString problem;
  TJournalSetup setup = UserJournalSetup(&problem);
  if (!problem.isEmpty()) warning_ = QStringLiteral("journal: ") + problem;
  journal_ = std::make_unique<TJournal>(std::move(setup), [this](const QString& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (warning_.isEmpty()) warning_ = text;
  });
}

TCliJournal::~TCliJournal() {
  journal_.reset();
  if (warning_.isEmpty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "warning: %s\n", TerminalSafe(warning_).toLocal8Bit().constData());
  std::fflush(stderr);
}

TRecordContext TCliJournal::Context(const QString& file) {
  return {QStringLiteral("vardel-cli"), QStringLiteral(VARDEL_VERSION), file};
}
