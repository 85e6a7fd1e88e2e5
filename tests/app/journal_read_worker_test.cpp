// The journal window's reader thread: what it answers before it has a
// journal to read.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

#include "app/journal_window/journal_reader.h"

namespace {

// A log asked for by the window (the double click on a row) before the reader
// has its journal gets no answer, so no empty log box opens; one asked for
// with an answer of its own is always answered, empty then.
TEST(JournalReadWorkerTest, LogBeforeAnyJournalOpensNoBox) {
  TJournalReadWorker worker;
  QSignalSpy logs(&worker, &TJournalReadWorker::LogRead);
  worker.RequestLog(1, QStringLiteral("1"), false);
  // Asked after the first, so answered after it: the first has been read
  // by then.
  auto answered = std::make_shared<std::optional<QString>>();
  worker.RequestLog(QStringLiteral("1"), false,
                    [answered](const QString& log) { *answered = log; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered->has_value(); }, 30000));
  EXPECT_EQ(answered->value(), QString());
  EXPECT_EQ(logs.count(), 0);
}

}  // namespace
