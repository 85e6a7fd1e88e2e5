// A firmware file handed to the window from outside: named on the command
// line or dropped on the window, it is taken as a file chosen with the browse
// button. The real program's --help, --version and file argument.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>

#include "app/main_window/f_root.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "programming/procedure.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"
#include "support/images.h"
#include "support/window/window_fakes.h"

namespace {

// The path is fixed when the test is compiled, from the build folder's macro, so the tests that
// start a process run this build's binary and not one found through PATH.
const QString Program = QStringLiteral(VARDEL_BINARY_DIR "/src/vardel");

// 20 bytes, the signature of a row, 20 bytes.
QByteArray ImageOf(const char* signature) {
  // The signature is appended up to its terminating zero. "GMTZGMTZGM" gives 20 + 10 + 20 = 50
  // bytes, with the signature at offsets 20 to 29.
  return QByteArray(20, '\0') + signature + QByteArray(20, '\0');
}

// Builds a real window over fake boxes, dialog and keyboard and a key store in a temporary folder.
// SetUp leaves the window unmade, because a test must first store a path or set
// services.startFile, which are taken up when the window is made and shown. The window is declared
// after the store, the services and the fakes, so it is destroyed before them.
class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loaded image lives outside the window and the fixture, so what an earlier test left in
    // it has to be cleared here.
    ResetFirmwareState();
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    store = CreateFileKeyStore(dir.filePath("config/registry.json"));
    // The services get a plain pointer; the fixture keeps the ownership, so the store has to
    // outlive each window made from these services.
    services.keyStore = store.get();
    recognised = WriteFile(dir, "display.BIN", ImageOf("GMTZGMTZGM"));  // row 5
    // At 64 bytes this is long enough to be searched, so it fails for its content and not for its
    // length.
    unknown = WriteFile(dir, "unknown.BIN", QByteArray(64, 'x'));
    // Ten bytes that are a signature and nothing around it. The cases expect 10001 for it, the
    // answer for a short file, and not type 5.
    tooShort = WriteFile(dir, "short.BIN", "GMTZGMTZGM");
  }

  // Puts a path where the window looks for its last firmware file. Passing true creates the key,
  // as the store is still empty; call this before the window is made.
  void StoreFirmwarePath(const QString& path) {
    auto key = store->OpenKey(SettingsKeyPath(), true);
    key->WriteString("asPath", path);
    key->Close();
  }

  QStringList BoxTexts() const {
    QStringList texts;
    for (const TShownBox& box : boxes.shown) texts << box.text;
    return texts;
  }

  QTemporaryDir dir;
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<IKeyStore> store;
  std::unique_ptr<TFRoot> window;

 public:
  // Public because the case table, which stands outside the class, takes pointers to these
  // members.
  QString recognised, unknown, tooShort;
};

// One file and the state the window must reach after taking it. The same rows serve the file
// argument and the drop; the tests differ only in what a missing file leaves behind: the stored
// file's result in one, an unchecked window in the other.
struct OpenCase {
  const char* name;
  QString OpenFileTest::*file;  // null: a file that does not exist
  bool overrideHeld;
  // 5 is the recognised row, 10000 a file with no known signature, 10001 one that is too short,
  // and -1 a window where no file was checked.
  int deviceTypeIndex;
  int labelMessage;  // -1: the label stays empty
  // False when the path field must end up empty, as it does for a refused file. A missing file's
  // path stays in the field.
  bool pathKept;
  std::vector<int> boxMessages;
  const char* reason = nullptr;  // the box's second line, after "FILE: "
};

// The boxes a case shows for its file: their own text, then the file and why.
QStringList ExpectedBoxes(const OpenCase& c, const QString& file) {
  // A row without box messages gives an empty list and its null reason is never read. The
  // "unknown" row gives one text: message 4, a line break, the file, a colon and the reason.
  QStringList texts;
  for (int number : c.boxMessages)
    texts << Msg(number) + QLatin1Char('\n') + file + QStringLiteral(": ") +
                 QString::fromUtf8(c.reason);
  return texts;
}

// What the browse button does with a chosen file, whatever the file is.
const OpenCase OpenCases[] = {
    {"recognised", &OpenFileTest::recognised, false, 5, 39, true, {}},
    {"unknown",
     &OpenFileTest::unknown,
     false,
     10000,
     22,
     false,
     {4},
     "no known device-type signature in it"},
    {"unknown, override held", &OpenFileTest::unknown, true, 10000, 22, true, {}},
    {"too short",
     &OpenFileTest::tooShort,
     false,
     10001,
     21,
     false,
     {4},
     "too short to hold a device-type signature (10 bytes)"},
    {"missing", nullptr, false, -1, -1, true, {3}, "no such file"},
};

// Each round makes a new window with the recognised file stored and the row's file as argument.
// The stored file raises no box, so the boxes seen belong to the argument.
TEST_F(OpenFileTest, FileArgumentIsTakenAsABrowsedFileAfterTheStoredOne) {
  for (const OpenCase& c : OpenCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each round has to clear the image and the boxes of
    // the round before.
    ResetFirmwareState();
    boxes.shown.clear();
    StoreFirmwarePath(recognised);  // checked at show, then replaced by the argument
    keyboard.held = c.overrideHeld;
    const QString file = c.file ? this->*c.file : dir.filePath("missing.BIN");
    services.startFile = file;
    window = std::make_unique<TFRoot>(services);
    window->show();
    // A missing argument does not undo the check of the stored file: its type 5 and message 39
    // stay, though the path field already shows the missing file.
    EXPECT_EQ(window->DeviceTypeIndex, c.labelMessage < 0 ? 5 : c.deviceTypeIndex);
    EXPECT_EQ(window->LTypWysw->text(), Msg(c.labelMessage < 0 ? 39 : c.labelMessage));
    EXPECT_EQ(window->ESciezka->text(), c.pathKept ? file : QString());
    EXPECT_EQ(BoxTexts(), ExpectedBoxes(c, file));
    // The window goes before the next round clears the image and writes the settings, so no old
    // window is alive while they change.
    window.reset();
  }
}

TEST_F(OpenFileTest, RelativeFileArgumentCountsFromTheCurrentFolder) {
  // The current folder belongs to the whole process. It is put back after show, by which time the
  // name must have become a full path, and before the temporary folder is removed.
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  services.startFile = QStringLiteral("display.BIN");
  window = std::make_unique<TFRoot>(services);
  window->show();
  QDir::setCurrent(saved);
  EXPECT_EQ(window->ESciezka->text(), recognised);
  EXPECT_EQ(window->DeviceTypeIndex, 5);
}

// Checking a file in the window (the settings restored at show, the file
// argument, the browse button, a preset) makes no digest of the image: nothing
// records it. A run's own load makes it, and it is OpenSSL's digest of the
// file; a check after it drops it with the image it replaces.
TEST_F(OpenFileTest, OnlyARunsLoadMakesTheImageDigest) {
  const QByteArray bytes = ImageOf("GMTZGMTZGM");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), digest);
  // 32 digest bytes become 64 lower-case hex digits, the form in which FirmwareImage.Sha256 is
  // compared below.
  const QString sha256 = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex());
  StoreFirmwarePath(recognised);
  {
    auto preset = store->OpenKey(PresetsKeyPath() + "Lab", true);
    preset->WriteString("ESciezka", recognised);
    preset->Close();
  }
  services.startFile = recognised;
  window = std::make_unique<TFRoot>(services);
  window->show();
  // A way of checking a file. The order matters: each check after the first follows a run's load
  // that left a digest, so finding none shows that the check dropped it.
  struct TCheck {
    const char* Name;
    std::function<void()> Run;
  };
  const TCheck checks[] = {
      {"the settings and the file argument at show", [] {}},
      {"the browse button",
       [&] {
         dialog.answer = recognised;
         window->BSciezkaClick();
       }},
      {"a preset",
       [&] {
         // Setting the index from code does not emit the combo box's activated signal, so the load
         // is called directly.
         window->cbPresets->setCurrentIndex(window->cbPresets->findText("Lab"));
         window->LoadPreset();
       }},
      {"a file dropped or named", [&] { window->OpenFile(recognised); }},
  };
  for (const TCheck& check : checks) {
    SCOPED_TRACE(check.Name);
    check.Run();
    EXPECT_TRUE(FirmwareImage.Held);
    EXPECT_EQ(window->DeviceTypeIndex, 5);
    EXPECT_TRUE(FirmwareImage.Sha256.isNull()) << FirmwareImage.Sha256.toStdString();
    // Loads the image as a run does. The digest it leaves is also the starting state for the next
    // round.
    ASSERT_TRUE(FirmwareReadyForRun(*window, false));
    EXPECT_EQ(FirmwareImage.Bytes, bytes);
    EXPECT_EQ(FirmwareImage.Sha256, sha256);
  }
  EXPECT_TRUE(boxes.shown.empty()) << BoxTexts().join(" | ").toStdString();
}

TEST_F(OpenFileTest, NoArgumentLeavesTheStoredFile) {
  StoreFirmwarePath(unknown);
  window = std::make_unique<TFRoot>(services);
  window->show();
  EXPECT_EQ(window->DeviceTypeIndex, 10000);
  EXPECT_EQ(BoxTexts(), QStringList{Msg(4) + QLatin1Char('\n') + unknown +
                                    QStringLiteral(": no known device-type signature in it")});
}

// A file manager offers a dragged file as a URL and as text; the fields that
// take text must not swallow it.
TEST_F(OpenFileTest, FileDroppedAnywhereIsTakenAsABrowsedFile) {
  window = std::make_unique<TFRoot>(services);
  window->show();
  // Five kinds of target: the window, three text fields, which would take dropped text by
  // themselves, and the device type's label. With five cases this makes 25 drops on one window.
  QWidget* targets[] = {window.get(), window->cbPresets->lineEdit(), window->EIP1, window->ESciezka,
                        window->LTypWysw};
  for (const OpenCase& c : OpenCases) {
    for (QWidget* target : targets) {
      SCOPED_TRACE(std::string(c.name) + " on " + target->metaObject()->className());
      ResetFirmwareState();
      // One window serves all rounds, so its state is put back by hand. -1 and the empty label are
      // what a missing file must leave, and "10" shows whether a path was inserted as text.
      window->SetDeviceType(-1);
      window->ESciezka->clear();
      window->cbPresets->clearEditText();
      window->EIP1->setText(QStringLiteral("10"));
      boxes.shown.clear();
      keyboard.held = c.overrideHeld;
      const QString file = c.file ? this->*c.file : dir.filePath("missing.BIN");
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(file)});
      data.setText(file);

      QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      EXPECT_TRUE(enter.isAccepted());
      QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &drop);
      EXPECT_TRUE(drop.isAccepted());
      // Lets work that the drop may have queued run before the results are read.
      QCoreApplication::processEvents();

      EXPECT_EQ(window->DeviceTypeIndex, c.deviceTypeIndex);
      EXPECT_EQ(window->LTypWysw->text(), c.labelMessage < 0 ? QString() : Msg(c.labelMessage));
      EXPECT_EQ(window->ESciezka->text(), c.pathKept ? file : QString());
      EXPECT_EQ(BoxTexts(), ExpectedBoxes(c, file));
      EXPECT_EQ(window->cbPresets->currentText(), QString()) << "the path went in as text";
      EXPECT_EQ(window->EIP1->text(), QStringLiteral("10")) << "the path went in as text";
    }
  }
}

TEST_F(OpenFileTest, DragsWithoutALocalFileAreLeftAlone) {
  window = std::make_unique<TFRoot>(services);
  window->show();
  QMimeData text;
  text.setText(QStringLiteral("Bench"));
  QMimeData remote;
  remote.setUrls({QUrl(QStringLiteral("https://127.0.0.1/firmware.BIN"))});
  for (QMimeData* data : {&text, &remote}) {
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as refused, so an accepted state can come only from a handler.
    enter.ignore();
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
  }
  // Text still goes into the preset name as before.
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->cbPresets->lineEdit(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(window->DeviceTypeIndex, -1);
}

// --help and --version are answered before any window exists: no display is
// needed for them.
TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay) {
  // The last row shows that --help wins even when a file is named with it.
  struct Case {
    QStringList args;
    QString firstLine;
  } cases[] = {
      {{"--version"}, QStringLiteral("Vardel " VARDEL_PROJECT_VERSION)},
      {{"-v"}, QStringLiteral("Vardel " VARDEL_PROJECT_VERSION)},
      {{"--help"}, QStringLiteral("Usage: vardel [OPTION] [FILE]")},
      {{"-h", "firmware.BIN"}, QStringLiteral("Usage: vardel [OPTION] [FILE]")},
  };
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  // The xcb platform cannot start without a display and would abort the program, so a normal exit
  // with status 0 shows the answer came before Qt's GUI was set up.
  environment.insert("QT_QPA_PLATFORM", "xcb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess vardel;
    vardel.setProcessEnvironment(environment);
    vardel.start(Program, c.args);
    ASSERT_TRUE(vardel.waitForFinished(10000));
    // An exit code means something only after a normal exit, so this is checked first.
    EXPECT_EQ(vardel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vardel.exitCode(), 0) << vardel.readAllStandardError().constData();
    EXPECT_EQ(QString::fromLocal8Bit(vardel.readAllStandardOutput()).section('\n', 0, 0),
              c.firstLine);
  }
}

// Covers an unknown option and one file too many: both must end with status 2 and point to --help
// on the error stream.
TEST(ProgramCommandLine, CommandLineItDoesNotUnderstandEndsWithStatusTwo) {
  const QStringList cases[] = {{"--bogus"}, {"one.BIN", "two.BIN"}};
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess vardel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    vardel.setProcessEnvironment(environment);
    vardel.start(Program, args);
    ASSERT_TRUE(vardel.waitForFinished(10000));
    EXPECT_EQ(vardel.exitCode(), 2);
    EXPECT_TRUE(vardel.readAllStandardError().contains("see --help"));
  }
}

// The real program with a file argument: the file takes the place of the
// stored one, so closing stores the argument's path.
TEST(ProgramCommandLine, FileArgumentIsTheFileTheProgramCloseStores) {
  QTemporaryDir dir;
  const QString stored = WriteFile(dir, "stored.BIN", ImageOf("QeQeQeQeQe"));
  const QString argument = WriteFile(dir, "argument.BIN", ImageOf("GMTZGMTZGM"));
  // Must be the path the program derives from XDG_CONFIG_HOME, set below to the temporary "config"
  // folder; this also keeps the user's own settings out of the test.
  const QString storeFile = dir.filePath("config/Telmar/Vardel/registry.json");
  {
    // The store is a temporary that ends with this statement while the key is used after it, so a
    // key must work without its store object.
    auto key = CreateFileKeyStore(storeFile)->OpenKey(SettingsKeyPath(), true);
    key->WriteString("asPath", stored);
    key->Close();
  }
  QProcess vardel;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  vardel.setProcessEnvironment(environment);
  vardel.setWorkingDirectory(dir.path());
  vardel.start(Program, {"argument.BIN"});
  ASSERT_TRUE(vardel.waitForStarted());

  auto store = CreateFileKeyStore(storeFile);
  bool built = false;
  // Polls up to 300 times, 50 ms apart. The test wrote only the settings key, so the appearance of
  // the presets key shows that the program has got as far as its presets.
  for (int waited = 0; waited < 15000 && !built; waited += 50) {
    QTest::qWait(50);
    built = store->OpenKey(PresetsKeyPath(), false) != nullptr;
  }
  ASSERT_TRUE(built);
  // The presets key appears during the start, so the program gets half a second more to finish it
  // before it is closed.
  QTest::qWait(500);
  ASSERT_EQ(vardel.state(), QProcess::Running) << vardel.readAllStandardError().constData();
  // On Unix this sends SIGTERM. The program has to turn it into an orderly close, or the exit code
  // would not be 0 and the path would not be stored.
  vardel.terminate();
  ASSERT_TRUE(vardel.waitForFinished(10000));
  EXPECT_EQ(vardel.exitCode(), 0);
  auto key = store->OpenKey(SettingsKeyPath(), false);
  ASSERT_NE(key, nullptr);
  // The program was given a bare name and a working folder; what it stores is the full path.
  EXPECT_EQ(key->ReadString("asPath"), argument);
}

}  // namespace
