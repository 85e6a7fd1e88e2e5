// What vardel-cli does to outside text before a terminal sees it, and how
// its JSON writes the characters a terminal takes for controls.

#include "vardel-cli/terminal_text.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "common/json_text.h"
#include "lang/ulngstrings.h"

namespace {

// Builds a string unit by unit, because a zero in a char literal would end the text there, and a
// C1 unit such as 0x9B has to arrive as one character.
QString Text(std::initializer_list<char16_t> units) {
  QString text;
  for (char16_t u : units) text += QChar(u);
  return text;
}

TEST(TerminalText, ControlsAreShownAsHex) {
  struct Case {
    QString in;
    QString out;
  } const cases[] = {
      {"plain text, żółć", "plain text, żółć"},
      {"a\x1b[8mhidden", "a\\x1B[8mhidden"},
      {"\x1b"
       "c",
       "\\x1Bc"},
      {"two\nlines\n", "two\nlines\n"},
      {"windows\r\nline", "windows\r\nline"},
      {"over\rwritten", "over\\x0Dwritten"},
      {"end\r", "end\\x0D"},
      {"tab\tbell\a", "tab\\x09bell\\x07"},
      {Text({u'a', 0x00, u'b'}), "a\\x00b"},
      {"del\x7f", "del\\x7F"},
      {Text({u'c', 0x9B, u'2', u'J'}), "c\\x9B2J"},
      {Text({0x80, 0x85, 0x9F, 0xA0}),
       Text({u'\\', u'x', u'8', u'0', u'\\', u'x', u'8', u'5', u'\\', u'x', u'9', u'F', 0xA0})},
  };
  // The second check feeds the expected text back in. It holds no control that still needs
  // showing, and its backslashes have to stay single, so "c\x9B2J" in visible form must come out
  // unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(TerminalSafe(c.out), c.out) << "made safe twice: " << c.out.toStdString();
  }
}

TEST(TerminalText, TypeCodeInTheLogLineAsScanShowsIt) {
  // The prefix comes from the catalogue, so the cases follow whichever language is loaded. A short
  // code after it turns into hex as a whole, printable bytes included (28 in "C3 28 FF 80"), while
  // longer text has just its controls replaced.
  const QString rejected = Msg(27) + QLatin1Char(' ');
  struct Case {
    QString in;
    QString out;
  } const cases[] = {
      {rejected + "VQN1", rejected + "VQN1"},
      {rejected + "VQ", rejected + "VQ"},
      {rejected + QString::fromLatin1("\x1b\x5b\x38\x6d"), rejected + "<1B 5B 38 6D>"},
      {rejected + QString::fromLatin1("\x1b\x63"), rejected + "<1B 63>"},
      {rejected + QString::fromLatin1("\xC3\x28\xFF\x80"), rejected + "<C3 28 FF 80>"},
      {"Checking \x1b[8m the device", "Checking \\x1B[8m the device"},
      {rejected + "longer \x1b text", rejected + "longer \\x1B text"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalLogLine(c.in), c.out) << c.in.toStdString();
}

// A journal's log may be in either language, whichever the catalogue holds.
TEST(TerminalText, TypeCodeInALogOfEitherLanguage) {
  const QStringList rejected = RejectedTypeTexts();
  ASSERT_EQ(rejected, QStringList({"! INVALID DEVICE TYPE !", "! ZŁY TYP URZĄDZENIA !"}));
  // Collecting the texts of both languages must not switch the language in use.
  EXPECT_EQ(Msg(27), BuiltInMsg(27)) << "the catalogue is left as it was at start";
  for (const QString& text : rejected)
    EXPECT_EQ(TerminalLogLine(text + " \x1b"
                                     "c",
                              rejected),
              text + " <1B 63>");
}

TEST(JsonControls, DelAndC1AreEscapedAndComeBackExactly) {
  QString every;
  // Starts at 1, so the zero character is not covered here.
  for (char16_t c = 1; c <= 0xFF; ++c) every += QChar(c);
  const QByteArray literal = JsonString(every);
  for (int i = 0; i < literal.size(); ++i) {
    const auto byte = quint8(literal[i]);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "byte " << int(byte) << " at " << i;
    // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F. The lead byte has to be looked at
    // too, since 80 to 9F also end ordinary letters: U+00C0 is C3 80.
    if (byte == 0xC2 && i + 1 < literal.size())
      EXPECT_GT(quint8(literal[i + 1]), 0x9F) << "a C1 control at " << i;
  }
  EXPECT_TRUE(literal.contains("\\u007f"));
  EXPECT_TRUE(literal.contains("\\u0080\\u0081"));
  // Pins the upper edge: U+009F is escaped, while U+00A0 right after it stays as its two raw
  // bytes.
  EXPECT_TRUE(literal.contains("\\u009f\xC2\xA0"));
  // The literal brings its own quotes, and the brackets make it an array, a top level that
  // QJsonDocument accepts.
  const QJsonDocument back = QJsonDocument::fromJson("[" + literal + "]");
  ASSERT_TRUE(back.isArray());
  EXPECT_EQ(back.array().at(0).toString(), every);
  // Works on finished JSON: the two bytes C2 9B become six characters and the quotes around them
  // stay as they are.
  EXPECT_EQ(EscapeJsonControls(QByteArray("{\"a\":\"\xC2\x9B\"}")), "{\"a\":\"\\u009b\"}");
}

}  // namespace
