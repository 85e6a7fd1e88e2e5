#pragma once
// The journal window's log of a row, as the tests of the window read it.

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <memory>
#include <optional>

#include "app/journal_window/journal_window.h"

// The row's log as the window hands it back, waited for here.
inline QString LogOf(const TJournalWindow& window, int row) {
  auto log = std::make_shared<std::optional<QString>>();
  window.LogOfRow(row, [log](const QString& text) { *log = text; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return log->has_value(); }, 30000));
  return log->value_or(QString());
}
