// Programming runs started from the real window go on the run engine: the
// window keeps answering while the device waits, shows how far the run is on
// the program button and in its caption, keeps a second run from starting,
// and lets the user stop the run (the program button, Escape, closing the
// window) or the system end the program in the middle of one.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/main_window/f_root.h"
#include "app/main_window/termination.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "programming/run_engine.h"
#include "support/latency_probe.h"
#include "support/tool_runner.h"
#include "support/window/window_fakes.h"

namespace {

constexpr int kBlock = 4096;
constexpr int kRunLimitMs = 30000;
// How long an event may wait while the device does. A run held on the
// window's thread would hold every event for the device's whole 3 s wait;
// a busy machine, or a sanitizer, delays one by over 100 ms now and then
// (103 ms with a parallel build on both cores) without any fault of ours.
constexpr qint64 kAnswerWithinMs = 1000;
const QString kStopLine = QStringLiteral("Programming stopped by the user");

// Every text the program button's tooltip and the window's caption took.
class TShownTexts : public QObject {
 public:
  explicit TShownTexts(TFRoot& window) : window_(window) {
    window.BSend->installEventFilter(this);
    window.installEventFilter(this);
  }
  QStringList Tips;
  QStringList Captions;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_.BSend && event->type() == QEvent::ToolTipChange)
      Tips << window_.BSend->toolTip();
    if (watched == &window_ && event->type() == QEvent::WindowTitleChange)
      Captions << window_.windowTitle();
    return false;
  }

 private:
  TFRoot& window_;
};

// The percentage a progress text begins with; -1 when it has none.
int LeadingPercent(const QString& text) {
  static const QRegularExpression percent(QStringLiteral("^(\\d+) %"));
  const QRegularExpressionMatch match = percent.match(text);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

enum class TTransport { Lan, Com };

class WindowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ResetFirmwareState();
    ResetMessageCatalogue();
  }
  void TearDown() override {
    window_.reset();
    ResetFirmwareState();
  }

  // The window, in the given system language, with COM3 leading to ptyPath
  // (when given) and no other serial port. A test may open the window again
  // with another simulator, whose pseudo-terminal need not get the number the
  // last one had: the links are made afresh each time.
  TFRoot& Open(const QString& locale = QStringLiteral("en_US"), const QString& ptyPath = {}) {
    const QDir ports(dir_.filePath(QStringLiteral("ports")));
    ports.mkpath(QStringLiteral("."));
    for (int n = 1; n <= 20; ++n) {
      const QString target = n == 3 && !ptyPath.isEmpty() ? ptyPath : ports.filePath("none");
      const QString link = ports.filePath(QStringLiteral("COM%1").arg(n));
      QFile::remove(link);
      EXPECT_TRUE(QFile::link(target, link)) << qPrintable(link);
    }
    TFRootServices services = FakeServices(boxes_, dialog_, keyboard_, locale);
    services.comPortsFolder = ports.path();
    window_ = std::make_unique<TFRoot>(services);
    window_->show();
    caption_ = window_->windowTitle();
    if (!ptyPath.isEmpty())
      EXPECT_TRUE(WaitForComPortEntry(*window_, 3)) << "COM3 never came into the list";
    return *window_;
  }

  // Points the window at the simulator and the image written to a file.
  void Aim(const TDevsim& sim, const QByteArray& image) {
    window_->ESciezka->setText(WriteFile(dir_, QStringLiteral("image.bin"), image));
    if (!sim.PtyPath().isEmpty()) {
      window_->rbCOM->click();
      return;
    }
    const QStringList octets = {"127", "0", "0", "1"};
    QLineEdit* fields[] = {window_->EIP1, window_->EIP2, window_->EIP3, window_->EIP4};
    for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
    window_->EPort->setText(QString::number(sim.Port()));
  }

  QStringList Log() const {
    return window_->mInfo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  bool WaitForRunEnd(int ms = kRunLimitMs) {
    return QTest::qWaitFor([this] { return !window_->RunInProgress(); }, ms);
  }

  // Waits until the program button shows at least the given percentage.
  bool WaitForPercent(int percent) {
    return QTest::qWaitFor(
        [&] { return LeadingPercent(window_->BSend->Progress().overPicture) >= percent; },
        kRunLimitMs);
  }

  QStringList StoppedTail() const { return QStringList{kStopLine} + FailureTail(50); }

  QTemporaryDir dir_;
  TFakeMessageBoxes boxes_;
  TFakeOpenFileDialog dialog_;
  TFakeKeyboard keyboard_;
  std::unique_ptr<TFRoot> window_;
  QString caption_;
};

TEST_F(WindowRunTest, KeepsAnsweringAndShowsTheProgressWhileTheDeviceWaits) {
  // Eight blocks; the device takes 3 s to acknowledge the third one.
  const QByteArray image = MakeImage(8 * kBlock, "VQN1");
  TDevsim sim({"--type", "VQN1", "--fault", "late:3000", "--at", "block:2", "--out",
               dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open();
  Aim(sim, image);
  TShownTexts shown(window);
  TLatencyProbe probe;

  QTest::mouseClick(window.BSend, Qt::LeftButton);
  ASSERT_TRUE(window.RunInProgress()) << "the click returns while the run goes on";
  ASSERT_TRUE(WaitForPercent(25));
  const qint64 waitBegan = probe.Now();
  QTest::qWait(2000);  // inside the device's wait

  const auto [longest, handled] = probe.LongestWaitSince(waitBegan);
  EXPECT_LT(longest, kAnswerWithinMs) << "ms an event waited while the device did";
  EXPECT_GT(handled, 50) << "events handled during the device's wait";
  EXPECT_EQ(window.BSend->Progress().overPicture, QStringLiteral("25 %"));
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("25 % – ") + caption_);
  EXPECT_EQ(window.BSend->toolTip(), window.BSend->Progress().Text());
  EXPECT_EQ(window.BSend->accessibleDescription(), window.BSend->toolTip());
  EXPECT_TRUE(window.BSend->toolTip().startsWith(QStringLiteral("25 %\n8 / 32 KiB")))
      << qPrintable(window.BSend->toolTip());
  EXPECT_EQ(window.BSend->cursor().shape(), Qt::BusyCursor);

  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Log(), SuccessfulLanTranscript.mid(0, 7) + QStringList{"........"} + SuccessTail());
  ASSERT_EQ(sim.WaitForExit(), 0);
  QFile received(dir_.filePath("received.bin"));
  ASSERT_TRUE(received.open(QIODevice::ReadOnly));
  EXPECT_EQ(received.readAll(), image);

  // Before the blocks the stage alone; then a percentage that only grows, up
  // to the whole image.
  ASSERT_GE(shown.Tips.size(), 3);
  EXPECT_EQ(LeadingPercent(shown.Tips.first()), -1) << qPrintable(shown.Tips.first());
  EXPECT_FALSE(shown.Tips.first().isEmpty());
  std::vector<int> percents;
  for (const QString& tip : shown.Tips)
    if (const int p = LeadingPercent(tip); p >= 0) percents.push_back(p);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(shown.Captions.contains(QString::fromUtf8("100 % – ") + caption_));

  // Everything back as it was.
  EXPECT_EQ(window.BSend->toolTip(), QStringLiteral("PROGRAM"));
  EXPECT_EQ(window.BSend->accessibleDescription(), QStringLiteral("PROGRAM"));
  EXPECT_FALSE(window.BSend->ShowsProgress());
  EXPECT_EQ(window.windowTitle(), caption_);
  EXPECT_NE(window.BSend->cursor().shape(), Qt::BusyCursor);
  EXPECT_TRUE(boxes_.shown.empty());
}

// Whether the log panel shows its last character, on the screen an assistive
// tool is told the panel takes. (The rectangles Qt's accessible text gives
// for a plain text edit do not follow its scrolling, so where the end is
// comes from the edit itself.)
bool LogShowsItsEnd(TFRoot& window) {
  QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(window.mInfo);
  if (panel == nullptr) return false;
  QTextCursor end(window.mInfo->document());
  end.movePosition(QTextCursor::End);
  const QRect caret = window.mInfo->cursorRect(end);
  const QRect onScreen(window.mInfo->viewport()->mapToGlobal(caret.topLeft()), caret.size());
  return panel->rect().contains(onScreen);
}

// Calls `look` before each event the application delivers, until stopped.
class TBetweenEvents : public QObject {
 public:
  explicit TBetweenEvents(std::function<void()> look) : look_(std::move(look)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TBetweenEvents() override { Stop(); }
  void Look() { look_(); }
  void Stop() { QCoreApplication::instance()->removeEventFilter(this); }
  QString seen;
  int changes = 0;
  int hidden = 0;

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    look_();
    return false;
  }

 private:
  std::function<void()> look_;
};

// A run of 100 blocks makes a line of dots that wraps over more lines than
// the panel holds; the panel has no scroll bars, so whatever it does not
// follow is out of sight for good. After every line and dot, during the run,
// at its end and on the run after it, the last line is in view.
TEST_F(WindowRunTest, TheLogPanelKeepsItsLastLineInViewThroughLongRuns) {
  const QByteArray image = MakeImage(100 * kBlock, "VQN1");
  TFRoot& window = Open();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    TDevsim sim({"--type", "VQN1"});
    ASSERT_TRUE(sim.Started());
    Aim(sim, image);
    // Looked at before every event the window's thread takes, so once each
    // line or dot has been added and the call that added it has returned.
    TBetweenEvents watch([&] {
      if (window.mInfo->toPlainText() == watch.seen) return;
      watch.seen = window.mInfo->toPlainText();
      ++watch.changes;
      if (!LogShowsItsEnd(window)) ++watch.hidden;
    });
    QTest::mouseClick(window.BSend, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd());
    watch.Look();
    watch.Stop();
    EXPECT_EQ(Log().mid(Log().size() - 2), SuccessTail());
    EXPECT_TRUE(Log().contains(QString(100, QLatin1Char('.'))));
    EXPECT_GT(watch.changes, 100) << "changes of the log seen";
    EXPECT_EQ(watch.hidden, 0) << "times the log's last character was out of sight after a change";
    EXPECT_TRUE(LogShowsItsEnd(window)) << "after run " << run;
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(window.mInfo);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->textInterface(), nullptr);
    EXPECT_TRUE(panel->textInterface()
                    ->text(0, panel->textInterface()->characterCount())
                    .endsWith(QStringLiteral("Task accomplished")));
    ASSERT_EQ(sim.WaitForExit(), 0);
  }
  EXPECT_EQ(window.mInfo->size(), QSize(353, 92)) << "the panel keeps its size";
  EXPECT_EQ(window.mInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

enum class TStopKey { ProgramButton, Escape };

struct TStopCase {
  const char* Name;
  TTransport Transport;
  TStopKey Key;
  QMessageBox::StandardButton Answer;
};

void PrintTo(const TStopCase& c, std::ostream* out) { *out << c.Name; }

class WindowStopTest : public WindowRunTest, public testing::WithParamInterface<TStopCase> {};

// The stop question comes during the device's wait for a block; Yes ends the
// run within a second with the stop line and code 50, No lets it go on.
TEST_P(WindowStopTest, AsksAndStopsOnlyOnYes) {
  const TStopCase& c = GetParam();
  const QByteArray image = MakeImage(4 * kBlock + 100, "VQN1");
  TDevsim sim({"--type", "VQN1", "--fault", "late:3000", "--at", "block:1", "--out",
               dir_.filePath("received.bin")},
              c.Transport == TTransport::Com);
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open(QStringLiteral("en_US"), sim.PtyPath());
  Aim(sim, image);
  boxes_.answer = c.Answer;

  window.BSendClick();
  ASSERT_TRUE(WaitForPercent(20));
  QTest::qWait(300);
  QElapsedTimer sinceAnswer;
  boxes_.onAsk = [&] { sinceAnswer.start(); };
  if (c.Key == TStopKey::ProgramButton)
    QTest::mouseClick(window.BSend, Qt::LeftButton);
  else
    QTest::keyClick(&window, Qt::Key_Escape);

  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].caption, QStringLiteral("Telmar Vardel"));
  EXPECT_EQ(boxes_.asked[0].text, Msg(MsgStopQuestion));
  EXPECT_TRUE(boxes_.asked[0].text.startsWith(QStringLiteral("Stop programming?")));
  EXPECT_EQ(boxes_.answerTexts[0], std::make_pair(QStringLiteral("Yes"), QStringLiteral("No")));
  ASSERT_TRUE(WaitForRunEnd());
  const QStringList log = Log();
  if (c.Answer == QMessageBox::Yes) {
    EXPECT_LT(sinceAnswer.elapsed(), 1000) << "ms from Yes to the end of the run";
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3), StoppedTail());
    EXPECT_NE(sim.WaitForExit(), 0) << "the device did not get the whole image";
  } else {
    EXPECT_EQ(log.mid(log.size() - 2), SuccessTail());
    EXPECT_FALSE(log.contains(kStopLine));
    EXPECT_EQ(sim.WaitForExit(), 0);
  }
  EXPECT_EQ(boxes_.asked.size(), 1u);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(window.windowTitle(), caption_);
  EXPECT_FALSE(window.BSend->ShowsProgress());
}

// clang-format off
const TStopCase kStopCases[] = {
    {"LanButtonYes", TTransport::Lan, TStopKey::ProgramButton, QMessageBox::Yes},
    {"LanEscapeNo", TTransport::Lan, TStopKey::Escape, QMessageBox::No},
    {"ComEscapeYes", TTransport::Com, TStopKey::Escape, QMessageBox::Yes},
    {"ComButtonNo", TTransport::Com, TStopKey::ProgramButton, QMessageBox::No},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, WindowStopTest, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<TStopCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST_F(WindowRunTest, EscapeOutsideARunAsksNothing) {
  TFRoot& window = Open();
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(boxes_.asked.empty());
  EXPECT_TRUE(window.isVisible());
}

// Closing the window during a run asks the same question: Yes stops the run
// and closes the window at its end (the fields stored, the image released),
// No keeps both.
TEST_F(WindowRunTest, ACloseDuringARunAsksWhetherToStopIt) {
  for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    boxes_.asked.clear();
    TDevsim sim({"--type", "VQN1", "--fault", "late:3000", "--at", "block:1"});
    ASSERT_TRUE(sim.Started());
    TFRoot& window = Open();
    Aim(sim, MakeImage(3 * kBlock, "VQN1"));
    boxes_.answer = answer;
    window.BSendClick();
    ASSERT_TRUE(WaitForPercent(33));

    window.close();
    ASSERT_EQ(boxes_.asked.size(), 1u);
    EXPECT_EQ(boxes_.asked[0].text, Msg(MsgStopQuestion));
    EXPECT_TRUE(window.isVisible()) << "the window waits for the run to end";
    ASSERT_TRUE(WaitForRunEnd());
    QTest::qWait(50);
    const QStringList log = Log();
    if (answer == QMessageBox::Yes) {
      EXPECT_EQ(log.mid(log.size() - 3), StoppedTail());
      EXPECT_FALSE(window.isVisible());
      EXPECT_FALSE(FirmwareImage.Held) << "closing released the image";
    } else {
      EXPECT_EQ(log.mid(log.size() - 2), SuccessTail());
      EXPECT_TRUE(window.isVisible());
      window.close();
      EXPECT_EQ(boxes_.asked.size(), 1u) << "no question once the run is over";
      EXPECT_FALSE(window.isVisible());
    }
  }
}

// A close while a stopped run is still ending asks nothing more: the window
// closes once the run has ended.
TEST_F(WindowRunTest, ACloseAfterYesClosesAtTheEndWithoutAskingAgain) {
  TDevsim sim({"--type", "VQN1", "--fault", "late:3000", "--at", "block:0"});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open();
  Aim(sim, MakeImage(2 * kBlock, "VQN1"));
  boxes_.answer = QMessageBox::Yes;
  window.BSendClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Sending data..."); }, kRunLimitMs));
  boxes_.onAsk = [&] { QTimer::singleShot(0, &window, &QWidget::close); };
  window.BSendClick();
  ASSERT_TRUE(WaitForRunEnd());
  QTest::qWait(50);
  EXPECT_EQ(boxes_.asked.size(), 1u);
  const QStringList log = Log();
  EXPECT_EQ(log.mid(log.size() - 3), StoppedTail());
  EXPECT_FALSE(window.isVisible());
}

// SIGTERM, SIGINT and SIGHUP come to the window as EndProgram.
TEST_F(WindowRunTest, AnEndFromOutsideStopsTheRunWithoutAQuestionThenCloses) {
  TDevsim sim({"--type", "VQN1", "--fault", "late:3000", "--at", "block:0"});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open();
  Aim(sim, MakeImage(2 * kBlock, "VQN1"));
  window.BSendClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Sending data..."); }, kRunLimitMs));
  QTest::qWait(300);

  QElapsedTimer sinceEnd;
  sinceEnd.start();
  window.EndProgram();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_LT(sinceEnd.elapsed(), 1000);
  QTest::qWait(50);
  EXPECT_TRUE(boxes_.asked.empty());
  const QStringList log = Log();
  EXPECT_EQ(log.mid(log.size() - 3), StoppedTail());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(FirmwareImage.Held);
}

// A close or an end from outside that comes while a box of the checks before
// the run is up waits for the checks; then the close asks its question and
// the end stops the run without one. Here the file cannot be read, the
// service override lets the run go on with the image held before.
TEST_F(WindowRunTest, ACloseOrAnEndDuringTheChecksWaitsForThem) {
  for (const bool end : {false, true}) {
    SCOPED_TRACE(end ? "end from outside" : "close");
    boxes_.asked.clear();
    boxes_.shown.clear();
    TDevsim sim({"--type", "VQN1", "--fault", "late:3000", "--at", "block:0"});
    ASSERT_TRUE(sim.Started());
    TFRoot& window = Open();
    Aim(sim, MakeImage(2 * kBlock, "VQN1"));
    ASSERT_TRUE(window.LoadFirmwareImage(true));
    window.ESciezka->setText(dir_.filePath(QStringLiteral("missing.bin")));
    keyboard_.held = true;
    boxes_.answer = QMessageBox::Yes;
    boxes_.onShow = [&] {
      if (end)
        window.EndProgram();
      else
        window.close();
      EXPECT_TRUE(window.isVisible()) << "nothing closes while the box is up";
    };

    window.BSendClick();
    boxes_.onShow = nullptr;
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, Msg(3) + QLatin1Char('\n') +
                                        dir_.filePath(QStringLiteral("missing.bin")) +
                                        QStringLiteral(": no such file"));
    ASSERT_TRUE(WaitForRunEnd());
    QTest::qWait(50);
    EXPECT_EQ(boxes_.asked.size(), end ? 0u : 1u);
    const QStringList log = Log();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3), StoppedTail());
    EXPECT_FALSE(window.isVisible());
    keyboard_.held = false;
  }
}

// The lines the run logs after a language switch come in the new language;
// the progress on the program button changes at once. The stop question
// speaks the window's language, its buttons too.
TEST_F(WindowRunTest, ALanguageSwitchDuringARunChangesTheLinesAfterIt) {
  TDevsim sim({"--type", "VQN1", "--fault", "late:1500", "--at", "boot"});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open(QStringLiteral("pl_PL"));
  Aim(sim, MakeImage(5000, "VQN1"));
  window.BSendClick();
  const QString polishGreeting = Msg(32);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains(polishGreeting); }, kRunLimitMs));
  QTest::qWait(100);
  const QString polishTip = window.BSend->toolTip();
  QTest::keyClick(&window, Qt::Key_Escape);  // answered No
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_TRUE(boxes_.asked[0].text.startsWith(QString::fromUtf8("Przerwać programowanie?")));
  EXPECT_EQ(boxes_.answerTexts[0], std::make_pair(QStringLiteral("Tak"), QStringLiteral("Nie")));

  window.acEN->trigger();
  EXPECT_NE(window.BSend->toolTip(), polishTip);
  EXPECT_EQ(window.BSend->toolTip(), window.BSend->Progress().Text());
  ASSERT_TRUE(WaitForRunEnd());
  const QStringList log = Log();
  const int greeting = int(log.indexOf(polishGreeting));
  ASSERT_GE(greeting, 0);
  EXPECT_EQ(log.mid(greeting + 1),
            (QStringList{"Sending data...", "..", BannerLine, "Task accomplished"}));
  EXPECT_EQ(window.BSend->toolTip(), QStringLiteral("PROGRAM")) << "the English hint";
}

// An address that no echo request can be sent to: the run cannot begin, and
// its error goes to the standard error box with nothing logged.
// What a screen reader hears of the outcome beside the program button, and
// the colour it is drawn in.
struct TOutcomeShown {
  QString heard;
  QColor colour;
};
TOutcomeShown OutcomeShown(TFRoot& window) {
  window.LWynik->ensurePolished();
  QAccessibleInterface* label = QAccessible::queryAccessibleInterface(window.LWynik);
  return {label ? label->text(QAccessible::Name) : QString(),
          window.LWynik->palette().color(window.LWynik->foregroundRole())};
}

// After a run its outcome stays beside the program button, in words and in
// green or red, through a language switch, until a file is chosen or the next
// run starts; the button itself keeps its text and size.
TEST_F(WindowRunTest, TheOutcomeStaysBesideTheButtonUntilTheNextRunOrFile) {
  TFRoot& window = Open();
  EXPECT_EQ(OutcomeShown(window).heard, QString());
  EXPECT_TRUE(window.LWynik->isVisible());
  const QRect panel(window.Panel2->mapTo(&window, QPoint(0, 0)), window.Panel2->size());
  EXPECT_TRUE(
      panel.contains(QRect(window.LWynik->mapTo(&window, QPoint(0, 0)), window.LWynik->size())));
  for (QWidget* other : std::initializer_list<QWidget*>{window.BSend, window.Image2, window.BClear})
    EXPECT_FALSE(QRect(window.LWynik->mapTo(&window, QPoint(0, 0)), window.LWynik->size())
                     .intersects(QRect(other->mapTo(&window, QPoint(0, 0)), other->size())))
        << other->objectName().toStdString();
  const QRect button = window.BSend->geometry();

  {
    TDevsim sim({"--type", "VQN1"});
    ASSERT_TRUE(sim.Started());
    Aim(sim, MakeImage(5000, "VQN1"));
    QTest::mouseClick(window.BSend, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_EQ(Log().mid(Log().size() - 2), SuccessTail());
    ASSERT_EQ(sim.WaitForExit(), 0);
  }
  const TOutcomeShown done = OutcomeShown(window);
  EXPECT_EQ(done.heard, QStringLiteral("Done"));
  EXPECT_GT(done.colour.green(), 2 * done.colour.red()) << qPrintable(done.colour.name());
  window.acPLExecute();
  EXPECT_EQ(OutcomeShown(window).heard, QStringLiteral("Gotowe"));
  window.acENExecute();
  EXPECT_EQ(OutcomeShown(window).heard, QStringLiteral("Done"));
  EXPECT_EQ(window.BSend->text(), QStringLiteral("SEND"));
  EXPECT_EQ(window.BSend->geometry(), button);

  // Another file chosen: the outcome belonged to the last one.
  dialog_.answer = WriteFile(dir_, QStringLiteral("other.bin"), MakeImage(5000, "VQN1", 2));
  window.BSciezkaClick();
  EXPECT_EQ(OutcomeShown(window).heard, QString());

  // A device of another type refuses the image: the error and its code, red,
  // as the log's last line gives the code.
  {
    TDevsim sim({"--type", "GMTZ"});
    ASSERT_TRUE(sim.Started());
    Aim(sim, MakeImage(5000, "VQN1"));
    QTest::mouseClick(window.BSend, Qt::LeftButton);
    EXPECT_EQ(OutcomeShown(window).heard, QString()) << "the next run wipes the last outcome";
    ASSERT_TRUE(WaitForRunEnd());
    sim.WaitForExit();
  }
  const QString last = Log().last();
  ASSERT_TRUE(last.startsWith(QStringLiteral("Error has occured #"))) << qPrintable(last);
  const TOutcomeShown failed = OutcomeShown(window);
  EXPECT_EQ(failed.heard, QStringLiteral("Error #") + last.mid(last.indexOf('#') + 1));
  EXPECT_GT(failed.colour.red(), 2 * failed.colour.green()) << qPrintable(failed.colour.name());
  window.acPLExecute();
  EXPECT_EQ(OutcomeShown(window).heard,
            QString::fromUtf8("Błąd #") + last.mid(last.indexOf('#') + 1));
  window.acENExecute();

  // A run that could not begin says so.
  window.EIP1->setText(QStringLiteral("300"));
  window.BSendClick();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(OutcomeShown(window).heard, QStringLiteral("Not started"));
  window.ClearRunOutcome();
  EXPECT_EQ(window.LWynik->text(), QString());
}

TEST_F(WindowRunTest, ARunThatCannotBeginShowsItsErrorInTheErrorBox) {
  TDevsim sim({"--type", "VQN1"});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open();
  Aim(sim, MakeImage(5000, "VQN1"));
  window.EIP1->setText(QStringLiteral("300"));
  window.BSendClick();
  ASSERT_TRUE(WaitForRunEnd());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes_.shown[0].caption, QStringLiteral("Telmar Vardel"));
  EXPECT_TRUE(boxes_.shown[0].text.contains(QStringLiteral("300.0.0.1")))
      << qPrintable(boxes_.shown[0].text);
  EXPECT_TRUE(Log().isEmpty());
}

// A second press asks the stop question (No keeps the run: only one run
// starts); a new file chosen during the run does not change what it sends.
TEST_F(WindowRunTest, ASecondPressAndAFileChangeDuringARunLeaveItAlone) {
  const QByteArray sent = MakeImage(9000, "VQN1", 1);
  TDevsim sim({"--type", "VQN1", "--fault", "late:1000", "--at", "block:0", "--out",
               dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open();
  Aim(sim, sent);
  const QString second = WriteFile(dir_, QStringLiteral("second.bin"), MakeImage(5000, "VQN1", 2));

  window.BSendClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Sending data..."); }, kRunLimitMs));
  QTest::mouseClick(window.BSend, Qt::LeftButton);
  window.ESciezka->setText(second);
  window.LoadFirmwareImage(true);
  ASSERT_TRUE(WaitForRunEnd());

  EXPECT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(Log().count(BannerRuleLine), 1) << "only one run started";
  EXPECT_EQ(Log().last(), QStringLiteral("Task accomplished"));
  EXPECT_TRUE(boxes_.shown.empty());
  ASSERT_EQ(sim.WaitForExit(), 0);
  QFile got(dir_.filePath("received.bin"));
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), sent) << "the run sent the bytes it started with";
}

// A stop that comes while a box of the checks is up (an end from outside, a
// termination signal the event loop has not taken yet, a close answered
// Yes) ends the COM run before anything reaches the device: the stop line and
// #50 alone, the device still in its application firmware, the window closed.
TEST_F(WindowRunTest, AStopDuringTheChecksKeepsAComDeviceOutOfItsBootloader) {
  enum class TStopFrom { End, Signal, CloseYes };
  CloseMainWindowOnTermination();
  for (const TStopFrom from : {TStopFrom::End, TStopFrom::Signal, TStopFrom::CloseYes}) {
    SCOPED_TRACE(int(from));
    boxes_.asked.clear();
    boxes_.shown.clear();
    TDevsim sim({"--type", "VQN1", "--verbose", "--lifetime", "2"}, true);
    ASSERT_TRUE(sim.Started());
    TFRoot& window = Open(QStringLiteral("en_US"), sim.PtyPath());
    Aim(sim, MakeImage(2 * kBlock, "VQN1"));
    ASSERT_TRUE(window.LoadFirmwareImage(true));
    window.ESciezka->setText(dir_.filePath(QStringLiteral("missing.bin")));
    keyboard_.held = true;
    boxes_.answer = QMessageBox::Yes;
    boxes_.onShow = [&] {
      if (from == TStopFrom::End) window.EndProgram();
      if (from == TStopFrom::Signal) ::raise(SIGINT);
      if (from == TStopFrom::CloseYes) window.close();
    };
    window.BSendClick();
    boxes_.onShow = nullptr;
    keyboard_.held = false;
    EXPECT_EQ(boxes_.asked.size(), from == TStopFrom::CloseYes ? 1u : 0u);
    ASSERT_TRUE(WaitForRunEnd());
    QTest::qWait(50);
    EXPECT_EQ(Log(), StoppedTail());
    EXPECT_FALSE(window.isVisible());
    sim.WaitForExit(10000);
    EXPECT_FALSE(sim.Transcript().contains(QStringLiteral("<-"))) << sim.Transcript().toStdString();
  }
}

// The system gives the run no thread: the run ends at once as one that could
// not begin, its cause in the error box, and the window closes as usual.
TEST_F(WindowRunTest, ARunWhoseThreadCannotStartEndsAtOnceAndTheWindowCloses) {
  TDevsim sim({"--type", "VQN1"});
  ASSERT_TRUE(sim.Started());
  TFRoot& window = Open();
  Aim(sim, MakeImage(5000, "VQN1"));
  FailRunThreadStartsForTests(EAGAIN);
  window.BSendClick();
  FailRunThreadStartsForTests(0);
  ASSERT_TRUE(WaitForRunEnd(5000));
  QTest::qWait(50);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes_.shown[0].text,
            QStringLiteral("Cannot start a thread for the run: Resource temporarily unavailable"));
  EXPECT_TRUE(Log().isEmpty());
  window.close();
  EXPECT_TRUE(boxes_.asked.empty());
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
