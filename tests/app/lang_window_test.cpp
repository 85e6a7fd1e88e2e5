// The two languages on the real main window: what a language file changes on
// screen, the start-up choice, the two commands and a switch during a run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <sstream>

#include "app/main_window/f_root.h"
#include "app/main_window/widget_components.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "programming/procedure.h"
#include "settings/key_store.h"
#include "support/run_texts.h"
#include "support/window/window_fakes.h"

namespace {

using TTexts = QMap<QString, QString>;

// Writes one key and value per line, in the map's sorted key order, for the message of a failed
// comparison.
void PrintTexts(const TTexts& texts, std::ostream* os) {
  for (auto it = texts.begin(); it != texts.end(); ++it)
    *os << "\n  " << it.key().toStdString() << " = \"" << it.value().toStdString() << '"';
}

// Every text a component of the window shows or keeps, by "name.what".
void AddTexts(TTexts& texts, const QString& name, QObject* object) {
  // The casts below are independent, not alternatives: a button, for instance, gives its text here
  // and its hint and title as a widget further down.
  auto put = [&](const char* what, const QString& value) {
    texts[name + QLatin1Char('.') + QLatin1String(what)] = value;
  };
  if (auto* label = qobject_cast<QLabel*>(object)) put("text", label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(object)) put("text", button->text());
  if (auto* edit = qobject_cast<QLineEdit*>(object)) {
    put("text", edit->text());
    put("cue", edit->placeholderText());
  }
  // The index and the items are kept beside the current text, so a moved selection or a renamed
  // item shows up even when the visible text stays the same.
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    put("text", combo->currentText());
    put("index", QString::number(combo->currentIndex()));
    for (int i = 0; i < combo->count(); ++i)
      put(qPrintable(QStringLiteral("item%1").arg(i)), combo->itemText(i));
  }
  if (auto* memo = qobject_cast<QPlainTextEdit*>(object)) put("text", memo->toPlainText());
  if (auto* action = qobject_cast<QAction*>(object)) {
    put("text", action->text());
    put("hint", action->toolTip());
  }
  // An action is no QWidget, so the hint stored for it above isn't overwritten here.
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    put("hint", widget->toolTip());
    put("title", widget->windowTitle());
  }
}

// Takes a snapshot to compare with a later one. The window goes in as "FRoot", its components
// under their own names, and the port edit's label is added by hand as "SubLabel".
TTexts Texts(TFRoot& window) {
  TTexts texts;
  AddTexts(texts, QStringLiteral("FRoot"), &window);
  for (const TOwnedComponent& c : window.OwnedComponents()) AddTexts(texts, c.Name, c.Object);
  AddTexts(texts, QStringLiteral("SubLabel"), window.EPort->EditLabel);
  return texts;
}

// The entries of `after` that differ from `before`.
TTexts Changes(const TTexts& before, const TTexts& after) {
  // Only keys of `after` are visited, so an entry that vanished isn't reported. A key missing from
  // `before` reads as a null string, which Qt holds equal to an empty one: a new entry counts as
  // changed only if it has text.
  TTexts changed;
  for (auto it = after.begin(); it != after.end(); ++it)
    if (before.value(it.key()) != it.value()) changed[it.key()] = it.value();
  return changed;
}

// A Qt translation file, as lrelease writes one, holding the given
// (context, source, translation) messages: the hash table Qt looks a source
// text up in, and the messages it points into.
QByteArray QtTranslationFile(
    const std::vector<std::tuple<QByteArray, QByteArray, QString>>& items) {
  auto be32 = [](QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
  };
  auto elfHash = [](const QByteArray& text) {
    quint32 h = 0;
    for (const char c : text) {
      h = (h << 4) + quint8(c);
      if (const quint32 g = h & 0xf0000000u) h ^= g >> 24;
      h &= ~(h & 0xf0000000u);
    }
    return h ? h : 1u;
  };
  QByteArray messages;
  std::vector<std::pair<quint32, quint32>> hashes;
  for (const auto& [context, source, translation] : items) {
    hashes.push_back({elfHash(source), quint32(messages.size())});
    messages.append(char(3));  // the translation, UTF-16 big-endian
    be32(messages, quint32(translation.size() * 2));
    for (const QChar c : translation) {
      char unit[2];
      qToBigEndian(c.unicode(), unit);
      messages.append(unit, 2);
    }
    messages.append(char(6));  // the source text
    be32(messages, quint32(source.size()));
    messages.append(source);
    messages.append(char(7));  // the context
    be32(messages, quint32(context.size()));
    messages.append(context);
    messages.append(char(1));  // the end of the message
  }
  std::sort(hashes.begin(), hashes.end());
  QByteArray table;
  for (const auto& [hash, offset] : hashes) {
    be32(table, hash);
    be32(table, offset);
  }
  static const unsigned char magic[] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                        0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
  QByteArray file(reinterpret_cast<const char*>(magic), sizeof magic);
  file.append(char(0x42));  // the hashes
  be32(file, quint32(table.size()));
  file.append(table);
  file.append(char(0x69));  // the messages
  be32(file, quint32(messages.size()));
  file.append(messages);
  return file;
}

// Builds main windows with a chosen system locale, on fakes and a key store kept in a temporary
// folder. The services are set up once, and a test may call Open many times to get a fresh window
// for each of its cases.
class LangWindowTest : public ::testing::Test {
 protected:
  // services_ holds plain pointers to the fakes and the store, which stay owned by the fixture.
  // Only the locale is left for Open to fill in.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ResetMessageCatalogue();
    ResetFirmwareState();
    store_ = CreateFileKeyStore(folder_.filePath(QStringLiteral("registry.json")));
    services_.messageBoxes = &boxes_;
    services_.openFileDialog = &dialog_;
    services_.keyboard = &keyboard_;
    services_.keyStore = store_.get();
    services_.comPortsFolder = folder_.filePath(QStringLiteral("ports"));
  }
  // The window is destroyed before the message catalogue and the firmware state are reset, so it
  // never outlives the state it worked with.
  void TearDown() override {
    window_.reset();
    ResetMessageCatalogue();
    ResetFirmwareState();
  }

  // The old window is destroyed before the new one is built, so two never exist together.
  // References from an earlier call dangle from here on. The key store and the message catalogue
  // are not reset between windows.
  TFRoot& Open(const char* locale) {
    window_.reset();
    services_.systemLocaleName = QString::fromLatin1(locale);
    window_ = std::make_unique<TFRoot>(services_);
    return *window_;
  }

  // Applies a hand-made FRoot section to the window, as a switch would.
  void ApplySection(const QString& lines) {
    // The lines go through the same load and apply steps as a real language file. Several keys in
    // one call must be separated by "\r\n", as the header is.
    TLanguageChanger& changer = window_->LanguageChanger();
    changer.LoadLanguageBytes((QStringLiteral("[FRoot]\r\n") + lines).toUtf8());
    changer.ApplyTexts(*WindowComponentTree(*window_), QStringLiteral("FRoot"), QString(), 0);
  }

  // Empty lines are dropped, so a comparison with this list says nothing about blank lines in the
  // log.
  QStringList LogLines() const {
    return window_->mInfo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Members are destroyed in reverse order: the window goes first, then the services and fakes it
  // points to, then the store, and last the folder that holds the store's file.
  QTemporaryDir folder_;
  std::unique_ptr<IKeyStore> store_;
  TFakeMessageBoxes boxes_;
  TFakeOpenFileDialog dialog_;
  TFakeKeyboard keyboard_;
  TFRootServices services_;
  std::unique_ptr<TFRoot> window_;
};

TEST_F(LangWindowTest, EnglishFileSetsExactlyItsTenTexts) {
  TFRoot& window = Open("pl_PL");
  // The label's designed text and the English one are both "Port:".
  window.EPort->EditLabel->setText(QStringLiteral("<designed>"));
  const TTexts polish = Texts(window);

  // The changer is called directly and not through acEN, which would also rewrite the device type
  // label.
  window.LanguageChanger().LoadLanguage(QStringLiteral("EN"));
  window.LanguageChanger().ApplyTexts(*WindowComponentTree(window), QStringLiteral("FRoot"),
                                      QString(), 0);
  const TTexts changed = Changes(polish, Texts(window));
  // The maps are compared whole, so one text too many fails the test just as a missing one does.
  const TTexts expected{{"BSend.hint", "PROGRAM"},
                        {"BSend.text", "SEND"},
                        {"Label1.text", "Path to BIN file:"},
                        {"Label2.text", "IP Address:"},
                        {"Label3.text", "Settings:"},
                        {"BZamknij.hint", "Close"},
                        {"BClear.hint", "Clear"},
                        {"SubLabel.text", "Port:"},
                        {"lbLAN.text", "Send via LAN"},
                        {"lbCOM.text", "Send via COM"}};
  EXPECT_EQ(changed, expected) << [&] {
    std::ostringstream os;
    PrintTexts(changed, &os);
    return os.str();
  }();

  // The Polish file gives back exactly the texts the window was built with.
  window.LanguageChanger().LoadLanguage(QStringLiteral("PL"));
  window.LanguageChanger().ApplyTexts(*WindowComponentTree(window), QStringLiteral("FRoot"),
                                      QString(), 0);
  TTexts back = polish;
  // The snapshot still holds the marker for this label, while the Polish file writes the real
  // text.
  back[QStringLiteral("SubLabel.text")] = QStringLiteral("Port:");
  EXPECT_EQ(Texts(window), back);
}

TEST_F(LangWindowTest, HandMadeKeysOnTheRealWindow) {
  // `changes` is the complete expected difference, so a key that also touches another component
  // fails its case.
  struct Case {
    const char* what;
    const char* lines;
    TTexts changes;
  };
  // A key's first letter picks the property and the rest names the component: C is the caption or
  // text, H the hint, D the cue and T an edit's content. A and B set the text and hint of a
  // labelled edit's label. So "HmInfo=log" gives mInfo the hint "log". A dotted path reaches a
  // nested component, and where both forms name the same label, the one at depth 0 wins.
  const Case cases[] = {
      {"window caption", "CFRoot=Vardel caption", {{"FRoot.title", "Vardel caption"}}},
      {"labelled edit's own text through the nested walk",
       "CLabeledEdit=1234",
       {{"EPort.text", "1234"}}},
      {"nested key for the port label",
       "X1.EPort.SubLabel.CSubLabel=inner",
       {{"SubLabel.text", "inner"}}},
      {"depth-0 key overrides the nested one",
       "X1.EPort.SubLabel.CSubLabel=inner\r\nAEPort=outer",
       {{"SubLabel.text", "outer"}}},
      {"label hints, nested and at depth 0",
       "X1.EPort.SubLabel.HSubLabel=in\r\nBEPort=out",
       {{"SubLabel.hint", "out"}}},
      {"empty value empties", "CLabel1=", {{"Label1.text", ""}}},
      {"keys match without letter case",
       "clblan=LAN\r\nCLBCOM=COM",
       {{"lbLAN.text", "LAN"}, {"lbCOM.text", "COM"}}},
      {"cue text for plain edits only",
       "DEIP1=0-255\r\nDESciezka=choose\r\nDEPort=port",
       {{"EIP1.cue", "0-255"}, {"ESciezka.cue", "choose"}}},
      {"edit content", "TESciezka=/tmp/x.bin", {{"ESciezka.text", "/tmp/x.bin"}}},
      {"hints of a memo, a tool bar, a picture and a panel",
       "HmInfo=log\r\nHToolBar1=bar\r\nHImage2=picture\r\nHPanel2=panel",
       {{"mInfo.hint", "log"},
        {"ToolBar1.hint", "bar"},
        {"Image2.hint", "picture"},
        {"Panel2.hint", "panel"}}},
      {"properties the kinds lack",
       "TLabel1=x\r\nFLabel1=x\r\nCmInfo=x\r\nTmInfo=x\r\nCImage2=x\r\nCEIP1=x\r\n"
       "HActionList=x\r\nCsock=x\r\nHComPort=x\r\nAEIP1=x\r\nCSubLabel=x\r\nCLabel=x",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh window for each case, so texts set by one case can't pass for changes of the next.
    TFRoot& window = Open("pl_PL");
    const TTexts before = Texts(window);
    ApplySection(QString::fromUtf8(c.lines));
    // For keys whose component lacks the property the expected map is empty: they must be ignored
    // without a trace.
    EXPECT_EQ(Changes(before, Texts(window)), c.changes);
  }
}

TEST_F(LangWindowTest, ComboBoxKeepsItsSelectionAndStaysQuiet) {
  TFRoot& window = Open("pl_PL");
  QComboBox* presets = window.cbPresets;
  presets->clear();
  presets->addItems({QStringLiteral("Biuro"), QStringLiteral("Hala"), QStringLiteral("Magazyn")});
  presets->setCurrentIndex(2);
  // The spies are made after the items and the selection are set, so those signals aren't counted.
  QSignalSpy index(presets, &QComboBox::currentIndexChanged);
  QSignalSpy text(presets, &QComboBox::currentTextChanged);
  QSignalSpy edit(presets, &QComboBox::editTextChanged);
  QSignalSpy activated(presets, &QComboBox::activated);

  // The number at the key's end is the item's index. Items 0 and 2 are renamed, item 1 has no key
  // and stays "Hala", and index 3 lies past the three items and must not add a fourth.
  ApplySection(QStringLiteral("ScbPresets0=Office\r\nScbPresets2=Store\r\nScbPresets3=beyond"));
  EXPECT_EQ(presets->count(), 3);
  EXPECT_EQ(presets->itemText(0), QStringLiteral("Office"));
  EXPECT_EQ(presets->itemText(1), QStringLiteral("Hala"));
  EXPECT_EQ(presets->itemText(2), QStringLiteral("Store"));
  EXPECT_EQ(presets->currentIndex(), 2);
  EXPECT_EQ(presets->currentText(), QStringLiteral("Store"));
  // The selected item was renamed from "Magazyn" to "Store", yet none of the four signals may
  // reach a listener during a language switch.
  EXPECT_EQ(index.count() + text.count() + edit.count() + activated.count(), 0);

  // The signals are back afterwards, and renaming the selected item is the
  // kind of change they would have reported.
  presets->setItemText(2, QStringLiteral("Renamed"));
  EXPECT_GT(text.count(), 0);
  presets->setCurrentIndex(0);
  // Exactly one: moving from item 2 to 0 reports an index change, the renaming just before did
  // not.
  EXPECT_EQ(index.count(), 1);
}

TEST_F(LangWindowTest, LanguagesAreRegisteredInOrder) {
  TFRoot& window = Open("en_US");
  // The order is fixed and doesn't follow the start language: the window is opened in English, yet
  // Polish comes first. Code is the string LoadLanguage takes.
  const std::vector<TLangData>& languages = window.LanguageChanger().Languages;
  ASSERT_EQ(languages.size(), 2u);
  EXPECT_EQ(languages[0].Code, QStringLiteral("PL"));
  EXPECT_EQ(languages[0].Name, QStringLiteral("Polski"));
  EXPECT_EQ(languages[0].Number, 18);
  EXPECT_EQ(languages[0].Object, nullptr);
  EXPECT_EQ(languages[1].Code, QStringLiteral("EN"));
  EXPECT_EQ(languages[1].Name, QStringLiteral("English"));
  EXPECT_EQ(languages[1].Number, 19);
  EXPECT_EQ(languages[1].Object, nullptr);
}

TEST_F(LangWindowTest, StartsInTheSystemLanguage) {
  struct Case {
    const char* locale;
    bool polish;
  };
  // The language part decides, with or without a country: "pl" counts as Polish. Other languages,
  // German and the "C" locale included, start in English.
  const Case cases[] = {{"pl_PL", true},  {"pl", true},     {"en_US", false},
                        {"en_GB", false}, {"de_DE", false}, {"C", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TFRoot& window = Open(c.locale);
    // Exactly one of the two commands is marked, and it agrees with the texts on screen.
    EXPECT_EQ(window.acPL->isChecked(), c.polish);
    EXPECT_EQ(window.acEN->isChecked(), !c.polish);
    EXPECT_EQ(window.BSend->text(), c.polish ? QString::fromUtf8("WYŚLIJ") : "SEND");
    // The file's wording, not the built-in one: a file was loaded.
    EXPECT_EQ(Msg(28), c.polish ? QString::fromUtf8("Wybierz plik BIN do wysłania")
                                : "Select the BIN file to upload");
    // No file has been checked yet, so the device type stays empty, and choosing the language
    // writes nothing to the log.
    EXPECT_TRUE(window.LTypWysw->text().isEmpty());
    EXPECT_TRUE(window.mInfo->toPlainText().isEmpty());
  }
}

TEST_F(LangWindowTest, StartUpChoiceSkipsHiddenCommands) {
  struct Case {
    const char* locale;
    bool enVisible;
    bool plVisible;
    const char* loaded;  // "PL", "EN" or "" for none
  };
  // The two languages aren't symmetrical. With English hidden, an English system falls back to
  // Polish, but with Polish hidden a Polish system loads nothing, even though English is shown.
  const Case cases[] = {
      {"en_US", true, true, "EN"}, {"en_US", false, true, "PL"}, {"en_US", true, false, "EN"},
      {"en_US", false, false, ""}, {"pl_PL", true, true, "PL"},  {"pl_PL", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " en " + (c.enVisible ? "shown" : "hidden") + " pl " +
                 (c.plVisible ? "shown" : "hidden"));
    TFRoot& window = Open(c.locale);
    // Building the window has already marked a command, so "nothing loaded" means the mark stays
    // as it was, not that it is clear.
    const bool plCheckedBefore = window.acPL->isChecked();
    window.acEN->setVisible(c.enVisible);
    window.acPL->setVisible(c.plVisible);
    // Both files set message 0, so the marker survives only if no file was loaded.
    SetMsg(0, QStringLiteral("marker"));
    window.ChooseStartLanguage();
    const QString loaded = QString::fromLatin1(c.loaded);
    if (loaded.isEmpty()) {
      EXPECT_EQ(Msg(0), QStringLiteral("marker"));
      EXPECT_EQ(window.acPL->isChecked(), plCheckedBefore);
    } else {
      EXPECT_EQ(Msg(0), loaded == "PL" ? QString::fromUtf8("Wyświetlacz") : "Display");
      EXPECT_EQ(window.acPL->isChecked(), loaded == "PL");
      EXPECT_EQ(window.acEN->isChecked(), loaded == "EN");
    }
  }
}

TEST_F(LangWindowTest, SwitchRelabelsTheDeviceTypeAndLeavesTheRestAlone) {
  struct Case {
    int deviceTypeIndex;
    const char* english;
    const char* polish;
  };
  // Indexes from 0 up stand for the type letters from A on: 0 is A and 16 is Q, the seventeenth
  // letter. The named constants cover the states in which no type is known.
  const Case cases[] = {
      {NoFileCheckedIndex, "", ""},
      {UnknownSignatureIndex, "Unknown signature", "Nieznana sygnatura"},
      {FileTooShortIndex, "File damaged", "Uszkodzony plik"},
      {0, "Firmware for device type A", "Firmware dla urządzenia typu A"},
      {16, "Firmware for device type Q", "Firmware dla urządzenia typu Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceTypeIndex);
    TFRoot& window = Open("pl_PL");
    window.DeviceTypeIndex = c.deviceTypeIndex;
    // The label must be rebuilt from DeviceTypeIndex and not from its old text. When no file was
    // checked, even this leftover has to give way to an empty text.
    window.LTypWysw->setText(QStringLiteral("stale"));
    // Lines already in the log are a record and stay in Polish after a switch to English.
    window.AddInfoLine(QStringLiteral("Sprawdzanie oprogramowania wyświetlacza..."));
    window.AddInfoLine(QStringLiteral("Błąd danych"));
    window.ESciezka->setText(QStringLiteral("/srv/firmware/panel.bin"));
    window.cbPresets->clear();
    window.cbPresets->addItems({QStringLiteral("Biuro"), QStringLiteral("Hala")});
    window.cbPresets->setCurrentIndex(1);
    // Taken before the first switch: the log, the path and the presets are the user's own content,
    // which no language file may replace.
    const TTexts kept = [&] {
      TTexts t;
      for (const char* name : {"mInfo", "ESciezka", "cbPresets"})
        AddTexts(t, QString::fromLatin1(name), window.findChild<QObject*>(name));
      return t;
    }();

    // trigger() runs the command as a click in the window would, so the marks, the texts and the
    // device type are all updated on its return.
    window.acEN->trigger();
    EXPECT_TRUE(window.acEN->isChecked());
    EXPECT_FALSE(window.acPL->isChecked());
    EXPECT_EQ(window.LTypWysw->text(), QString::fromUtf8(c.english));
    EXPECT_EQ(window.BSend->text(), QStringLiteral("SEND"));

    window.acPL->trigger();
    EXPECT_TRUE(window.acPL->isChecked());
    EXPECT_EQ(window.LTypWysw->text(), QString::fromUtf8(c.polish));

    TTexts now;
    for (const char* name : {"mInfo", "ESciezka", "cbPresets"})
      AddTexts(now, QString::fromLatin1(name), window.findChild<QObject*>(name));
    // Compared after both switches, so neither the way to English nor the way back may leave a
    // trace in these three.
    EXPECT_EQ(now, kept);
    EXPECT_TRUE(boxes_.shown.empty());
  }
}

TEST_F(LangWindowTest, SwitchKeepsAPresetNameBeingTyped) {
  struct Case {
    const char* what;
    int chosen;
    const char* typed;
  };
  // An index of -1 means that no item is selected. In the second case item 1, "Hala", is selected
  // but the edit field reads "Hala 2".
  const Case cases[] = {{"nothing chosen", -1, "Nowe stanowisko"},
                        {"edited after choosing", 1, "Hala 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFRoot& window = Open("pl_PL");
    window.cbPresets->clear();
    window.cbPresets->addItems({QStringLiteral("Biuro"), QStringLiteral("Hala")});
    window.cbPresets->setCurrentIndex(c.chosen);
    // setEditText changes only the field and leaves the index alone, so from here on the text and
    // the selected item disagree.
    window.cbPresets->setEditText(QString::fromUtf8(c.typed));
    window.acEN->trigger();
    // Selecting the item again during the switch would put "Hala" back and lose what was typed.
    EXPECT_EQ(window.cbPresets->currentText(), QString::fromUtf8(c.typed));
    EXPECT_EQ(window.cbPresets->currentIndex(), c.chosen);
  }
}

TEST_F(LangWindowTest, ChoosingTheMarkedLanguageReloadsAndReapplies) {
  TFRoot& window = Open("en_US");
  ASSERT_TRUE(window.acEN->isChecked());
  // The window is in English already, so a reload would show no difference. The texts and message
  // 22 are spoiled by hand to make it visible.
  window.BSend->setText(QStringLiteral("changed"));
  window.lbLAN->setText(QStringLiteral("changed"));
  SetMsg(22, QStringLiteral("changed"));
  window.DeviceTypeIndex = UnknownSignatureIndex;

  window.acEN->trigger();
  EXPECT_TRUE(window.acEN->isChecked());
  EXPECT_FALSE(window.acPL->isChecked());
  EXPECT_EQ(window.BSend->text(), QStringLiteral("SEND"));
  EXPECT_EQ(window.lbLAN->text(), QStringLiteral("Send via LAN"));
  EXPECT_EQ(Msg(22), QStringLiteral("Unknown signature"));
  // The label must show the reloaded wording and not "changed", so the catalogue has to be loaded
  // before the label is rewritten.
  EXPECT_EQ(window.LTypWysw->text(), QStringLiteral("Unknown signature"));
}

// A transport that accepts everything: the type query gets a 2-byte type
// reply, so the run goes through the type test, the boot switch and the
// reconnection. The user chooses English while the first frame is out.
class TAcceptingTransport : public IProgrammingTransport {
 public:
  explicit TAcceptingTransport(TFRoot& window) : window_(window) {}

  TExchangeResult Exchange(TProtocolState& state, const quint8*, int) override {
    // The counter is raised after the comparison: the first call sees 0 and goes on to the type
    // reply, and each later call is simply acknowledged.
    if (exchanges_++ > 0) return TExchangeResult::Acknowledged;
    // The switch runs to its end inside this call, after the procedure's first log line and before
    // its next one.
    window_.acEN->trigger();
    // The two bytes match the expected type set up in the test, so the type check passes and the
    // run goes on.
    state.typeReply[0] = 'A';
    state.typeReply[1] = 'B';
    return TExchangeResult::TypeReplyStored;
  }
  bool StopsOnUnwrittenTypeQuery() const override { return true; }
  int ReadFourByteTypeCode(TProtocolState&) override { return 0; }
  void CloseTransport() override {}
  void ReopenTransport() override {}

 private:
  TFRoot& window_;
  int exchanges_ = 0;
};

TEST_F(LangWindowTest, SwitchDuringARunChangesOnlyTheLinesAfterIt) {
  TFRoot& window = Open("pl_PL");
  // The device reports the type the image is built for.
  TExpectedType expected;
  expected.code = {'A', 'B', 0, 0};
  expected.shortForm = true;
  TAcceptingTransport transport(window);
  const QByteArray image(10, 'x');

  const int code = RunProgrammingProcedure(
      {window, transport, image, expected, false, {0, 0}, nullptr, nullptr});
  LogRunEnd(window, code);
  EXPECT_EQ(code, RunSucceeded);
  EXPECT_EQ(
      LogLines(),
      (QStringList{QString::fromUtf8("Sprawdzanie oprogramowania wyświetlacza..."),
                   QStringLiteral("Switching to BOOT mode..."),
                   QStringLiteral("Connecting to bootloader..."), QStringLiteral("Sending data..."),
                   QStringLiteral("."), BannerLine, QStringLiteral("Task accomplished")}));
  EXPECT_TRUE(window.acEN->isChecked());
  EXPECT_EQ(window.BSend->text(), QStringLiteral("SEND"));
}

// Qt's own texts follow the language: its Polish translation is loaded with
// Polish (the standard buttons, the fields' own menus) and put away with
// English and with the window.
TEST_F(LangWindowTest, QtsOwnTextsFollowTheLanguage) {
  const QString qt = folder_.filePath(QStringLiteral("qt"));
  ASSERT_TRUE(QDir().mkpath(qt));
  QFile file(qt + QStringLiteral("/qtbase_pl.qm"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QtTranslationFile({{"QPlatformTheme", "Cancel", QStringLiteral("Anuluj")},
                                {"QLineEdit", "&Paste", QStringLiteral("&Wklej")}}));
  file.close();
  services_.qtTranslationsFolder = qt;
  auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };

  TFRoot& window = Open("pl_PL");
  EXPECT_EQ(cancel(), QStringLiteral("Anuluj"));
  window.acENExecute();
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
  window.acPLExecute();
  EXPECT_EQ(cancel(), QStringLiteral("Anuluj"));

  // The octet's menu reads Polish, and its Paste still takes a whole address.
  QGuiApplication::clipboard()->setText(QStringLiteral("10.20.30.40:4001"));
  QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2),
                              window.EIP2->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(window.EIP2, &menuEvent);
  QMenu* menu = window.EIP2->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
  ASSERT_NE(paste, nullptr);
  EXPECT_TRUE(paste->text().startsWith(QStringLiteral("&Wklej"))) << qPrintable(paste->text());
  paste->trigger();
  delete menu;
  EXPECT_EQ((QStringList{window.EIP1->text(), window.EIP2->text(), window.EIP3->text(),
                         window.EIP4->text(), window.EPort->text()}),
            (QStringList{"10", "20", "30", "40", "4001"}));

  window_.reset();
  EXPECT_EQ(cancel(), QStringLiteral("Cancel")) << "the translation goes with the window";

  // An English start loads nothing, and a folder without the file leaves
  // Qt's texts English in Polish too.
  Open("en_US");
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
  window_.reset();
  services_.qtTranslationsFolder = folder_.filePath(QStringLiteral("none"));
  Open("pl_PL");
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
}

}  // namespace
