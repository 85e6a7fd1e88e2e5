/*
 * Runs a programming station's window: a tile per jig, a field for unit serials, the totals and
 * the chosen jig's log. The station reports to TBridge, directly or through the journal's
 * observer, and TBridge queues the reports so that views and widgets change on the window's
 * thread. The handlers there update a jig's view and redraw its tile through ShowJig. Serials go
 * the other way through a feed shared with the station, retries by a direct call. The station
 * starts last, when its observers exist, and MayLeave stops it before the window closes.
 */
#include "app/station_window/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/shared/call_queue.h"
#include "app/shared/platform_services.h"
#include "firmware/image_sha256.h"
#include "journal/unit_guard.h"
#include "lang/ulngstrings.h"
#include "programming/procedure.h"
#include "settings/key_store.h"
#include "station/station_journal.h"

namespace {

// Whether a device waits for its unit's serial: kept per user beside the
// window's other settings.
const QString StationKeyPath = QStringLiteral("Software\\Telmar\\Vardel\\Station");
const QString RequireSerialValue = QStringLiteral("RequireSerial");

// A missing store, key or value, or a store that throws, reads as off: devices wait for a serial
// only when a nonzero number was stored.
bool StoredRequireSerial(IKeyStore* store) {
  if (store == nullptr) return false;
  try {
    const auto key = store->OpenKey(StationKeyPath, false);
    return key && key->ValueExists(RequireSerialValue) && key->ReadInteger(RequireSerialValue) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

void StoreRequireSerial(IKeyStore* store, bool on) {
  if (store == nullptr) return;
  try {
    if (const auto key = store->OpenKey(StationKeyPath, true)) {
      key->WriteInteger(RequireSerialValue, on ? 1 : 0);
      key->Close();
    }
  } catch (const std::exception&) {
    // The setting holds for this station mode; the next one asks the file again.
  }
}

// Colours that keep white text readable from across the line. A device that
// did not start its new firmware is done, but not as one that did.
QString TileColour(TJigState state, TConfirmation confirmation) {
  switch (state) {
    case TJigState::Programming:
      return QStringLiteral("#1F5FA8");
    case TJigState::Confirming:
      return QStringLiteral("#00707A");
    case TJigState::Done:
      if (confirmation == TConfirmation::Unconfirmed) return QStringLiteral("#8E2C6B");
      return QStringLiteral("#1E7B34");
    case TJigState::Failed:
      return QStringLiteral("#B3261E");
    case TJigState::Refused:
      return QStringLiteral("#9A4A00");
    // Waiting, AwaitingSerial, NotStarted and Stopped share this neutral colour, so a run that
    // never began is not painted as a failure; the tile's text tells them apart.
    default:
      return QStringLiteral("#4A525C");
  }
}

// How many lines a run's end leaves for its code.
class TLineCount : public IRunLog {
 public:
  int count = 0;
  void AddInfoLine(const QString&) override { ++count; }
  void AddProgressDot() override {}
};

// Replays the end of a run into a counter, so that Result skips as many lines as LogRunEnd writes
// for that code, with no number to keep in step by hand.
int EndLineCount(int code) {
  TLineCount lines;
  LogRunEnd(lines, code);
  return lines.count;
}

// An empty line is not a dot line; without the first test its 0 dots would equal its size 0 and it
// would pass.
bool IsDotLine(const QString& line) {
  return !line.isEmpty() && line.count(QLatin1Char('.')) == line.size();
}

// Before any first run tried a device there is no yield to speak of: a dash,
// not a 0 % that reads as every device failing.
QString CountersText(const TJigCounters& c) {
  // The yield is a fraction shown as a whole percentage: 0.874 reads as 87.
  const QString yield = c.firstTried > 0
                            ? Msg(MsgPercent).arg(QString::number(c.Yield() * 100, 'f', 0))
                            : QStringLiteral("\u2013");
  // One arg call fills the six places together; chained calls would search the texts already put
  // in for further place marks.
  return Msg(MsgStationCountersSeen)
      .arg(QString::number(c.seen), QString::number(c.programmed), QString::number(c.failed),
           QString::number(c.refused), QString::number(c.stopped), yield);
}

// A line that says what went wrong, cut to what a tile shows whole: its first
// sentence or clause, no word longer than a tile is wide (an image's SHA-256),
// a few words at most. The whole line is in the jig's log.
QString ShortDetail(const QString& line) {
  constexpr int LongestWord = 16;
  constexpr int Longest = 60;
  QString text = line.simplified();
  // A mark ends the clause only before white space or at the end of the line, so the dots inside
  // "fw.1.2.bin" cut nothing.
  const QRegularExpressionMatch end =
      QRegularExpression(QStringLiteral("[:;.!?](\\s|$)")).match(text);
  if (end.hasMatch()) {
    // A colon or semicolon is dropped and the other marks stay: "Erase failed: block 5" becomes
    // "Erase failed", while "No reply. Try again" becomes "No reply."
    const QChar mark = text.at(end.capturedStart());
    text = text.left(end.capturedStart() +
                     (mark == QLatin1Char(':') || mark == QLatin1Char(';') ? 0 : 1));
  }
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // A word over 16 characters keeps its first 12 and gains an ellipsis, so a digest of 64 digits
  // takes up 13 characters.
  for (QString& word : words)
    if (word.size() > LongestWord) word = word.left(LongestWord - 4) + QChar(0x2026);
  text.clear();
  for (const QString& word : words) {
    // The first word goes in untested; a later one must fit with its space. After 55 characters a
    // word of 4 makes exactly 60 and stays, while a word of 5 is replaced by an ellipsis. The
    // ellipsis itself is not counted, so the result can reach 61.
    if (!text.isEmpty() && text.size() + 1 + word.size() > Longest) {
      text += QChar(0x2026);
      break;
    }
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += word;
  }
  return text;
}

QString ReleaseText(const TImageRelease& release) {
  if (!release.state) return Msg(MsgStationImageReleaseUnknown);
  switch (*release.state) {
    case TReleaseState::Released:
      return release.signedBy.isEmpty() ? Msg(MsgStationImageReleased)
                                        : Msg(MsgSignedByMark).arg(release.signedBy);
    case TReleaseState::Withdrawn:
      return Msg(MsgReleaseWithdrawnMark);
    // Both states leave the switch for the text below it: OtherType is shown just like
    // NotReleased.
    case TReleaseState::OtherType:
    case TReleaseState::NotReleased:
      break;
  }
  return Msg(MsgStationImageNotReleased);
}

// The digest's first digits, enough to tell two images apart at a glance.
constexpr int HeadDigits = 12;

}  // namespace

TJigTile::TJigTile(const QString& jigName, QWidget* parent) : QFrame(parent) {
  // The style sheet in Show selects by this name. It also keeps the background and the focus
  // border off the labels, which are QFrames too.
  setObjectName(QStringLiteral("JigTile"));
  // Focus by Tab as well as by click lets the keyboard alone choose a jig, since focusInEvent is
  // what emits Chosen.
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(360, 200);
  name_ = new QLabel(jigName, this);
  unit_ = new QLabel(this);
  unit_->setTextFormat(Qt::PlainText);
  unit_->hide();
  state_ = new QLabel(this);
  detail_ = new QLabel(this);
  detail_->setTextFormat(Qt::PlainText);
  detail_->hide();
  hint_ = new QLabel(this);
  hint_->hide();
  counters_ = new QLabel(this);
  retry_ = new QPushButton(this);
  QFont big = font();
  big.setPointSize(28);
  big.setBold(true);
  state_->setFont(big);
  state_->setWordWrap(true);
  QFont medium = font();
  medium.setPointSize(16);
  name_->setFont(medium);
  unit_->setFont(medium);
  detail_->setFont(medium);
  detail_->setWordWrap(true);
  QFont hintFont = medium;
  hintFont.setBold(true);
  hint_->setFont(hintFont);
  hint_->setWordWrap(true);
  counters_->setFont(medium);
  counters_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name_);
  layout->addWidget(unit_);
  // The stretch hands spare height to the state text, so the rows around it stay compact when
  // unit, detail or hint is hidden.
  layout->addWidget(state_, 1);
  layout->addWidget(detail_);
  layout->addWidget(hint_);
  layout->addWidget(counters_);
  layout->addWidget(retry_, 0, Qt::AlignLeft);
  setAccessibleName(jigName);
}

void TJigTile::Show(TJigState state, const QString& stateText, const QString& countersText,
                    TConfirmation confirmation, const QString& detail, const QString& hint) {
  state_->setText(stateText);
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
  hint_->setText(hint);
  hint_->setVisible(!hint.isEmpty());
  counters_->setText(countersText);
  // The colour is part of the sheet, so the sheet is set anew whenever the tile is shown.
  setStyleSheet(QStringLiteral("QFrame#JigTile { background: %1; border-radius: 8px; }"
                               "QFrame#JigTile:focus { border: 4px solid #FFD400; }"
                               "QFrame#JigTile QLabel { color: white; }")
                    .arg(TileColour(state, confirmation)));
  // Retry is offered only after a run that failed, was refused or never started; in the other
  // states the button stays visible but disabled.
  retry_->setEnabled(state == TJigState::Failed || state == TJigState::Refused ||
                     state == TJigState::NotStarted);
  const QString unit = UnitText();
  // Built after the labels above are set, because StateText reads its words back from them.
  setAccessibleDescription((unit.isEmpty() ? QString() : unit + QStringLiteral(". ")) +
                           StateText() + QStringLiteral(". ") + countersText);
}

// Tests the texts and not the labels' visibility: in a window not yet shown no label counts as
// visible.
QString TJigTile::StateText() const {
  QStringList lines{state_->text()};
  if (!detail_->text().isEmpty()) lines << detail_->text();
  if (!hint_->text().isEmpty()) lines << hint_->text();
  return lines.join(QLatin1Char('\n'));
}

void TJigTile::ShowUnit(const QString& unitText) {
  unit_->setText(unitText);
  unit_->setVisible(!unitText.isEmpty());
}

QString TJigTile::UnitText() const { return unit_->text(); }

// Printable text, judged by its first character, leaves as Typed and ends up in the serial field,
// so a scan is not lost when a tile has the focus. Other keys, such as Escape, keep their usual
// handling.
void TJigTile::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (!text.isEmpty() && text.at(0).isPrint()) {
    Q_EMIT Typed(text);
    return;
  }
  QFrame::keyPressEvent(event);
}

// Choosing hangs on focus alone: a click reaches this point through the setFocus in
// mousePressEvent, the keyboard through Tab.
void TJigTile::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  Q_EMIT Chosen();
}

void TJigTile::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
}

// The station's reports, passed to the window's thread as values through a
// queue of calls (call_queue.h), which the thread checker sees through.
class TStationWindow::TBridge : public IStationObserver {
 public:
  explicit TBridge(TStationWindow& window) : window_(window) {}
  void OnPresent(int jig) override {
    Post([this, jig] { window_.Present(jig); });
  }
  void OnAwaitingSerial(int jig) override {
    Post([this, jig] { window_.AwaitSerial(jig); });
  }
  void OnSerial(int jig, const QString& serial) override {
    // The lambdas copy their arguments, because a reference need not outlive the station's call
    // and the window reads the value later on another thread.
    Post([this, jig, serial] { window_.Unit(jig, serial); });
  }
  void OnLine(int jig, const QString& line) override {
    Post([this, jig, line] { window_.Line(jig, line); });
  }
  void OnProgressDot(int jig) override {
    Post([this, jig] { window_.Dot(jig); });
  }
  void OnProgress(int jig, const TRunProgress& p) override {
    // Whole percent, rounded down: 3000 of 4000 bytes give 75, 3999 still give 99. A total of 0
    // gives 0 instead of a division by zero.
    const int percent = p.totalBytes > 0 ? int(p.bytesSent * 100 / p.totalBytes) : 0;
    Post([this, jig, percent] { window_.Progress(jig, percent); });
  }
  void OnConfirming(int jig) override {
    Post([this, jig] { window_.Confirming(jig); });
  }
  void OnResult(int jig, const TRunResult& result, double) override {
    Post([this, jig, result] { window_.Result(jig, result); });
  }
  void OnGone(int jig) override {
    Post([this, jig] { window_.Gone(jig); });
  }
  void OnCounters(int jig, const TJigCounters& counters, const TJigCounters& total) override {
    Post([this, jig, counters, total] { window_.CountersChanged(jig, counters, total); });
  }

 private:
  // One queue serves all jigs, so the window handles reports in the order they were posted,
  // whichever thread posted them.
  template <typename F>
  void Post(F call) {
    calls_.Post(std::move(call));
  }
  TStationWindow& window_;
  // Given no thread of its own, it lives on the one that builds the bridge. Calls still waiting
  // when the bridge is destroyed are dropped, so none reaches a window that is gone.
  TCallQueue calls_;  // runs on the window's thread
};

TStationWindow::TStationWindow(QWidget* parent, IMessageBoxPresenter& boxes, std::vector<TJig> jigs,
                               const TStationOptions& given, TJournal* journal,
                               TRecordContext context, IKeyStore* settings)
    : QDialog(parent), boxes_(boxes), views_(jigs.size()), settings_(settings) {
  setObjectName(QStringLiteral("StationWindow"));
  auto* grid = new QGridLayout;
  // At most three tiles to a row: of five jigs, jig 4 lands in row 1, column 1, counted from 0.
  const int columns = qMin(3, int(jigs.size()));
  for (size_t i = 0; i < jigs.size(); ++i) {
    auto* tile = new TJigTile(jigs[i].name, this);
    const int jig = int(i);
    connect(tile, &TJigTile::Chosen, this, [this, jig] { Choose(jig); });
    connect(tile->RetryButton(), &QPushButton::clicked, this, [this, jig] { RetryWanted(jig); });
    grid->addWidget(tile, jig / columns, jig % columns);
    tiles_.push_back(tile);
  }
  // A barcode scanner types the unit's label and Enter: the field holds the
  // keyboard, and what is typed on a tile goes there too.
  serialField_ = new QLineEdit(this);
  // The room beyond MaxSerialLength lets an overlong scan arrive for SerialProblem to judge, where
  // a tighter field would cut it silently.
  serialField_->setMaxLength(MaxSerialLength * 2);
  requireSerial_ = new QCheckBox(this);
  // Set before toggled is connected: the handler uses serials_, which is made only further down,
  // and would write the setting straight back.
  requireSerial_->setChecked(StoredRequireSerial(settings_));
  serialStatus_ = new QLabel(this);
  serialStatus_->setTextFormat(Qt::PlainText);
  auto* serialLabel = new QLabel(this);
  serialLabel->setObjectName(QStringLiteral("SerialLabel"));
  serialLabel->setBuddy(serialField_);
  connect(serialField_, &QLineEdit::returnPressed, this, [this] { Scanned(); });
  connect(requireSerial_, &QCheckBox::toggled, this, [this](bool on) {
    StoreRequireSerial(settings_, on);
    serials_->SetRequired(on);
  });
  for (TJigTile* tile : tiles_)
    connect(tile, &TJigTile::Typed, this, [this](const QString& text) {
      // The focus moves along with the first character, so the rest of a scan goes directly into
      // the field; insert puts the text at the cursor and keeps what is there.
      serialField_->setFocus(Qt::OtherFocusReason);
      serialField_->insert(text);
    });
  // The image this station programs, its type, digest and release, told
  // once: the station keeps to the image it began with.
  imageHead_ = new QLabel(this);
  imageHead_->setObjectName(QStringLiteral("ImageHead"));
  imageHead_->setTextFormat(Qt::PlainText);
  imageHead_->setWordWrap(true);
  {
    QFont head = font();
    head.setPointSize(14);
    head.setBold(true);
    imageHead_->setFont(head);
  }
  // Only the first jig's request is read, so the head is true for the whole station only if the
  // jigs share one image.
  if (!jigs.empty()) {
    const TRunRequest& request = jigs.front().request;
    imageFile_ = QFileInfo(context.imagePath).fileName();
    imageType_ = RequestTypeLabel(request);
    imageSha256_ = request.imageSha256;
    // A digest that came with the request is used as it is; the bytes are hashed only when there
    // is none. With neither, the head shows a dash.
    if (imageSha256_.isEmpty() && request.image) {
      TSha256 digest;
      digest.Add(request.image->constData(), request.image->size());
      imageSha256_ = digest.Hex();
    }
    // Asked with released-only off: the head tells the image's state and refuses nothing. The path
    // is read from the context here, before the context is moved to the journal's observer.
    imageRelease_ = ImageRelease(UserReleasePolicy(false), imageSha256_,
                                 request.image ? qint64(request.image->size()) : 0,
                                 RequestTypeCode(request), context.imagePath);
  }
  auto* serialRow = new QHBoxLayout;
  serialRow->addWidget(serialLabel);
  serialRow->addWidget(serialField_, 1);
  serialRow->addWidget(requireSerial_);
  totals_ = new QLabel(this);
  QFont medium = font();
  medium.setPointSize(16);
  medium.setBold(true);
  totals_->setFont(medium);
  // Its longer languages wrap it rather than widen the window past the screen.
  totals_->setWordWrap(true);
  log_ = new QPlainTextEdit(this);
  log_->setReadOnly(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(imageHead_);
  layout->addLayout(serialRow);
  layout->addWidget(serialStatus_);
  layout->addLayout(grid, 3);
  layout->addWidget(totals_);
  layout->addWidget(log_, 2);
  resize(1100, 760);
  // The widgets were made without texts; this first call fills them in, so it has to follow the
  // creation of them all.
  Retranslate();
  serialField_->setFocus(Qt::OtherFocusReason);
  // Cancelling gives nothing, while an empty answer confirmed with OK comes back as an empty text,
  // which RetryWanted passes on to be judged.
  askReason_ = [this](const QString& question) -> std::optional<QString> {
    bool ok = false;
    const QString reason =
        QInputDialog::getText(this, MessageBoxCaption(), question, QLineEdit::Normal, {}, &ok);
    if (!ok) return std::nullopt;
    return reason;
  };
  TStationOptions options = given;
  // Shared with the station through the options: a scan or a change of the checkbox reaches the
  // running station by way of this object.
  serials_ = std::make_shared<TSerialFeed>(requireSerial_->isChecked());
  options.serials = serials_;
  bridge_ = std::make_unique<TBridge>(*this);
  if (journal != nullptr)
    journaled_ =
        std::make_unique<TJournalStationObserver>(*bridge_, *journal, std::move(context), jigs);
  // The jigs are moved only now, after the tiles, the head and the journal's observer have read
  // them. With a journal the station reports to its observer, which was given the bridge;
  // otherwise to the bridge itself.
  station_ =
      std::make_unique<TStation>(std::move(jigs), options, journaled_ ? *journaled_ : *bridge_);
  // Last, because reports may begin at once and need the bridge. They wait in its queue until the
  // window's thread handles events.
  station_->Start();
}

// The station holds on to its observers, so it goes before the bridge and the journal's observer,
// whatever order the members are declared in.
TStationWindow::~TStationWindow() { station_.reset(); }

void TStationWindow::ShowImageHead() {
  const QString none = QStringLiteral("\u2013");
  imageHead_->setText(Msg(MsgStationImageHead)
                          .arg(imageFile_.isEmpty() ? none : imageFile_,
                               imageType_.isEmpty() ? none : imageType_,
                               imageSha256_.isEmpty() ? none : imageSha256_.left(HeadDigits),
                               ReleaseText(imageRelease_)));
  imageHead_->setAccessibleName(Msg(MsgStationImageName));
  imageHead_->setAccessibleDescription(imageHead_->text());
}

// Can be repeated at any time: the texts are rebuilt from the views, the totals and the image
// facts kept since the start. Lines already in a jig's log keep the language they were written in.
void TStationWindow::Retranslate() {
  setWindowTitle(Msg(MsgStationMode));
  ShowImageHead();
  for (int jig = 0; jig < TileCount(); ++jig) {
    tiles_[size_t(jig)]->RetryButton()->setText(Msg(MsgStationRetry));
    ShowJig(jig);
  }
  totals_->setAccessibleName(Msg(MsgStationAll));
  if (auto* label = findChild<QLabel*>(QStringLiteral("SerialLabel")))
    label->setText(Msg(MsgStationSerialField));
  serialField_->setAccessibleName(Msg(MsgStationSerialField));
  requireSerial_->setText(Msg(MsgStationRequireSerial));
  // The total passed is total_ itself, so its assignment there changes nothing; the call only
  // writes the text again.
  CountersChanged(-1, {}, total_);
  log_->setAccessibleName(Msg(MsgJournalLogTitle) + QStringLiteral(": ") +
                          tiles_[size_t(chosen_)]->accessibleName());
}

// The one place where a view becomes a tile: handlers change views_ first, then call this. Detail
// and hint stay empty in states that set none, and the tile then hides their labels.
void TStationWindow::ShowJig(int jig) {
  const TJigView& view = views_[size_t(jig)];
  QString text, detail, hint;
  switch (view.state) {
    case TJigState::Waiting:
      text = Msg(MsgStationWaiting);
      break;
    case TJigState::Programming:
      text = Msg(MsgStationProgramming).arg(view.percent);
      break;
    case TJigState::Confirming:
      text = Msg(MsgStationConfirming);
      break;
    case TJigState::Done:
      // Only the two answers about the start have a text of their own; a run that was not asked
      // reads simply as done.
      text = view.confirmation == TConfirmation::Confirmed     ? Msg(MsgStationDoneStarted)
             : view.confirmation == TConfirmation::Unconfirmed ? Msg(MsgStationDoneNotStarted)
                                                               : Msg(MsgStationDone);
      break;
    case TJigState::Failed:
      // No echo reply ends a run without a run code of its own.
      text = view.code < 0 ? Msg(MsgStationFailedNoCode) : Msg(MsgStationFailed).arg(view.code);
      detail = ShortDetail(view.advice);
      hint = Msg(MsgStationFailedHint);
      break;
    case TJigState::NotStarted:
      text = Msg(MsgStationNotStarted);
      detail = ShortDetail(view.advice);
      break;
    case TJigState::Refused:
      text = Msg(MsgStationRefused).arg(view.code);
      hint = Msg(MsgStationRefusedHint);
      break;
    case TJigState::Stopped:
      text = Msg(MsgStationStopped);
      break;
    case TJigState::AwaitingSerial:
      text = Msg(MsgStationScanUnit);
      break;
  }
  // Before Show, which builds the tile's spoken description from the unit label; the other way
  // round it would name the previous unit.
  tiles_[size_t(jig)]->ShowUnit(view.serial.isEmpty() ? QString()
                                                      : Msg(MsgStationUnitOnTile).arg(view.serial));
  tiles_[size_t(jig)]->Show(view.state, text, CountersText(view.counters), view.confirmation,
                            detail, hint);
}

void TStationWindow::Choose(int jig) {
  chosen_ = jig;
  // The log widget holds the chosen jig's lines only. The other jigs go on gathering theirs in
  // their views, so a switch rebuilds the whole text from there.
  log_->setPlainText(views_[size_t(jig)].lines.join(QLatin1Char('\n')));
  log_->setAccessibleName(Msg(MsgJournalLogTitle) + QStringLiteral(": ") +
                          tiles_[size_t(jig)]->accessibleName());
}

// Starts a jig's view afresh. Code and advice may stay from the run before, because the states
// that show them are set only by Result, which renews both. The serial is left alone too; Gone
// clears it.
void TStationWindow::Present(int jig) {
  TJigView& view = views_[size_t(jig)];
  view.state = TJigState::Programming;
  view.percent = 0;
  view.confirmation = TConfirmation::NotAsked;
  view.lines.clear();
  // Line only appends, so without this the new run's lines would follow those of the last one.
  if (jig == chosen_) log_->clear();
  ShowJig(jig);
}

void TStationWindow::AwaitSerial(int jig) {
  views_[size_t(jig)].state = TJigState::AwaitingSerial;
  ShowJig(jig);
}

void TStationWindow::Unit(int jig, const QString& serial) {
  TJigView& view = views_[size_t(jig)];
  view.serial = serial;
  // Its run begins next: until its first line the tile says so.
  if (view.state == TJigState::AwaitingSerial) {
    view.state = TJigState::Programming;
    view.percent = 0;
  }
  ShowJig(jig);
  // Takes away the note from Scanned that a serial was waiting, now that a device has one.
  serialStatus_->clear();
}

// One scan: the field's text, taken when it may be, for the next device.
void TStationWindow::Scanned() {
  const QString serial = SerialOfLine(serialField_->text());
  // Emptied before the serial is judged, so that the next scan starts in an empty field even after
  // one that was turned down.
  serialField_->clear();
  if (serial.isEmpty()) return;
  const QString problem = SerialProblem(serial);
  if (!problem.isEmpty()) {
    serialStatus_->setText(problem);
    return;
  }
  // The note stays until a device takes a serial: Unit, which clears it, comes through the queue
  // and so runs after this handler.
  serialStatus_->setText(Msg(MsgStationSerialWaiting).arg(serial));
  serials_->Give(serial);
}

// A unit refused as programmed before goes again only with a reason.
void TStationWindow::RetryWanted(int jig) {
  const TJigView& view = views_[size_t(jig)];
  // Only a jig that did not start and has a serial needs a reason. Failed and refused runs, and
  // one not started without a serial, are retried at once.
  if (view.state != TJigState::NotStarted || view.serial.isEmpty()) {
    station_->Retry(jig);
    return;
  }
  const std::optional<QString> reason =
      askReason_(Msg(MsgStationProgramAgain).arg(view.serial, view.advice));
  // Cancelling leaves the jig as it was, still showing why it did not start, and Retry can be
  // pressed again.
  if (!reason) return;
  const QString problem = ReprogramReasonProblem(*reason);
  if (!problem.isEmpty()) {
    serialStatus_->setText(problem);
    return;
  }
  station_->Retry(jig, *reason);
}

void TStationWindow::Line(int jig, const QString& line) {
  TJigView& view = views_[size_t(jig)];
  view.lines << line;
  // A line means that a run is going on, so it brings the tile back from any other state, for
  // example Failed, and counts from 0 again. Progress ignores percentages until the state is
  // Programming.
  if (view.state != TJigState::Programming) {
    view.state = TJigState::Programming;
    view.percent = 0;
    ShowJig(jig);
  }
  if (jig == chosen_) log_->appendPlainText(line);
}

void TStationWindow::Dot(int jig) {
  TJigView& view = views_[size_t(jig)];
  // Dots in a row share one line: three of them make "...". Result relies on this shape when it
  // steps over dot lines in search of a message.
  if (!view.lines.isEmpty() && IsDotLine(view.lines.last()))
    view.lines.last() += QLatin1Char('.');
  else
    view.lines << QStringLiteral(".");
  if (jig != chosen_) return;
  // A size of 1 means the line has just begun and needs a paragraph of its own; a longer one is
  // already the log's last paragraph and grows by a dot.
  if (view.lines.last().size() == 1) {
    log_->appendPlainText(view.lines.last());
  } else {
    // textCursor returns a copy, so moving it to the end leaves the selection of someone reading
    // the log alone.
    QTextCursor end = log_->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("."));
  }
}

void TStationWindow::Progress(int jig, int percent) {
  TJigView& view = views_[size_t(jig)];
  // An unchanged percentage is dropped, which spares the tile a new style sheet. One that arrives
  // in another state is dropped too, so it cannot disturb Confirming or a result.
  if (view.state != TJigState::Programming || view.percent == percent) return;
  view.percent = percent;
  ShowJig(jig);
}

void TStationWindow::Confirming(int jig) {
  views_[size_t(jig)].state = TJigState::Confirming;
  ShowJig(jig);
}

void TStationWindow::Result(int jig, const TRunResult& result) {
  TJigView& view = views_[size_t(jig)];
  view.state = StateAfter(result);
  view.confirmation = result.confirmation;
  view.code = result.code;
  // Cleared first because a run that succeeded may set none below, and the advice of the run
  // before would otherwise stay in the view.
  view.advice.clear();
  // The last line before the run's end lines that is no progress dots says
  // what went wrong (a refused block has its dot after its line).
  int before = int(view.lines.size()) - EndLineCount(result.code) - 1;
  while (before >= 0 && IsDotLine(view.lines[before])) --before;
  // With 10 lines, two of them written by the run's end, the search starts at index 7; if that is
  // a dot line it moves to 6. Below 0 there was no message and the advice stays empty.
  if (!result.Succeeded() && before >= 0) view.advice = view.lines[before];
  // Here the very last line is the message, so it replaces whatever the search above found.
  if (result.outcome == TRunOutcome::NoEchoReply && !view.lines.isEmpty())
    view.advice = view.lines.last();
  // Set last, so the cause wins over any line found above. RetryWanted quotes this advice when it
  // asks for a reason.
  if (result.outcome == TRunOutcome::NotStarted) {
    // It logged nothing: its reason goes to the jig's log too, where a long
    // one (an image's SHA-256) reads whole.
    view.advice = result.cause;
    view.lines << result.cause;
    if (jig == chosen_) log_->appendPlainText(result.cause);
  }
  ShowJig(jig);
}

// The serial belongs to the device and leaves with it. Lines and counters stay, so the last run
// can still be read until Present clears the log.
void TStationWindow::Gone(int jig) {
  views_[size_t(jig)].state = TJigState::Waiting;
  views_[size_t(jig)].serial.clear();
  ShowJig(jig);
}

void TStationWindow::CountersChanged(int jig, const TJigCounters& counters,
                                     const TJigCounters& total) {
  // A negative jig means that only the totals are to be written, as Retranslate asks.
  if (jig >= 0) {
    views_[size_t(jig)].counters = counters;
    ShowJig(jig);
  }
  total_ = total;
  totals_->setText(Msg(MsgStationAll) + QStringLiteral(": ") + CountersText(total));
  totals_->setAccessibleDescription(totals_->text());
}

// Asks the station and not views_, which lag behind by the reports still in the queue.
bool TStationWindow::RunUnderWay() const {
  for (int jig = 0; jig < TileCount(); ++jig)
    if (station_->State(jig) == TJigState::Programming ||
        station_->State(jig) == TJigState::Confirming)
      return true;
  return false;
}

// Decides for closeEvent and reject alike whether the window may go. Once it has agreed, leaving_
// answers later calls at once, so the station is stopped and Left emitted a single time.
bool TStationWindow::MayLeave() {
  if (leaving_) return true;
  // The question box need not block the window, so a second attempt to close can arrive while it
  // is up; it is turned away here instead of asking twice.
  if (asking_) return false;
  if (!endWanted_ && RunUnderWay()) {
    asking_ = true;
    const QMessageBox::StandardButton answer =
        boxes_.Ask(MessageBoxCaption(), Msg(MsgStationLeave), Msg(MsgYes), Msg(MsgNo));
    asking_ = false;
    // An end from outside while the question was up withdrew it: leave.
    if (leaving_) return true;
    // A withdrawn question comes back as NoButton, not Yes; endWanted_ then lets the leaving go
    // on.
    if (answer != QMessageBox::Yes && !endWanted_) return false;
  }
  leaving_ = true;
  station_->Stop();
  // The runs end within a second of the stop; the window stays alive meanwhile.
  while (!station_->Wait(10)) QApplication::processEvents();
  // Lets reports already queued run before the tiles are marked; handled later, they would replace
  // Stopped with an older state.
  QApplication::processEvents();
  for (int jig = 0; jig < TileCount(); ++jig) {
    views_[size_t(jig)].state = TJigState::Stopped;
    ShowJig(jig);
  }
  Q_EMIT Left();
  return true;
}

void TStationWindow::EndWithoutAsking() {
  // Set before anything else, because MayLeave reads it both before it asks and after its question
  // returns.
  endWanted_ = true;
  if (asking_) {
    // Calling close here would be refused because of asking_. Withdrawing the question instead
    // lets the MayLeave that is waiting for the answer carry on and leave.
    boxes_.WithdrawQuestion();
    return;
  }
  close();
}

void TStationWindow::closeEvent(QCloseEvent* event) {
  if (MayLeave())
    event->accept();
  else
    event->ignore();
}

// Escape ends a dialog through reject and not through closeEvent, so without this override it
// would hide the window while the station runs on.
void TStationWindow::reject() {
  if (MayLeave()) QDialog::reject();
}
