// The connection fields of the main window: what may be typed into the five
// number fields, the clamp to their limits, the LAN/COM switch and the serial
// port list.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window/f_root.h"
#include "app/main_window/z_moje_clamp.h"
#include "common/errors.h"
#include "firmware/firmware_image.h"
#include "links/serial_link.h"
#include "support/window/window_fakes.h"

namespace {

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("en_US"));
    // GoogleTest builds a new fixture for each test, so this temporary folder starts empty and no
    // link from an earlier test can show up in the list.
    services.comPortsFolder = ports.path();
  }
  void TearDown() override { window.reset(); }

  // Ports the test does not link are hidden by dangling links, whatever
  // /dev/ttyS* this machine has.
  void MakeWindowWithPorts(const QStringList& linkedPorts) {
    const QDir folder(ports.path());
    for (const QString& name : linkedPorts)
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), folder.filePath(name)));
    // Every number from 1 to 20 that was not asked for gets a link to a file that does not exist.
    // With COM3 and COM7 linked, that makes 18 dangling links. COM21 is left alone, which the test
    // for ports above twenty relies on.
    for (int n = 1; n <= 20; ++n) {
      const QString name = QStringLiteral("COM%1").arg(n);
      if (!linkedPorts.contains(name))
        ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("none")), folder.filePath(name)));
    }
    window = std::make_unique<TFRoot>(services);
  }

  // The order matters: the transport test pairs these fields by index with five texts, the last of
  // them a port-sized 99999.
  std::vector<QLineEdit*> NumberFields() const {
    return {window->EIP1, window->EIP2, window->EIP3, window->EIP4, window->EPort};
  }

  // The reason carried by the event decides the outcome: a Tab counts as leaving the field, while
  // a window switch or a popup does not. sendEvent returns after the field has handled the event,
  // so callers can check the text straight away.
  static void LeaveField(QLineEdit* field) {
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &leave);
  }

  // The key code is the same for every character, so the field can judge only by the text. This
  // also lets a test send letters such as "ą" without needing a key for them.
  static void Type(QLineEdit* field, const QString& text) {
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
  }

  // The four octets and the port as a screen reader reads them.
  std::vector<QString> AddressRead() const {
    std::vector<QString> read;
    for (QLineEdit* field : NumberFields())
      read.push_back(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Value));
    return read;
  }
  static bool FocusedForScreenReader(QLineEdit* field) {
    return QAccessible::queryAccessibleInterface(field)->state().focused;
  }
  void ShowActive() {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  QTemporaryDir ports;
  TFRootServices services;
  // Declared last, so it would be destroyed before the members it was built from even without
  // TearDown.
  std::unique_ptr<TFRoot> window;
};

TEST_F(FieldsTest, OnlyDigitsAndControlCharactersCanBeTyped) {
  MakeWindowWithPorts({});
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("a"), QStringLiteral("12")},  {QStringLiteral("Z"), QStringLiteral("12")},
      {QStringLiteral("-"), QStringLiteral("12")},  {QStringLiteral("+"), QStringLiteral("12")},
      {QStringLiteral("."), QStringLiteral("12")},  {QStringLiteral(" "), QStringLiteral("12")},
      {QStringLiteral("ą"), QStringLiteral("12")},  {QStringLiteral("Ł"), QStringLiteral("12")},
      {QStringLiteral("٣"), QStringLiteral("12")},  // a digit, but not an ASCII one
      {QStringLiteral("7"), QStringLiteral("127")}, {QStringLiteral("0"), QStringLiteral("120")},
  };
  for (QLineEdit* field : NumberFields()) {
    for (const auto& [typed, expected] : cases) {
      SCOPED_TRACE((field->objectName() + QStringLiteral(" typed ") + typed).toStdString());
      // setText leaves the cursor at the end, so an accepted 7 gives 127 and a refused character
      // leaves 12.
      field->setText(QStringLiteral("12"));
      Type(field, typed);
      EXPECT_EQ(field->text(), expected);
    }
    field->setText(QStringLiteral("12"));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("1")) << field->objectName().toStdString();
    // The Delete key arrives carrying the DEL character, as X11 and Wayland
    // send it; it edits and is not a typed character.
    field->setText(QStringLiteral("12"));
    // At the end of the text Delete would have nothing to remove; from position 0 it takes the 1
    // and leaves 2.
    field->setCursorPosition(0);
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Delete, QStringLiteral("\x7f"),
                        Qt::NoModifier);
    EXPECT_EQ(field->text(), QStringLiteral("2")) << field->objectName().toStdString();
  }
}

// The limit here is on length, not value. An octet holding 19 has room for the 2 but not the 5,
// and the port keeps the first five digits of 210199.
TEST_F(FieldsTest, FullFieldTakesNoFurtherDigit) {
  MakeWindowWithPorts({});
  window->EIP2->setText(QStringLiteral("19"));
  QTest::keyClicks(window->EIP2, QStringLiteral("25"));
  EXPECT_EQ(window->EIP2->text(), QStringLiteral("192"));
  window->EPort->setText(QString());
  QTest::keyClicks(window->EPort, QStringLiteral("210199"));
  EXPECT_EQ(window->EPort->text(), QStringLiteral("21019"));
}

// A dot typed as an address is written moves on to the next octet; what each
// octet holds is what was typed in it, the dot never.
TEST_F(FieldsTest, DotMovesToTheNextOctet) {
  MakeWindowWithPorts({});
  ShowActive();
  const QString before[] = {QStringLiteral("192"), QStringLiteral("168"), QStringLiteral("1"),
                            QStringLiteral("100")};
  QLineEdit* octets[] = {window->EIP1, window->EIP2, window->EIP3, window->EIP4};
  for (int i = 0; i < 4; ++i) octets[i]->setText(before[i]);
  window->EIP1->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FocusedForScreenReader(window->EIP1); }, 5000));
  for (const char c : std::string("127.0.0.1")) QTest::keyClick(QApplication::focusWidget(), c);
  const std::vector<QString> typed = {QStringLiteral("127"), QStringLiteral("0"),
                                      QStringLiteral("0"), QStringLiteral("1"),
                                      QStringLiteral("2101")};
  EXPECT_EQ(AddressRead(), typed);
  EXPECT_TRUE(FocusedForScreenReader(window->EIP4));

  // A dot after the last octet, and one in the port, are simply not taken.
  QTest::keyClick(window->EIP4, '.');
  EXPECT_TRUE(FocusedForScreenReader(window->EIP4));
  window->EPort->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window->EPort, '.');
  EXPECT_TRUE(FocusedForScreenReader(window->EPort));
  EXPECT_EQ(AddressRead(), typed);

  // A dot in a middle octet moves on without touching the octet it leaves.
  window->EIP2->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window->EIP2, '.');
  EXPECT_TRUE(FocusedForScreenReader(window->EIP3));
  EXPECT_EQ(AddressRead(), typed);
}

TEST_F(FieldsTest, PastedAddressFillsTheOctets) {
  MakeWindowWithPorts({});
  ShowActive();
  struct PasteCase {
    const char* clipboard;
    std::vector<const char*> read;  // EIP1 to EIP4 and EPort after the paste
    int onlyInto = -1;              // the one octet it is pasted into; -1: each
  };
  const PasteCase cases[] = {
      {"192.168.1.20", {"192", "168", "1", "20", "2101"}},
      {"192.168.1.20:2101", {"192", "168", "1", "20", "2101"}},
      {"10.0.7.3:4000", {"10", "0", "7", "3", "4000"}},
      {" 172.16.0.9\n", {"172", "16", "0", "9", "2101"}},
      // Not an address: pasted as into any field, cut to its three characters.
      {"4567", {"1", "2", "456", "4", "2101"}, 2},
  };
  QLineEdit* octets[] = {window->EIP1, window->EIP2, window->EIP3, window->EIP4};
  for (const PasteCase& c : cases) {
    for (int into = 0; into < 4; ++into) {
      if (c.onlyInto >= 0 && into != c.onlyInto) continue;
      for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(std::string(c.clipboard) + " into EIP" + std::to_string(into + 1) +
                     (byMenu ? " by the menu" : " by Ctrl+V"));
        for (int i = 0; i < 4; ++i) octets[i]->setText(QString::number(i + 1));
        window->EPort->setText(QStringLiteral("2101"));
        octets[into]->selectAll();
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        if (byMenu) {
          QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                      octets[into]->mapToGlobal(QPoint(2, 2)));
          QApplication::sendEvent(octets[into], &menuEvent);
          QMenu* menu = octets[into]->findChild<QMenu*>();
          ASSERT_NE(menu, nullptr);
          QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
          ASSERT_NE(paste, nullptr);
          paste->trigger();
          menu->close();
          delete menu;
        } else {
          QTest::keyClick(octets[into], Qt::Key_V, Qt::ControlModifier);
        }
        std::vector<QString> expected;
        for (const char* text : c.read) expected.push_back(QString::fromUtf8(text));
        EXPECT_EQ(AddressRead(), expected);
      }
    }
  }
}

struct ClampCase {
  QString before;
  QString octetAfter;  // EIP1..EIP4, limit 255
  QString portAfter;   // EPort, limit 65535
};

// A value above the limit becomes the limit, and so does a negative one: -5 turns into 255 or
// 65535, not 0. Whatever is in range or is no number stays as written, with its sign and leading
// zeros. So 256 is cut to 255 in an octet but kept as a port.
const ClampCase ClampCases[] = {
    {"300", "255", "300"},
    {"256", "255", "256"},
    {"255", "255", "255"},
    {"99999", "255", "65535"},
    {"65536", "255", "65535"},
    {"65535", "255", "65535"},
    {"0", "0", "0"},
    {"007", "007", "007"},
    {"", "", ""},
    {"-5", "255", "65535"},
    {"-0", "-0", "-0"},
    {"+12", "+12", "+12"},
    {"abc", "abc", "abc"},
    {"1 2", "1 2", "1 2"},
    {"99999999999999999999", "255", "65535"},  // too long for any integer: still above
};

TEST_F(FieldsTest, LeavingAFieldClampsItToItsLimit) {
  MakeWindowWithPorts({});
  for (QLineEdit* field : NumberFields()) {
    const bool port = field == window->EPort;
    for (const ClampCase& c : ClampCases) {
      SCOPED_TRACE((field->objectName() + QStringLiteral(" holding ") + c.before).toStdString());
      // Text set from code does not pass the filter for typed characters, so forms such as "abc"
      // and "-5" can reach the clamp.
      field->setText(c.before);
      LeaveField(field);
      EXPECT_EQ(field->text(), port ? c.portAfter : c.octetAfter);
    }
  }
}

TEST_F(FieldsTest, SwitchingToAnotherWindowDoesNotClamp) {
  MakeWindowWithPorts({});
  // In both cases the user may still come back to finish the number, so the out-of-range 300 has
  // to survive.
  for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
    SCOPED_TRACE(int(reason));
    window->EIP1->setText(QStringLiteral("300"));
    QFocusEvent away(QEvent::FocusOut, reason);
    QApplication::sendEvent(window->EIP1, &away);
    EXPECT_EQ(window->EIP1->text(), QStringLiteral("300"));
  }
}

TEST_F(FieldsTest, ReleasingEnterClampsAndOtherKeysDoNot) {
  MakeWindowWithPorts({});
  for (QLineEdit* field : NumberFields()) {
    const bool port = field == window->EPort;
    // Each start is one digit short of being too large: 30 with a 0 becomes 300, and 9999 with a 9
    // becomes 99999. Only the Enter that follows may bring them down to the limit.
    const QString start = port ? QStringLiteral("9999") : QStringLiteral("30");
    const QString limit = port ? QStringLiteral("65535") : QStringLiteral("255");
    for (const Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
      for (const Qt::KeyboardModifiers shift :
           {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        SCOPED_TRACE(field->objectName().toStdString());
        field->setText(start);
        QTest::keyClick(field, port ? Qt::Key_9 : Qt::Key_0);  // a digit's release does not clamp
        EXPECT_EQ(field->text(), port ? QStringLiteral("99999") : QStringLiteral("300"));
        QTest::keyClick(field, enter, shift);
        EXPECT_EQ(field->text(), limit);
      }
    }
  }
}

TEST(ClampEditValue, UsesTheLimitItIsGiven) {
  QLineEdit field;
  const std::tuple<const char*, int, const char*> cases[] = {
      {"11", 10, "10"}, {"10", 10, "10"}, {"0", 0, "0"}, {"1", 0, "0"}, {"-1", 1000, "1000"}};
  for (const auto& [before, limit, after] : cases) {
    SCOPED_TRACE(before);
    field.setText(QString::fromLatin1(before));
    ClampEditValue(&field, limit);
    EXPECT_EQ(field.text(), QString::fromLatin1(after));
  }
}

TEST_F(FieldsTest, TransportSwitchEnablesExactlyTheMatchingControls) {
  MakeWindowWithPorts({QStringLiteral("COM3"), QStringLiteral("COM7")});
  // 300 and 99999 are above their limits on purpose: if switching the transport clamped a field,
  // its text would no longer match.
  const QStringList texts = {"10", "1", "2", "300", "99999"};
  const auto fields = NumberFields();
  for (size_t i = 0; i < fields.size(); ++i) fields[i]->setText(texts[int(i)]);
  // The second entry is chosen because a list that fell back to its first entry would then show
  // COM3 instead of COM7.
  window->cbCom->setCurrentIndex(1);
  // Controls that the switch must leave alone.
  const std::vector<QWidget*> others = {window->cbPresets, window->ESciezka, window->BSciezka,
                                        window->BSend,     window->mInfo,    window->rbLAN,
                                        window->rbCOM,     window->BClear};
  std::vector<bool> othersEnabled;
  for (QWidget* w : others) othersEnabled.push_back(w->isEnabled());

  auto expectState = [&](bool com) {
    EXPECT_EQ(window->rbCOM->isChecked(), com);
    EXPECT_EQ(window->rbLAN->isChecked(), !com);
    EXPECT_EQ(window->cbCom->isEnabled(), com);
    for (size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(fields[i]->objectName().toStdString());
      EXPECT_EQ(fields[i]->isEnabled(), !com);
      EXPECT_EQ(fields[i]->text(), texts[int(i)]);
    }
    EXPECT_EQ(window->cbCom->currentText(), QStringLiteral("COM7"));
    for (size_t i = 0; i < others.size(); ++i)
      EXPECT_EQ(others[i]->isEnabled(), othersEnabled[i]) << others[i]->objectName().toStdString();
  };
  SCOPED_TRACE("at start");
  expectState(false);
  for (int round = 0; round < 2; ++round) {
    window->rbCOM->click();
    expectState(true);
    window->rbLAN->click();
    expectState(false);
  }
}

TEST_F(FieldsTest, PortListHoldsThePresentPortsInOrderWithTheFirstSelected) {
  // Linked in falling order, so the rising order expected below cannot come from the order in
  // which the links were made.
  MakeWindowWithPorts({QStringLiteral("COM7"), QStringLiteral("COM3")});
  ASSERT_EQ(window->cbCom->count(), 2);
  EXPECT_EQ(window->cbCom->itemText(0), QStringLiteral("COM3"));
  EXPECT_EQ(window->cbCom->itemData(0).toInt(), 3);
  EXPECT_EQ(window->cbCom->itemText(1), QStringLiteral("COM7"));
  EXPECT_EQ(window->cbCom->itemData(1).toInt(), 7);
  EXPECT_EQ(window->cbCom->currentIndex(), 0);
  EXPECT_EQ(window->SelectedComPortNumber(), 3);
  window->cbCom->setCurrentIndex(1);
  EXPECT_EQ(window->SelectedComPortNumber(), 7);
  EXPECT_EQ(window->ComPort().PortsFolder(), ports.path());
}

TEST_F(FieldsTest, PortAboveTwentyGivesAnEmptyUnselectedList) {
  // This link has a target that exists, unlike the dangling ones, so only its number can keep it
  // out of the list.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), QDir(ports.path()).filePath("COM21")));
  MakeWindowWithPorts({});
  EXPECT_EQ(window->cbCom->count(), 0);
  EXPECT_EQ(window->cbCom->currentIndex(), -1);
  EXPECT_TRUE(window->cbCom->currentText().isEmpty());
  // With nothing chosen the call throws instead of returning some number that a caller could take
  // for a port.
  EXPECT_THROW(window->SelectedComPortNumber(), VardelError);
}

TEST_F(FieldsTest, ProgramButtonWithoutAPortShowsTheErrorBoxAndLogsNothing) {
  MakeWindowWithPorts({});
  window->rbCOM->click();
  window->BSend->click();
  // The fake records the box instead of waiting for an answer. This has to be an ASSERT, as the
  // next line reads the first entry.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(window->mInfo->toPlainText().isEmpty());
  EXPECT_FALSE(window->ComPort().IsOpen());
}

}  // namespace
