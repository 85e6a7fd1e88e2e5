#include "commands/release.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <cstdio>

#include "command_table.h"
#include "common/json_line.h"
#include "exit_status.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "journal/journal.h"
#include "journal/journal_reading.h"
#include "journal/journal_store.h"
#include "journal/released_images.h"
#include "journal/run_record.h"
#include "lang/utlanguagechanger.h"
#include "programming/run_engine.h"
#include "terminal_text.h"

namespace {

void Print(FILE* stream, const QString& text) { PutTerminal(text, stream); }

TExitStatus Bad(const QString& text) {
  Print(stderr, QStringLiteral("vardel-cli: release: %1\n").arg(text));
  return ExitStopped;
}

TExitStatus JournalFailed(const QString& text) {
  Print(stderr, QStringLiteral("vardel-cli: release: %1\n").arg(text));
  return ExitFailed;
}

// The journal in force, on this thread: the shared one when there is one
// (never the local one in its place: a release must reach the stations that
// read it), otherwise the local one.
class TBookInForce {
 public:
  bool Open(QString* error) {
    const auto source = UserJournalSource(error);
    if (!source) return false;
    reader_.emplace(*source);
    book_.emplace(reader_->InForce());
    return true;
  }
  TReleaseBook& Book() { return *book_; }
  bool Shared() const { return reader_->Source().shared.has_value(); }
  QString Where() { return reader_->InForce().Where(); }

 private:
  std::optional<TJournalReader> reader_;
  std::optional<TReleaseBook> book_;
};

TExitStatus Release(const QString& file, const QString& note) {
  const TFirmwareLoad load = LoadFirmwareImage(file);
  if (load.Failure == TFirmwareLoadFailure::Unreadable ||
      load.Failure == TFirmwareLoadFailure::NoMemory)
    return Bad(QStringLiteral("cannot read %1").arg(file));
  if (!load.Recognised() || !load.Row)
    return Bad(QStringLiteral("the file check found no device type in %1: only an image of a known "
                              "type can be released")
                   .arg(file));
  const TDeviceTypeRow& row = DeviceTypes[*load.Row];
  TReleasedImage image;
  image.sha256 =
      QString::fromLatin1(QCryptographicHash::hash(load.Image, QCryptographicHash::Sha256).toHex());
  image.size = load.Image.size();
  image.typeCode = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(row.Signature), row.CodeBytes).toHex().toUpper());
  image.typeLabel = DeviceTypeLabel(*load.Row);
  image.note = note;
  image.releasedBy = LoginName();
  image.releasedAt = UtcStamp();
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  bool already = false;
  if (!journal.Book().Release(image, &already)) return JournalFailed(journal.Book().Error());
  Print(stdout,
        QStringLiteral("release: %1 %2 for %3 (%4) in %5\n")
            .arg(image.sha256,
                 already ? QStringLiteral("was released already") : QStringLiteral("released"),
                 image.typeLabel, image.typeCode, journal.Where()));
  return ExitOk;
}

// The fields by name, as this output has always given them.
TJsonLine Json(const TReleasedImage& image) {
  TJsonLine line;
  if (image.note.isEmpty())
    line.Null("note");
  else
    line.String("note", image.note);
  line.String("released_at", image.releasedAt)
      .String("released_by", image.releasedBy)
      .String("sha256", image.sha256)
      .Integer("size", image.size)
      .String("type_code", image.typeCode)
      .String("type_label", image.typeLabel)
      .Bool("withdrawn", image.Withdrawn());
  if (image.Withdrawn())
    line.String("withdrawn_at", image.withdrawnAt).String("withdrawn_by", image.withdrawnBy);
  else
    line.Null("withdrawn_at").Null("withdrawn_by");
  return line;
}

TExitStatus List(bool json) {
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  const auto images = journal.Book().List();
  if (!images) return JournalFailed(journal.Book().Error());
  if (json) {
    for (const TReleasedImage& image : *images) {
      Json(image).Write(stdout);
    }
    return ExitOk;
  }
  QList<QStringList> rows{{"released", "sha256", "type", "size", "by", "state", "note"}};
  for (const TReleasedImage& image : *images)
    rows.append(
        {image.releasedAt, image.sha256, image.typeLabel + QLatin1Char(' ') + image.typeCode,
         QString::number(image.size), image.releasedBy,
         image.Withdrawn()
             ? QStringLiteral("withdrawn by %1 at %2").arg(image.withdrawnBy, image.withdrawnAt)
             : QStringLiteral("released"),
         image.note});
  // Anyone with a journal could have written these: made safe before the
  // columns are measured.
  QList<int> widths(rows[0].size(), 0);
  for (QStringList& row : rows)
    for (int c = 0; c < row.size(); ++c) {
      row[c] = TerminalSafe(row[c]);
      widths[c] = qMax(widths[c], int(row[c].size()));
    }
  for (const QStringList& row : rows) {
    QString line;
    for (int c = 0; c < row.size(); ++c)
      line += c + 1 == row.size() ? row[c] : row[c].leftJustified(widths[c] + 2);
    Print(stdout, line.trimmed() + QLatin1Char('\n'));
  }
  return ExitOk;
}

TExitStatus Withdraw(const QString& text) {
  const QString sha256 = text.trimmed().toLower();
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  if (!hex.match(sha256).hasMatch())
    return Bad(QStringLiteral("--withdraw takes an image's SHA-256: 64 hex digits"));
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  const auto withdrawn = journal.Book().Withdraw(sha256, LoginName(), UtcStamp());
  if (!withdrawn) return JournalFailed(journal.Book().Error());
  if (*withdrawn == 0)
    return JournalFailed(
        QStringLiteral("no release of %1 is in force in %2").arg(sha256, journal.Where()));
  Print(stdout, QStringLiteral("release: %1 withdrawn in %2\n").arg(sha256, journal.Where()));
  return ExitOk;
}

TExitStatus Require(const QString& value) {
  if (value != "on" && value != "off") return Bad(QStringLiteral("--require takes on or off"));
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  if (!journal.Shared())
    return Bad(QStringLiteral(
        "the released-only rule belongs to a shared journal: connect one with "
        "vardel-cli journal --connect URL (a station asks for it alone with --released-only)"));
  if (!journal.Book().SetRule(ReleasedOnlyRule, value == "on", LoginName(), UtcStamp()))
    return JournalFailed(journal.Book().Error());
  Print(stdout, value == "on"
                    ? QStringLiteral(
                          "release: every station connected to %1 programs released images only\n")
                          .arg(journal.Where())
                    : QStringLiteral(
                          "release: the stations connected to %1 program any image unless they ask "
                          "for released images only\n")
                          .arg(journal.Where()));
  return ExitOk;
}

}  // namespace

TExitStatus RunRelease(const TCliCall& call) {
  QCommandLineParser args;
  AddHelpOptions(args);
  AddCommandOptions(args, {"release"});
  args.addPositionalArgument("release", "The command.");
  QStringList words = call.arguments;
  if (!args.parse(words)) return Bad(args.errorText());
  if (HelpAsked(args)) return PrintCommandHelp("release");
  const QStringList positional = args.positionalArguments().mid(1);
  const int actions =
      int(args.isSet("list")) + int(args.isSet("withdraw")) + int(args.isSet("require"));
  if (actions > 1) return Bad(QStringLiteral("--list, --withdraw and --require go alone"));
  if (actions == 1) {
    if (!positional.isEmpty())
      return Bad(QStringLiteral("unexpected argument ") + positional.join(' '));
    if (args.isSet("note")) return Bad(QStringLiteral("--note goes with a FILE to release"));
  }
  if (args.isSet("json") && !args.isSet("list"))
    return Bad(QStringLiteral("--json goes with --list"));
  if (args.isSet("list")) return List(args.isSet("json"));
  if (args.isSet("withdraw")) return Withdraw(args.value("withdraw"));
  if (args.isSet("require")) return Require(args.value("require"));
  if (positional.size() != 1) return Bad(QStringLiteral("expected one FILE to release"));
  // The type's label as this user reads it, as the run records have it.
  try {
    TLanguageChanger().LoadLanguage(QLocale::system().language() == QLocale::Polish ? "PL" : "EN");
  } catch (const std::exception&) {
    // The built-in labels stand.
  }
  return Release(positional[0], args.value("note"));
}

void InstallReleasedOnlyRule(bool asked, const QString& file) {
  SetRunAdmission(ReleasedOnlyAdmission(UserReleasePolicy(asked), file));
}
