// One QApplication per test binary, on the offscreen platform unless the
// caller asked for another. The per-user configuration folder points into a
// temporary folder, so no test touches the settings of the person running it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  // CI runs without a login session; Qt wants a private runtime folder.
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Telmar");
  QApplication::setApplicationName("Vardel");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
