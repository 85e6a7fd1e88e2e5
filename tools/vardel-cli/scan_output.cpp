/*
 * Turns scan results into a table and a total line for people, and into JSON Lines for programs.
 * The table functions only build strings and leave the printing to their caller, while TScanJson
 * writes to its own stream. Its event methods encode values with String, pair them with keys
 * through Field and pass the list to Emit, which does the writing. Field takes its value as
 * finished JSON, so text must go through String first.
 */
#include "scan_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "common/json_text.h"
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
  // The widths are measured in a first pass, since the echo word is translated and its length
  // depends on the language.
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
    // A negative width pads on the right, so text is left-aligned; the port is right-aligned in 5
    // places, enough for 65535.
    QString line = QStringLiteral("%1  %2  %3")
                       .arg(device.AddressText(), -addressWidth)
                       .arg(device.port, 5)
                       .arg(EchoText(device.echo), -echoWidth);
    if (device.verdict != TTypeVerdict::NotAsked)
      line += QStringLiteral("  %1  %2")
                  .arg(device.CodeText(), -std::max(codeWidth, 1))
                  .arg(device.Label());
    // Cuts the padding left at the end when the type columns are missing or the label is empty.
    lines << line.trimmed();
  }
  return lines;
}

QString ScanTotalLine(const TScanResult& result, int total) {
  return Msg(MsgScanProgress).arg(result.scanned).arg(total).arg(result.found.size()) +
         QStringLiteral(", %1 s").arg(QString::number(result.seconds, 'f', 1));
}

QString TScanJson::String(const QString& text) { return QString::fromUtf8(JsonString(text)); }

QString TScanJson::Field(const char* key, const QString& json) {
  return QLatin1Char('"') + QLatin1String(key) + QLatin1String("\":") + json;
}

void TScanJson::Emit(const char* event, const QStringList& fields) {
  QStringList all{Field("event", String(QLatin1String(event)))};
  all += fields;
  // Joined by hand to keep the given order, with "event" first; a QJsonObject would sort its keys.
  const QString object = QLatin1Char('{') + all.join(QLatin1Char(',')) + QLatin1Char('}');
  std::fputs(object.toUtf8().constData(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void TScanJson::Device(const TFoundDevice& device) {
  const bool asked = device.verdict != TTypeVerdict::NotAsked;
  const QString null = QStringLiteral("null");
  // Three cases: a device not asked gets null in all four type fields; one asked without an answer
  // gets null for type_code and form but keeps label and answer; one that answered has all four
  // filled.
  const bool coded = asked && device.type.answered;
  Emit("device",
       {Field("address", String(device.AddressText())), Field("port", QString::number(device.port)),
        Field("echo", device.echo ? QStringLiteral("true") : QStringLiteral("false")),
        Field("type_code", coded ? String(device.CodeText()) : null),
        Field("label", asked ? String(device.Label()) : null),
        Field("form", coded ? QString::number(device.type.Form()) : null),
        Field("answer", asked ? String(device.AnswerWord()) : null)});
}

void TScanJson::Skipped(const TSkippedDevice& skipped) {
  // The reason is a fixed word that programs can compare; the text follows the catalogue's
  // language.
  Emit("skipped", {Field("target", String(skipped.device.Endpoint())),
                   Field("reason", String(QLatin1String(skipped.Word()))),
                   Field("text", String(skipped.Text()))});
}

void TScanJson::Chosen(const TFoundDevice& device) {
  Emit("chosen",
       {Field("target", String(device.Endpoint())), Field("type_code", String(device.CodeText())),
        Field("label", String(device.Label()))});
}

void TScanJson::Warning(const QString& text) {
  Emit("warning", {Field("target", QStringLiteral("null")), Field("text", String(text))});
}

void TScanJson::ScanSummary(const TScanResult& result) {
  Emit("summary", {Field("scanned", QString::number(result.scanned)),
                   Field("found", QString::number(result.found.size())),
                   Field("seconds", QString::number(result.seconds, 'f', 3))});
}
