#pragma once
// The one exception type of the program. An error that is allowed to leave a
// handler is thrown as this (or any std::exception) and shown in the standard
// error box by the application's last-resort handler.

#include <QString>
#include <stdexcept>

class VardelError : public std::runtime_error {
 public:
  explicit VardelError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
  const QString& Text() const { return text_; }

 private:
  QString text_;
};

// The text to show for any exception: our own keeps its Unicode text, others
// are taken from what().
inline QString ErrorText(const std::exception& e) {
  if (auto* own = dynamic_cast<const VardelError*>(&e)) return own->Text();
  return QString::fromLocal8Bit(e.what());
}
