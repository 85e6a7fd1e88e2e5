// The look of the main window: its fonts, colours and style sheets.
#include "app/main_window/f_root_look.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>

#include "app/main_window/f_root.h"

namespace {

const QColor kBackground(0, 0, 0);
const QColor kLabelBlue(94, 174, 255);
const QColor kFieldNavy(1, 29, 50);
const QColor kSkyBlue(166, 202, 240);
const QColor kDimmed(0x5c, 0x71, 0x85);  // a field or a label out of use

}  // namespace

// Tahoma and Courier New are not part of Debian; Wine's Tahoma is, in a
// folder fontconfig does not scan, and Liberation Mono has Courier New's
// metrics. Where neither exists, DejaVu stands in.
void InstallFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* file :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    if (QFileInfo::exists(QString::fromLatin1(file)))
      QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  }
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"), {QStringLiteral("Liberation Mono"),
                                                             QStringLiteral("DejaVu Sans Mono")});
}

QFont PixelFont(const QString& family, int pixels, bool bold) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QPalette LookPalette() {
  QPalette look = QApplication::palette();
  look.setColor(QPalette::Window, kBackground);
  look.setColor(QPalette::WindowText, kLabelBlue);
  look.setColor(QPalette::ButtonText, kLabelBlue);
  look.setColor(QPalette::Base, kFieldNavy);
  look.setColor(QPalette::AlternateBase, kFieldNavy.lighter(150));
  look.setColor(QPalette::Text, kSkyBlue);
  look.setColor(QPalette::PlaceholderText, kDimmed);
  look.setColor(QPalette::Button, kBackground);
  look.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  look.setColor(QPalette::ToolTipText, Qt::black);
  return look;
}

// A dialog is a window of its own: it takes no palette from the main window,
// but the main window's style sheet reaches it through its parent. Held by
// the application, the palette and the sheet go to every window and dialog
// alike, whoever makes it, so no field is dark on a light dialog.
void InstallLook() {
  const QString navy = kFieldNavy.name();
  const QString sky = kSkyBlue.name();
  const QString sheet =
      QStringLiteral(
          "QLabel { color: %1; }"
          "QToolTip { color: black; background: #ffffe1; border: 1px solid black; }"
          "QLineEdit, QComboBox { background: %2; color: %3; font-weight: bold;"
          "  border: 1px solid #2c4a66; }"
          "QLineEdit:disabled, QComboBox:disabled { color: %4; }"
          "QComboBox QAbstractItemView { background: %2; color: %3;"
          "  selection-background-color: #1d4f7a; }"
          "QRadioButton { background: transparent; }"
          "QRadioButton::indicator { width: 11px; height: 11px; border-radius: 6px;"
          "  border: 1px solid %1; background: %2; }"
          "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5,"
          "  radius:0.5, fx:0.5, fy:0.5, stop:0 %3, stop:0.45 %3, stop:0.55 %2, stop:1 %2); }"
          "QRadioButton::indicator:disabled { border-color: %4; }")
          .arg(kLabelBlue.name(), navy, sky, kDimmed.name());
  // main() installs it before anything shows and the window again as it
  // builds itself (a test makes windows without main()): once is enough, as
  // a new sheet re-polishes every widget there is.
  if (qApp->styleSheet() == sheet) return;
  QApplication::setPalette(LookPalette());
  qApp->setStyleSheet(sheet);
}

void TFRoot::ApplyLook() {
  InstallLook();
  // The first window may exist before the application's palette changes,
  // and a palette set on the application does not reach it then: it gets its
  // own as well.
  setPalette(LookPalette());
  setAutoFillBackground(true);
  setStyleSheet(
      QStringLiteral("QPlainTextEdit#mInfo { background: black; color: %2; border: none; }"
                     "QFrame#Panel2 { background: black; }"
                     "QToolButton { color: %1; border: none; }"
                     "QToolButton:hover { background: #10283d; }"
                     "QToolButton:checked { background: #2c4a66; }"
                     "QToolBar#ToolBar1 { border: none; spacing: 2px; background: qlineargradient("
                     "  x1:0, y1:0, x2:0, y2:1, stop:0 rgb(189,183,172), stop:1 black); }")
          .arg(kLabelBlue.name(), kSkyBlue.name()));

  // The four octet fields read as one joined field: no border between them.
  EIP1->setStyleSheet(QStringLiteral("border-right: none;"));
  EIP2->setStyleSheet(QStringLiteral("border-left: none; border-right: none;"));
  EIP3->setStyleSheet(QStringLiteral("border-left: none; border-right: none;"));
  EIP4->setStyleSheet(QStringLiteral("border-left: none;"));
  for (QWidget* bold : std::initializer_list<QWidget*>{EIP1, EIP2, EIP3, EIP4, EPort, cbCom}) {
    QFont font = bold->font();
    font.setBold(true);
    bold->setFont(font);
  }
}
