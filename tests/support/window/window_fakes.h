#pragma once
// Stand-ins for the platform services of the main window: message boxes that
// record what they would have shown, a file dialog with a prepared answer and
// a keyboard whose keys the test holds down.

#include <QMessageBox>
#include <QString>
#include <QTest>
#include <functional>
#include <optional>
#include <vector>

#include "app/main_window/f_root.h"
#include "app/shared/platform_services.h"

struct TShownBox {
  QMessageBox::Icon icon;
  QString caption;
  QString text;
};

class TFakeMessageBoxes : public IMessageBoxPresenter {
 public:
  int Show(QMessageBox::Icon icon, const QString& caption, const QString& text) override {
    shown.push_back({icon, caption, text});
    if (onShow) onShow();
    return QMessageBox::Ok;
  }
  // Answers with `answer`, after onAsk has run while the "question is up";
  // NoButton when onAsk withdrew it.
  QMessageBox::StandardButton Ask(const QString& caption, const QString& text, const QString& yes,
                                  const QString& no) override {
    asked.push_back({QMessageBox::Question, caption, text});
    answerTexts.push_back({yes, no});
    withdrawn = false;
    if (onAsk) onAsk();
    return withdrawn ? QMessageBox::NoButton : answer;
  }
  void WithdrawQuestion() override { withdrawn = true; }

  std::vector<TShownBox> shown;
  std::function<void()> onShow;  // runs while the "box is up"
  std::vector<TShownBox> asked;
  std::vector<std::pair<QString, QString>> answerTexts;  // Yes and No of each question
  QMessageBox::StandardButton answer = QMessageBox::No;
  std::function<void()> onAsk;  // runs while the "question is up"
  bool withdrawn = false;
};

class TFakeOpenFileDialog : public IOpenFileDialog {
 public:
  std::optional<QString> Choose(const TOpenFileRequest& request) override {
    requests.push_back(request);
    return answer;
  }
  std::optional<QString> answer;
  std::vector<TOpenFileRequest> requests;
};

class TFakeKeyboard : public IKeyboardState {
 public:
  bool LeftCtrlAndAltHeld() override { return held; }
  bool held = false;
};

// Window services that use the given fakes, starting in the given system
// language.
inline TFRootServices FakeServices(TFakeMessageBoxes& boxes, TFakeOpenFileDialog& dialog,
                                   TFakeKeyboard& keyboard, const QString& systemLocale) {
  TFRootServices services;
  services.messageBoxes = &boxes;
  services.openFileDialog = &dialog;
  services.keyboard = &keyboard;
  services.systemLocaleName = systemLocale;
  return services;
}

// Waits, as a person would, until the window's port list holds COMn and then
// chooses it. The list is filled by the window's own scan and by its watcher,
// either of which may come after the test made the port; true when the entry
// came within ms.
inline bool WaitForComPortEntry(TFRoot& window, int number, int ms = 20000) {
  if (!QTest::qWaitFor([&] { return window.cbCom->findData(number) >= 0; }, ms)) return false;
  window.cbCom->setCurrentIndex(window.cbCom->findData(number));
  return window.SelectedComPortNumber() == number;
}
