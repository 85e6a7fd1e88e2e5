#include "argument_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <map>
#include <mutex>

namespace {

std::mutex& StandInsLock() {
  static std::mutex lock;
  return lock;
}

// /proc/self/fd/N -> the name it stands for.
std::map<QString, QString>& StandIns() {
  static std::map<QString, QString> standIns;
  return standIns;
}

// The bytes as text: valid UTF-8 sequences as their characters, every other
// byte as \xNN.
QString EscapedName(const QByteArray& bytes) {
  QString shown;
  int i = 0;
  while (i < bytes.size()) {
    // The longest valid UTF-8 piece from here, at most a character of 4 bytes.
    int taken = 0;
    for (int length = 1; length <= 4 && i + length <= bytes.size(); ++length) {
      const QByteArray piece = bytes.mid(i, length);
      const QString text = QString::fromUtf8(piece);
      if (!text.contains(QChar::ReplacementCharacter) && text.toUtf8() == piece) {
        shown += text;
        taken = length;
        break;
      }
    }
    if (taken == 0) {
      shown += QStringLiteral("\\x") +
               QString::number(uchar(bytes[i]), 16).rightJustified(2, QLatin1Char('0')).toUpper();
      taken = 1;
    }
    i += taken;
  }
  return shown;
}

}  // namespace

QString ArgumentPath(const char* raw) {
  const QByteArray bytes(raw);
  const QString decoded = QFile::decodeName(bytes);
  if (QFile::encodeName(decoded) == bytes) return decoded;
  // Non-blocking, so that a FIFO named here cannot hold the start; the
  // file's checks come later, on the path below.
  const int fd = ::open(raw, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return decoded;
  const QString standIn = QStringLiteral("/proc/self/fd/%1").arg(fd);
  std::lock_guard<std::mutex> hold(StandInsLock());
  StandIns()[standIn] = EscapedName(bytes);
  return standIn;
}

QString ShownPath(const QString& path) {
  std::lock_guard<std::mutex> hold(StandInsLock());
  const auto found = StandIns().find(path);
  return found == StandIns().end() ? path : found->second;
}
