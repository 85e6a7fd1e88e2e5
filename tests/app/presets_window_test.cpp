// The connection presets through the real main window.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "app/main_window/f_root.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"
#include "support/window/window_fakes.h"

namespace {

using Values = std::map<QString, QString>;

// Runs the real window over fake boxes and a key store in a temporary folder. Tests put presets
// into the store's file, open the window, act on it and then look at its fields or read the file
// again. Presets have to be put before OpenWindow to appear in the list.
class PresetsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    // Two serial ports, COM1 and COM2; no COM3.
    QDir().mkpath(folder.filePath("ports"));
    // The names in this folder become the port list, COM1 as entry 0 and COM2 as entry 1. The
    // links point to devices that exist on any Linux machine, so no serial hardware is needed.
    QFile::link("/dev/null", folder.filePath("ports/COM1"));
    QFile::link("/dev/zero", folder.filePath("ports/COM2"));
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    services.comPortsFolder = folder.filePath("ports");
    store = NewStore();
    services.keyStore = store.get();
  }

  // A second store object on the same file, so a check sees what was really written and not
  // something the window's own store might hold in memory.
  std::unique_ptr<IKeyStore> NewStore() const { return CreateFileKeyStore(StoreFile()); }
  QString StoreFile() const { return folder.filePath("config/registry.json"); }

  // The raw file, for showing that an action wrote nothing. A file that cannot be opened reads as
  // empty.
  QByteArray StoreBytes() const {
    QFile file(StoreFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // A preset as another run saved it: string values, and "ComSend" when given.
  void PutPreset(const QString& path, const Values& values, std::optional<int> comSend = {}) const {
    // The path may name a subkey: "Lab\\Extra" puts Extra under Lab. Values are added to a key
    // that exists already, and those not named here stay in it.
    auto key = NewStore()->OpenKey(PresetsKeyPath() + path, true);
    for (const auto& [name, text] : values) key->WriteString(name, text);
    // Written as an integer, the type the load asks for. Without a value the entry is left out
    // altogether, which the load treats differently from 0.
    if (comSend) key->WriteInteger("ComSend", *comSend);
    key->Close();
  }

  void OpenWindow() {
    // On a repeated call the new window is made before the assignment destroys the old one.
    window = std::make_unique<TFRoot>(services);
    window->show();
    // Boxes raised by the start itself are dropped, so that tests count only those of their own
    // actions.
    boxes.shown.clear();
  }

  // Chooses the named entry from the list as a click in the drop-down would.
  void Choose(const QString& name) {
    const int entry = window->cbPresets->findText(name);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_GE(entry, 0) << name.toStdString();
    window->cbPresets->setCurrentIndex(entry);
    // Setting the index from code does not emit this signal, which a user's click does, so it is
    // sent by hand to start the load.
    Q_EMIT window->cbPresets->activated(entry);
  }

  QStringList Entries() const {
    QStringList names;
    for (int i = 0; i < window->cbPresets->count(); ++i) names << window->cbPresets->itemText(i);
    return names;
  }

  // The order is the four address parts, the port and the path, the same as SetFields takes.
  QStringList Fields() const {
    return {window->EIP1->text(), window->EIP2->text(),  window->EIP3->text(),
            window->EIP4->text(), window->EPort->text(), window->ESciezka->text()};
  }

  void SetFields(const QStringList& texts) {
    QLineEdit* fields[] = {window->EIP1, window->EIP2,  window->EIP3,
                           window->EIP4, window->EPort, window->ESciezka};
    // Reads six texts without a check, so a caller must pass all six, with an empty string for a
    // field to be cleared.
    for (int i = 0; i < 6; ++i) fields[i]->setText(texts[i]);
  }

  QString FirmwareFile() const {
    const QString path = folder.filePath("display.BIN");
    QFile file(path);
    // An ASSERT cannot be used in a function that returns a value, hence the EXPECT.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(30, '\x05'));
    // The signature stands at offset 30 between filler bytes, so checking this file must give
    // device type 3.
    file.write(reinterpret_cast<const char*>(DeviceTypes[3].Signature), SignatureLength);
    file.write(QByteArray(30, '\x06'));
    return path;
  }

  QTemporaryDir folder;
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<IKeyStore> store;
  std::unique_ptr<TFRoot> window;
};

// Holds neither COM nor ComSend, so loading it leaves the transport alone. Its path is empty, so a
// load also raises the "no file chosen" box; tests that want no box put a real file in a copy.
const Values kBench = {{"EIP1", "10"}, {"EIP2", "1"},     {"EIP3", "2"},
                       {"EIP4", "3"},  {"EPort", "4001"}, {"ESciezka", ""}};

// Names sort without regard to case, as if in capitals: "_" (0x5F) comes after "Z" (0x5A), so
// "_spare" is last. Folding to small letters would put it before "Alpha", as "a" is 0x61.
TEST_F(PresetsWindowTest, ListShowsThePresetsInTheRegistrysOrderWithNothingChosen) {
  for (const char* name : {"zeta", "Alpha", "_spare", "beta"}) PutPreset(name, kBench);
  OpenWindow();
  EXPECT_EQ(Entries(), (QStringList{"Alpha", "beta", "zeta", "_spare"}));
  EXPECT_EQ(window->cbPresets->currentIndex(), -1);
  EXPECT_EQ(window->cbPresets->currentText(), QString());
}

TEST_F(PresetsWindowTest, SavingTwiceUnderOneNameKeepsOneEntryWithTheSecondValues) {
  OpenWindow();
  SetFields({"10", "0", "0", "1", "2101", "/fw/first.BIN"});
  window->cbPresets->setEditText("Bench");
  window->acSave->trigger();
  EXPECT_EQ(Entries(), QStringList{"Bench"});
  EXPECT_EQ(window->cbPresets->currentText(), QString());

  // Each value that should show the second save differs from the first, and the port is now empty:
  // the stored 2101 must be replaced by an empty string, not left standing.
  SetFields({"10", "0", "0", "2", "", "/fw/second.BIN"});
  window->rbCOM->setChecked(true);
  // Entry 1 is COM2, and the preset stores that name and not the index.
  window->cbCom->setCurrentIndex(1);
  window->cbPresets->setEditText("Bench");
  window->acSave->trigger();
  EXPECT_EQ(Entries(), QStringList{"Bench"});
  EXPECT_EQ(window->cbPresets->currentText(), QString());
  EXPECT_EQ(window->cbPresets->currentIndex(), -1);

  auto preset = NewStore()->OpenKey(PresetsKeyPath() + "Bench", false);
  ASSERT_NE(preset, nullptr);
  const Values expected = {{"EIP1", "10"},
                           {"EIP2", "0"},
                           {"EIP3", "0"},
                           {"EIP4", "2"},
                           {"EPort", ""},
                           {"COM", "COM2"},
                           {"ESciezka", "/fw/second.BIN"}};
  for (const auto& [name, text] : expected)
    EXPECT_EQ(preset->ReadString(name), text) << name.toStdString();
  // 1 stands for the serial transport, chosen above with rbCOM.
  EXPECT_EQ(preset->ReadInteger("ComSend"), 1);
  EXPECT_TRUE(boxes.shown.empty());
}

// What a screen reader says of a control, and the tooltip it shows.
QString Heard(QWidget* control) {
  // Asks Qt's accessibility layer, as a screen reader does, so the tests cover the spoken name as
  // well as the text drawn. A control without an interface gives an empty string.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
  return face ? face->text(QAccessible::Name) : QString();
}

// The two preset buttons say what they do; a save says that it happened, in
// the language in force, until the next save, load or delete.
TEST_F(PresetsWindowTest, TheButtonsTellWhatTheyDoAndASaveIsConfirmed) {
  // The copy gets a real firmware file, since the empty path of kBench would raise a box on load
  // and break the check at the end that none came up.
  Values lab = kBench;
  for (auto& [name, text] : lab)
    if (name == "ESciezka") text = FirmwareFile();
  PutPreset("Lab", lab);
  OpenWindow();
  EXPECT_EQ(window->SpeedButton1->toolTip(),
            QStringLiteral("Save the settings under the name typed"));
  EXPECT_EQ(window->SpeedButton2->toolTip(), QStringLiteral("Delete the chosen settings"));
  EXPECT_EQ(window->LZapis->text(), QString());
  EXPECT_TRUE(window->LZapis->isVisible());

  window->cbPresets->setEditText(QString());
  window->acSave->trigger();
  EXPECT_EQ(Heard(window->LZapis), QString()) << "nothing was saved";

  window->cbPresets->setEditText("Bench");
  window->acSave->trigger();
  EXPECT_EQ(Heard(window->LZapis), QStringLiteral("Settings \"Bench\" saved"));
  EXPECT_EQ(window->LZapis->text(), QStringLiteral("Settings \"Bench\" saved"));
  // The confirmation on screen is made anew in the other language with the same preset name; it is
  // neither cleared nor left in English.
  window->acPLExecute();
  EXPECT_EQ(Heard(window->LZapis), QString::fromUtf8("Zapisano ustawienia „Bench”"));
  EXPECT_EQ(window->SpeedButton1->toolTip(),
            QString::fromUtf8("Zapisz ustawienia pod wpisaną nazwą"));
  EXPECT_EQ(window->SpeedButton2->toolTip(), QString::fromUtf8("Usuń wybrane ustawienia"));
  window->acENExecute();

  Choose("Lab");
  EXPECT_EQ(Heard(window->LZapis), QString()) << "a load ends the confirmation";
  window->cbPresets->setEditText("Bench");
  window->acSave->trigger();
  ASSERT_FALSE(Heard(window->LZapis).isEmpty());
  Choose("Lab");
  window->acDelete->trigger();
  EXPECT_EQ(Heard(window->LZapis), QString()) << "a delete ends it";
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PresetsWindowTest, SavingWithAnEmptyNameWritesNothingAndKeepsTheList) {
  PutPreset("Old", kBench);
  OpenWindow();
  // Added behind the window's back after its list was built. If the empty save rebuilt the list,
  // this name would turn up in it.
  PutPreset("Added elsewhere", kBench);
  const QByteArray before = StoreBytes();
  window->cbPresets->setEditText(QString());
  window->acSave->trigger();
  EXPECT_EQ(StoreBytes(), before);
  EXPECT_EQ(Entries(), QStringList{"Old"}) << "the list is not rebuilt";
}

TEST_F(PresetsWindowTest, LoadingSetsTheTransportAndThePortWhenBothAreStored) {
  // A preset's two transport values, either of which may be absent, and the state expected after
  // loading it. The load changes transport and port only if both are stored. A port this machine
  // lacks still switches the transport but keeps the entry chosen before: COM3 leaves COM2 at
  // entry 1.
  struct Case {
    const char* what;
    std::optional<QString> com;
    std::optional<int> comSend;
    bool comChecked;  // the choice before is LAN with COM2 chosen
    int comEntry;
  };
  const std::vector<Case> cases = {
      {"COM3 is not on this machine", QString("COM3"), 1, true, 1},
      {"COM1 is the first entry", QString("COM1"), 1, true, 0},
      {"spelled in small letters", QString("com1"), 0, false, 0},
      {"LAN", QString("COM2"), 0, false, 1},
      {"no COM value", std::nullopt, 1, false, 1},
      {"no ComSend value", QString("COM1"), std::nullopt, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values values = kBench;
    values["ESciezka"] = FirmwareFile();
    if (c.com) values["COM"] = *c.com;
    PutPreset("Lab", values, c.comSend);
    // The image of the last round would otherwise still be held when this round's window starts.
    ResetFirmwareState();
    OpenWindow();
    // A known state, LAN with entry 1, so a load that touches neither setting can be told from one
    // that sets them.
    window->rbLAN->setChecked(true);
    window->cbCom->setCurrentIndex(1);
    Choose("Lab");
    EXPECT_EQ(Fields(), (QStringList{"10", "1", "2", "3", "4001", values["ESciezka"]}));
    EXPECT_EQ(window->rbCOM->isChecked(), c.comChecked);
    // The port list is enabled along with the serial transport, so this shows that the switch's
    // own handling ran and not just that the button changed.
    EXPECT_EQ(window->cbCom->isEnabled(), c.comChecked) << "the transport switch ran";
    EXPECT_EQ(window->cbCom->currentIndex(), c.comEntry);
    EXPECT_EQ(window->DeviceTypeIndex, 3) << "the firmware file is checked";
    EXPECT_TRUE(boxes.shown.empty());
    auto presets = NewStore()->OpenKey(PresetsKeyPath(), true);
    // PutPreset does not remove old values. Without this, the "no COM value" round would still
    // find the COM2 stored by the "LAN" round.
    presets->DeleteSubKey("Lab");
    presets->Close();
  }
}

TEST_F(PresetsWindowTest, LoadingAPresetWithoutPathReportsAndKeepsTheImage) {
  PutPreset("No file", kBench, 0);
  OpenWindow();
  window->ESciezka->setText(FirmwareFile());
  // Gives the window an image to lose: the preset then empties the path, and the failed check must
  // leave these bytes as they are.
  ASSERT_TRUE(window->LoadFirmwareImage(true));
  const QByteArray image = FirmwareImage.Bytes;
  Choose("No file");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, Msg(3) + QStringLiteral("\nno file chosen"));
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(FirmwareImage.Held);
  EXPECT_EQ(FirmwareImage.Bytes, image);
  EXPECT_EQ(Fields(), (QStringList{"10", "1", "2", "3", "4001", ""}));
}

// With no entry chosen, the load empties the address and port and chooses COM with its first
// entry, yet leaves the path alone. Entry 1 is set first so that the move to 0 can be seen.
TEST_F(PresetsWindowTest, LoadingWithNothingChosenEmptiesTheNumbersAndChoosesCom) {
  OpenWindow();
  window->cbCom->setCurrentIndex(1);
  window->ESciezka->setText("/fw/kept.BIN");
  window->LoadPreset();
  EXPECT_EQ(Fields(), (QStringList{"", "", "", "", "", "/fw/kept.BIN"}));
  EXPECT_TRUE(window->rbCOM->isChecked());
  EXPECT_TRUE(window->cbCom->isEnabled());
  EXPECT_EQ(window->cbCom->currentIndex(), 0);
}

TEST_F(PresetsWindowTest, StoredValueOfAnotherTypeStopsTheLoadWithAnError) {
  // ComSend is stored here as a string, while the load asks for an integer. The error stops the
  // load at that point: the fields read before it stay filled and the firmware check is not
  // reached.
  PutPreset("Odd", {{"EIP1", "10"}, {"EIP2", "11"}, {"COM", "COM1"}, {"ComSend", "1"}});
  OpenWindow();
  Choose("Odd");
  ASSERT_EQ(boxes.shown.size(), 1u) << "the general error box";
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.shown[0].text.contains("ComSend"));
  EXPECT_EQ(window->EIP2->text(), "11") << "fields read before the error keep their values";
  EXPECT_EQ(window->DeviceTypeIndex, NoFileCheckedIndex) << "no firmware check after the error";
}

TEST_F(PresetsWindowTest, DeletingRemovesTheKeyWithItsSubkeysAndExactlyItsEntry) {
  PutPreset("Alpha", kBench);
  PutPreset("Lab", kBench);
  // A key below the preset: deleting "Lab" has to take it along, while the neighbours on both
  // sides of the list stay.
  PutPreset("Lab\\Extra", {{"x", "y"}});
  PutPreset("Zulu", kBench);
  OpenWindow();
  Choose("Lab");
  window->acDelete->trigger();
  EXPECT_EQ(Entries(), (QStringList{"Alpha", "Zulu"}));
  EXPECT_EQ(window->cbPresets->currentText(), QString());
  EXPECT_EQ(window->cbPresets->currentIndex(), -1);
  auto check = NewStore();
  EXPECT_EQ(check->OpenKey(PresetsKeyPath() + "Lab", false), nullptr);
  EXPECT_EQ(check->OpenKey(PresetsKeyPath() + "Lab\\Extra", false), nullptr);
  EXPECT_EQ(check->OpenKey(PresetsKeyPath(), false)->SubKeyNames(), (QStringList{"Alpha", "Zulu"}));
}

TEST_F(PresetsWindowTest, DeletingWithNothingChosenDeletesNothing) {
  PutPreset("Alpha", kBench);
  OpenWindow();
  // Typing a whole name from code leaves the index at -1. The deletion goes by the chosen entry,
  // so a name that merely matches deletes nothing.
  window->cbPresets->setEditText("Alpha");
  const QByteArray before = StoreBytes();
  window->acDelete->trigger();
  EXPECT_EQ(StoreBytes(), before);
  EXPECT_EQ(Entries(), QStringList{"Alpha"});
}

TEST_F(PresetsWindowTest, TypingTheBeginningOfANameCompletesAndLoadsIt) {
  PutPreset("Alpha", kBench);
  Values workshop = kBench;
  // Differs from the 3 in "Alpha", so the field tells which of the two presets was loaded.
  workshop["EIP4"] = "77";
  PutPreset("Workshop", workshop, 0);
  OpenWindow();
  // The line edit completes in place only while it has the focus.
  window->activateWindow();
  // The window system grants activation later, so the test has to wait for it before giving the
  // field the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->cbPresets->setFocus();
  // Small letters are enough: "wo" completes to "Workshop", entry 1 after "Alpha", and the
  // completion loads the preset without Enter.
  QTest::keyClicks(window->cbPresets->lineEdit(), "wo");
  EXPECT_EQ(window->cbPresets->currentText(), "Workshop");
  EXPECT_EQ(window->cbPresets->currentIndex(), 1);
  EXPECT_EQ(window->EIP4->text(), "77");
  // Typing on over the completed part keeps the name and the choice.
  QTest::keyClicks(window->cbPresets->lineEdit(), "rk");
  EXPECT_EQ(window->cbPresets->currentText(), "Workshop");
  // Four letters are typed by now, so the part still offered as completion is "shop".
  EXPECT_EQ(window->cbPresets->lineEdit()->selectedText(), "shop");
  // Still one box after the second typing: the letters "rk" did not load the preset again.
  ASSERT_EQ(boxes.shown.size(), 1u) << "the preset's empty path was checked";
  EXPECT_EQ(boxes.shown[0].text, Msg(3) + QStringLiteral("\nno file chosen"));
  // Enter after the completion chooses nothing new: the preset is not loaded
  // a second time.
  window->EIP4->setText("5");
  QTest::keyClick(window->cbPresets->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(window->EIP4->text(), "5");
  EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(PresetsWindowTest, NameWithAKeySeparatorReachesNoOtherKey) {
  PutPreset("Lab", kBench);
  // The inner key really exists, so a name wrongly taken as a path would find it: a save would
  // change its 66, a load would show it and a deletion would remove it.
  PutPreset("Lab\\Inner", {{"EIP1", "66"}});
  OpenWindow();

  const QByteArray before = StoreBytes();
  // Values that differ from both stored presets, so a save that got through would change the file.
  SetFields({"1", "2", "3", "4", "5", ""});
  window->cbPresets->setEditText("Lab\\Inner");
  window->acSave->trigger();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.shown[0].text, Msg(10));
  EXPECT_EQ(StoreBytes(), before) << "nothing is written";

  // Makes "Lab" the chosen entry before the other name is typed, so the steps below also show that
  // the earlier choice is not used in its place.
  Choose("Lab");
  boxes.shown.clear();
  SetFields({"1", "2", "3", "4", "5", ""});
  window->cbPresets->setEditText("Lab\\Inner");
  window->cbPresetsSelect();
  // Loading "Lab" would give 10 and the inner key 66; the 1 set above shows that neither was read.
  EXPECT_EQ(window->EIP1->text(), "1") << "loads nothing";
  window->acDelete->trigger();
  EXPECT_EQ(StoreBytes(), before) << "deletes nothing";
  EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
