// The window's serial port list follows adapters being plugged in and pulled
// out while the program runs, and keeps the user's choice.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include "app/f_root.h"
#include "common/window_fakes.h"
#include "firmware/firmware_image.h"
#include "links/com_port_fixture.h"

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

}  // namespace
