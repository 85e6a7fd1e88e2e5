#pragma once
// The big program button: a flat button whose picture sits below its caption.

#include <QToolButton>

class TProgramButton : public QToolButton {
  Q_OBJECT
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
