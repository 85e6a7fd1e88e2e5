#include "journal/run_record.h"

#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QHostInfo>
#include <QUuid>

#include "programming/procedure.h"

namespace {

const TFieldInfo Fields[RecordFieldCount] = {
    {"id", TFieldKind::Text},
    {"station", TFieldKind::Text},
    {"user", TFieldKind::Text},
    {"program", TFieldKind::Text},
    {"version", TFieldKind::Text},
    {"started", TFieldKind::Text},
    {"ended", TFieldKind::Text},
    {"transport", TFieldKind::Text},
    {"target", TFieldKind::Text},
    {"device", TFieldKind::Text},
    {"image_path", TFieldKind::Text},
    {"image_size", TFieldKind::Integer},
    {"image_sha256", TFieldKind::Text},
    {"type_label", TFieldKind::Text},
    {"type_code", TFieldKind::Text},
    {"override", TFieldKind::Boolean},
    {"outcome", TFieldKind::Text},
    {"code", TFieldKind::Integer},
    {"stage", TFieldKind::Text},
    {"bytes_acknowledged", TFieldKind::Integer},
    {"attempt", TFieldKind::Integer},
    {"log", TFieldKind::Text},
};

// A null QVariant is what the SQL drivers bind as NULL.
QVariant Text(const QString& text) { return text.isNull() ? QVariant() : QVariant(text); }

QString* TextField(TRunRecord& r, TRecordField field) {
  switch (field) {
    case TRecordField::Id: return &r.id;
    case TRecordField::Station: return &r.station;
    case TRecordField::User: return &r.user;
    case TRecordField::Program: return &r.program;
    case TRecordField::Version: return &r.version;
    case TRecordField::Started: return &r.started;
    case TRecordField::Ended: return &r.ended;
    case TRecordField::Transport: return &r.transport;
    case TRecordField::Target: return &r.target;
    case TRecordField::Device: return &r.device;
    case TRecordField::ImagePath: return &r.imagePath;
    case TRecordField::ImageSha256: return &r.imageSha256;
    case TRecordField::TypeLabel: return &r.typeLabel;
    case TRecordField::TypeCode: return &r.typeCode;
    case TRecordField::Outcome: return &r.outcome;
    case TRecordField::Stage: return &r.stage;
    case TRecordField::Log: return &r.log;
    default: return nullptr;
  }
}

}  // namespace

const TFieldInfo& FieldInfo(int field) { return Fields[field]; }

QStringList FieldNames(bool withLog) {
  QStringList names;
  for (int f = 0; f < RecordFieldCount; ++f)
    if (withLog || f != int(TRecordField::Log)) names << QString::fromLatin1(Fields[f].name);
  return names;
}

QVariant FieldValue(const TRunRecord& record, int field) {
  const auto f = TRecordField(field);
  switch (f) {
    case TRecordField::ImageSize: return qint64(record.imageSize);
    case TRecordField::Override: return record.override;
    case TRecordField::Code:
      return record.code ? QVariant(qint64(*record.code)) : QVariant();
    case TRecordField::BytesAcknowledged: return qint64(record.bytesAcknowledged);
    case TRecordField::Attempt: return qint64(record.attempt);
    default: return Text(*TextField(const_cast<TRunRecord&>(record), f));
  }
}

void SetFieldValue(TRunRecord& record, int field, const QVariant& value) {
  const auto f = TRecordField(field);
  switch (f) {
    case TRecordField::ImageSize: record.imageSize = value.toLongLong(); return;
    case TRecordField::Override: record.override = value.toBool(); return;
    case TRecordField::Code:
      record.code = value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
      return;
    case TRecordField::BytesAcknowledged: record.bytesAcknowledged = value.toLongLong(); return;
    case TRecordField::Attempt: record.attempt = value.toInt(); return;
    default:
      *TextField(record, f) = value.isNull() ? QString() : value.toString();
  }
}

QString OutcomeName(const TRunResult& result) {
  switch (result.outcome) {
    case TRunOutcome::Succeeded: return QStringLiteral("succeeded");
    case TRunOutcome::NoEchoReply: return QStringLiteral("no-echo-reply");
    case TRunOutcome::NotStarted: return QStringLiteral("not-started");
    case TRunOutcome::Failed: break;
  }
  return result.code == RunStoppedByUser ? QStringLiteral("stopped") : QStringLiteral("failed");
}

QString RecordStageName(TRunStage stage) {
  static const char* const names[RunStageCount] = {
      "echo-request", "connecting", "type-query", "type-test", "boot-switch",
      "reconnecting", "greeting",   "size",       "blocks",    "done"};
  return QString::fromLatin1(names[int(stage)]);
}

QString UtcStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString NewRunId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString StationName() {
  const QString named = qEnvironmentVariable("VARDEL_STATION");
  return named.isEmpty() ? QHostInfo::localHostName() : named;
}

QString LoginName() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(entry->pw_name);
  const QString user = qEnvironmentVariable("USER");
  return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
}
