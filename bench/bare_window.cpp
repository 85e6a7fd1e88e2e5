// The baseline of bench_process_start: a program with the main window's
// controls, their places, texts, fonts and pictures, and nothing behind
// them: no settings, no languages, no port list, no journal, no look. It
// links Qt Widgets alone, so what it costs to start is what any Qt window
// of this size costs on this machine.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace {

// Builds one fixed-size window by hand and hands it to Qt's event loop. The helpers create a child
// widget, place it by absolute coordinates within its parent and, where the caller has more to
// set, return it. There is no layout, so each rectangle has to agree with its neighbours by
// arithmetic, and font sizes are in pixels so that text keeps its proportion to those rectangles.
// No signal is connected, so the controls react only as Qt makes them by default.
QFont Pixels(const char* family, int pixels, bool bold = false) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The place is relative to the parent, so the same call serves the window and the bottom panel.
// The parent owns the button, and callers need not keep the pointer.
QToolButton* Flat(QWidget* parent, const QRect& place) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setGeometry(place);
  return button;
}

void Caption(QWidget* parent, int left, int top, int width, const QString& text) {
  (new QLabel(text, parent))->setGeometry(left, top, width, 14);
}

QLineEdit* Edit(QWidget* parent, const QRect& place) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(place);
  return edit;
}

}  // namespace

// The application object has to exist before any widget. The window is declared after it and so is
// destroyed first, taking its heap-allocated children with it.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(470, 347);
  // Children inherit this font unless they set their own, as the send button, the type label and
  // the log do.
  window.setFont(Pixels("Tahoma", 11));
  window.setWindowTitle(QStringLiteral("Telmar Vardel"));

  auto* bar = new QToolBar(&window);
  bar->setGeometry(0, 0, 470, 22);
  bar->setIconSize(QSize(16, 16));
  for (const char* picture : {":/images/lang_pl.png", ":/images/lang_en.png"}) {
    auto* button = new QToolButton(bar);
    button->setDefaultAction(new QAction(QIcon(QString::fromLatin1(picture)), QString(), &window));
    bar->addWidget(button);
  }
  auto* journal = new QToolButton(bar);
  journal->setIcon(window.style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  bar->addWidget(journal);

  // Starts at x = 364 and ends at the right edge, 470; from y = 22, under the toolbar, its 292
  // pixels reach 314, where the bottom panel begins.
  QToolButton* send = Flat(&window, QRect(470 - 106, 22, 106, 292));
  send->setText(QStringLiteral("WYŚLIJ"));
  send->setIcon(QIcon(QStringLiteral(":/images/send.png")));
  send->setIconSize(QSize(70, 50));
  send->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  send->setFont(Pixels("Tahoma", 13, true));

  auto* type = new QLabel(&window);
  type->setGeometry(4, 28, 356, 38);
  type->setWordWrap(true);
  type->setFont(Pixels("Tahoma", 11, true));

  Caption(&window, 8, 69, 300, QStringLiteral("Ustawienia:"));
  auto* presets = new QComboBox(&window);
  presets->setGeometry(8, 85, 307, 21);
  presets->setEditable(true);
  Flat(&window, QRect(315, 85, 23, 22))->setIcon(QIcon(QStringLiteral(":/images/save.png")));
  Flat(&window, QRect(338, 85, 23, 22))->setIcon(QIcon(QStringLiteral(":/images/delete.png")));

  Caption(&window, 8, 112, 300, QStringLiteral("Ścieżka do pliku BIN:"));
  Edit(&window, QRect(8, 128, 307, 21))->setReadOnly(true);
  Flat(&window, QRect(315, 128, 46, 21))->setText(QStringLiteral("..."));

  // The radio buttons carry no text, as separate captions label them. Sharing a parent makes them
  // exclusive: checking one unchecks the other.
  auto* lan = new QRadioButton(&window);
  lan->setGeometry(8, 155, 15, 17);
  lan->setChecked(true);
  Caption(&window, 25, 156, 175, QStringLiteral("Wyślij przez LAN"));
  (new QRadioButton(&window))->setGeometry(206, 155, 15, 17);
  Caption(&window, 224, 156, 135, QStringLiteral("Wyślij przez COM"));

  Caption(&window, 8, 179, 135, QStringLiteral("Adres IP:"));
  Caption(&window, 206, 179, 150, QStringLiteral("Port COM:"));
  // The fields touch: they start at 8, 41, 74 and 107, and the last ends at 140, 8 pixels before
  // the port field.
  for (int i = 0; i < 4; ++i) {
    QLineEdit* octet = Edit(&window, QRect(8 + 33 * i, 195, 33, 21));
    octet->setAlignment(Qt::AlignCenter);
    octet->setText(QStringLiteral("192"));
  }
  Caption(&window, 148, 178, 52, QStringLiteral("Port:"));
  Edit(&window, QRect(148, 195, 52, 21))->setText(QStringLiteral("2101"));
  auto* com = new QComboBox(&window);
  com->setGeometry(206, 195, 109, 21);
  com->setEnabled(false);

  auto* log = new QPlainTextEdit(&window);
  log->setGeometry(5, 220, 353, 92);
  log->setReadOnly(true);
  log->setFrameStyle(QFrame::NoFrame);
  log->setFont(Pixels("Courier New", 11));

  auto* panel = new QFrame(&window);
  panel->setGeometry(0, 347 - 33, 470, 33);
  auto* strip = new QLabel(panel);
  strip->setGeometry(0, 0, 200, 33);
  strip->setPixmap(QPixmap(QStringLiteral(":/images/strip.png")));
  // The first pair fixes the list's element type, which lets the second be written as plain
  // braces.
  for (auto [left, picture] : {std::pair{384, ":/images/clear.png"}, {432, ":/images/close.png"}}) {
    QToolButton* button = Flat(panel, QRect(left, 0, 31, 31));
    button->setIcon(QIcon(QString::fromLatin1(picture)));
    button->setIconSize(QSize(32, 32));
  }

  // The window is not shown yet, so Qt remembers this choice and gives the box the keyboard once
  // the window becomes active.
  presets->setFocus();
  window.show();
  return app.exec();
}
