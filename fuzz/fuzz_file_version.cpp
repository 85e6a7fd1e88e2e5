// Any bytes as a program file for the version text. Nothing may read past the
// file or allocate what its fields claim (libFuzzer's malloc limit reports
// that); the text is empty or "major.minor" followed by the release.

#include <QBuffer>
#include <QRegularExpression>

#include "common/file_version.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes = FuzzBytes(data, size);
  QBuffer file(&bytes);
  file.open(QIODevice::ReadOnly);
  const QString text = FileVersionText(file);
  static const QRegularExpression shape(QStringLiteral("^[0-9]{1,5}\\.[0-9]{2,10}$"));
  FUZZ_CHECK(text.isEmpty() || shape.match(text).hasMatch());
  return 0;
}
