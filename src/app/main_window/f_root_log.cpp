// The log panel mInfo and the message boxes: how the programming runs and the
// checks before them talk to the user.
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/main_window/f_root.h"
#include "app/main_window/z_moje.h"

// The panel has no scroll bars, so it always shows its end: the edit follows
// an appended line only while the last one was fully in sight, and a line of
// dots that wraps past the panel's height would leave it behind for good.
void TFRoot::ShowLogEnd() {
  QScrollBar* lines = mInfo->verticalScrollBar();
  lines->setValue(lines->maximum());
}

void TFRoot::AddInfoLine(const QString& line) {
  mInfo->appendPlainText(line);
  ShowLogEnd();
}

// A run of dots grows on a line of its own: after any other line, even one
// that ends with dots, the next dot starts a new line.
void TFRoot::AddProgressDot() {
  QTextDocument* log = mInfo->document();
  const bool empty = log->blockCount() == 1 && log->firstBlock().text().isEmpty();
  const QString last = log->lastBlock().text();
  if (empty || !last.startsWith(QLatin1Char('.'))) {
    AddInfoLine(QStringLiteral("."));
    return;
  }
  QTextCursor cursor(log);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("."));
  ShowLogEnd();
}

void TFRoot::BClearClick() { mInfo->clear(); }

int TFRoot::ShowWarning(const QString& text) { return ::ShowWarning(MessageBoxes(), text); }

int TFRoot::ShowError(const QString& text) { return ::ShowError(MessageBoxes(), text); }

void TFRoot::ProcessPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
