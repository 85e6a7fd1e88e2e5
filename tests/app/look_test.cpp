// One look for the whole program: every dialog, whoever makes it, is dark
// like the main window, and its fields are dark with it. A dialog is a
// window of its own and takes no palette from its parent, while a style sheet
// does reach it: the fields of a dialog could turn dark on a light dialog.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "app/find_dialog/find_devices_dialog.h"
#include "app/journal_window/journal_window.h"
#include "app/main_window/f_root.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "support/window/window_fakes.h"

namespace {

bool Dark(const QColor& colour) { return colour.lightness() < 128; }

struct TLookCase {
  const char* name;
  // Opens the dialog of the window it is about; null when it could not.
  std::function<QWidget*(TFRoot&)> open;
};

class LookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    window = std::make_unique<TFRoot>(services);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    ResetMessageCatalogue();
  }

  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<TFRoot> window;
};

TEST_F(LookTest, EveryDialogAndItsFieldsAreAsDarkAsTheMainWindow) {
  std::vector<std::unique_ptr<QWidget>> owned;
  const TLookCase cases[] = {
      {"Find devices",
       [](TFRoot& w) -> QWidget* {
         w.acFindDevices->trigger();
         return w.FindDevices();
       }},
      {"the journal window",
       [](TFRoot& w) -> QWidget* {
         w.acJournal->trigger();
         return w.findChild<TJournalWindow*>();
       }},
      {"a dialog made by any part of the window",
       [](TFRoot& w) -> QWidget* {
         auto* made = new QDialog(&w);
         made->setAttribute(Qt::WA_DeleteOnClose);
         auto* layout = new QVBoxLayout(made);
         layout->addWidget(new QLineEdit(QStringLiteral("text"), made));
         auto* combo = new QComboBox(made);
         combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
         layout->addWidget(combo);
         return made;
       }},
      {"a message box without a parent, as the program shows them",
       [&owned](TFRoot&) -> QWidget* {
         owned.push_back(std::make_unique<QMessageBox>(QMessageBox::Warning,
                                                       QStringLiteral("Vardel"),
                                                       QStringLiteral("text"), QMessageBox::Ok));
         return owned.back().get();
       }},
  };
  const bool windowDark = Dark(window->palette().color(QPalette::Window));
  EXPECT_TRUE(windowDark);
  for (const TLookCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* shown = c.open(*window);
    ASSERT_NE(shown, nullptr);
    shown->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    EXPECT_EQ(Dark(shown->palette().color(QPalette::Window)), windowDark);
    EXPECT_EQ(Dark(shown->palette().color(QPalette::Base)), windowDark);
    // What is drawn, not only what is asked: a corner of the dialog.
    const QImage drawn = shown->grab().toImage();
    EXPECT_EQ(Dark(drawn.pixelColor(2, drawn.height() - 3)), windowDark);
    int fields = 0;
    for (QWidget* field : shown->findChildren<QWidget*>()) {
      if (!qobject_cast<QLineEdit*>(field) && !qobject_cast<QComboBox*>(field)) continue;
      if (!field->isVisibleTo(shown)) continue;
      ++fields;
      SCOPED_TRACE(field->objectName().toStdString() + " " + field->metaObject()->className());
      EXPECT_EQ(Dark(field->palette().color(QPalette::Base)), windowDark);
      EXPECT_EQ(Dark(field->palette().color(QPalette::Text)), !windowDark);
    }
    if (!qobject_cast<QMessageBox*>(shown)) {
      EXPECT_GT(fields, 0);
    }
    shown->close();
  }
}

}  // namespace
