#include "terminal_progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DefaultColumns = 80;

bool SameTerminal(int a, int b) {
  struct stat first, second;
  return ::isatty(a) && ::isatty(b) && ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

QByteArray Escape(const char* sequence, int number) {
  return QByteArray("\033[") + QByteArray::number(number) + sequence;
}

}  // namespace

TTerminalProgress::TTerminalProgress(std::FILE* out, std::FILE* err)
    : out_(out),
      err_(err),
      enabled_(::isatty(::fileno(err)) != 0),
      sharedTerminal_(SameTerminal(::fileno(out), ::fileno(err))) {}

int TTerminalProgress::Columns() const {
  winsize size{};
  if (::ioctl(::fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return DefaultColumns;
}

void TTerminalProgress::Write(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), err_);
  std::fflush(err_);
}

void TTerminalProgress::Show(const QString& text, const QString* logLine) {
  if (!enabled_) return;
  std::fflush(out_);
  const int columns = Columns();
  QByteArray bytes;
  if (!shown_ && sharedTerminal_ && logLine != nullptr) {
    bytes += '\n';
    below_ = true;
  }
  // One column short of the width, so that the line never wraps.
  bytes += '\r' + text.left(columns - 1).toLocal8Bit() + "\033[K";
  shown_ = true;
  Write(bytes);
}

void TTerminalProgress::Hide(const QString* logLine) {
  if (!enabled_ || !shown_) return;
  QByteArray bytes = "\r\033[K";
  if (below_ && logLine != nullptr) {
    // Back to the end of the open line, on its last row. A line that filled
    // its last row exactly leaves the cursor waiting to wrap: writing its
    // last character again puts it back into that state.
    const int columns = Columns();
    const int width = int(logLine->size());
    const int column = width % columns;
    bytes += "\033[A";
    if (width > 0 && column == 0)
      bytes += Escape("G", columns) + logLine->right(1).toLocal8Bit();
    else
      bytes += Escape("G", column + 1);
  }
  shown_ = false;
  below_ = false;
  Write(bytes);
}
