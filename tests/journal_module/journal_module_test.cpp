// The journal window as the program has it: in a module of its own that the
// program loads when the journal is first opened. This test program is built
// as vardel is (the window without the journal window, its symbols exported
// for the module), with the module beside it, so the module must load and
// work with exactly what such a program gives it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "app/journal_window.h"
#include "app/journal_window_calls.h"
#include "common/window_fakes.h"
#include "lang/ulngstrings.h"

namespace {

// Whether a shared object whose file name contains `name` is mapped into
// this process.
bool Loaded(const QByteArray& name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains(name);
}

TEST(JournalModule, ChartsAreLoadedOnlyWithTheJournalWindowsModule) {
  // The program's start: nothing of the journal window nor of Qt Charts.
  EXPECT_FALSE(Loaded("libQt6Charts")) << "Qt Charts loaded before the journal was opened";
  EXPECT_FALSE(Loaded(JournalWindowModuleName));
  EXPECT_TRUE(JournalWindowModulePath().isEmpty());

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  TFakeMessageBoxes boxes;
  const TJournalWindowCalls& calls = JournalWindowCalls();
  EXPECT_EQ(JournalWindowModulePath(),
            QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                QLatin1String(JournalWindowModuleName));
  EXPECT_TRUE(Loaded("libQt6Charts"));

  // Only the header: what the program calls comes through the calls.
  std::unique_ptr<TJournalWindow> window(
      calls.make(folder.filePath(QStringLiteral("journal.sqlite")), boxes, nullptr));
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->metaObject()->className(), "TJournalWindow");
  calls.refresh(*window);
  calls.applyTexts(*window);
  EXPECT_EQ(window->windowTitle(), Msg(MsgJournalTitle));
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_TRUE(boxes.shown.empty());

  // Loaded once: a second call gives the same calls.
  EXPECT_EQ(&JournalWindowCalls(), &calls);
}

}  // namespace
