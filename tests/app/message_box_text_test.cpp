// The system's message boxes show their text as it is: a server's error or a
// file name holding markup is never rendered as rich text.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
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

// The question's answers are taken by their first letters, in either
// language, without Alt; the buttons still read "Tak" and "Nie".
TEST(MessageBoxText, AQuestionIsAnsweredByTheAnswersLetters) {
  struct TCase {
    QString yes, no;
    Qt::Key key;
    QMessageBox::StandardButton expected;
  };
  const TCase cases[] = {
      {QStringLiteral("Yes"), QStringLiteral("No"), Qt::Key_Y, QMessageBox::Yes},
      {QStringLiteral("Yes"), QStringLiteral("No"), Qt::Key_N, QMessageBox::No},
      {QStringLiteral("Tak"), QStringLiteral("Nie"), Qt::Key_T, QMessageBox::Yes},
      {QStringLiteral("Tak"), QStringLiteral("Nie"), Qt::Key_N, QMessageBox::No},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(
        (c.yes + QLatin1Char('/') + c.no + QLatin1Char(' ') + QKeySequence(c.key).toString())
            .toStdString());
    QTimer timer;
    QStringList shownAnswers;
    bool pressed = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible() || pressed) continue;
        for (QAbstractButton* button : box->buttons())
          shownAnswers << button->text().remove(QLatin1Char('&'));
        pressed = true;
        QTest::keyClick(box, c.key);
      }
    });
    // An answer that never comes ends the question as No after a long while,
    // so that a broken key fails this test instead of hanging it.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
          box->done(QMessageBox::Cancel);
    });
    timer.start(10);
    giveUp.start(20000);
    const QMessageBox::StandardButton answer =
        SystemMessageBoxes().Ask(QStringLiteral("Vardel"), QStringLiteral("Stop?"), c.yes, c.no);
    EXPECT_TRUE(pressed) << "no box came up";
    EXPECT_EQ(answer, c.expected);
    shownAnswers.sort();
    QStringList expectedAnswers{c.yes, c.no};
    expectedAnswers.sort();
    EXPECT_EQ(shownAnswers, expectedAnswers);
  }
}

}  // namespace
