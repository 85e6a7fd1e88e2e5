#include "common/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray Escape(unsigned code) {
  return "\\u00" + QByteArray::number(code, 16).rightJustified(2, '0');
}

}  // namespace

QByteArray EscapeJsonControls(const QByteArray& json) {
  QByteArray out;
  out.reserve(json.size());
  for (int i = 0; i < json.size(); ++i) {
    const auto byte = quint8(json[i]);
    if (byte == 0x7F) {
      out += Escape(byte);
    } else if (byte == 0xC2 && i + 1 < json.size() && quint8(json[i + 1]) >= 0x80 &&
               quint8(json[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
      out += Escape(quint8(json[++i]));
    } else {
      out += char(byte);
    }
  }
  return out;
}

QByteArray JsonString(const QString& text) {
  // A one-element array is the simplest way to Qt's string escaping.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return EscapeJsonControls(array.mid(1, array.size() - 2));
}
