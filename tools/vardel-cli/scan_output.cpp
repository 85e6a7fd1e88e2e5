/*
 * Puts the results of a device scan into words, as aligned table lines and a total for people and
 * as JSON events for programs. The texts for people are built from the message strings, while the
 * JSON keys and reason words are fixed. Each JSON event starts in Event and leaves through Emit.
 */
#include "scan_output.h"

#include <algorithm>

#include "lang/ulngstrings.h"

namespace {

QString EchoText(bool echo) {
  return QStringLiteral("echo ") + Msg(echo ? MsgYes : MsgNo).toLower();
}

}  // namespace

QString TSkippedDevice::Text() const {
  switch (reason) {
    case TSkipReason::OtherType:
      return Msg(MsgSkipOtherType) + QStringLiteral(" (") + device.CodeText() +
             QStringLiteral(", ") + device.Label() + QLatin1Char(')');
    case TSkipReason::Silent:
      return Msg(MsgScanNoTypeAnswer);
    case TSkipReason::UnknownCode:
      return Msg(MsgScanUnknownType) + QStringLiteral(" (") + device.CodeText() + QLatin1Char(')');
  }
  return {};
}

// The reason as a fixed word for programs, which Skipped sends beside the readable Text(), so that
// a reader need not match message wording.
const char* TSkippedDevice::Word() const {
  switch (reason) {
    case TSkipReason::OtherType:
      return "other-type";
    case TSkipReason::Silent:
      return "silent";
    case TSkipReason::UnknownCode:
      return "unknown-code";
  }
  return "";
}

QStringList ScanTableLines(const std::vector<TFoundDevice>& found) {
  // A first pass finds the widest text of each column, since a row cannot be padded until all the
  // devices have been measured.
  int addressWidth = 0;
  int echoWidth = 0;
  int codeWidth = 0;
  for (const TFoundDevice& device : found) {
    addressWidth = std::max(addressWidth, int(device.AddressText().size()));
    echoWidth = std::max(echoWidth, int(EchoText(device.echo).size()));
    codeWidth = std::max(codeWidth, int(device.CodeText().size()));
  }
  QStringList lines;
  for (const TFoundDevice& device : found) {
    QString line = QStringLiteral("%1  %2  %3")
                       .arg(device.AddressText(), -addressWidth)
                       .arg(device.port, 5)
                       .arg(EchoText(device.echo), -echoWidth);
    // A device whose type was not asked has no type columns, and trimmed() then drops the padding
    // left behind its echo text. The code column is at least one character wide, even if no device
    // gave a code.
    if (device.verdict != TTypeVerdict::NotAsked)
      line += QStringLiteral("  %1  %2")
                  .arg(device.CodeText(), -std::max(codeWidth, 1))
                  .arg(device.Label());
    lines << line.trimmed();
  }
  return lines;
}

QString ScanTotalLine(const TScanResult& result, int total) {
  return Msg(MsgScanProgress).arg(result.scanned).arg(total).arg(result.found.size()) +
         QStringLiteral(", %1 s").arg(QString::number(result.seconds, 'f', 1));
}

TJsonLine TScanJson::Event(const char* event) {
  TJsonLine line;
  line.String("event", QLatin1String(event));
  return line;
}

// Flushes after each event, so that a program reading through a pipe gets it at once and not when
// the buffer fills.
void TScanJson::Emit(const TJsonLine& line) {
  line.Write(out_);
  std::fflush(out_);
}

void TScanJson::Device(const TFoundDevice& device) {
  // A label and an answer word need only that the type was asked, a code and a form also that the
  // device answered. A silent device that was asked thus has a null type_code and form but a text
  // in label and answer. Null is written rather than leaving a key out, so every device event has
  // the same keys.
  const bool asked = device.verdict != TTypeVerdict::NotAsked;
  const bool coded = asked && device.type.answered;
  TJsonLine line = Event("device");
  line.String("address", device.AddressText())
      .Integer("port", device.port)
      .Bool("echo", device.echo);
  if (coded)
    line.String("type_code", device.CodeText());
  else
    line.Null("type_code");
  if (asked)
    line.String("label", device.Label());
  else
    line.Null("label");
  if (coded)
    line.Integer("form", device.type.Form());
  else
    line.Null("form");
  if (asked)
    line.String("answer", device.AnswerWord());
  else
    line.Null("answer");
  Emit(line);
}

void TScanJson::Skipped(const TSkippedDevice& skipped) {
  Emit(Event("skipped")
           .String("target", skipped.device.Endpoint())
           .String("reason", QLatin1String(skipped.Word()))
           .String("text", skipped.Text()));
}

void TScanJson::Chosen(const TFoundDevice& device) {
  Emit(Event("chosen")
           .String("target", device.Endpoint())
           .String("type_code", device.CodeText())
           .String("label", device.Label()));
}

// The target is null because the warning belongs to no single device.
void TScanJson::Warning(const QString& text) {
  Emit(Event("warning").Null("target").String("text", text));
}

// Seconds keep three decimals here and one in ScanTotalLine: 2.34 is 2.340 in the event and 2.3 in
// the text.
void TScanJson::ScanSummary(const TScanResult& result) {
  Emit(Event("summary")
           .Integer("scanned", result.scanned)
           .Integer("found", qint64(result.found.size()))
           .Fixed("seconds", result.seconds, 3));
}
