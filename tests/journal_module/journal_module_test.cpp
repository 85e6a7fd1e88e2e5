// The journal window as the program has it: in a module of its own that the
// main window loads when the journal is first opened. This test program is
// built as vardel is (the window without the journal window, its symbols
// exported for the module), with the module beside it, so the module must
// load and work with exactly what such a program gives it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include "app/journal_window/journal_window_calls.h"
#include "app/main_window/f_root.h"
#include "lang/ulngstrings.h"
#include "support/window/window_fakes.h"

namespace {

// Whether a shared object whose file name contains `name` is mapped into
// this process.
bool Loaded(const QByteArray& name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains(name);
}

QWidget* ShownJournalWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && QByteArray(widget->metaObject()->className()) == "TJournalWindow")
      return widget;
  return nullptr;
}

TEST(JournalModule, TheMainWindowOpensTheJournalFromItsModuleAndOnlyThenLoadsCharts) {
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRoot window(FakeServices(boxes, dialog, keyboard, QStringLiteral("en_GB")));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window shown: nothing of the journal window nor of Qt Charts.
  EXPECT_FALSE(Loaded("libQt6Charts")) << "Qt Charts loaded before the journal was opened";
  EXPECT_FALSE(Loaded(JournalWindowModuleName));
  EXPECT_TRUE(JournalWindowModulePath().isEmpty());
  // Nor Qt Network: nothing the window does at start needs it.
  EXPECT_FALSE(Loaded("libQt6Network")) << "Qt Network loaded with the window";

  window.acJournal->trigger();
  QWidget* journal = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (journal = ShownJournalWindow()) != nullptr; }));
  EXPECT_EQ(JournalWindowModulePath(), QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                           QLatin1String(JournalWindowModuleName));
  EXPECT_TRUE(Loaded("libQt6Charts"));
  EXPECT_EQ(journal->windowTitle(), Msg(MsgJournalTitle));
  EXPECT_EQ(journal->windowTitle(), QStringLiteral("Run journal"));

  // A language switch reaches the journal window through the module's calls.
  window.acPL->trigger();
  EXPECT_EQ(journal->windowTitle(), Msg(MsgJournalTitle));
  EXPECT_NE(journal->windowTitle(), QStringLiteral("Run journal"));

  // Opened again: the same window, from the module loaded once.
  const TJournalWindowCalls* calls = &JournalWindowCalls();
  window.acJournal->trigger();
  EXPECT_EQ(ShownJournalWindow(), journal);
  EXPECT_EQ(&JournalWindowCalls(), calls);
  EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
