#include "app/shared/platform_services.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>

#ifdef VARDEL_HAVE_X11
#include <QtGui/qguiapplication_platform.h>
// Xlib defines macros (None, Bool, KeyPress, ...) that clash with Qt names,
// so it comes last and only here.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace {

// An answer's first letter becomes its key: the box takes the letter alone
// (T or N for "Tak"/"Nie", Y or N for "Yes"/"No") as well as with Alt. A text
// that marks its own key is left as it is.
QString WithKeyLetter(const QString& answer) {
  if (answer.contains(QLatin1Char('&'))) return answer;
  return QLatin1Char('&') + answer;
}

// The box has no owner window and is not modal, so the main window stays
// usable while it is up; a local event loop keeps the caller waiting until
// the user dismisses it.
class TSystemMessageBoxes : public IMessageBoxPresenter {
 public:
  int Show(QMessageBox::Icon icon, const QString& caption, const QString& text) override {
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    // The text may carry a server's error or a file name: never markup.
    box.setTextFormat(Qt::PlainText);
    return Await(box);
  }

  QMessageBox::StandardButton Ask(const QString& caption, const QString& text, const QString& yes,
                                  const QString& no) override {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(WithKeyLetter(yes));
    box.button(QMessageBox::No)->setText(WithKeyLetter(no));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const QPointer<QMessageBox> outer = question_;
    question_ = &box;
    withdrawn_ = false;
    const int answer = Await(box);
    const bool withdrawn = withdrawn_;
    question_ = outer;
    withdrawn_ = false;
    return withdrawn ? QMessageBox::NoButton : QMessageBox::StandardButton(answer);
  }

  void WithdrawQuestion() override {
    if (!question_) return;
    withdrawn_ = true;
    question_->done(QMessageBox::NoButton);
  }

 private:
  static int Await(QMessageBox& box) {
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
    return box.result();
  }

  QPointer<QMessageBox> question_;  // the question waiting for its answer
  bool withdrawn_ = false;
};

class TSystemOpenFileDialog : public IOpenFileDialog {
 public:
  std::optional<QString> Choose(const TOpenFileRequest& request) override {
    QFileDialog dialog(request.owner, QString(), request.initialFolder, request.filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
  }
};

#ifdef VARDEL_HAVE_X11
// Under X11 the key map tells the left Ctrl key from the right one.
std::optional<bool> LeftCtrlAndAltFromX11() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  auto down = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  return down(XK_Control_L) && (down(XK_Alt_L) || down(XK_Alt_R));
}
#endif

class TSystemKeyboardState : public IKeyboardState {
 public:
  bool LeftCtrlAndAltHeld() override {
#ifdef VARDEL_HAVE_X11
    if (auto held = LeftCtrlAndAltFromX11()) return *held;
#endif
    // Elsewhere only the modifier state is known: either Ctrl counts.
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    return mods.testFlag(Qt::ControlModifier) && mods.testFlag(Qt::AltModifier);
  }
};

}  // namespace

IMessageBoxPresenter& SystemMessageBoxes() {
  static TSystemMessageBoxes boxes;
  return boxes;
}

IOpenFileDialog& SystemOpenFileDialog() {
  static TSystemOpenFileDialog dialog;
  return dialog;
}

IKeyboardState& SystemKeyboardState() {
  static TSystemKeyboardState keyboard;
  return keyboard;
}
