#pragma once
// The one writer of what vardel-cli prints as JSON: an object a line (JSON
// Lines), its fields in the order they are added, so that a line reads the
// same from one release to the next. Texts are escaped as JsonString does
// (json_text.h): the controls, DEL and the C1 controls as \u escapes, so that
// a device's bytes or a file's name cannot break the line or the terminal.

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <vector>

class TJsonLine {
 public:
  // Each adds one field. `key` is one of this program's own names (plain
  // ASCII, nothing to escape) and is written as it is.
  TJsonLine& String(const char* key, const QString& text);
  TJsonLine& Null(const char* key);
  TJsonLine& Bool(const char* key, bool value);
  TJsonLine& Integer(const char* key, qint64 value);
  // `value` with `decimals` digits after the point: 1.250.
  TJsonLine& Fixed(const char* key, double value, int decimals);
  // `value` as Qt's JSON writes a double: the shortest text that reads back
  // as the same number (1, 0.667, 1e+21); null when it is no finite number.
  TJsonLine& Double(const char* key, double value);
  // A number written out already, e.g. in the decimals a table shows too.
  TJsonLine& Number(const char* key, const QString& digits);
  TJsonLine& Object(const char* key, const TJsonLine& object);
  TJsonLine& Array(const char* key, const std::vector<TJsonLine>& objects);

  // The object, braces included, without the line's end.
  const QByteArray& Text() const { return text_; }
  // The object and "\n" on `out`; flushing is the caller's.
  void Write(std::FILE* out) const;

 private:
  TJsonLine& Field(const char* key, const QByteArray& json);

  // Always a whole object: a field goes in before the closing brace.
  QByteArray text_ = "{}";
};
