// The two language files carried inside the program: their exact bytes and
// what loading them puts into the catalogue and the language document.
#include <gtest/gtest.h>

#include <QFile>

#include "common/errors.h"
#include "expected_texts.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "support/qt_print.h"

namespace {

// Reads from Qt's built-in resources. A resource that cannot be opened gives an empty array, so
// the exact-bytes test asserts that there are bytes before it looks at them.
QByteArray ResourceBytes(const QString& code) {
  QFile file(QStringLiteral(":/TEXT/ID_LANGINI_") + code);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The whole file as it must be: BOM, three sections with one empty line
// between them, CR LF line ends and no break after the last line.
QByteArray ExpectedFileBytes(const ExpectedLanguage& lang) {
  QStringList lines{QStringLiteral("[_SETTINGS_]"),
                    QStringLiteral("Language=") + lang.name,
                    QStringLiteral("LNGCode=") + lang.code,
                    QStringLiteral("Code=VRD1"),
                    QString(),
                    QStringLiteral("[FRoot]")};
  for (const auto& [key, value] : lang.froot) lines << key + u'=' + value;
  lines << QString() << QStringLiteral("[MSG]");
  for (int n = 0; n < lang.messages.size(); ++n)
    if (n < FirstAddedMessage || IsMessageNumber(n))
      lines << QString::number(n) + u'=' + lang.messages[n];
  return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8();
}

// Each test runs once for each language, with the expected texts as its parameter. The catalogue
// is reset before as well as after, so that texts loaded elsewhere cannot make a test pass.
class LanguageFilesTest : public ::testing::TestWithParam<const ExpectedLanguage*> {
 protected:
  void SetUp() override { ResetMessageCatalogue(); }
  void TearDown() override { ResetMessageCatalogue(); }
  const ExpectedLanguage& Lang() const { return *GetParam(); }
};

TEST_P(LanguageFilesTest, ResourceBytesAreExact) {
  const QByteArray bytes = ResourceBytes(Lang().code);
  ASSERT_FALSE(bytes.isEmpty()) << "resource ID_LANGINI_" << Lang().code.toStdString();
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_FALSE(bytes.endsWith('\n'));
  EXPECT_FALSE(bytes.endsWith('\r'));
  // Every CR LF pair holds one LF, so equal counts mean that no LF stands alone. In "a\r\nb\n"
  // there would be two LFs but one pair. The next line does the same for CR.
  EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << "a line ends in LF alone";
  EXPECT_EQ(bytes.count('\r'), bytes.count("\r\n")) << "a line ends in CR alone";
  EXPECT_EQ(bytes.count("\r\n\r\n"), 2) << "sections are separated by one empty line";
  // This covers everything above; the narrower checks come first because they say what is wrong,
  // where a difference in the whole bytes is hard to read.
  EXPECT_EQ(bytes, ExpectedFileBytes(Lang()));
}

TEST_P(LanguageFilesTest, LoadingFillsEveryMessage) {
  TLanguageChanger changer;
  EXPECT_TRUE(changer.LoadLanguage(Lang().code));
  for (int n = 0; n <= MsgLastAdded; ++n) {
    // The numbers up to MsgLastAdded have a gap at 51, which Msg is not asked for here.
    if (!IsMessageNumber(n)) continue;
    SCOPED_TRACE(n);
    EXPECT_EQ(Msg(n), Lang().messages[n]);
  }
  // Key 51 stands in the file (trimmed by the reader) but fills no message.
  EXPECT_EQ(changer.Document().Value(QStringLiteral("MSG"), QStringLiteral("51")),
            Lang().messages[51].trimmed());
  EXPECT_FALSE(IsMessageNumber(51));
}

TEST_P(LanguageFilesTest, FileWithoutTheAddedKeysStillLoads) {
  // The file as it was before the added messages: up to key 51.
  QByteArray bytes = ResourceBytes(Lang().code);
  bytes.truncate(bytes.indexOf("\r\n52="));
  TLanguageChanger changer;
  changer.LoadLanguageBytes(bytes);
  for (int n = 0; n < MessageCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Msg(n), Lang().messages[n]);
  }
  for (int n = FirstAddedMessage; n <= MsgLastAdded; ++n) {
    if (!IsMessageNumber(n)) continue;
    SCOPED_TRACE(n);
    EXPECT_EQ(Msg(n), BuiltInMsg(n));
  }
}

TEST_P(LanguageFilesTest, DocumentHoldsSettingsAndWindowTexts) {
  TLanguageChanger changer;
  changer.LoadLanguage(Lang().code);
  const TIniDocument& doc = changer.Document();
  const QString settings = QStringLiteral("_SETTINGS_");
  EXPECT_EQ(doc.Value(settings, QStringLiteral("Language")), Lang().name);
  EXPECT_EQ(doc.Value(settings, QStringLiteral("LNGCode")), Lang().code);
  EXPECT_EQ(doc.Value(settings, QStringLiteral("Code")), QStringLiteral("VRD1"));
  // The window texts are not copied into the catalogue; they are read from the document by key,
  // which is why it has to stay available after loading.
  for (const auto& [key, value] : Lang().froot) {
    SCOPED_TRACE(key.toStdString());
    EXPECT_EQ(doc.Value(QStringLiteral("FRoot"), key), value);
  }
}

// The parameters are addresses, so both functions must return references to objects that live as
// long as the tests. The code, EN or PL, becomes the end of each test's name.
INSTANTIATE_TEST_SUITE_P(BothLanguages, LanguageFilesTest,
                         ::testing::Values(&ExpectedEnglish(), &ExpectedPolish()),
                         [](const auto& info) { return info.param->code.toStdString(); });

class LoadLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMessageCatalogue(); }
  void TearDown() override { ResetMessageCatalogue(); }
};

TEST_F(LoadLanguageTest, BuiltInTextsUntilTheFirstLoad) {
  EXPECT_EQ(Msg(28), QString::fromUtf8("Wskaż plik BIN do wysłania"));
  EXPECT_EQ(Msg(MsgStopLine), QString::fromUtf8("Programowanie przerwane przez użytkownika"));
  EXPECT_EQ(Msg(22), QStringLiteral("Nieznana sygnatura"));
  for (int n = FirstAddedMessage; n <= MsgLastAdded; ++n) {
    if (IsMessageNumber(n)) {
      EXPECT_EQ(Msg(n), ExpectedPolish().messages[n]);
    }
  }
  TLanguageChanger changer;
  changer.LoadLanguage(QStringLiteral("PL"));
  EXPECT_EQ(Msg(28), QString::fromUtf8("Wybierz plik BIN do wysłania"));
  changer.LoadLanguage(QStringLiteral("EN"));
  EXPECT_EQ(Msg(22), QStringLiteral("Unknown signature"));
  EXPECT_EQ(Msg(28), QStringLiteral("Select the BIN file to upload"));
}

TEST_F(LoadLanguageTest, MissingResourceChangesNothing) {
  TLanguageChanger changer;
  changer.LoadLanguage(QStringLiteral("EN"));
  // The marker matches no language file, so a failed load that reset the catalogue or reloaded
  // English would wipe it out and be noticed.
  SetMsg(3, QStringLiteral("marker"));
  const struct {
    const char* code;
    const char* error;
  } cases[] = {{"DE", "Resource ID_LANGINI_DE not found"},
               {"", "Resource ID_LANGINI_ not found"},
               {"PLX", "Resource ID_LANGINI_PLX not found"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      changer.LoadLanguage(QString::fromUtf8(c.code));
      // Reached only if LoadLanguage returns; without it, a load that raised no error would skip
      // the check of the message and pass.
      ADD_FAILURE() << "no error raised";
    } catch (const VardelError& e) {
      EXPECT_EQ(e.Text(), QString::fromUtf8(c.error));
    }
    EXPECT_EQ(Msg(3), QStringLiteral("marker"));
    EXPECT_EQ(Msg(22), QStringLiteral("Unknown signature"));
    // The document must survive a failed load as well, so the English window texts can still be
    // read from it.
    EXPECT_EQ(changer.Document().Value(QStringLiteral("FRoot"), QStringLiteral("CBSend")),
              QStringLiteral("SEND"));
  }
}

TEST_F(LoadLanguageTest, CodeIsMatchedWithoutLetterCase) {
  TLanguageChanger changer;
  EXPECT_TRUE(changer.LoadLanguage(QStringLiteral("en")));
  EXPECT_EQ(Msg(0), QStringLiteral("Display"));
}

TEST_F(LoadLanguageTest, CaptionAndExtensionSurviveLoads) {
  MessageBoxCaption() = QStringLiteral("Telmar Vardel");
  TLanguageChanger changer;
  // English comes twice, so the test covers a switch to another language and the way back, not
  // just a first load.
  for (const char* code : {"EN", "PL", "EN"}) {
    changer.LoadLanguage(QString::fromLatin1(code));
    EXPECT_EQ(MessageBoxCaption(), QStringLiteral("Telmar Vardel"));
    EXPECT_EQ(FirmwareFileExtension, QStringLiteral("BIN"));
    EXPECT_EQ(MissingMessageText, QStringLiteral("error"));
  }
}

}  // namespace
