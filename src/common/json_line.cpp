#include "common/json_line.h"

#include <QLocale>
#include <cmath>

#include "common/json_text.h"

TJsonLine& TJsonLine::Field(const char* key, const QByteArray& json) {
  text_.chop(1);
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  text_ += key;
  text_ += "\":";
  text_ += json;
  text_ += '}';
  return *this;
}

TJsonLine& TJsonLine::String(const char* key, const QString& text) {
  return Field(key, JsonString(text));
}

TJsonLine& TJsonLine::Null(const char* key) { return Field(key, "null"); }

TJsonLine& TJsonLine::Bool(const char* key, bool value) {
  return Field(key, value ? "true" : "false");
}

TJsonLine& TJsonLine::Integer(const char* key, qint64 value) {
  return Field(key, QByteArray::number(value));
}

TJsonLine& TJsonLine::Fixed(const char* key, double value, int decimals) {
  return Field(key, QByteArray::number(value, 'f', decimals));
}

TJsonLine& TJsonLine::Double(const char* key, double value) {
  if (!std::isfinite(value)) return Null(key);
  // A whole number that a double holds exactly is written without a point
  // or an exponent, and without a sign when it is zero: 100000, not
  // 1e+05.
  constexpr double ExactWhole = 9007199254740992.0;  // 2^53
  double whole = 0;
  if (std::modf(value, &whole) == 0.0 && std::abs(value) <= ExactWhole)
    return Field(key, QByteArray::number(qint64(value)));
  return Field(key, QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

TJsonLine& TJsonLine::Number(const char* key, const QString& digits) {
  return Field(key, digits.toLatin1());
}

TJsonLine& TJsonLine::Object(const char* key, const TJsonLine& object) {
  return Field(key, object.Text());
}

TJsonLine& TJsonLine::Array(const char* key, const std::vector<TJsonLine>& objects) {
  QByteArray array = "[";
  for (const TJsonLine& object : objects) {
    if (array.size() > 1) array += ',';
    array += object.Text();
  }
  return Field(key, array + ']');
}

void TJsonLine::Write(std::FILE* out) const {
  std::fwrite(text_.constData(), 1, size_t(text_.size()), out);
  std::fputc('\n', out);
}
