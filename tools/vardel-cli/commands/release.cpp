/*
 * Keeps the book of firmware images that may be programmed: releases, withdrawals, signatures, the
 * trusted keys and the released-only rule. RunRelease parses the words, refuses options that do
 * not go together, and calls one function for the action asked for. Releasing, signing and
 * verifying first load the image and need a known device type, then work with its SHA-256, size
 * and type code. The journal is opened by each action that needs it, through TBookInForce. Results
 * go to stdout and errors to stderr. TakeSigFile serves commands that run a device and take --sig.
 */
#include "commands/release.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <cstdio>

#include "cli_call.h"
#include "command_table.h"
#include "common/json_line.h"
#include "exit_status.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "journal/journal.h"
#include "journal/journal_reading.h"
#include "journal/journal_store.h"
#include "journal/local_journal.h"
#include "journal/release_keys.h"
#include "journal/released_images.h"
#include "journal/run_record.h"
#include "lang/utlanguagechanger.h"
#include "programming/run_engine.h"
#include "programming/type_query.h"
#include "terminal_text.h"

namespace {

void Print(FILE* stream, const QString& text) { PutTerminal(text, stream); }

// Ends an action with ExitStopped: a wrong command line, an image or key file that cannot be used,
// or a journal that cannot be opened.
TExitStatus Bad(const QString& text) {
  Print(stderr, QStringLiteral("vardel-cli: release: %1\n").arg(text));
  return ExitStopped;
}

// Ends an action with ExitFailed, for work that was tried and did not succeed. Besides the
// journal's own errors, it tells those of the key functions and of writing a signature file.
TExitStatus JournalFailed(const QString& text) {
  Print(stderr, QStringLiteral("vardel-cli: release: %1\n").arg(text));
  return ExitFailed;
}

// The journal in force, on this thread: the shared one when there is one
// (never the local one in its place: a release must reach the stations that
// read it), otherwise the local one.
class TBookInForce {
 public:
  // Must have returned true before any other method is called: they use the optionals without a
  // check. On false, the error says why. The reader is made first because the book is built on its
  // journal; declared in the same order, the book is also destroyed first.
  bool Open(QString* error) {
    const auto source = UserJournalSource(error);
    if (!source) return false;
    reader_.emplace(*source);
    book_.emplace(reader_->InForce());
    return true;
  }
  TReleaseBook& Book() { return *book_; }
  // The local journal, which keeps the shared one's signed withdrawals as
  // last read.
  TLocalJournal& Local() { return reader_->Local(); }
  bool Shared() const { return reader_->Source().shared.has_value(); }
  QString Where() { return reader_->InForce().Where(); }

 private:
  std::optional<TJournalReader> reader_;
  std::optional<TReleaseBook> book_;
};

// A type code as the records keep it (hexadecimal) shown as scan shows
// codes: its text when every byte is printable.
QString CodeShown(const QString& hex) {
  // Two hex digits make one byte: "4142" becomes the bytes 0x41 and 0x42, shown as AB.
  const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
  return TypeCodeText(reinterpret_cast<const quint8*>(bytes.constData()), int(bytes.size()));
}

TExitStatus Release(const QString& file, const QString& note) {
  // The file is checked in full before the journal is opened, so a refused image leaves no trace
  // there.
  const TFirmwareLoad load = LoadFirmwareImage(file);
  // Both failures mean there are no bytes to judge. Any other failure falls through to the next
  // check, which asks for a recognised image with a row in the type table.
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
  // Only the first CodeBytes bytes of the signature are the code. They are kept as upper-case hex,
  // so the bytes 0x4A 0x01 are recorded as "4A01"; CodeShown turns them back for the message.
  image.typeCode = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(row.Signature), row.CodeBytes).toHex().toUpper());
  image.typeLabel = DeviceTypeLabel(*load.Row);
  image.note = note;
  image.releasedBy = LoginName();
  image.releasedAt = UtcStamp();
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  // Releasing an image a second time is no error: the book sets this flag, the message says so,
  // and the exit status is still ExitOk.
  bool already = false;
  if (!journal.Book().Release(image, &already)) return JournalFailed(journal.Book().Error());
  Print(stdout,
        QStringLiteral("release: %1 %2 for %3 (%4) in %5\n")
            .arg(image.sha256,
                 already ? QStringLiteral("was released already") : QStringLiteral("released"),
                 image.typeLabel, CodeShown(image.typeCode), journal.Where()));
  return ExitOk;
}

// The fields by name, as this output has always given them.
TJsonLine Json(const TReleasedImage& image) {
  // Every key is written for every image, with null where there is no value, so a reader can count
  // on the same set of keys. They stand in alphabetical order.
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

// A table in columns two spaces apart. Anyone with a journal could have
// written its cells: made safe before the columns are measured.
void PrintColumns(QList<QStringList> rows) {
  // The first row is the heading and sets the number of columns: the list must not be empty, and
  // no row may be longer than it.
  QList<int> widths(rows[0].size(), 0);
  for (QStringList& row : rows)
    for (int c = 0; c < row.size(); ++c) {
      // The cell is replaced by its safe form, and that form is measured, as it may differ in
      // length from the original.
      row[c] = TerminalSafe(row[c]);
      widths[c] = qMax(widths[c], int(row[c].size()));
    }
  for (const QStringList& row : rows) {
    QString line;
    // Each cell but the last is padded to its column's width plus 2: a column whose widest cell
    // has 8 characters takes 10. The last cell stays as it is, and trimming removes the padding
    // left when it is empty.
    for (int c = 0; c < row.size(); ++c)
      line += c + 1 == row.size() ? row[c] : row[c].leftJustified(widths[c] + 2);
    Print(stdout, line.trimmed() + QLatin1Char('\n'));
  }
}

TExitStatus List(bool json) {
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  // No value means the book could not be read. An empty list is a success: JSON prints nothing,
  // the table just its heading.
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
        {image.releasedAt, image.sha256,
         image.typeLabel + QLatin1Char(' ') + CodeShown(image.typeCode),
         QString::number(image.size), image.releasedBy,
         image.Withdrawn()
             ? QStringLiteral("withdrawn by %1 at %2").arg(image.withdrawnBy, image.withdrawnAt)
             : QStringLiteral("released"),
         image.note});
  PrintColumns(rows);
  return ExitOk;
}

TExitStatus Withdraw(const QString& text) {
  // Digests are recorded in lower case, as toHex writes them, so one pasted in capitals or with
  // spaces around it is brought to that form before the check and the search.
  const QString sha256 = text.trimmed().toLower();
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  if (!hex.match(sha256).hasMatch())
    return Bad(QStringLiteral("--withdraw takes an image's SHA-256: 64 hex digits"));
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  const auto withdrawn = journal.Book().Withdraw(sha256, LoginName(), UtcStamp());
  if (!withdrawn) return JournalFailed(journal.Book().Error());
  // Zero withdrawn rows is told apart from a failed book: the journal was read, but holds no
  // release of this digest in force. It still counts as a failure, so a mistyped digest does not
  // pass as withdrawn.
  if (*withdrawn == 0)
    return JournalFailed(
        QStringLiteral("no release of %1 is in force in %2").arg(sha256, journal.Where()));
  Print(stdout, QStringLiteral("release: %1 withdrawn in %2\n").arg(sha256, journal.Where()));
  return ExitOk;
}

// ---- keys and signatures ----

// Set once --lang has loaded the language asked for.
bool LanguageGiven = false;

// Called before an image is checked, because the label is read at that time and then goes into the
// journal. A language chosen with --lang is left alone.
void LoadLabels() {
  if (LanguageGiven) return;
  // The type's label as this user reads it, as the run records have it.
  try {
    TLanguageChanger().LoadLanguage(QLocale::system().language() == QLocale::Polish ? "PL" : "EN");
  } catch (const std::exception&) {
    // The built-in labels stand.
  }
}

void Warn(const QStringList& warnings) {
  for (const QString& warning : warnings)
    Print(stderr, QStringLiteral("vardel-cli: release: warning: %1\n").arg(warning));
}

// On success the message names both files: the private key at the path given, and the public one
// at the path the new key carries.
TExitStatus NewKey(const QString& file, const QString& label) {
  QString why;
  const auto key = MakeKeyPair(file, label, &why);
  if (!key) return JournalFailed(why);
  Print(stdout, QStringLiteral("release: key %1 made: %2 (private, keep it offline) and %3\n")
                    .arg(key->Shown(), file, key->from));
  return ExitOk;
}

TExitStatus Trust(const QString& file, const QString& label) {
  QString why;
  const auto key = TrustKey(file, label, &why);
  if (!key) return JournalFailed(why);
  Print(stdout,
        QStringLiteral("release: key %1 trusted (%2)\n").arg(key->Name(), key->fingerprint));
  return ExitOk;
}

// The fingerprint may be cut short, but not below 16 digits, so that a few digits cannot hit a key
// by chance. Either case is accepted; the message shows it in lower case.
TExitStatus Distrust(const QString& prefix) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{16,64}$"));
  if (!hex.match(prefix).hasMatch())
    return Bad(QStringLiteral("--distrust takes a key's fingerprint: 16 to 64 hex digits"));
  QString why;
  const int removed = DistrustKey(prefix, &why);
  if (removed == 0)
    return JournalFailed(QStringLiteral("no key of yours with the fingerprint %1 in %2")
                             .arg(prefix, UserTrustedKeysFolder()));
  Print(stdout, QStringLiteral("release: key %1 no longer trusted\n").arg(prefix.toLower()));
  return ExitOk;
}

// Warnings about key files go to stderr and do not end the command, so stdout holds only the
// table. With no trusted keys, that is just the heading.
TExitStatus Keys() {
  QStringList warnings;
  const std::vector<TPublicKey> keys = TrustedKeys(&warnings);
  Warn(warnings);
  QList<QStringList> rows{{"fingerprint", "label", "from"}};
  for (const TPublicKey& key : keys) rows.append({key.Shown(), key.label, key.from});
  PrintColumns(rows);
  return ExitOk;
}

// The image as a run would take it: its digest, size and the type the file
// check finds.
struct TCheckedImage {
  QString sha256;
  qint64 size = 0;
  QString typeCode;
  QString typeLabel;
};

// Gives Sign and Verify the same view of a file, so that what is signed and what is checked later
// are the same digest, size and type code. On failure there is no value and `why` holds the text
// to show.
std::optional<TCheckedImage> CheckedImage(const QString& file, QString* why) {
  const TFirmwareLoad load = LoadFirmwareImage(file);
  if (load.Failure == TFirmwareLoadFailure::Unreadable ||
      load.Failure == TFirmwareLoadFailure::NoMemory) {
    *why = QStringLiteral("cannot read %1").arg(file);
    return std::nullopt;
  }
  if (!load.Recognised() || !load.Row) {
    *why = QStringLiteral(
               "the file check found no device type in %1: only an image of a known "
               "type can be released")
               .arg(file);
    return std::nullopt;
  }
  const TDeviceTypeRow& row = DeviceTypes[*load.Row];
  TCheckedImage image;
  image.sha256 =
      QString::fromLatin1(QCryptographicHash::hash(load.Image, QCryptographicHash::Sha256).toHex());
  image.size = load.Image.size();
  image.typeCode = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(row.Signature), row.CodeBytes).toHex().toUpper());
  image.typeLabel = DeviceTypeLabel(*load.Row);
  return image;
}

// QSaveFile writes to a temporary file and puts it in place at commit. A failed or short write
// therefore leaves an older file of that name as it was.
bool WriteText(const QString& file, const QByteArray& text, QString* why) {
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    *why = QStringLiteral("cannot write %1").arg(file);
    return false;
  }
  return true;
}

TExitStatus Sign(const QString& file, const QString& keyFile, const QString& note,
                 const QString& sigFile) {
  QString why;
  const auto checked = CheckedImage(file, &why);
  if (!checked) return Bad(why);
  // The statement is the text that gets signed. It holds the type code but not the label, which
  // depends on the user's language.
  TStatement statement;
  statement.kind = TStatementKind::Release;
  statement.sha256 = checked->sha256;
  statement.size = checked->size;
  statement.typeCode = checked->typeCode;
  statement.time = UtcStamp();
  statement.note = note;
  const auto sig = SignStatement(statement, keyFile, &why);
  if (!sig) return Bad(why);
  // Without --sig, the signature of fw.bin goes to fw.bin.sig, the name Verify looks for by
  // default.
  const QString target = sigFile.isEmpty() ? file + QStringLiteral(".sig") : sigFile;
  // Written before the journal is opened: if the journal then fails, the signature file stays and
  // can still be used with --sig.
  if (!WriteText(target, SignatureFileText(*sig), &why)) return JournalFailed(why);
  TReleasedImage image;
  image.sha256 = checked->sha256;
  image.size = checked->size;
  image.typeCode = checked->typeCode;
  image.typeLabel = checked->typeLabel;
  image.note = note;
  image.releasedBy = LoginName();
  // The statement's own time, not a new stamp, so that the row and the signed text agree.
  image.releasedAt = statement.time;
  image.statement = QString::fromUtf8(sig->statement);
  image.signature = QString::fromLatin1(sig->signature);
  TBookInForce journal;
  if (!journal.Open(&why)) return Bad(why);
  bool already = false;
  if (!journal.Book().Release(image, &already)) return JournalFailed(journal.Book().Error());
  // The key was not among the fields filled in above. It is read back from the signed text, and
  // its first digits are shown.
  const auto parsed = ParseStatement(sig->statement);
  Print(stdout, QStringLiteral("release: %1 signed for %2 (%3) with the key %4: %5, in %6\n")
                    .arg(image.sha256, image.typeLabel, CodeShown(image.typeCode),
                         parsed ? parsed->key.left(ShownFingerprintDigits) : QString(), target,
                         journal.Where()));
  return ExitOk;
}

// Collects the signatures and withdrawals that can be found for the image, and lets CheckImage
// judge them against the trusted keys. Nothing is written to the journal.
TExitStatus Verify(const QString& file, const QString& sigFile) {
  QString why;
  const auto checked = CheckedImage(file, &why);
  if (!checked) return Bad(why);
  QStringList warnings;
  const std::vector<TPublicKey> keys = TrustedKeys(&warnings);
  Warn(warnings);
  std::vector<TSigned> releases;
  // A signature file that cannot be opened adds nothing, as the journal may hold a signature. One
  // that opens but cannot be parsed adds a placeholder, so the check sees a bad signature and not
  // a missing one. At most 65536 bytes are read.
  QFile in(sigFile.isEmpty() ? file + QStringLiteral(".sig") : sigFile);
  if (in.open(QIODevice::ReadOnly))
    releases.push_back(ParseSignatureFile(in.read(64 * 1024)).value_or(TSigned{"-", "-"}));
  std::vector<TSigned> withdrawals;
  TBookInForce journal;
  // A journal that cannot be opened does not end the command: the signature file can still be
  // judged. In the same way, a list that cannot be read is passed over.
  if (journal.Open(&why)) {
    if (const auto rows = journal.Book().SignedReleases(checked->sha256))
      for (const TReleasedImage& row : *rows)
        releases.push_back({row.statement.toUtf8(), row.signature.toLatin1()});
    if (const auto rows = journal.Book().Withdrawals())
      for (const auto& row : *rows)
        withdrawals.push_back({row.statement.toUtf8(), row.signature.toLatin1()});
    // With the server away, the withdrawals last read from it.
    if (journal.Shared()) {
      // These join the withdrawals already read, so the same one can be in the list twice.
      TReleaseBook local(journal.Local());
      if (const auto rows = local.Withdrawals())
        for (const auto& row : *rows)
          withdrawals.push_back({row.statement.toUtf8(), row.signature.toLatin1()});
    }
  }
  const TSignatureCheck check =
      CheckImage(checked->sha256, checked->size, checked->typeCode, releases, withdrawals, keys);
  // A key that is trusted here has a name to show. For another, the first digits of the
  // fingerprint in the statement have to do.
  const QString key =
      check.key ? check.key->Name() : check.statement.key.left(ShownFingerprintDigits);
  if (check.verdict == TSignatureVerdict::Good) {
    Print(stdout, QStringLiteral("release: %1 may be programmed for %2 (%3): signed with the key "
                                 "%4 at %5\n")
                      .arg(checked->sha256, checked->typeLabel, CodeShown(checked->typeCode), key,
                           check.statement.time));
    return ExitOk;
  }
  QString detail;
  // Each verdict gets the detail that helps to act on it. The lack of any trusted key is mentioned
  // only when none of the verdicts above has a detail of its own.
  if (check.verdict == TSignatureVerdict::UntrustedKey)
    detail = QStringLiteral(": signed with the key %1, not trusted here").arg(key);
  else if (check.verdict == TSignatureVerdict::Withdrawn)
    detail = QStringLiteral(": with the key %1 at %2").arg(key, check.statement.time);
  else if (check.verdict == TSignatureVerdict::OtherType)
    detail = QStringLiteral(": signed for the type %1, the file check finds %2")
                 .arg(CodeShown(check.statement.typeCode), CodeShown(checked->typeCode));
  else if (check.verdict == TSignatureVerdict::OtherImage)
    detail = QStringLiteral(": the signature is of %1 (%2 bytes)")
                 .arg(check.statement.sha256)
                 .arg(check.statement.size);
  else if (keys.empty())
    detail = QStringLiteral(": no key is trusted here");
  Print(stdout, QStringLiteral("release: %1 may not be programmed: %2%3\n")
                    .arg(checked->sha256, VerdictText(check.verdict), detail));
  // A refused image gives ExitFailed, while a file that could not be checked gave ExitStopped
  // above, so a script can tell the two apart.
  return ExitFailed;
}

TExitStatus SignedWithdraw(const QString& what, const QString& keyFile, const QString& note) {
  // The text is first tried as a digest, trimmed and in lower case, and only then as a file name,
  // taken exactly as given. A file whose name is itself 64 hex digits is therefore read as a
  // digest.
  QString sha256 = what.trimmed().toLower();
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  if (!hex.match(sha256).hasMatch()) {
    QFile in(what);
    if (!in.open(QIODevice::ReadOnly))
      return Bad(QStringLiteral("--withdraw takes an image FILE or its SHA-256: 64 hex digits"));
    // The file is hashed as it stands, without the file check, so the device type need not be
    // known.
    sha256 = QString::fromLatin1(
        QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex());
  }
  TStatement statement;
  // Size and type code stay unset: a withdrawal names its image by the digest alone.
  statement.kind = TStatementKind::Withdrawal;
  statement.sha256 = sha256;
  statement.time = UtcStamp();
  statement.note = note;
  QString why;
  const auto sig = SignStatement(statement, keyFile, &why);
  if (!sig) return Bad(why);
  TBookInForce journal;
  if (!journal.Open(&why)) return Bad(why);
  if (!journal.Book().AddWithdrawal(sha256, QString::fromUtf8(sig->statement),
                                    QString::fromLatin1(sig->signature), LoginName(),
                                    statement.time))
    return JournalFailed(journal.Book().Error());
  Print(stdout, QStringLiteral("release: %1 withdrawn with a signature in %2\n")
                    .arg(sha256, journal.Where()));
  return ExitOk;
}

// The line's rule as the shared journal holds it, in the words that set it.
TExitStatus ShowRule() {
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  // Answered before the book is asked, because the rule belongs to a shared journal. Having none
  // is a normal state, so the exit status is ExitOk.
  if (!journal.Shared()) {
    Print(stdout, QStringLiteral("release: no shared journal is connected, so no line's rule: a "
                                 "station programs released images only with --released-only\n"));
    return ExitOk;
  }
  // No value means the rule could not be read. Any value other than On is told as the rule not
  // being in force.
  const auto rule = journal.Book().Rule(ReleasedOnlyRule);
  if (!rule) return JournalFailed(journal.Book().Error());
  Print(
      stdout,
      *rule == TRuleValue::On
          ? QStringLiteral("release: every station connected to %1 programs released images only\n")
                .arg(journal.Where())
          : QStringLiteral("release: the stations connected to %1 program any image unless they "
                           "ask for released images only\n")
                .arg(journal.Where()));
  return ExitOk;
}

TExitStatus Require(const QString& value) {
  // RunRelease turns a bare --require into "--require=", which arrives here as an empty value and
  // asks for the rule without changing it. Otherwise the value must be on or off, in lower case.
  if (value.isEmpty()) return ShowRule();
  if (value != "on" && value != "off") return Bad(QStringLiteral("--require takes on or off"));
  TBookInForce journal;
  QString error;
  if (!journal.Open(&error)) return Bad(error);
  // Setting the rule without a shared journal is an error, unlike showing it: kept in the local
  // one, it would reach no other station.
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
  // A copy, because two forms that the parser cannot read are rewritten before it sees them.
  QStringList words = call.arguments;
  // `--withdraw --sign KEYFILE FILE|SHA256`: here --withdraw names no value
  // of its own, and the image comes last.
  bool signedWithdrawal = false;
  // The words --withdraw --sign K fw.bin become --sign K fw.bin, with the flag set to remember the
  // withdrawal. Left in, --withdraw would take --sign as its value. A --withdraw that is the last
  // word is not touched here.
  for (qsizetype i = 0; i + 1 < words.size(); ++i)
    if (words[i] == QLatin1String("--withdraw") && words[i + 1].startsWith(QLatin1String("--"))) {
      words.removeAt(i);
      signedWithdrawal = true;
      break;
    }
  // A bare --require asks for the rule in force: the parser wants a value,
  // so it is given an empty one (never the next word, an option or none).
  for (qsizetype i = 0; i < words.size(); ++i)
    if (words[i] == QLatin1String("--require") &&
        (i + 1 == words.size() || words[i + 1].startsWith(QLatin1Char('-'))))
      words[i] = QStringLiteral("--require=");
  // parse reports a mistake and returns, where process would end the program itself; the error
  // then gets this command's prefix and exit status.
  if (!args.parse(words)) return Bad(args.errorText());
  if (HelpAsked(args)) return PrintCommandHelp("release");
  if (args.isSet("lang")) {
    // The empty lambda has no options of its own to check; the call is made for what TakeOptions
    // does with --lang. The flag then keeps LoadLabels from loading the system's language over it.
    if (const auto refused = TakeOptions(args, [] { return QString(); })) return *refused;
    LanguageGiven = true;
  }
  {
    // The first positional argument is the command's own name, release, and is dropped.
    const QStringList positional = args.positionalArguments().mid(1);
    // Counts the actions on keys and signatures. Two of them together are refused, and so is one
    // beside --list or --require, so the branches below need not consider such pairs.
    const int keyActions = int(args.isSet("new-key")) + int(args.isSet("trust")) +
                           int(args.isSet("distrust")) + int(args.isSet("keys")) +
                           int(args.isSet("verify")) + int(signedWithdrawal);
    const bool signs = args.isSet("sign");
    if (keyActions > 1 || (keyActions == 1 && (args.isSet("list") || args.isSet("require"))))
      return Bad(QStringLiteral("--new-key, --trust, --distrust, --keys and --verify go alone"));
    if (args.isSet("label") && !args.isSet("new-key") && !args.isSet("trust"))
      return Bad(QStringLiteral("--label goes with --new-key or --trust"));
    // A signed withdrawal also has --sign but writes no signature file, so --sig is refused with
    // it in the form where --withdraw has no value.
    if (args.isSet("sig") && !(signs && !signedWithdrawal) && !args.isSet("verify"))
      return Bad(QStringLiteral("--sig goes with --sign or --verify"));
    // These four take no FILE, and what they need comes as option values, so a positional argument
    // is an error.
    if (args.isSet("new-key") || args.isSet("trust") || args.isSet("distrust") ||
        args.isSet("keys")) {
      if (!positional.isEmpty())
        return Bad(QStringLiteral("unexpected argument ") + positional.join(' '));
      if (signs) return Bad(QStringLiteral("--sign goes with a FILE or --withdraw"));
      if (args.isSet("new-key")) return NewKey(args.value("new-key"), args.value("label"));
      if (args.isSet("trust")) return Trust(args.value("trust"), args.value("label"));
      if (args.isSet("distrust")) return Distrust(args.value("distrust"));
      return Keys();
    }
    if (args.isSet("verify")) {
      if (signs) return Bad(QStringLiteral("--verify and --sign go alone"));
      if (positional.size() != 1) return Bad(QStringLiteral("expected one FILE to verify"));
      LoadLabels();
      return Verify(positional[0], args.value("sig"));
    }
    // A signed withdrawal comes in two orders: --withdraw --sign K FILE, where the flag was set
    // above, and --sign K --withdraw FILE, where the parser gave --withdraw its value.
    if (signedWithdrawal || (signs && args.isSet("withdraw"))) {
      if (!signs) return Bad(QStringLiteral("--withdraw with a FILE takes --sign KEYFILE"));
      // The value of --withdraw and the positional arguments are put in one list, so that an image
      // named in both places counts as two and is refused.
      const QStringList what =
          args.isSet("withdraw") ? QStringList{args.value("withdraw")} + positional : positional;
      if (what.size() != 1) return Bad(QStringLiteral("expected one FILE or SHA256 to withdraw"));
      return SignedWithdraw(what[0], args.value("sign"), args.value("note"));
    }
    if (signs) {
      if (args.isSet("list") || args.isSet("require") || args.isSet("json"))
        return Bad(QStringLiteral("--sign goes with a FILE"));
      if (positional.size() != 1) return Bad(QStringLiteral("expected one FILE to sign"));
      LoadLabels();
      return Sign(positional[0], args.value("sign"), args.value("note"), args.value("sig"));
    }
  }
  // From here on there is no --sign and no key action: what is left is to list, withdraw without a
  // signature, see or set the rule, or release a FILE.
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
  // With no action named, the command releases its one FILE.
  if (positional.size() != 1) return Bad(QStringLiteral("expected one FILE to release"));
  LoadLabels();
  return Release(positional[0], args.value("note"));
}

// Cleared first, so an empty name afterwards means that --sig was not given. The name is stored
// only once the file has opened; nothing is read here, and the file closes on return.
QString TakeSigFile(const QCommandLineParser& args, QString* sigFile) {
  sigFile->clear();
  if (!args.isSet("sig")) return {};
  const QString name = args.value("sig");
  // Told now rather than as "no signature" at the first run: the name was
  // given to be read.
  QFile file(name);
  if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
    return QStringLiteral("--sig: cannot read the signature file %1").arg(name);
  *sigFile = name;
  return {};
}
