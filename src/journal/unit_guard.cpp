/*
 * Judges serials and reprogram reasons that come from outside, and asks the journals whether a
 * serial was already programmed with success. Every check that returns text speaks the same way:
 * an empty string lets the run go on, anything else is the refusal to show. UnitGuardAdmission
 * wraps the lookup into a callable for later requests, UnitGuardRefusal chooses which journals to
 * read, and EarlierSuccess runs the query on one store. A journal that cannot be read also refuses
 * the run, since nothing then shows that the unit is new.
 */
#include "journal/unit_guard.h"

#include <QSqlQuery>

#include "journal/journal_store.h"
#include "journal/local_journal.h"
#include "lang/ulngstrings.h"

namespace {

// C0 and C1 controls and DEL, and the invisible format characters (the
// bidirectional overrides among them) that would make one serial read as
// another; line and paragraph separators too.
bool IsControl(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

QString OutsideTextProblem(const QString& text, int longest, int tooLongMessage) {
  // Code points rather than UTF-16 units, so a character stored as a surrogate pair is classified
  // whole and counts once towards the limit.
  const QList<uint> chars = text.toUcs4();
  for (uint c : chars)
    if (IsControl(char32_t(c))) return Msg(MsgSerialControl).arg(text);
  if (chars.size() > longest) return Msg(tooLongMessage).arg(text.left(longest)).arg(longest);
  return {};
}

}  // namespace

QString SerialProblem(const QString& serial) {
  if (serial.isEmpty()) return Msg(MsgSerialEmpty);
  return OutsideTextProblem(serial, MaxSerialLength, MsgSerialTooLong);
}

QString ReprogramReasonProblem(const QString& reason) {
  // Trimming only decides whether the reason is blank; the checks below take it as given, so outer
  // blanks count towards its length.
  if (reason.trimmed().isEmpty()) return Msg(MsgReprogramReasonEmpty);
  return OutsideTextProblem(reason, MaxReprogramReasonLength, MsgReprogramReasonTooLong);
}

QString SerialOfLine(QString line) {
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  // Blanks only: a control character inside stays, to be refused.
  int begin = 0;
  int end = int(line.size());
  while (begin < end && (line[begin] == QLatin1Char(' ') || line[begin] == QLatin1Char('\t')))
    ++begin;
  // Stopping at `begin` makes a line of blanks come out empty, which SerialProblem then refuses.
  // "\t AB 12 \r\n" gives "AB 12": the inner blank stays.
  while (end > begin && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t')))
    --end;
  return line.mid(begin, end - begin);
}

bool EarlierSuccess(TJournalStore& journal, const QString& serial,
                    std::optional<TEarlierRun>* found, QString* why) {
  found->reset();
  if (!journal.OpenForReading()) {
    *why = journal.Error();
    return false;
  }
  // True with `found` empty means "none", unlike the false above, which means "cannot tell" and
  // ends in a refusal.
  if (!journal.Present() || !journal.HasUnitFields()) return true;
  const TStoreDialect& dialect = journal.Dialect();
  // The newest first, along the (unit_serial, started) index; the index
  // holds only the runs that have a serial.
  const TJournalSelect select{
      QStringLiteral("SELECT %1, %2 FROM %3 WHERE unit_serial = ? AND unit_serial IS NOT NULL "
                     "AND outcome = ? ORDER BY unit_serial DESC, started DESC LIMIT 1")
          .arg(RecordSelectColumn(dialect, int(TRecordField::Station)),
               RecordSelectColumn(dialect, int(TRecordField::Started)), dialect.runs),
      {serial, QStringLiteral("succeeded")}};
  QString failure;
  const bool read = journal.Query(
      select,
      [found](const QSqlQuery& query) {
        *found = TEarlierRun{query.value(0).toString(), query.value(1).toString()};
        return false;
      },
      &failure, true);
  if (!read) *why = journal.ReadFailure(failure);
  return read;
}

QString UnitGuardRefusal(const TJournalSource& source, const QString& serial) {
  TJournalReader journals(source);
  std::optional<TEarlierRun> found;
  // Both reads below go through this lambda and share `found`; EarlierSuccess resets it at each
  // start, so no result of an earlier attempt survives.
  const auto look = [&](TJournalStore& journal, QString* why) {
    return EarlierSuccess(journal, serial, &found, why) ? TReadEnd::Done : TReadEnd::Failed;
  };
  const TReadResult read = journals.Read(look);
  if (!read.done) return Msg(MsgUnitUnknown).arg(serial, read.error);
  // This station's own runs may not have reached the shared journal yet.
  if (!found && read.shared) {
    QString why;
    if (look(journals.Local(), &why) != TReadEnd::Done) return Msg(MsgUnitUnknown).arg(serial, why);
  }
  if (!found) return {};
  return Msg(MsgUnitProgrammedBefore).arg(serial, found->station, found->started);
}

TRunAdmission UnitGuardAdmission(TJournalSource source, std::function<void()> beforeReading) {
  return [source = std::move(source),
          beforeReading = std::move(beforeReading)](const TRunRequest& request) {
    // A request without a serial, or with a reason, passes before any journal is opened or
    // `beforeReading` is called.
    if (request.unitSerial.isEmpty() || !request.reprogramReason.isEmpty()) return QString();
    if (beforeReading) beforeReading();
    return UnitGuardRefusal(source, request.unitSerial);
  };
}

TRunAdmission BothAdmissions(TRunAdmission first, TRunAdmission second) {
  // With one check missing the other is returned unwrapped, so two empty ones give an empty
  // admission. Otherwise the second runs only when the first has not refused.
  if (!first) return second;
  if (!second) return first;
  return [first = std::move(first), second = std::move(second)](const TRunRequest& request) {
    const QString refusal = first(request);
    return refusal.isEmpty() ? second(request) : refusal;
  };
}
