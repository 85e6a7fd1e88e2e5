#include "cli_journal.h"

#include <cstdio>

#include "argument_path.h"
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
  const TJournalEnd end = journal_->Close();
  journal_.reset();
  QStringList lines;
  // Records the journal promised to keep in memory are, at the program's
  // end, in a spool file or lost: that is what the user needs to read.
  if (!warning_.isEmpty() &&
      (end.text.isEmpty() || (warning_ != end.superseded && warning_ != end.text)))
    lines << warning_;
  if (!end.text.isEmpty()) lines << end.text;
  if (lines.isEmpty()) return;
  std::fflush(stdout);
  for (const QString& line : lines)
    std::fprintf(stderr, "warning: %s\n", TerminalSafe(line).toLocal8Bit().constData());
  std::fflush(stderr);
}

TRecordContext TCliJournal::Context(const QString& file, const QString& operatorName,
                                    const QString& workOrder) {
  return {QStringLiteral("vardel-cli"), QStringLiteral(VARDEL_VERSION), ShownPath(file),
          operatorName, workOrder};
}
