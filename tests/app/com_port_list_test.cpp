// The window's serial port list follows adapters being plugged in and pulled
// out while the program runs, and keeps the user's choice.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "app/main_window/f_root.h"
#include "firmware/firmware_image.h"
#include "links/com_port_fixture.h"
#include "links/com_port_watcher.h"
#include "support/window/window_fakes.h"

namespace {

// The list follows a plugging within this time.
constexpr int FollowMs = 2000;

class ComPortListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    // No adapter yet, so no by-id folder either: udev makes it with the first.
    ASSERT_TRUE(QDir(fx.Path("dev/serial")).removeRecursively());
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    services.comPortsFolder = fx.Path("ports");
    services.comPortRoots = fx.Roots();
    services.keyStore = &fx.Store();
    services.comPortDescriber = [this](const QString& device) {
      return device == fx.Dev("ttyUSB0") ? TComPortFacts{"FT232R USB UART", "FTDI", "A50285BI"}
                                         : TComPortFacts{};
    };
  }
  void TearDown() override { window.reset(); }

  void Open() { window = std::make_unique<TFRoot>(services); }

  QStringList Entries() const {
    QStringList texts;
    for (int i = 0; i < window->cbCom->count(); ++i) texts << window->cbCom->itemText(i);
    return texts;
  }

  // True when the list holds `expected` within FollowMs.
  bool ListBecomes(const QStringList& expected) {
    QElapsedTimer clock;
    clock.start();
    const bool reached = QTest::qWaitFor([&] { return Entries() == expected; }, FollowMs);
    followedMs = clock.elapsed();
    return reached;
  }

  // Waits for the list to hold `expected`, with a generous limit for a busy
  // machine; followedMs says how long it took.
  bool ListComesTo(const QStringList& expected) {
    QElapsedTimer clock;
    clock.start();
    const bool reached = QTest::qWaitFor([&] { return Entries() == expected; }, 20000);
    followedMs = clock.elapsed();
    return reached;
  }

  TComPortFixture fx;
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<TFRoot> window;
  qint64 followedMs = 0;
};

TEST_F(ComPortListWindowTest, AnAdapterComingAndGoingChangesTheListAndKeepsTheChoice) {
  fx.LinkPort(5, QStringLiteral("/dev/null"));
  Open();
  ASSERT_EQ(Entries(), QStringList{"COM5"});
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM5"));

  fx.PlugAdapter(FtdiA, "ttyUSB0");
  ASSERT_TRUE(ListBecomes({"COM3", "COM5"})) << "list: " << Entries().join(' ').toStdString();
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM5"));
  EXPECT_EQ(window->SelectedComPortNumber(), 5);
  EXPECT_EQ(window->cbCom->itemData(0).toInt(), 3);
  const QString described = "FT232R USB UART, FTDI, S/N A50285BI (" + fx.Dev("ttyUSB0") + ")";
  EXPECT_EQ(window->cbCom->itemData(0, Qt::ToolTipRole).toString(), described);
  EXPECT_EQ(window->cbCom->itemData(0, Qt::AccessibleDescriptionRole).toString(), described);
  EXPECT_EQ(window->cbCom->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/null"));

  fx.UnplugAdapter(FtdiA, "ttyUSB0");
  ASSERT_TRUE(ListBecomes({"COM5"})) << "list: " << Entries().join(' ').toStdString();
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM5"));
  EXPECT_EQ(window->cbCom->toolTip(), QStringLiteral("/dev/null"));

  // Plugged in again, the adapter comes back as the port it was.
  fx.PlugAdapter(FtdiA, "ttyUSB1");
  ASSERT_TRUE(ListBecomes({"COM3", "COM5"})) << "list: " << Entries().join(' ').toStdString();
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM5"));
}

TEST_F(ComPortListWindowTest, AChosenAdapterIsChosenAgainWhenItComesBack) {
  for (int n = 1; n <= 2; ++n) fx.LinkPort(n, fx.Path("none"));
  Open();
  ASSERT_TRUE(Entries().isEmpty());
  EXPECT_EQ(window->cbCom->currentIndex(), -1);

  // The first port to come is chosen, as the first entry is at start.
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  ASSERT_TRUE(ListBecomes({"COM3"}));
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM3"));
  EXPECT_EQ(window->cbCom->toolTip(),
            "FT232R USB UART, FTDI, S/N A50285BI (" + fx.Dev("ttyUSB0") + ")");
  fx.AddDevice("ttyACM0");
  ASSERT_TRUE(ListBecomes({"COM3", "COM4"}));
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM3"));

  // While the chosen port is away nothing is chosen: no other device is
  // programmed by mistake.
  fx.UnplugAdapter(FtdiA, "ttyUSB0");
  ASSERT_TRUE(ListBecomes({"COM4"}));
  EXPECT_EQ(window->cbCom->currentIndex(), -1);
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  ASSERT_TRUE(ListBecomes({"COM3", "COM4"}));
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM3"));
}

// udev makes the node and its sysfs entry first and the by-id link up to a
// second later: the adapter is COM3 from the first and stays COM3, and the
// list never shows it as anything else.
TEST_F(ComPortListWindowTest, AnAdapterWhoseLinkComesLateIsOneNumberThroughout) {
  Open();
  QStringList shown;
  QObject::connect(window->cbCom->model(), &QAbstractItemModel::rowsInserted, window.get(),
                   [&] { shown << Entries().join(' '); });
  QSignalSpy scans(window->findChild<TComPortWatcher*>(), &TComPortWatcher::Changed);
  fx.AddUsbDevice("ttyUSB0", "A50285BI");
  ASSERT_TRUE(ListComesTo({"COM3"})) << "list: " << Entries().join(' ').toStdString();
  QTest::qWait(800);  // udev's delay before the link
  const int scansBefore = scans.count();
  fx.AddByIdLink(FtdiA, "ttyUSB0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return scans.count() > scansBefore; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(Entries(), QStringList{"COM3"});
  EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM3"));
  for (const QString& list : shown) EXPECT_EQ(list, QStringLiteral("COM3"));
}

// The user makes the ports folder, and the folders above it, while the window
// is open, as the guide tells: the links in it are listed as they come.
TEST_F(ComPortListWindowTest, APortsFolderMadeAfterTheStartIsFollowed) {
  const QString ports = fx.Path("config/Telmar/Vardel/ports");
  services.comPortsFolder = ports;
  Open();
  ASSERT_TRUE(Entries().isEmpty());
  ASSERT_TRUE(QDir().mkpath(ports));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), ports + "/COM7"));
  ASSERT_TRUE(ListComesTo({"COM7"})) << "list: " << Entries().join(' ').toStdString();
  RecordProperty("COM7ListedAfterMs", int(followedMs));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), ports + "/COM8"));
  ASSERT_TRUE(ListComesTo({"COM7", "COM8"})) << "list: " << Entries().join(' ').toStdString();
  RecordProperty("COM8ListedAfterMs", int(followedMs));
  std::printf("COM7 and COM8 listed %lld ms after the second link\n",
              static_cast<long long>(followedMs));

  // Taken away and made again, it is followed as before.
  ASSERT_TRUE(QDir(fx.Path("config")).removeRecursively());
  ASSERT_TRUE(ListComesTo({})) << "list: " << Entries().join(' ').toStdString();
  ASSERT_TRUE(QDir().mkpath(ports));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), ports + "/COM9"));
  ASSERT_TRUE(ListComesTo({"COM9"})) << "list: " << Entries().join(' ').toStdString();
}

}  // namespace
