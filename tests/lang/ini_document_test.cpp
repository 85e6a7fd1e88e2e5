#include "lang/ini_document.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/qt_print.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// The name says what the row is about and reaches the failure output through SCOPED_TRACE, since
// the check itself is the same line for every row.
struct LookupCase {
  const char* what;
  QByteArray bytes;
  const char* section;
  const char* key;
  std::optional<QString> expected;
};

// Wrapping the text in an optional keeps two outcomes apart: Text("") means the key was found with
// an empty value, std::nullopt that it was not found.
std::optional<QString> Text(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(IniDocumentTest, ReadingRules) {
  // The UTF-16 row passes its length, 16, because the bytes hold zeros at which a plain C string
  // would end. Its last two bytes, 42 01, are low byte first, so they give U+0142, the expected
  // letter.
  const LookupCase cases[] = {
      {"BOM before the first header", kBom + "[S]\r\nk=v", "S", "k", Text("v")},
      {"no BOM, UTF-8 taken", "[S]\r\nk=Wyświetlacz", "S", "k", Text("Wyświetlacz")},
      {"BOM and Polish text", kBom + "[S]\r\nk=Błąd", "S", "k", Text("Błąd")},
      {"UTF-16 LE BOM", QByteArray("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x42\x01", 16), "S", "k", Text("ł")},
      {"CR LF", "[S]\r\na=1\r\nb=2", "S", "b", Text("2")},
      {"CR alone", "[S]\ra=1\rb=2", "S", "b", Text("2")},
      {"LF alone", "[S]\na=1\nb=2", "S", "b", Text("2")},
      {"mixed line ends", "[S]\ra=1\nb=2\r\nc=3", "S", "c", Text("3")},
      {"CR LF is one break, not an empty line between", "[S]\r\n\r\na=1", "S", "a", Text("1")},
      {"key and value trimmed", "[S]\r\n  k \t =  v  w \t", "S", "k", Text("v  w")},
      {"header trimmed inside and out", "  [  S  ]  \r\nk=v", "S", "k", Text("v")},
      {"value keeps later '='", "[S]\r\nk=a=b", "S", "k", Text("a=b")},
      {"empty value found", "[S]\r\nk=", "S", "k", Text("")},
      {"comment line skipped", "[S]\r\n;k=v", "S", "k", std::nullopt},
      {"indented comment skipped", "[S]\r\n   ;k=v\r\nk=w", "S", "k", Text("w")},
      {"';' inside a value kept", "[S]\r\nk=a;b", "S", "k", Text("a;b")},
      {"empty lines skipped", "[S]\r\n\r\n   \r\nk=v", "S", "k", Text("v")},
      {"section name without case", "[msg]\r\nk=v", "MSG", "k", Text("v")},
      {"key without case", "[S]\r\nHBSend=v", "S", "hbsEND", Text("v")},
      {"Polish letters without case", "[S]\r\nŚcieżka=v", "S", "ścieżka", Text("v")},
      {"first of two equal keys", "[S]\r\nk=1\r\nK=2", "S", "k", Text("1")},
      {"first of two equal sections", "[S]\r\nk=1\r\n[s]\r\nk=2", "S", "k", Text("1")},
      {"second equal section ignored for keys the first lacks", "[S]\r\na=1\r\n[S]\r\nb=2", "S",
       "b", std::nullopt},
      {"lines before the first header ignored", "k=v\r\n[S]\r\nj=w", "S", "k", std::nullopt},
      {"line without '=' defines no key", "[S]\r\nk\r\nk=v", "S", "k", Text("v")},
      {"missing section", "[S]\r\nk=v", "T", "k", std::nullopt},
      {"missing key", "[S]\r\nk=v", "S", "j", std::nullopt},
      {"entries after the next header belong to it", "[S]\r\n[T]\r\nk=v", "S", "k", std::nullopt},
      {"'[' without ']' is a line", "[S]\r\n[T\r\nk=v", "S", "k", Text("v")},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    TIniDocument doc;
    doc.SetBytes(c.bytes);
    EXPECT_EQ(doc.Value(QString::fromUtf8(c.section), QString::fromUtf8(c.key)), c.expected);
  }
}

struct PresenceCase {
  const char* what;
  QByteArray bytes;
  bool present;
};

TEST(IniDocumentTest, SectionCountsOnlyWithLines) {
  // A line without '=' makes a section exist although it defines no key, while comments and empty
  // lines do not. With two equal headers only the first counts, so an empty first one hides the
  // filled second.
  const PresenceCase cases[] = {
      {"entry", "[S]\r\nk=v", true},
      {"line without '='", "[S]\r\njust words", true},
      {"header only", "[S]", false},
      {"header then another section", "[S]\r\n[T]\r\nk=v", false},
      {"only comments and empty lines", "[S]\r\n; note\r\n\r\n", false},
      {"empty first of two equal sections", "[S]\r\n[S]\r\nk=v", false},
      {"lower-case header", "[s]\r\nk=v", true},
      {"no such header", "[T]\r\nk=v", false},
  };
  for (const PresenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TIniDocument doc;
    doc.SetBytes(c.bytes);
    EXPECT_EQ(doc.SectionExists(QStringLiteral("S")), c.present);
  }
}

TEST(IniDocumentTest, NewTextReplacesTheWholeDocument) {
  TIniDocument doc;
  doc.SetText(QStringLiteral("[S]\nold=1\n[T]\nk=v"));
  // The second text has neither the key old nor section T, so anything left over from the first
  // would show in the next two checks.
  doc.SetText(QStringLiteral("[S]\nnew=2"));
  EXPECT_EQ(doc.Value(QStringLiteral("S"), QStringLiteral("old")), std::nullopt);
  EXPECT_FALSE(doc.SectionExists(QStringLiteral("T")));
  EXPECT_EQ(doc.Value(QStringLiteral("S"), QStringLiteral("new")), QStringLiteral("2"));
  doc.Clear();
  EXPECT_FALSE(doc.SectionExists(QStringLiteral("S")));
}

}  // namespace
