// The stored settings through the real main window: what the fields show
// after the window is shown, what is stored when it closes, and a restart.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window/f_root.h"
#include "common/errors.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"
#include "support/child_process.h"
#include "support/window/window_fakes.h"

namespace {

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    services.comPortsFolder = folder.filePath("ports");
    store = NewStore();
    services.keyStore = store.get();
  }

  std::unique_ptr<IKeyStore> NewStore() const {
    return CreateFileKeyStore(folder.filePath("config/registry.json"));
  }

  // Puts values under the settings key as an earlier run would have left them.
  void StoreSettings(const std::function<void(IStoreKey&)>& write) const {
    auto key = NewStore()->OpenKey(SettingsKeyPath(), true);
    write(*key);
    key->Close();
  }

  QString FirmwareFile(bool recognised) const {
    const QString path = folder.filePath(recognised ? "display.BIN" : "unknown.BIN");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(40, '\x11'));
    if (recognised)
      file.write(reinterpret_cast<const char*>(DeviceTypes[0].Signature), SignatureLength);
    file.write(QByteArray(40, '\x22'));
    return path;
  }

  QStringList Fields() const {
    return {window->EIP1->text(), window->EIP2->text(),  window->EIP3->text(),
            window->EIP4->text(), window->EPort->text(), window->ESciezka->text()};
  }

  QTemporaryDir folder;
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<IKeyStore> store;
  std::unique_ptr<TFRoot> window;
};

TEST_F(SettingsWindowTest, FirstRunCreatesTheKeyAndShowsTheDefaults) {
  window = std::make_unique<TFRoot>(services);
  window->FormShow();
  EXPECT_EQ(Fields(), (QStringList{"192", "168", "1", "100", "2101", ""}));
  EXPECT_EQ(window->DeviceTypeIndex, NoFileCheckedIndex);
  EXPECT_TRUE(boxes.shown.empty());
  auto key = NewStore()->OpenKey(SettingsKeyPath(), false);
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(key->ValueExists("iPort"));
}

TEST_F(SettingsWindowTest, ShowPutsTheStoredValuesInAndChecksOnlyAnExistingFile) {
  struct Case {
    const char* what;
    QString path;
    QString pathShown;
    int deviceType;
    size_t boxes;
  };
  const QString known = FirmwareFile(true);
  const QString unknown = FirmwareFile(false);
  const QString missing = folder.filePath("gone.BIN");
  const std::vector<Case> cases = {
      {"recognised file", known, known, 0, 0},
      {"file without a signature", unknown, QString(), UnknownSignatureIndex, 1},
      {"missing file", missing, missing, NoFileCheckedIndex, 0},
      {"empty path", QString(), QString(), NoFileCheckedIndex, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFirmwareState();
    boxes.shown.clear();
    StoreSettings([&](IStoreKey& key) {
      key.WriteBinary("uctIP", QByteArray("\x0a\x00\x00\x07", 4));
      key.WriteInteger("iPort", 4001);
      key.WriteString("asPath", c.path);
    });
    window = std::make_unique<TFRoot>(services);
    window->FormShow();
    EXPECT_EQ(Fields(), (QStringList{"10", "0", "0", "7", "4001", c.pathShown}));
    EXPECT_EQ(window->DeviceTypeIndex, c.deviceType);
    ASSERT_EQ(boxes.shown.size(), c.boxes);
    if (c.boxes) EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  }
}

TEST_F(SettingsWindowTest, CloseStoresTheFieldsWithTheirFallbacks) {
  struct Case {
    QStringList octets;
    QString port;
    std::vector<int> stored;
    int storedPort;
  };
  const std::vector<Case> cases = {
      // A value out of range is stored as leaving the field would make it.
      {{"", "300", "007", "x"}, "", {192, 255, 7, 100}, 2101},
      {{"10", "0", "0", "1"}, "99999", {10, 0, 0, 1}, 99999},
      {{"-1", "256", "", "255"}, "abc", {255, 255, 1, 255}, 2101},
      {{"999", "-99", "+12", "-0"}, "7", {255, 255, 12, 0}, 7},
      {{"1", "2", "3", "4"}, "0", {1, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octets.join('.').toStdString());
    window = std::make_unique<TFRoot>(services);
    window->FormShow();
    QLineEdit* fields[] = {window->EIP1, window->EIP2, window->EIP3, window->EIP4};
    for (int i = 0; i < 4; ++i) fields[i]->setText(c.octets[i]);
    window->EPort->setText(c.port);
    window->ESciezka->setText("/home/serwis/a.BIN");
    // Fields greyed out by the COM choice are stored all the same.
    window->rbCOM->setChecked(true);
    window->FormClose();
    window.reset();

    auto otherStore = NewStore();
    K_CFG stored(*otherStore);
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(
        (std::vector<int>{stored.uctIP[0], stored.uctIP[1], stored.uctIP[2], stored.uctIP[3]}),
        c.stored);
    EXPECT_EQ(stored.iPort, c.storedPort);
    EXPECT_EQ(stored.asPath, "/home/serwis/a.BIN");
  }
}

// Typed into a field that still has the focus when the window closes: never
// clamped by leaving it, yet stored and shown again as its limit.
TEST_F(SettingsWindowTest, AnOctetTypedButNotLeftComesBackClamped) {
  window = std::make_unique<TFRoot>(services);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->EIP2->setFocus();
  window->EIP2->clear();
  QTest::keyClicks(window->EIP2, "300");
  ASSERT_EQ(window->EIP2->text(), "300");
  window->close();
  window.reset();

  window = std::make_unique<TFRoot>(services);
  window->show();
  EXPECT_EQ(Fields(), (QStringList{"192", "255", "1", "100", "2101", ""}));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsWindowTest, CloseWritesAllThreeValuesEvenWhenNothingChanged) {
  window = std::make_unique<TFRoot>(services);
  window->FormShow();
  window->FormClose();
  auto key = NewStore()->OpenKey(SettingsKeyPath(), false);
  EXPECT_EQ(key->ReadBinary("uctIP", 4), QByteArray("\xc0\xa8\x01\x64", 4));
  EXPECT_EQ(key->ReadInteger("iPort"), 2101);
  EXPECT_TRUE(key->ValueExists("asPath"));
}

TEST_F(SettingsWindowTest, StoredAddressOfTwoBytesChangesTheFirstTwoOctets) {
  StoreSettings([](IStoreKey& key) { key.WriteBinary("uctIP", QByteArray("\x0a\x14", 2)); });
  window = std::make_unique<TFRoot>(services);
  window->FormShow();
  EXPECT_EQ(Fields(), (QStringList{"10", "20", "1", "100", "2101", ""}));
}

TEST_F(SettingsWindowTest, PortStoredAsTextLeavesShowWithAnErrorAndTheFieldsAsCreated) {
  StoreSettings([](IStoreKey& key) {
    key.WriteBinary("uctIP", QByteArray("\x0a\x00\x00\x01", 4));
    key.WriteString("iPort", "2101");
  });
  const QStringList created = {"192", "168", "1", "100", "2101", ""};
  window = std::make_unique<TFRoot>(services);
  EXPECT_THROW(window->FormShow(), VardelError);
  EXPECT_EQ(Fields(), created);

  // Shown for real, the error ends in the general error box.
  window = std::make_unique<TFRoot>(services);
  window->show();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.shown[0].text.contains("iPort")) << boxes.shown[0].text.toStdString();
  EXPECT_EQ(Fields(), created);
  EXPECT_EQ(window->DeviceTypeIndex, NoFileCheckedIndex);
}

// Nothing is saved into a damaged file, so the user is told once, at start,
// which file it is and what to do; the file itself is left alone.
TEST_F(SettingsWindowTest, DamagedStoreIsReportedOnceAndLeftAlone) {
  QDir().mkpath(folder.filePath("config"));
  const QString path = folder.filePath("config/registry.json");
  QFile damaged(path);
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("{ half a file");
  damaged.close();
  for (const char* language : {"en_US", "pl_PL"}) {
    SCOPED_TRACE(language);
    boxes.shown.clear();
    services.systemLocaleName = QString::fromLatin1(language);
    window = std::make_unique<TFRoot>(services);
    window->show();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.shown[0].caption, MessageBoxCaption());
    EXPECT_EQ(boxes.shown[0].text,
              Msg(MsgSettingsFileUnusable).arg(QDir::toNativeSeparators(path)));
    EXPECT_TRUE(boxes.shown[0].text.contains(path));

    window->EIP1->setText("10");
    window->close();
    EXPECT_EQ(Fields(), (QStringList{"10", "168", "1", "100", "2101", ""}));
    EXPECT_EQ(boxes.shown.size(), 1u) << "told once";
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), "{ half a file");
    damaged.close();
  }
}

// The window can't be typed into from another process, so the restart is two
// windows in turn, each with its own store object on the user's folder.
class RestartTest : public SettingsWindowTest {
 protected:
  void SetUp() override {
    SettingsWindowTest::SetUp();
    savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", folder.filePath("home-config").toLocal8Bit());
    services.keyStore = nullptr;  // the window makes the user's own store
  }
  void TearDown() override {
    window.reset();
    if (savedConfigHome.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", savedConfigHome);
  }
  QByteArray savedConfigHome;
};

TEST_F(RestartTest, SettingsAndPresetsComeBack) {
  const QString firmware = FirmwareFile(true);
  window = std::make_unique<TFRoot>(services);
  window->show();
  window->EIP1->setText("10");
  window->EIP2->setText("20");
  window->EIP3->setText("30");
  window->EIP4->setText("40");
  window->EPort->setText("5000");
  window->ESciezka->setText(firmware);
  window->cbPresets->setEditText("Bench");
  window->acSave->trigger();
  window->EIP4->setText("41");
  window->close();
  window.reset();
  ResetFirmwareState();

  EXPECT_TRUE(QFile::exists(folder.filePath("home-config/Telmar/Vardel/registry.json")));
  window = std::make_unique<TFRoot>(services);
  window->show();
  EXPECT_EQ(Fields(), (QStringList{"10", "20", "30", "41", "5000", firmware}));
  EXPECT_EQ(window->DeviceTypeIndex, 0) << "the stored file is checked again";
  EXPECT_TRUE(FirmwareImage.Held);
  ASSERT_EQ(window->cbPresets->count(), 1);
  EXPECT_EQ(window->cbPresets->itemText(0), "Bench");
  window->cbPresets->setCurrentIndex(0);
  window->cbPresetsSelect();
  EXPECT_EQ(window->EIP4->text(), "40");
  EXPECT_TRUE(boxes.shown.empty());
}

// The real program, ended from outside as a session end would: it restores
// what an earlier run stored, and closing stores the fields again. The stored
// address has only its first two octets, so the four that come back prove
// that the close really stored the window's fields.
TEST(RealProgram, RestoresAtStartAndStoresWhenEndedFromOutside) {
  const QString program = QStringLiteral(VARDEL_BINARY_DIR "/src/vardel");
  ASSERT_TRUE(QFile::exists(program)) << "build the vardel target first";
  QTemporaryDir config;
  const QString storeFile = config.filePath("Telmar/Vardel/registry.json");
  {
    auto key = CreateFileKeyStore(storeFile)->OpenKey(SettingsKeyPath(), true);
    key->WriteBinary("uctIP", QByteArray("\x0a\x01", 2));
    key->WriteInteger("iPort", 4321);
    key->Close();
  }
  TChildProcess vardel;
  ASSERT_TRUE(
      vardel.Start(program, {}, {"XDG_CONFIG_HOME=" + config.path(), "QT_QPA_PLATFORM=offscreen"}));

  // Building the window creates the presets key; showing it follows at once.
  auto store = CreateFileKeyStore(storeFile);
  bool built = false;
  for (int waited = 0; waited < 15000 && !built; waited += 50) {
    QTest::qWait(50);
    built = store->OpenKey(PresetsKeyPath(), false) != nullptr;
  }
  ASSERT_TRUE(built);
  QTest::qWait(500);
  ASSERT_TRUE(vardel.Running()) << vardel.Errors().constData();
  vardel.Terminate();
  ASSERT_TRUE(vardel.WaitForExit(10000));
  EXPECT_EQ(vardel.ExitCode(), 0) << "a normal end with code 0";

  auto key = store->OpenKey(SettingsKeyPath(), false);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadBinary("uctIP", 4), QByteArray("\x0a\x01", 2) + char(DefaultDeviceAddress[2]) +
                                             char(DefaultDeviceAddress[3]));
  EXPECT_EQ(key->ReadInteger("iPort"), 4321);
  EXPECT_EQ(key->ReadString("asPath"), QString());
}

}  // namespace
