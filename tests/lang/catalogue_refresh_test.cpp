// How a language text fills the message catalogue: the MSG section, missing
// keys and the two escapes.
#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "support/qt_print.h"

namespace {

// "[MSG]" with "N=Text N" for every message but the skipped ones.
QString MsgSection(const std::set<int>& skipped = {}, const QString& header = "[MSG]") {
  QString text = header + QStringLiteral("\r\n");
  // arg replaces both %1 marks, so n = 7 gives 7=Text 7. The loop ends before the added messages,
  // so tests append keys such as 52 themselves.
  for (int n = 0; n < MessageCount; ++n)
    if (!skipped.count(n)) text += QStringLiteral("%1=Text %1\r\n").arg(n);
  return text;
}

// The catalogue is global to the process, so the fixture resets it before and after each test;
// otherwise one test's texts would show up in the next.
class CatalogueRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMessageCatalogue();
    // Marker texts tell an untouched message ("before 7") from one the load filled ("Text 7") or
    // found missing ("error").
    for (int n = 0; n < MessageCount; ++n) SetMsg(n, QStringLiteral("before %1").arg(n));
  }
  void TearDown() override { ResetMessageCatalogue(); }

  void Load(const QString& text) { changer_.LoadLanguageBytes(text.toUtf8()); }

  void ExpectUnchanged() {
    for (int n = 0; n < MessageCount; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Msg(n), QStringLiteral("before %1").arg(n));
    }
  }

  TLanguageChanger changer_;
};

TEST_F(CatalogueRefreshTest, EveryMessageTakesItsKey) {
  Load(MsgSection());
  for (int n = 0; n < MessageCount; ++n) EXPECT_EQ(Msg(n), QStringLiteral("Text %1").arg(n));
}

// Key 51 of the language files fills no message; the added ones follow it.
TEST_F(CatalogueRefreshTest, AddedMessagesTakeTheKeysAfter51) {
  Load(MsgSection() + QStringLiteral("51=Fifty-one\r\n52=Text\\tadded\r\n"));
  EXPECT_EQ(Msg(FirstAddedMessage), QStringLiteral("Text\tadded"));
  // The number 51 is no message at all: asking for it throws, even though the text just loaded
  // holds that key.
  EXPECT_THROW(Msg(51), std::out_of_range);
  // A file without them leaves the built-in texts standing in.
  Load(MsgSection());
  // The earlier "Text\tadded" must be gone too: a load without the key goes back to the built-in
  // text and does not keep the previous language's.
  EXPECT_EQ(Msg(FirstAddedMessage), BuiltInMsg(FirstAddedMessage));
}

TEST_F(CatalogueRefreshTest, MissingKeyReadsError) {
  Load(MsgSection({7, 50}));
  EXPECT_EQ(Msg(7), QStringLiteral("error"));
  EXPECT_EQ(Msg(50), QStringLiteral("error"));
  EXPECT_EQ(Msg(8), QStringLiteral("Text 8"));
}

TEST_F(CatalogueRefreshTest, WithoutMessageSectionNothingChanges) {
  const char* texts[] = {
      "[FRoot]\r\nCBSend=SEND",
      "[MSG]\r\n[FRoot]\r\nCBSend=SEND\r\n0=zero",
      "[MSG]\r\n; only a note\r\n\r\n",
      "0=before any section\r\n1=x",
      "",
      // The first of two MSG sections is the one consulted, even when empty.
      "[MSG]\r\n[MSG]\r\n0=zero",
  };
  // One catalogue serves all the texts without a reset between them, which works because each load
  // must leave the markers in place.
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    Load(QString::fromUtf8(t));
    ExpectUnchanged();
  }
}

TEST_F(CatalogueRefreshTest, KeyRules) {
  struct Case {
    const char* what;
    QString text;
    int message;
    const char* expected;
  };
  const Case cases[] = {
      {"key with a leading zero does not count", "[MSG]\r\n07=lead\r\n", 7, "error"},
      {"plain key counts", "[MSG]\r\n07=lead\r\n7=plain\r\n", 7, "plain"},
      {"lower-case header fills", "[msg]\r\n7=low\r\n", 7, "low"},
      {"second MSG section ignored", MsgSection({5}) + "\r\n[MSG]\r\n5=second", 5, "error"},
      {"first of two equal keys", "[MSG]\r\n3=one\r\n3=two", 3, "one"},
      {"value trimmed", "[MSG]\r\n3 =   spaced out \t", 3, "spaced out"},
      {"empty value", "[MSG]\r\n3=", 3, ""},
      {"key with a sign does not count", "[MSG]\r\n+3=plus", 3, "error"},
  };
  // Cases share the catalogue as well. A load that fills anything replaces all base messages, so
  // an uncounted key reads "error" and not the text of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.text);
    EXPECT_EQ(Msg(c.message), QString::fromUtf8(c.expected));
  }
}

// Backslash-r and backslash-n become a line break only as a pair in that order, in either case of
// letter; alone or reversed they stay as typed. Backslash-t becomes a tab wherever it stands, even
// in C:\temp. A doubled backslash is no escape: its first half stays and the second still joins
// the t.
TEST_F(CatalogueRefreshTest, Escapes) {
  struct Case {
    const char* typed;
    const char* expected;
  };
  const Case cases[] = {
      {"A\\r\\nB", "A\r\nB"},   {"A\\R\\NB", "A\r\nB"},      {"A\\r\\NB", "A\r\nB"},
      {"A\\R\\nB", "A\r\nB"},   {"A\\nB", "A\\nB"},          {"A\\rB", "A\\rB"},
      {"A\\n\\rB", "A\\n\\rB"}, {"C:\\temp", "C:\temp"},     {"C:\\Temp", "C:\temp"},
      {"\\t\\T", "\t\t"},       {"A\\r\\n\\tB", "A\r\n\tB"}, {"A\\\\tB", "A\\\tB"},
      {"A\\B", "A\\B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Load(QStringLiteral("[MSG]\r\n0=") + QString::fromUtf8(c.typed));
    EXPECT_EQ(Msg(0), QString::fromUtf8(c.expected));
  }
}

TEST_F(CatalogueRefreshTest, AddedMessagesTakeTheirKeysOrKeepTheBuiltInText) {
  Load(MsgSection() + QStringLiteral("53=Stopped\r\n54=%1 percent"));
  EXPECT_EQ(Msg(MsgStopLine), QStringLiteral("Stopped"));
  EXPECT_EQ(Msg(MsgPercent), QStringLiteral("%1 percent"));
  EXPECT_EQ(Msg(MsgStopQuestion), BuiltInMsg(MsgStopQuestion));
  EXPECT_EQ(Msg(MsgStopping), BuiltInMsg(MsgStopping));
}

TEST_F(CatalogueRefreshTest, ReaderOnAnotherThreadSeesWholeTextsOfEitherLanguage) {
  // A run reads its texts on its own thread while the window's thread
  // switches the language: every text read is one language's, whole.
  const QStringList texts = {QStringLiteral("Checking the device firmware..."),
                             QString::fromUtf8("Sprawdzanie oprogramowania wyświetlacza...")};
  // Loaded before the reader starts, since the marker "before 30" would count as strange.
  Load(QStringLiteral("[MSG]\r\n1=Text 1\r\n30=") + texts[0]);
  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  int strange = 0;
  int reads = 0;
  std::thread reader([&] {
    while (!done) {
      if (!texts.contains(Msg(30)) || !QStringLiteral("Text 1 Text 2").contains(Msg(1))) ++strange;
      ++reads;
      reading = true;
    }
  });
  // On a busy machine the thread may start late: the switches begin once it reads.
  while (!reading) std::this_thread::yield();
  for (int round = 0; round < 200; ++round) {
    // The language of message 30 alternates between loads while message 1 goes back and forth
    // between Text 1 and Text 2, so the 400 loads replace both under the reader.
    Load(QStringLiteral("[MSG]\r\n1=Text 1\r\n30=") + texts[round % 2]);
    Load(QStringLiteral("[MSG]\r\n1=Text 2\r\n30=") + texts[(round + 1) % 2]);
  }
  // Must come before join, or the reader would loop for ever. The plain counters strange and reads
  // may be read here only after join.
  done = true;
  reader.join();
  EXPECT_EQ(strange, 0);
  EXPECT_GT(reads, 0);
}

TEST_F(CatalogueRefreshTest, EscapesApplyToEveryMessage) {
  // Keys 0 and 50 are the two ends of the base messages, so an escape step that skipped either end
  // would show.
  Load(QStringLiteral("[MSG]\r\n0=a\\tb\r\n50=c\\r\\nd"));
  EXPECT_EQ(Msg(0), QStringLiteral("a\tb"));
  EXPECT_EQ(Msg(50), QStringLiteral("c\r\nd"));
}

}  // namespace
