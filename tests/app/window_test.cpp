// The main window as a person meets it: its controls, the log panel, the
// caption, the browse button and the handling of errors that leave handlers.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "common/errors.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "settings/key_store.h"
#include "support/window/window_fakes.h"

namespace {

// The caption's version text for the project version the build stamps.
QString VersionCaption() {
  // Three version numbers become two groups, the second without a dot inside: 1.2.3 gives 1.23,
  // and 1.10.4 gives 1.104. The version must have at least three parts, because parts[2] is read
  // without a check.
  const QStringList parts = QStringLiteral(VARDEL_PROJECT_VERSION).split(QLatin1Char('.'));
  return parts[0] + QLatin1Char('.') + parts[1] + parts[2];
}

// Builds a fresh window on fake message boxes, file dialog and keyboard for each test. SetUp does
// not show the window, so most checks read properties straight from the controls, and a test that
// needs focus has to show it first.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    // The Polish locale matters: accessible names such as "Adres IP: 1" are compared literally
    // below.
    services = FakeServices(boxes, dialog, keyboard, QStringLiteral("pl_PL"));
    window = std::make_unique<TFRoot>(services);
  }
  void TearDown() override { window.reset(); }

  // An empty log gives a list with one empty string, not an empty list, because split keeps empty
  // parts.
  QStringList LogLines() const { return window->mInfo->toPlainText().split(QLatin1Char('\n')); }

  // The fakes stand before the window, and members are destroyed in reverse order, so the window
  // goes first and cannot outlive what it was built on.
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFRootServices services;
  std::unique_ptr<TFRoot> window;
};

struct TPlace {
  const char* name;
  QRect geometry;  // in the coordinates of the control's parent
};

// Controls are looked up by object name, so renaming one in the window breaks this test even when
// nothing moves. A missing control ends the test at once, since its pointer would be used next; a
// wrong place is reported and the loop goes on to the remaining ones.
TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem) {
  const TPlace places[] = {
      {"ToolBar1", {0, 0, 470, 22}},       {"BSend", {364, 22, 106, 292}},
      {"LTypWysw", {4, 28, 356, 38}},      {"cbPresets", {8, 85, 307, 21}},
      {"SpeedButton1", {315, 85, 23, 22}}, {"SpeedButton2", {338, 85, 23, 22}},
      {"ESciezka", {8, 128, 307, 21}},     {"BSciezka", {315, 128, 46, 21}},
      {"rbLAN", {8, 155, 15, 17}},         {"rbCOM", {206, 155, 15, 17}},
      {"EIP1", {8, 195, 33, 21}},          {"EIP2", {41, 195, 33, 21}},
      {"EIP3", {74, 195, 33, 21}},         {"EIP4", {107, 195, 33, 21}},
      {"EPort", {148, 195, 52, 21}},       {"cbCom", {206, 195, 109, 21}},
      {"mInfo", {5, 220, 353, 92}},        {"Panel2", {0, 314, 470, 33}},
      {"Image2", {0, 0, 200, 33}},         {"BClear", {384, 0, 31, 31}},
      {"BZamknij", {432, 0, 31, 31}},
  };
  for (const TPlace& place : places) {
    SCOPED_TRACE(place.name);
    auto* control = window->findChild<QWidget*>(QString::fromLatin1(place.name));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), place.geometry);
  }
  // For captions just the top left corner is compared, so the width a label takes from its text
  // and font does not matter here.
  const std::pair<const char*, QPoint> captions[] = {{"Label3", {8, 69}},  {"Label1", {8, 112}},
                                                     {"lbLAN", {25, 156}}, {"lbCOM", {224, 156}},
                                                     {"Label2", {8, 179}}, {"Label4", {206, 179}}};
  for (const auto& [name, topLeft] : captions) {
    SCOPED_TRACE(name);
    auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), topLeft);
  }
  EXPECT_EQ(window->size(), QSize(470, 347));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window has a fixed size";
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  // The port field's own label stands right above it.
  EXPECT_EQ(window->EPort->EditLabel->geometry().bottom() + 1 + 3, window->EPort->y());
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 in the check above. With
  // EPort at y = 195 the label must end on row 191, which leaves the 3 rows 192 to 194 free.
  EXPECT_EQ(window->EPort->EditLabel->x(), window->EPort->x());
}

TEST_F(WindowTest, ControlsCarryTheirBuiltInTextsAndSettings) {
  // Built-in Polish texts that no language file changes.
  EXPECT_EQ(window->Label4->text(), QStringLiteral("Port COM:"));
  EXPECT_EQ(window->BSciezka->text(), QStringLiteral("..."));
  EXPECT_EQ(window->EPort->text(), QStringLiteral("2101"));
  EXPECT_TRUE(window->LTypWysw->text().isEmpty());
  EXPECT_TRUE(window->LTypWysw->wordWrap());
  EXPECT_TRUE(window->ESciezka->isReadOnly());
  EXPECT_TRUE(window->mInfo->isReadOnly());
  EXPECT_TRUE(window->rbLAN->isChecked());
  EXPECT_FALSE(window->rbCOM->isChecked());
  // The window starts on LAN, so the COM list is disabled until rbCOM is chosen.
  EXPECT_FALSE(window->cbCom->isEnabled());
  for (QLineEdit* octet : {window->EIP1, window->EIP2, window->EIP3, window->EIP4}) {
    SCOPED_TRACE(octet->objectName().toStdString());
    EXPECT_EQ(octet->maxLength(), 3);
    // The length limit alone would let 999 through, so the Tag carries the largest value of an
    // octet. The port field below does the same: five digits allow 99999, its Tag says 65535.
    EXPECT_EQ(octet->property("Tag").toInt(), 255);
    // alignment() also returns the vertical flags; the mask removes them so that they cannot fail
    // the comparison.
    EXPECT_EQ(octet->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(octet->font().bold());
    // toInt returns 0 for an empty or non-numeric text as well; the flag tells that apart from a
    // real 0.
    bool number = false;
    const int value = octet->text().toInt(&number);
    EXPECT_TRUE(number && value >= 0 && value <= 255) << "starts with a default address";
  }
  EXPECT_EQ(window->EPort->maxLength(), 5);
  EXPECT_EQ(window->EPort->property("Tag").toInt(), 65535);
  EXPECT_EQ(window->BClear->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(window->BZamknij->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(window->BSend->iconSize(), QSize(70, 50));
  // pixelSize() is -1 for a font whose size was set in points, so this also checks that the size
  // is given in pixels.
  EXPECT_EQ(window->BSend->font().pixelSize(), 13);
  EXPECT_TRUE(window->BSend->font().bold());
  EXPECT_EQ(window->font().pixelSize(), 11);
  EXPECT_EQ(window->mInfo->font().pixelSize(), 11);
  EXPECT_EQ(window->mInfo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(window->mInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(window->acPL->isCheckable());
  EXPECT_TRUE(window->acEN->isCheckable());
  EXPECT_TRUE(window->LanguageGroup->isExclusive());
  EXPECT_EQ(window->ImageList.size(), 4u);
  for (const QIcon& picture : window->ImageList) EXPECT_FALSE(picture.isNull());
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_EQ(MessageBoxCaption(), QStringLiteral("Telmar Vardel"));
}

TEST_F(WindowTest, TabOrderFollowsTheLayout) {
  const std::vector<QWidget*> order = {
      window->cbPresets, window->ESciezka, window->rbLAN, window->rbCOM, window->EIP1, window->EIP2,
      window->EIP3,      window->EIP4,     window->EPort, window->cbCom, window->mInfo};
  // Compares neighbours, 10 pairs for 11 controls. Writing i + 1 < size() keeps the last index in
  // range.
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    SCOPED_TRACE(order[i]->objectName().toStdString());
    // Tab skips what takes no keyboard focus (labels, flat buttons) and the
    // inner edit field of an editable combo box.
    QWidget* next = order[i]->nextInFocusChain();
    // The focus chain is a ring that also contains widgets Tab would pass over. The walk stops at
    // the first one that takes Tab focus and is not a direct child of the current control, so a
    // focusable control put between two neighbours ends up in next and fails the check below.
    while (next != order[i + 1] &&
           (next->parentWidget() == order[i] || !(next->focusPolicy() & Qt::TabFocus)))
      next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i + 1]);
  }
}

TEST_F(WindowTest, FocusStartsInThePresetList) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QApplication::setActiveWindow(window.get());
  // The focus follows the activation through the event loop: waited for, not
  // a fixed 20 ms that a busy machine may not give it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return window->cbPresets->hasFocus() ||
               window->cbPresets->isAncestorOf(QApplication::focusWidget());
      },
      10000));
}

TEST_F(WindowTest, EveryControlHasAScreenReaderName) {
  EXPECT_EQ(window->EIP1->accessibleName(), QStringLiteral("Adres IP: 1"));
  EXPECT_EQ(window->EIP4->accessibleName(), QStringLiteral("Adres IP: 4"));
  EXPECT_EQ(window->EPort->accessibleName(), QStringLiteral("Port:"));
  EXPECT_EQ(window->cbCom->accessibleName(), QStringLiteral("Port COM:"));
  // Walks the window's own list of components, so a control added to that list later is checked
  // without a change here. Objects that are not widgets give a null cast and are skipped.
  for (const TOwnedComponent& component : window->OwnedComponents()) {
    auto* control = qobject_cast<QWidget*>(component.Object);
    if (!control || control == window->ToolBar1 || control == window->Panel2 ||
        control == window->LTypWysw)
      continue;
    // Image2 is excepted from the label rule and must have a name of its own.
    if (qobject_cast<QLabel*>(control) && control != window->Image2)
      continue;  // captions speak for themselves
    SCOPED_TRACE(component.Name.toStdString());
    EXPECT_FALSE(control->accessibleName().isEmpty());
  }
}

// The browse button is heard as what it does, not as the path field beside it.
TEST_F(WindowTest, TheBrowseButtonIsHeardAsWhatItDoes) {
  auto heard = [](QWidget* control) {
    return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
  };
  EXPECT_EQ(heard(window->BSciezka), QStringLiteral("Wybierz plik BIN"));
  EXPECT_EQ(heard(window->ESciezka), QString::fromUtf8("Ścieżka do pliku BIN:"));
  window->acENExecute();
  EXPECT_EQ(heard(window->BSciezka), QStringLiteral("Choose the BIN file"));
  EXPECT_EQ(window->BSciezka->toolTip(), QStringLiteral("Choose the BIN file"));
  EXPECT_NE(heard(window->BSciezka), heard(window->ESciezka));
  EXPECT_EQ(window->BSciezka->text(), QStringLiteral("..."));
}

// A file error's box keeps its own text and names the file and why on a
// second line, in the language in force.
TEST_F(WindowTest, FileErrorsNameTheFileAndWhy) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("images"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString missing = dir.filePath(QStringLiteral("missing.bin"));
  const QString junk = dir.filePath(QStringLiteral("junk.BIN"));
  QFile file(junk);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(64, 'x'));
  file.close();
  struct TCase {
    const char* language;
    QString path;
    QString text;
  };
  const TCase cases[] = {
      {"EN", missing,
       QStringLiteral("File read error\n") + missing + QStringLiteral(": no such file")},
      {"EN", folder,
       QStringLiteral("File read error\n") + folder + QStringLiteral(": not a regular file")},
      {"EN", QString(), QStringLiteral("File read error\nno file chosen")},
      {"EN", junk,
       QStringLiteral("Chosen file is invalid!\n") + junk +
           QStringLiteral(": no known device-type signature in it")},
      {"PL", missing,
       QString::fromUtf8("Błąd odczytu pliku\n") + missing +
           QString::fromUtf8(": nie ma takiego pliku")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE((QString::fromLatin1(c.language) + QLatin1Char(' ') + c.path).toStdString());
    if (QByteArray(c.language) == "EN")
      window->acENExecute();
    else
      window->acPLExecute();
    boxes.shown.clear();
    dialog.answer = c.path;
    window->ESciezka->setText(c.path);
    window->LoadFirmwareImage(true);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.shown[0].text, c.text);
  }
}

TEST_F(WindowTest, ProgressDotsGrowOnALineOfTheirOwn) {
  // A dot is added to the last line if that line consists of dots alone, and otherwise starts a
  // new line. So "..." grows to "....", while "Sending data..." stays as it is and gets "." below
  // it.
  struct TCase {
    const char* name;
    QStringList before;
    QStringList after;
  };
  const TCase cases[] = {
      {"empty log", {}, {"."}},
      {"dots grow", {"Sending data...", "..."}, {"Sending data...", "...."}},
      {"line ending in dots", {"Sending data..."}, {"Sending data...", "."}},
      {"line with a dot inside", {"a.b"}, {"a.b", "."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one window, so the log has to be emptied before each.
    window->BClearClick();
    for (const QString& line : c.before) window->AddInfoLine(line);
    window->AddProgressDot();
    EXPECT_EQ(LogLines(), c.after);
  }
  // Dots and text in turn: the first two dots share a line, "next" must not be appended to them,
  // and the dot after it opens a line again.
  window->BClearClick();
  window->AddProgressDot();
  window->AddProgressDot();
  window->AddInfoLine(QStringLiteral("next"));
  window->AddProgressDot();
  EXPECT_EQ(LogLines(), (QStringList{"..", "next", "."}));
}

TEST_F(WindowTest, ClearEmptiesTheLog) {
  window->AddInfoLine(QStringLiteral("one"));
  window->AddInfoLine(QStringLiteral("two"));
  // A real click, so the button's connection is tested too; other tests call BClearClick directly.
  QTest::mouseClick(window->BClear, Qt::LeftButton);
  EXPECT_TRUE(window->mInfo->toPlainText().isEmpty());
}

TEST_F(WindowTest, BoxesCarryTheCaptionAndTheirIcon) {
  window->ShowWarning(QStringLiteral("w"));
  // An error without text must still bring up a box.
  window->ShowError(QString());
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Telmar Vardel"));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("w"));
  EXPECT_EQ(boxes.shown[1].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.shown[1].text.isEmpty());
}

// Builds a window per case instead of using the fixture, because the caption is taken from
// programPath, which has to be set before construction. A file without a version and a missing
// file both leave the bare name with its trailing space, and neither may throw.
TEST(WindowCaption, ShowsTheVersionOrNothing) {
  TFakeMessageBoxes boxes;
  QTemporaryDir dir;
  const QString plain = dir.filePath(QStringLiteral("plain.txt"));
  QFile file(plain);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("no version here");
  // QFile buffers what is written; closing puts it on the disk before the window reads the file.
  file.close();
  struct TCase {
    QString program;
    QString caption;
  };
  const TCase cases[] = {
      // The test program is stamped with the project's version like vardel.
      {QCoreApplication::applicationFilePath(),
       QStringLiteral("Telmar Vardel ") + VersionCaption()},
      {plain, QStringLiteral("Telmar Vardel ")},
      {dir.filePath(QStringLiteral("missing")), QStringLiteral("Telmar Vardel ")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.program.toStdString());
    TFRootServices services;
    services.messageBoxes = &boxes;
    services.programPath = c.program;
    TFRoot window(services);
    EXPECT_EQ(window.windowTitle(), c.caption);
  }
}

TEST_F(WindowTest, BrowseOffersBinFilesFromTheCurrentFolder) {
  QTemporaryDir dir;
  // The file need not exist: the dialog's start folder comes from the path text alone.
  window->ESciezka->setText(dir.filePath(QStringLiteral("old.bin")));
  // An empty answer stands for a cancelled dialog.
  dialog.answer.reset();
  QTest::mouseClick(window->BSciezka, Qt::LeftButton);
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(dialog.requests[0].initialFolder, dir.path() + QLatin1Char('/'));
  EXPECT_EQ(dialog.requests[0].filter, Msg(23) + QStringLiteral(" (*BIN) (*.BIN)"));
  // Cancelling changes nothing, not even the label.
  EXPECT_EQ(window->ESciezka->text(), dir.filePath(QStringLiteral("old.bin")));
  EXPECT_EQ(window->DeviceTypeIndex, -1);
  EXPECT_TRUE(boxes.shown.empty());

  // A name without a folder gives the dialog nothing to start from, so it falls back to the
  // program's own folder, again with a closing slash.
  window->ESciezka->setText(QStringLiteral("bare-name.bin"));
  window->BSciezkaClick();
  EXPECT_EQ(dialog.requests.back().initialFolder,
            QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QLatin1Char('/'));
}

// No file chosen yet: the dialog starts in the user's own folder.
TEST_F(WindowTest, BrowseWithoutAPathStartsInTheHomeFolder) {
  window->ESciezka->clear();
  dialog.answer.reset();
  window->BSciezkaClick();
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(dialog.requests[0].initialFolder, QDir::homePath() + QLatin1Char('/'));
  EXPECT_NE(QDir::homePath(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

TEST_F(WindowTest, BrowseLoadsTheChosenFileAndHonoursTheOverrideKeys) {
  QTemporaryDir dir;
  const QString unknown = dir.filePath(QStringLiteral("unknown.bin"));
  QFile file(unknown);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(64, 'x'));
  file.close();
  dialog.answer = unknown;

  keyboard.held = true;  // left Ctrl + Alt: an unknown file keeps its path, no box
  window->BSciezkaClick();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(window->ESciezka->text(), unknown);
  EXPECT_EQ(window->DeviceTypeIndex, 10000);
  EXPECT_EQ(window->LTypWysw->text(), Msg(22));

  keyboard.held = false;
  window->BSciezkaClick();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            Msg(4) + QLatin1Char('\n') + unknown +
                QString::fromUtf8(": nie zawiera żadnej znanej sygnatury typu urządzenia"));
  EXPECT_TRUE(window->ESciezka->text().isEmpty());

  const QString known = dir.filePath(QStringLiteral("known.bin"));
  QFile good(known);
  ASSERT_TRUE(good.open(QIODevice::WriteOnly));
  good.write(QByteArray(20, '\0') + "GMTZGMTZGM" + QByteArray(20, '\0'));
  good.close();
  dialog.answer = known;
  window->BSciezkaClick();
  EXPECT_EQ(window->DeviceTypeIndex, 5);
  EXPECT_EQ(window->LTypWysw->text(), Msg(39));
  EXPECT_EQ(window->ESciezka->text(), known);
}

TEST_F(WindowTest, AnErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
  // An unknown-type throw from inside a handler that runs in a nested event
  // loop (a box that is up) reaches the standard error box, and so does our
  // own error; the window keeps working afterwards.
  QObject::connect(window->BClear, &QToolButton::clicked, window.get(),
                   Guarded(boxes, [] { throw VardelError(QStringLiteral("port COM3 vanished")); }));
  // Gives the window's own clear handler something to remove, which shows that it ran on the same
  // click as the throwing one.
  window->AddInfoLine(QStringLiteral("line"));
  QTest::mouseClick(window->BClear, Qt::LeftButton);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Telmar Vardel"));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("port COM3 vanished"));
  EXPECT_TRUE(window->mInfo->toPlainText().isEmpty()) << "the window's own handler still ran";

  // The hook disarms itself first: the box shown for the inner error would otherwise run it again,
  // and so on without end.
  boxes.onShow = [&] {
    boxes.onShow = nullptr;
    Guarded(boxes, [] { throw 42; })();
  };
  window->ShowWarning(QStringLiteral("outer"));
  // The three boxes are the COM3 error, the outer warning and the inner error. The warning is
  // recorded before its hook runs, so the inner error comes last, at index 2.
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[2].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.shown[2].text.isEmpty()) << "an error of unknown kind has an empty text";
  window->AddInfoLine(QStringLiteral("still alive"));
  EXPECT_EQ(window->mInfo->toPlainText(), QStringLiteral("still alive"));
}

// A store that fails the way a broken disk would: every key it opens throws.
class TFailingKeyStore : public IKeyStore {
 public:
  // The path goes into the message, so the error names the key that could not be opened. The
  // second argument makes no difference to the failure.
  std::unique_ptr<IStoreKey> OpenKey(const QString& path, bool) override {
    throw VardelError(QStringLiteral("Cannot read the key ") + path);
  }
};

TEST(ProgramEntry, AWindowThatFailsToBuildIsNotLeftAsTheMainWindow) {
  TFakeMessageBoxes boxes;
  TFakeOpenFileDialog dialog;
  TFakeKeyboard keyboard;
  TFailingKeyStore store;
  TFRootServices services = FakeServices(boxes, dialog, keyboard, QStringLiteral("pl_PL"));
  services.keyStore = &store;
  // A constructor that throws never gets its destructor run, so clearing FRoot cannot be left to
  // TFRoot's destructor. A pointer left behind would lead to a destroyed object.
  EXPECT_THROW(TFRoot window(services), VardelError);
  EXPECT_EQ(FRoot, nullptr);

  // A working window built afterwards must still register itself, so the earlier failure has no
  // lasting effect.
  TFRoot built(FakeServices(boxes, dialog, keyboard, QStringLiteral("pl_PL")));
  EXPECT_EQ(FRoot, &built);
}

TEST(ProgramEntry, AStartUpErrorIsShownAndTheProgramEndsWithZero) {
  TFakeMessageBoxes boxes;
  // RunProgram gets a function that builds the window rather than a finished window, so an error
  // during building is raised inside it and can be shown. The lambda needs its return type spelled
  // out, because a body that just throws would be deduced as void.
  const int code = RunProgram(
      []() -> std::unique_ptr<TFRoot> {
        throw VardelError(QStringLiteral("Resource ID_LANGINI_PL not found"));
      },
      boxes);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Resource ID_LANGINI_PL not found"));
}

}  // namespace
