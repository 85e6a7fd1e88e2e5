#include "support/qt_print.h"

#include <cstdio>

namespace {

// A character below 0x80 as C writes it inside a string literal.
void PrintAsciiEscaped(char c, std::ostream* os) {
  switch (c) {
    case '"':
      *os << "\\\"";
      return;
    case '\\':
      *os << "\\\\";
      return;
    case '\n':
      *os << "\\n";
      return;
    case '\r':
      *os << "\\r";
      return;
    case '\t':
      *os << "\\t";
      return;
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte >= 0x7F) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    *os << hex;
    return;
  }
  *os << c;
}

}  // namespace

void PrintTo(const QString& text, std::ostream* os) {
  *os << '"';
  for (qsizetype i = 0; i < text.size();) {
    if (text[i].unicode() < 0x80) {
      PrintAsciiEscaped(char(text[i++].unicode()), os);
      continue;
    }
    // A run of other characters at once, so that a pair of surrogates stays one.
    qsizetype end = i;
    while (end < text.size() && text[end].unicode() >= 0x80) ++end;
    *os << text.mid(i, end - i).toStdString();
    i = end;
  }
  *os << '"';
}

void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    *os << (i == 0 ? " " : ", ");
    PrintTo(list[i], os);
  }
  *os << (list.isEmpty() ? "}" : " }");
}

void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"';
  for (const char c : bytes) PrintAsciiEscaped(c, os);
  *os << '"';
}
