/*
 * Builds a run's journal record while the run goes and hands it to the journal when the run ends.
 * Expect clears the last run's data and stamps id and start; Begin calls it and adds what the
 * request says. Lines, dots and progress then gather in the recorder until Finish joins them with
 * the context and the result. The observers call these steps from the run's reports and pass each
 * report on to the presenter. A fleet has a recorder for each target, so attempts that overlap on
 * different targets do not mix.
 */
#include "journal/run_recorder.h"

#include <QFileInfo>

#include "firmware/device_types.h"
#include "journal/journal.h"
#include "lang/ulngstrings.h"
#include "links/com_ports.h"
#include "programming/lan_sequence.h"
#include "programming/sequence_host.h"
#include "programming/type_query.h"

namespace {

// The file check's row for the type the request expects; -1 when it found none.
int TypeRow(const TExpectedType& expected) {
  // A short-form code is looked up by two bytes, a full one by four.
  return DeviceTypeRowOf(!expected.shortForm, expected.code.data(), expected.shortForm ? 2 : 4);
}

// An empty line is no dot line, so a dot after it starts a line of its own.
bool IsDotLine(const QString& line) {
  return !line.isEmpty() && line.count(QLatin1Char('.')) == line.size();
}

}  // namespace

// The table's row, not the request, says how many bytes the code has: the two bytes 1a 2b are
// recorded as "1A2B". A type the table lacks gives a null string, which the record keeps as null.
QString RequestTypeCode(const TRunRequest& request) {
  const int row = TypeRow(request.expected);
  if (row < 0) return {};
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(request.expected.code.data()),
                                        DeviceTypes[row].CodeBytes)
                                 .toHex()
                                 .toUpper());
}

QString RequestTypeLabel(const TRunRequest& request) {
  const int row = TypeRow(request.expected);
  return row < 0 ? QString() : DeviceTypeLabel(row);
}

QString TargetLabel(const TRunRequest& request) {
  if (request.transport == TTransportKind::Com) return request.comName;
  return request.lanHost + QLatin1Char(':') + QString::number(request.lanPort);
}

QString PlannedTarget(ISequenceHost& host, bool com) {
  if (!com)
    return LanHostText(host) + QLatin1Char(':') + QString::number(LanPortNumber(host.PortText()));
  // A port that cannot be named gives a null target; the exception does not reach the caller, who
  // only wants a name for the record.
  try {
    return ComPortName(host.SelectedComPortNumber());
  } catch (const std::exception&) {
    return QString();
  }
}

QString ConfirmationText(const TRunResult& result) {
  switch (result.confirmation) {
    case TConfirmation::Confirmed:
      return QStringLiteral("confirmed ") + QString::number(result.confirmSeconds, 'f', 1);
    case TConfirmation::Unconfirmed:
      return QStringLiteral("unconfirmed");
    case TConfirmation::NotAsked:
      break;
  }
  return {};
}

// Replaces the whole record, so nothing of an earlier run on the same recorder is carried over.
// The context stays as it is, since it serves one run after another.
void TRunRecorder::Expect(const QString& transport, const QString& target) {
  record_ = TRunRecord();
  record_.id = NewRunId();
  record_.started = UtcStamp();
  record_.transport = transport;
  record_.target = target;
  // Made absolute now, while the working directory is the one the path was given in. An empty path
  // is kept as null, where QFileInfo would have been asked about no file.
  record_.imagePath =
      context_.imagePath.isEmpty() ? QString() : QFileInfo(context_.imagePath).absoluteFilePath();
  lines_.clear();
  bytesAcknowledged_ = 0;
  begun_ = true;
}

// Expect has to come first: it empties the record, so a field set before it would be lost. It also
// gives each attempt its own id and start, even when the presenter had called Expect for the same
// run.
void TRunRecorder::Begin(const TRunRequest& request, const QString& target, int attempt) {
  const bool com = request.transport == TTransportKind::Com;
  Expect(com ? QStringLiteral("com") : QStringLiteral("lan"), target);
  record_.attempt = attempt;
  if (com) record_.device = request.comDevicePath;
  record_.override = request.serviceOverride;
  // No digest for a run without bytes (a stop during the file check): its
  // record has no image_sha256. The digest came with the image from the
  // check that read it.
  if (request.image && !request.image->isEmpty()) {
    record_.imageSize = request.image->size();
    record_.imageSha256 = request.imageSha256;
  }
  record_.typeLabel = RequestTypeLabel(request);
  record_.typeCode = RequestTypeCode(request);
  // Left null when the request names no unit. Finish falls back to the context's serial on
  // isNull(), which an empty string that is not null would prevent.
  if (!request.unitSerial.isEmpty()) record_.unitSerial = request.unitSerial;
  // The reason goes first in the run's log: the record has no field of its
  // own for it, and its log is where the run's story is read.
  if (!request.unitSerial.isEmpty() && !request.reprogramReason.isEmpty())
    lines_ << Msg(MsgReprogramLine).arg(request.reprogramReason);
}

// The lines as the log panel holds them: dots grow a line of dots.
void TRunRecorder::Line(const QString& line) { lines_ << line; }

// After the line "Sending", three dots leave two lines, "Sending" and "...". A text line ends the
// row of dots, and the next dot begins a new one.
void TRunRecorder::Dot() {
  if (!lines_.isEmpty() && IsDotLine(lines_.last()))
    lines_.last() += QLatin1Char('.');
  else
    lines_ << QStringLiteral(".");
}

TRunRecord TRunRecorder::Finish(const TRunResult& result) {
  // A run that ended without Begin or Expect still gets a record with an id of its own, instead of
  // a second one under the last run's id. Its transport and target are null.
  if (!begun_) Expect(QString(), QString());
  begun_ = false;
  // The result goes into a copy, so record_ keeps what Expect and Begin set and Transport() still
  // answers after the end.
  TRunRecord record = record_;
  record.station = StationName();
  record.user = LoginName();
  // Only a null name gives way to the login name; one that is empty but not null is recorded as it
  // is.
  record.operatorName = context_.operatorName.isNull() ? record.user : context_.operatorName;
  record.workOrder = context_.workOrder;
  // The unit a run's request names (a station's scan, a target's serial)
  // before the one the recorder was given for its target.
  if (record.unitSerial.isNull()) record.unitSerial = context_.unitSerial;
  record.program = context_.program;
  record.version = context_.version;
  record.ended = UtcStamp();
  record.outcome = OutcomeName(result);
  // A stopped run is a Failed one and keeps its code. The other outcomes leave the field unset, so
  // that no number in the result is read as a run code.
  if (result.outcome == TRunOutcome::Succeeded || result.outcome == TRunOutcome::Failed)
    record.code = result.code;
  record.stage = RecordStageName(result.stage);
  record.bytesAcknowledged = bytesAcknowledged_;
  // A run that never began has no log line telling why, so the cause is added as the last line of
  // its log.
  QStringList lines = lines_;
  if (result.outcome == TRunOutcome::NotStarted && !result.cause.isEmpty()) lines << result.cause;
  record.log = lines.join(QLatin1Char('\n'));
  record.confirmation = ConfirmationText(result);
  return record;
}

TJournalRunObserver::TJournalRunObserver(IRunObserver& presenter, TJournal& journal,
                                         TRecordContext context)
    : presenter_(presenter), journal_(journal), recorder_(std::move(context)) {}

void TJournalRunObserver::Expect(const QString& transport, const QString& target) {
  recorder_.Expect(transport, target);
}

// Expect must have been called for this run: Transport() reads the record it made, and so decides
// the stage. The presenter is not told of this end, only the journal.
void TJournalRunObserver::NotStarted(const QString& cause) {
  TRunResult result;
  result.cause = cause;
  // A COM run that gets here is one whose port could not be opened.
  if (recorder_.Transport() == QLatin1String("com")) result.stage = TRunStage::Connecting;
  journal_.Add(recorder_.Finish(result));
}

// The recorder goes before the presenter, so the record's start does not include what the
// presenter does with the report. A single run is always attempt 1.
void TJournalRunObserver::OnBegin(const TRunRequest& request) {
  recorder_.Begin(request, TargetLabel(request), 1);
  presenter_.OnBegin(request);
}

void TJournalRunObserver::OnLine(const QString& line) {
  recorder_.Line(line);
  presenter_.OnLine(line);
}

void TJournalRunObserver::OnProgressDot() {
  recorder_.Dot();
  presenter_.OnProgressDot();
}

void TJournalRunObserver::OnProgress(const TRunProgress& progress) {
  recorder_.Progress(progress);
  presenter_.OnProgress(progress);
}

// The record is handed to the journal before the presenter hears of the end, so a presenter that
// looks at the journal then comes after it.
void TJournalRunObserver::OnFinished(const TRunResult& result) {
  journal_.Add(recorder_.Finish(result));
  presenter_.OnFinished(result);
}

// The recorders are counted from targets_, not from the parameter, which has been moved from by
// then. This relies on targets_ being declared before recorders_, as members are initialized in
// that order.
TTargetRecords::TTargetRecords(TJournal& journal, TRecordContext context,
                               std::vector<TFleetTarget> targets)
    : journal_(journal),
      targets_(std::move(targets)),
      recorders_(targets_.size(), TRunRecorder(context)) {}

// The target is an index into the list given at construction and is not checked. The same holds
// for the other methods that take one.
void TTargetRecords::Begin(int target, int attempt) {
  const TFleetTarget& each = targets_[size_t(target)];
  recorders_[size_t(target)].Begin(each.request, each.label, attempt);
}

// Changes the stored request, which Begin copies from; an attempt already begun keeps the unit it
// started with. With an empty serial, Finish takes the one set by SetUnitSerial.
void TTargetRecords::SetUnit(int target, const QString& serial, const QString& reprogramReason) {
  TRunRequest& request = targets_[size_t(target)].request;
  request.unitSerial = serial;
  request.reprogramReason = reprogramReason;
}

void TTargetRecords::Finish(int target, const TRunResult& result) {
  journal_.Add(recorders_[size_t(target)].Finish(result));
}

// Goes through Begin so that the record still names the target, image and unit. The stage is the
// first one the transport would have reached: the echo request on LAN, connecting on a COM port.
void TTargetRecords::NotStarted(int target, const QString& cause) {
  Begin(target, 1);
  const TRunStage first = targets_[size_t(target)].request.transport == TTransportKind::Lan
                              ? TRunStage::EchoRequest
                              : TRunStage::Connecting;
  Finish(target, {TRunOutcome::NotStarted, RunNotStarted, first, cause});
}

namespace {

// The request's name, not the label the user typed: a device path with a
// COM name is journaled under that name, as a single run of it is.
std::vector<TFleetTarget> NamedByRequest(std::vector<TFleetTarget> targets) {
  for (TFleetTarget& target : targets) target.label = TargetLabel(target.request);
  return targets;
}

}  // namespace

TJournalFleetObserver::TJournalFleetObserver(IFleetObserver& presenter, TJournal& journal,
                                             TRecordContext context,
                                             const std::vector<TFleetTarget>& targets,
                                             const std::vector<QString>& serials)
    : presenter_(presenter), records_(journal, std::move(context), NamedByRequest(targets)) {
  // The shorter list sets the end: with three targets and two serials, the third keeps the
  // context's serial. A null entry does replace the context's serial, leaving that target without
  // one.
  for (size_t i = 0; i < serials.size() && i < targets.size(); ++i)
    records_.SetUnitSerial(int(i), serials[i]);
}

// A retry comes through here again, so it gets a new id and start and an empty log.
void TJournalFleetObserver::OnAttemptStarted(int target, int attempt) {
  records_.Begin(target, attempt);
  presenter_.OnAttemptStarted(target, attempt);
}

void TJournalFleetObserver::OnLine(int target, const QString& line) {
  records_.Line(target, line);
  presenter_.OnLine(target, line);
}

void TJournalFleetObserver::OnProgressDot(int target) {
  records_.Dot(target);
  presenter_.OnProgressDot(target);
}

void TJournalFleetObserver::OnProgress(int target, const TRunProgress& progress) {
  records_.Progress(target, progress);
  presenter_.OnProgress(target, progress);
}

// Written whether or not a retry follows: a target that succeeds at the third attempt leaves three
// records, numbered 1 to 3.
void TJournalFleetObserver::OnAttemptFinished(int target, const TAttempt& attempt, bool retrying) {
  records_.Finish(target, attempt.result);
  presenter_.OnAttemptFinished(target, attempt, retrying);
}
