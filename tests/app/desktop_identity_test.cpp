// The window known to the desktop: its desktop file name is the menu entry's
// (on Wayland that is the window's app id, by which the dock finds the
// entry's icon), its icon the program's. The real program on Weston's
// headless backend, as a Wayland client: it shows its window under that app
// id and takes a file argument.

#include "app/main_window/desktop_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "settings/k_cfg.h"
#include "settings/key_store.h"
#include "support/child_process.h"

namespace {

const QString Program = QStringLiteral(VARDEL_BINARY_DIR "/src/vardel");
const QString DesktopFile =
    QStringLiteral(VARDEL_BINARY_DIR "/packaging/" VARDEL_APP_ID_TEXT ".desktop");

TEST(DesktopIdentity, DesktopFileNameIsTheMenuEntrysAndTheIconTheProgramsOwn) {
  ASSERT_TRUE(QFile::exists(DesktopFile)) << "the menu entry the package installs";
  EXPECT_EQ(DesktopEntryName() + ".desktop", QFileInfo(DesktopFile).fileName());
  QFile entry(DesktopFile);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  EXPECT_TRUE(entry.readAll().contains("\nIcon=" + DesktopEntryName().toUtf8() + "\n"));

  const QString oldName = QGuiApplication::desktopFileName();
  const QIcon oldIcon = QGuiApplication::windowIcon();
  MakeKnownToTheDesktop();
  EXPECT_EQ(QGuiApplication::desktopFileName(), DesktopEntryName());
  const QIcon icon = QGuiApplication::windowIcon();
  for (const int size : {48, 128, 256}) {
    SCOPED_TRACE(size);
    // The pictures the package installs for the menu entry, pixel for pixel.
    const QImage installed(
        QStringLiteral(VARDEL_SOURCE_DIR "/resources/icons/vardel-%1.png").arg(size));
    ASSERT_FALSE(installed.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    EXPECT_EQ(icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32),
              installed.convertToFormat(QImage::Format_ARGB32));
  }
  QGuiApplication::setDesktopFileName(oldName);
  QGuiApplication::setWindowIcon(oldIcon);
}

// At the program's start the name is there for the window to take when it
// is created; the icon comes once the event loop runs, and reaches the
// window that was shown before it.
TEST(DesktopIdentity, AtStartTheNameComesAtOnceAndTheIconOnceTheWindowIsShown) {
  const QString oldName = QGuiApplication::desktopFileName();
  const QIcon oldIcon = QGuiApplication::windowIcon();
  QGuiApplication::setDesktopFileName(QString());
  QGuiApplication::setWindowIcon(QIcon());
  QWidget window;
  MakeKnownToTheDesktopOnceShown();
  EXPECT_EQ(QGuiApplication::desktopFileName(), DesktopEntryName());
  EXPECT_TRUE(QGuiApplication::windowIcon().isNull()) << "the icon before the window is shown";
  window.show();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::windowIcon().isNull(); }));
  EXPECT_EQ(QGuiApplication::windowIcon().availableSizes(), ProgramIcon().availableSizes());
  EXPECT_EQ(window.windowIcon().availableSizes(), ProgramIcon().availableSizes());
  QGuiApplication::setDesktopFileName(oldName);
  QGuiApplication::setWindowIcon(oldIcon);
}

bool WaylandPluginThere() {
  for (const QString& dir : QCoreApplication::libraryPaths())
    if (QFile::exists(dir + "/platforms/libqwayland-generic.so")) return true;
  return false;
}

// Weston on its headless backend with a socket of its own in a runtime folder
// of its own; stopped at the end.
class THeadlessWeston {
 public:
  explicit THeadlessWeston(const QString& runtimeDir) : runtimeDir_(runtimeDir) {
    started_ = weston_.Start(QStandardPaths::findExecutable("weston"),
                             {"--backend=headless-backend.so", "--shell=kiosk-shell.so",
                              "--socket=vardel-test", "--idle-time=0", "--no-config"},
                             {"XDG_RUNTIME_DIR=" + runtimeDir});
    // Ready once its socket is there.
    for (int waited = 0; started_ && waited < 15000; waited += 50) {
      if (QFile::exists(runtimeDir + "/vardel-test")) return;
      QTest::qWait(50);
    }
    started_ = false;
  }
  bool Started() const { return started_; }

 private:
  QString runtimeDir_;
  TChildProcess weston_;
  bool started_ = false;
};

TEST(WaylandWindow, ShowsUnderItsAppIdAndTakesTheFileArgument) {
#if defined(__SANITIZE_THREAD__)
  // Qt's Wayland platform and libwayland-client are not clean under the
  // thread sanitizer (locks handed across functions, torn down after use at
  // exit); this test holds no thread of ours, and the ordinary and
  // AddressSanitizer runs keep it.
  GTEST_SKIP() << "Qt's Wayland client libraries under ThreadSanitizer";
#endif
  if (QStandardPaths::findExecutable("weston").isEmpty()) GTEST_SKIP() << "weston is not installed";
  if (!WaylandPluginThere())
    GTEST_SKIP() << "Qt's Wayland platform plugin (qt6-wayland) is missing";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString runtimeDir = dir.filePath("runtime");
  ASSERT_TRUE(QDir().mkpath(runtimeDir));
  ::chmod(QFile::encodeName(runtimeDir).constData(), 0700);
  THeadlessWeston weston(runtimeDir);
  ASSERT_TRUE(weston.Started()) << "Weston did not start on its headless backend";

  QFile image(dir.filePath("argument.BIN"));
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  image.write(QByteArray(20, '\0') + "GMTZGMTZGM" + QByteArray(20, '\0'));
  image.close();
  const QString storeFile = dir.filePath("config/Telmar/Vardel/registry.json");

  QProcess vardel;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.insert("QT_QPA_PLATFORM", "wayland");
  environment.insert("XDG_RUNTIME_DIR", runtimeDir);
  environment.insert("WAYLAND_DISPLAY", "vardel-test");
  environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  // The client's side of the protocol, one message a line on stderr.
  environment.insert("WAYLAND_DEBUG", "client");
  vardel.setProcessEnvironment(environment);
  vardel.setWorkingDirectory(dir.path());
  vardel.start(Program, {"argument.BIN"});
  ASSERT_TRUE(vardel.waitForStarted());

  // Shown: a toplevel under our app id, configured by the compositor, and a
  // buffer with the window's pixels committed to its surface.
  const QRegularExpression appId(QStringLiteral("xdg_toplevel@\\d+\\.set_app_id\\(\"%1\"\\)")
                                     .arg(QRegularExpression::escape(DesktopEntryName())));
  const QRegularExpression configured(QStringLiteral("xdg_surface@\\d+\\.ack_configure\\("));
  const QRegularExpression drawn(QStringLiteral("wl_surface@\\d+\\.attach\\(wl_buffer@"));
  QString protocol;
  bool shown = false;
  for (int waited = 0; waited < 20000 && !shown && vardel.state() == QProcess::Running;
       waited += 100) {
    vardel.waitForReadyRead(100);
    protocol += QString::fromLocal8Bit(vardel.readAllStandardError());
    shown = protocol.contains(appId) && protocol.contains(configured) && protocol.contains(drawn);
  }
  ASSERT_TRUE(shown) << "no window shown on Wayland; the client said:\n"
                     << protocol.right(4000).toStdString();
  EXPECT_TRUE(
      protocol.contains(QRegularExpression("xdg_toplevel@\\d+\\.set_title\\(\"[^\"]*Vardel")))
      << "the window's caption";

  vardel.terminate();
  ASSERT_TRUE(vardel.waitForFinished(10000));
  protocol += QString::fromLocal8Bit(vardel.readAllStandardError());
  EXPECT_EQ(vardel.exitCode(), 0) << "the client's last words:\n"
                                  << protocol.right(4000).toStdString();
  // Closing stores the file the window held: the argument's.
  auto key = CreateFileKeyStore(storeFile)->OpenKey(SettingsKeyPath(), false);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadString("asPath"), image.fileName());
}

}  // namespace
