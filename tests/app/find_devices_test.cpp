// The "Find devices" dialog of the real window: opened by its tool button or
// Ctrl+F, it scans the /24 of the address fields on a thread of its own,
// fills its table as devices answer, hands a chosen device to the address
// fields, and stops a scan at once.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>

#include "app/find_dialog/find_devices_dialog.h"
#include "app/main_window/f_root.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "support/tool_runner.h"
#include "support/window/window_fakes.h"

namespace {

// Runs the window's device search against simulated devices and a silent listener on loopback
// addresses. The dialog takes its range and port from the window's address fields, so a test that
// scans calls SetAddress before Open. A scan then runs while the test waits in ScanEnds, and a row
// chosen in the table travels back into the same fields. TearDown destroys the window before it
// resets the message catalogue, which lies outside the window and would otherwise carry a changed
// language into the next test.
class FindDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    window = std::make_unique<TFRoot>(services);
    window->show();
  }
  void TearDown() override {
    window.reset();
    ResetMessageCatalogue();
  }

  void SetAddress(const QStringList& octets, int port) {
    QLineEdit* fields[] = {window->EIP1, window->EIP2, window->EIP3, window->EIP4};
    for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
    window->EPort->setText(QString::number(port));
  }

  // Returns null when no dialog was opened, so callers assert on the result first. Waiting until
  // the dialog is exposed makes sure that later mouse clicks meet a window that is really on
  // screen.
  TFindDevicesDialog* Open() {
    window->acFindDevices->trigger();
    TFindDevicesDialog* found = window->FindDevices();
    if (found != nullptr) EXPECT_TRUE(QTest::qWaitForWindowExposed(found));
    return found;
  }

  // qWaitFor goes on handling events while it waits, so the dialog can keep working; a plain sleep
  // would block it.
  static bool ScanEnds(TFindDevicesDialog& finder, int ms) {
    return QTest::qWaitFor([&] { return !finder.Scanning(); }, ms);
  }

  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<TFRoot> window;
};

TEST_F(FindDevicesTest, ToolButtonAfterTheFlagsAndCtrlF) {
  const QList<QAction*> tools = window->ToolBar1->actions();
  // The two flags, the journal, then finding devices.
  ASSERT_GE(tools.size(), 4);
  EXPECT_EQ(window->ToolBar1->widgetForAction(tools[3]), window->tbFindDevices);
  EXPECT_EQ(window->acFindDevices->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  EXPECT_FALSE(window->tbFindDevices->icon().isNull());
  EXPECT_EQ(window->tbFindDevices->toolTip(), QStringLiteral("Find devices (Ctrl+F)"));
  window->acPLExecute();
  EXPECT_EQ(window->tbFindDevices->toolTip(), QString::fromUtf8("Znajdź urządzenia (Ctrl+F)"));
  // Back to English, because the dialog title is compared with the English text below.
  window->acENExecute();

  // A window shortcut fires only while its window is active, so the key press has to wait for
  // activation.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_NE(window->FindDevices(), nullptr);
  EXPECT_TRUE(window->FindDevices()->isVisible());
  EXPECT_EQ(window->FindDevices()->windowTitle(), QStringLiteral("Find devices"));
}

TEST_F(FindDevicesTest, FindsTheDevicesAndAChosenOneFillsTheFields) {
  TDevsim first({"--bind", "127.0.6.10", "--keep-going"});
  ASSERT_TRUE(first.Started());
  const int port = first.Port();
  // The second device takes the port the first one was given, at another address, because one scan
  // tries a single port across the range.
  TDevsim second(
      {"--bind", "127.0.6.11", "--tcp", QString::number(port), "--type", "Qe", "--keep-going"});
  ASSERT_TRUE(second.Started());
  SetAddress({"127", "0", "6", "99"}, port);

  TFindDevicesDialog* finder = Open();
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(finder->ERange->text(), QStringLiteral("127.0.6.0/24"));
  EXPECT_EQ(finder->EScanPort->text(), QString::number(port));
  EXPECT_TRUE(finder->cbIdentify->isChecked());
  QTest::mouseClick(finder->BScan, Qt::LeftButton);
  EXPECT_TRUE(finder->Scanning());
  ASSERT_TRUE(ScanEnds(*finder, 10000));

  ASSERT_EQ(finder->tvFound->rowCount(), 2);
  const QStringList rows[] = {
      {"127.0.6.10", QString::number(port), "VQN1  Firmware for device type E"},
      {"127.0.6.11", QString::number(port), "Qe  Firmware for device type A"}};
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(finder->tvFound->item(row, column)->text(), rows[row][column]);
  // A /24 holds 256 addresses; without the network and broadcast addresses 254 are left to try.
  EXPECT_EQ(finder->pbScan->value(), 254);

  // A double click on the second row puts it into the fields and closes.
  window->EPort->setText(QStringLiteral("1"));
  QTableWidget* table = finder->tvFound;
  const QRect cell = table->visualRect(table->model()->index(1, 0));
  ASSERT_TRUE(cell.isValid());
  // visualRect gives viewport coordinates, so the clicks go to the viewport and not to the table
  // around it.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_TRUE(finder->isVisible());  // one click only selects
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_FALSE(finder->isVisible());
  EXPECT_EQ(window->EIP1->text(), QStringLiteral("127"));
  EXPECT_EQ(window->EIP2->text(), QStringLiteral("0"));
  EXPECT_EQ(window->EIP3->text(), QStringLiteral("6"));
  EXPECT_EQ(window->EIP4->text(), QStringLiteral("11"));
  // The field held 1 before the double click, so this port can only have come from the chosen row.
  EXPECT_EQ(window->EPort->text(), QString::number(port));

  // Enter on a row does the same.
  finder = Open();
  ASSERT_NE(finder, nullptr);
  // The reopened dialog still holds both rows, although no new scan was started.
  ASSERT_EQ(finder->tvFound->rowCount(), 2);
  finder->tvFound->setFocus();
  finder->tvFound->setCurrentCell(0, 0);
  QTest::keyClick(finder->tvFound, Qt::Key_Return);
  EXPECT_FALSE(finder->isVisible());
  EXPECT_EQ(window->EIP4->text(), QStringLiteral("10"));
  EXPECT_FALSE(finder->Scanning());
}

TEST_F(FindDevicesTest, StopEndsAScanWithinASecond) {
  // A port that accepts and never answers holds the type query for 10 s.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.6.20", &at.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The system completes connections to a listening socket by itself, so no accept call is needed
  // for the scan to connect and then wait in vain.
  ASSERT_EQ(::listen(listener, 4), 0);
  // The port was left at 0 for bind, so the system picked a free one; getsockname writes it into
  // the address that SetAddress reads below.
  socklen_t length = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  SetAddress({"127", "0", "6", "20"}, ntohs(at.sin_port));

  TFindDevicesDialog* finder = Open();
  ASSERT_NE(finder, nullptr);
  // Narrowed to the one silent address, so the scan has nothing else to work through first.
  finder->ERange->setText(QStringLiteral("127.0.6.20"));
  QTest::mouseClick(finder->BScan, Qt::LeftButton);
  QTest::qWait(300);
  // Had the scan already ended by itself, stopping it would prove nothing.
  ASSERT_TRUE(finder->Scanning());
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(finder->BStop, Qt::LeftButton);
  // The type query alone could last 10 s, so ending within one second means that Stop breaks into
  // it.
  EXPECT_TRUE(ScanEnds(*finder, 1000));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_TRUE(finder->BScan->isEnabled());
  ::close(listener);
}

TEST_F(FindDevicesTest, ABadRangeStartsNoScan) {
  TFindDevicesDialog* finder = Open();
  ASSERT_NE(finder, nullptr);
  // One range is too wide, one is no address and one lacks its fourth octet.
  for (const char* range : {"10.0.0.0/8", "printer", "10.0.0"}) {
    finder->ERange->setText(QString::fromLatin1(range));
    QTest::mouseClick(finder->BScan, Qt::LeftButton);
    // A scan that is accepted reports itself as running right after the click, so checking without
    // a wait is enough.
    EXPECT_FALSE(finder->Scanning()) << range;
    EXPECT_EQ(finder->lStatus->text(), Msg(MsgScanBadRange)) << range;
  }
}

}  // namespace
