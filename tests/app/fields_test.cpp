// The connection fields of the main window: what may be typed into the five
// number fields, the clamp to their limits, the LAN/COM switch and the serial
// port list.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFocusEvent>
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
    services.comPortsFolder = ports.path();
  }
  void TearDown() override { window.reset(); }

  // Ports the test does not link are hidden by dangling links, whatever
  // /dev/ttyS* this machine has.
  void MakeWindowWithPorts(const QStringList& linkedPorts) {
    const QDir folder(ports.path());
    for (const QString& name : linkedPorts)
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), folder.filePath(name)));
    for (int n = 1; n <= 20; ++n) {
      const QString name = QStringLiteral("COM%1").arg(n);
      if (!linkedPorts.contains(name))
        ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("none")), folder.filePath(name)));
    }
    window = std::make_unique<TFRoot>(services);
  }

  std::vector<QLineEdit*> NumberFields() const {
    return {window->EIP1, window->EIP2, window->EIP3, window->EIP4, window->EPort};
  }

  static void LeaveField(QLineEdit* field) {
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &leave);
  }

  static void Type(QLineEdit* field, const QString& text) {
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
  }

  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  QTemporaryDir ports;
  TFRootServices services;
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
    field->setCursorPosition(0);
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Delete, QStringLiteral("\x7f"),
                        Qt::NoModifier);
    EXPECT_EQ(field->text(), QStringLiteral("2")) << field->objectName().toStdString();
  }
}

TEST_F(FieldsTest, FullFieldTakesNoFurtherDigit) {
  MakeWindowWithPorts({});
  window->EIP2->setText(QStringLiteral("19"));
  QTest::keyClicks(window->EIP2, QStringLiteral("25"));
  EXPECT_EQ(window->EIP2->text(), QStringLiteral("192"));
  window->EPort->setText(QString());
  QTest::keyClicks(window->EPort, QStringLiteral("210199"));
  EXPECT_EQ(window->EPort->text(), QStringLiteral("21019"));
}

struct ClampCase {
  QString before;
  QString octetAfter;  // EIP1..EIP4, limit 255
  QString portAfter;   // EPort, limit 65535
};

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
      field->setText(c.before);
      LeaveField(field);
      EXPECT_EQ(field->text(), port ? c.portAfter : c.octetAfter);
    }
  }
}

TEST_F(FieldsTest, SwitchingToAnotherWindowDoesNotClamp) {
  MakeWindowWithPorts({});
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
  const QStringList texts = {"10", "1", "2", "300", "99999"};
  const auto fields = NumberFields();
  for (size_t i = 0; i < fields.size(); ++i) fields[i]->setText(texts[int(i)]);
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
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), QDir(ports.path()).filePath("COM21")));
  MakeWindowWithPorts({});
  EXPECT_EQ(window->cbCom->count(), 0);
  EXPECT_EQ(window->cbCom->currentIndex(), -1);
  EXPECT_TRUE(window->cbCom->currentText().isEmpty());
  EXPECT_THROW(window->SelectedComPortNumber(), VardelError);
}

TEST_F(FieldsTest, ProgramButtonWithoutAPortShowsTheErrorBoxAndLogsNothing) {
  MakeWindowWithPorts({});
  window->rbCOM->click();
  window->BSend->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(window->mInfo->toPlainText().isEmpty());
  EXPECT_FALSE(window->ComPort().IsOpen());
}

}  // namespace
