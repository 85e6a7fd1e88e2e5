// The system's message boxes show their text as it is: a server's error or a
// file name holding markup is never rendered as rich text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>

#include "app/shared/platform_services.h"

namespace {

// Answers the first message box that comes up, after noting its text format.
struct TBoxWatcher {
  QTimer timer;
  std::optional<Qt::TextFormat> format;
  QString text;
  std::chrono::steady_clock::time_point until =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);

  TBoxWatcher() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        format = box->textFormat();
        text = box->text();
        box->done(QMessageBox::Ok);
        timer.stop();
        return;
      }
      if (std::chrono::steady_clock::now() > until) timer.stop();
    });
    timer.start(10);
  }
};

TEST(MessageBoxText, MarkupInTheTextIsShownAsItIs) {
  const QString text =
      QStringLiteral("Cannot open <b>/tmp/<img src=x>.BIN</b>: <a href=\"x\">x</a>");
  {
    TBoxWatcher watcher;
    SystemMessageBoxes().Show(QMessageBox::Warning, QStringLiteral("Vardel"), text);
    ASSERT_TRUE(watcher.format.has_value()) << "no box came up";
    EXPECT_EQ(*watcher.format, Qt::PlainText);
    EXPECT_EQ(watcher.text, text);
  }
  {
    TBoxWatcher watcher;
    SystemMessageBoxes().Ask(QStringLiteral("Vardel"), text, QStringLiteral("Yes"),
                             QStringLiteral("No"));
    ASSERT_TRUE(watcher.format.has_value()) << "no box came up";
    EXPECT_EQ(*watcher.format, Qt::PlainText);
  }
}

}  // namespace
