#pragma once
// Platform services that the main window uses and tests replace: message
// boxes, the open-file dialog and the keyboard state.

#include <QMessageBox>
#include <QString>
#include <optional>

class QWidget;

class IMessageBoxPresenter {
 public:
  virtual ~IMessageBoxPresenter() = default;
  // Shows one box with a single OK button; blocks until it is dismissed.
  virtual int Show(QMessageBox::Icon icon, const QString& caption, const QString& text) = 0;
  // Asks a question with a Yes and a No button, labelled in the window's
  // language (No preselected); blocks until it is answered. Returns Yes or
  // No, or NoButton when the question was withdrawn.
  virtual QMessageBox::StandardButton Ask(const QString& caption, const QString& text,
                                          const QString& yes, const QString& no) = 0;
  // Takes back a question still waiting for its answer (what it asked about
  // is over); nothing when none is up.
  virtual void WithdrawQuestion() = 0;
};

struct TOpenFileRequest {
  QWidget* owner = nullptr;
  QString filter;         // "Binary file (*BIN) (*.BIN)" style: description, then pattern
  QString initialFolder;  // empty: the dialog's own choice
};

class IOpenFileDialog {
 public:
  virtual ~IOpenFileDialog() = default;
  // The chosen file's full path, or nothing when the user cancelled.
  virtual std::optional<QString> Choose(const TOpenFileRequest& request) = 0;
};

class IKeyboardState {
 public:
  virtual ~IKeyboardState() = default;
  // Left Ctrl together with an Alt key (either side), held right now.
  virtual bool LeftCtrlAndAltHeld() = 0;
};

// The real ones.
IMessageBoxPresenter& SystemMessageBoxes();
IOpenFileDialog& SystemOpenFileDialog();
IKeyboardState& SystemKeyboardState();
