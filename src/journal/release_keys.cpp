/*
 * Makes Ed25519 key pairs, signs and reads back statements, manages the folders of trusted keys
 * and judges an image by signed statements, with OpenSSL doing the cryptography. StatementText()
 * is the centre: SignStatement() signs exactly the bytes it gives, and ParseStatement() accepts
 * only bytes it would write again. CheckImage() takes a list of keys such as TrustedKeys() returns
 * and passes the statements it examines to VerifySigned(), which finds the key by fingerprint
 * before checking the signature. No state is held between calls: keys live in files and are read
 * anew when needed.
 */
#include "journal/release_keys.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>

#include "common/private_files.h"

namespace {

constexpr const char* StatementHead = "vardel-release 1";
constexpr int RawKeyBytes = 32;

// These deleters let unique_ptr release the OpenSSL objects, so the early returns below free
// whatever was made so far. A null pointer is never passed to them.
struct TKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
struct TBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;
struct TMdFree {
  void operator()(EVP_MD_CTX* md) const { EVP_MD_CTX_free(md); }
};
using TMd = std::unique_ptr<EVP_MD_CTX, TMdFree>;

// `length` goes in as the room in the buffer and comes back as the bytes written, so anything but
// 32 is refused. PublicKeyOf() takes the empty result as failure.
QByteArray RawPublic(EVP_PKEY* key) {
  QByteArray raw(RawKeyBytes, '\0');
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
          1 ||
      length != RawKeyBytes)
    return {};
  return raw;
}

// BIO_get_mem_data only points into the BIO's own memory, so the bytes are copied here and outlive
// the BIO.
QByteArray BioBytes(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return QByteArray(data, int(length));
}

// Writes `bytes` to a new file of mode `mode`; never over an existing one.
bool WriteNewFile(const QString& file, const QByteArray& bytes, mode_t mode, QString* why) {
  // O_EXCL makes the call fail when the name exists, even if it appeared after a caller's own
  // check. The process's umask can take bits off `mode` here (0644 under umask 077 gives 0600),
  // which is why fchmod sets it again once the bytes are written.
  const int fd = ::open(QFile::encodeName(file).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *why =
        QStringLiteral("cannot create %1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  qsizetype done = 0;
  // write() may take only part of the bytes, so the loop goes on from `done`. A call interrupted
  // by a signal is tried again; a result of 0 counts as failure, or the loop could run forever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = QStringLiteral("cannot write %1").arg(file);
      ::close(fd);
      return false;
    }
    done += n;
  }
  ::fchmod(fd, mode);
  // Some file systems report a failed write only at close, so the file counts as written only when
  // this succeeds too.
  if (::close(fd) != 0) {
    *why = QStringLiteral("cannot write %1").arg(file);
    return false;
  }
  return true;
}

// Each break character becomes a space of its own, so "a\r\nb" gives "a", two spaces and "b". A
// break left in a label or note would start a new line, which a reader would take for another
// field or for the PEM block.
QString OneLine(QString text) {
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

// The label a "label: TEXT" line before the PEM block gives.
QString LabelIn(const QByteArray& text) {
  for (const QByteArray& line : text.split('\n')) {
    if (line.startsWith("-----BEGIN")) break;
    // "label:" is six characters, so "label: Bench 3" leaves " Bench 3", trimmed to "Bench 3". The
    // first such line wins.
    if (line.startsWith("label:")) return QString::fromUtf8(line.mid(6)).trimmed();
  }
  return {};
}

QByteArray PublicFileText(EVP_PKEY* key, const QString& label) {
  TBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
  QByteArray text;
  if (!label.isEmpty()) text = "label: " + OneLine(label).toUtf8() + '\n';
  return text + BioBytes(bio.get());
}

TKey PublicKeyFromPem(const QByteArray& text) {
  // The BIO reads straight from `text` without copying it, so `text` must outlive it. The PEM
  // reader skips lines before the BEGIN line, which is what allows a label there.
  TBio bio(BIO_new_mem_buf(text.constData(), int(text.size())));
  if (!bio) return {};
  return TKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// The key type is checked because PEM_read_bio_PUBKEY also accepts other kinds, such as RSA.
// `from` serves for messages and for the key's origin only; nothing is read from it here.
std::optional<TPublicKey> PublicKeyOf(const QByteArray& text, const QString& from, QString* why) {
  const TKey key = PublicKeyFromPem(text);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    *why = QStringLiteral("%1 holds no Ed25519 public key").arg(from);
    return std::nullopt;
  }
  TPublicKey shown;
  shown.raw = RawPublic(key.get());
  if (shown.raw.isEmpty()) {
    *why = QStringLiteral("%1 holds no Ed25519 public key").arg(from);
    return std::nullopt;
  }
  shown.fingerprint = KeyFingerprint(shown.raw);
  shown.label = LabelIn(text);
  shown.from = from;
  return shown;
}

bool Verify(const QByteArray& raw, const QByteArray& message, const QByteArray& signature) {
  TKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(raw.constData()),
                                       size_t(raw.size())));
  TMd md(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself, so no digest is named and the whole message goes in with
  // one call. EVP_DigestVerify gives 0 for a wrong signature and may give a negative number for
  // other errors; only 1 counts as good.
  if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          size_t(signature.size()),
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size())) == 1;
}

// A variable set to the empty string counts as unset.
QString Env(const char* name, const QString& otherwise) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? otherwise : QFile::decodeName(value);
}

QStringList KeyFiles(const QString& folder) {
  QStringList files;
  const QDir dir(folder);
  // Sorting by name fixes the order of the keys, which decides which of two files with the same
  // key TrustedKeys() keeps. A folder that does not exist gives an empty list.
  for (const QString& name : dir.entryList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name))
    files << dir.filePath(name);
  return files;
}

}  // namespace

QString KeyFingerprint(const QByteArray& raw) {
  return QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex());
}

std::optional<TPublicKey> MakeKeyPair(const QString& file, const QString& label, QString* why) {
  const QString pubFile = file + QStringLiteral(".pub");
  if (QFileInfo::exists(file) || QFileInfo::exists(pubFile)) {
    *why =
        QStringLiteral("%1 or %2 exists already: a key is never written over").arg(file, pubFile);
    return std::nullopt;
  }
  TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    *why = QStringLiteral("cannot make an Ed25519 key");
    return std::nullopt;
  }
  TBio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    *why = QStringLiteral("cannot write the key");
    return std::nullopt;
  }
  QByteArray secret = BioBytes(bio.get());
  const bool written = WriteNewFile(file, secret, 0600, why);
  secret.fill('\0');
  if (!written) return std::nullopt;
  const QByteArray pub = PublicFileText(key.get(), label);
  if (pub.isEmpty() || !WriteNewFile(pubFile, pub, 0644, why)) return std::nullopt;
  // The result is parsed from the text just written, so the caller gets the same key and label as
  // a later ReadPublicKey() of the file.
  return PublicKeyOf(pub, pubFile, why);
}

std::optional<TPublicKey> ReadPublicKey(const QString& file, QString* why) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("cannot read %1").arg(file);
    return std::nullopt;
  }
  // At most the first 65536 bytes are read, so a large file given by mistake is not loaded whole;
  // a PEM block must end within them.
  return PublicKeyOf(in.read(64 * 1024), file, why);
}

// ---- statements ----

QByteArray StatementText(const TStatement& s) {
  // The order and spelling of these lines are part of what is signed. Changing them makes
  // ParseStatement() refuse every statement signed before.
  QByteArray text = QByteArray(StatementHead) + '\n';
  text += s.kind == TStatementKind::Release ? "kind release\n" : "kind withdrawal\n";
  text += "sha256 " + s.sha256.toLatin1() + '\n';
  if (s.kind == TStatementKind::Release) {
    text += "size " + QByteArray::number(s.size) + '\n';
    text += "type " + s.typeCode.toLatin1() + '\n';
  }
  text += "time " + OneLine(s.time).toUtf8() + '\n';
  text += "note " + OneLine(s.note).toUtf8() + '\n';
  text += "key " + s.key.toLatin1() + '\n';
  return text;
}

std::optional<TStatement> ParseStatement(const QByteArray& text) {
  TStatement s;
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 2 || lines[0] != StatementHead) return std::nullopt;
  for (const QByteArray& line : lines.mid(1)) {
    const qsizetype space = line.indexOf(' ');
    // The piece after the final line feed is empty and is passed over here. Other lines without a
    // space, and unknown names, are passed over too, but then the comparison at the end fails
    // because StatementText() does not write them.
    if (space < 0) continue;
    const QByteArray name = line.left(space);
    const QString value = QString::fromUtf8(line.mid(space + 1));
    if (name == "kind")
      s.kind = value == "withdrawal" ? TStatementKind::Withdrawal : TStatementKind::Release;
    else if (name == "sha256")
      s.sha256 = value;
    else if (name == "size")
      s.size = value.toLongLong();
    else if (name == "type")
      s.typeCode = value;
    else if (name == "time")
      s.time = value;
    else if (name == "note")
      s.note = value;
    else if (name == "key")
      s.key = value;
  }
  // Only the one way of writing it: nothing can be read into a statement
  // that the same bytes would not say.
  if (StatementText(s) != text) return std::nullopt;
  return s;
}

std::optional<TSigned> SignStatement(TStatement statement, const QString& keyFile, QString* why) {
  QFile in(keyFile);
  if (!in.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("cannot read %1").arg(keyFile);
    return std::nullopt;
  }
  QByteArray secret = in.read(64 * 1024);
  TBio bio(BIO_new_mem_buf(secret.constData(), int(secret.size())));
  TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // The BIO points into `secret`, so it goes before the buffer is overwritten. The parsed key has
  // its own copy and is not affected.
  bio.reset();
  secret.fill('\0');
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    *why = QStringLiteral("%1 holds no Ed25519 private key").arg(keyFile);
    return std::nullopt;
  }
  // The fingerprint must be set before StatementText() runs, since the key line is among the
  // signed bytes. Whatever the caller put there is replaced.
  statement.key = KeyFingerprint(RawPublic(key.get()));
  TSigned sig;
  sig.statement = StatementText(statement);
  TMd md(EVP_MD_CTX_new());
  size_t length = 0;
  // The first EVP_DigestSign, with no buffer, only asks for the length, 64 bytes for Ed25519; the
  // second one below signs.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(sig.statement.constData()),
                     size_t(sig.statement.size())) != 1) {
    *why = QStringLiteral("cannot sign with %1").arg(keyFile);
    return std::nullopt;
  }
  QByteArray signature(qsizetype(length), '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(sig.statement.constData()),
                     size_t(sig.statement.size())) != 1) {
    *why = QStringLiteral("cannot sign with %1").arg(keyFile);
    return std::nullopt;
  }
  signature.resize(qsizetype(length));
  sig.signature = signature.toBase64();
  return sig;
}

QByteArray SignatureFileText(const TSigned& sig) {
  return sig.statement + "signature " + sig.signature + '\n';
}

std::optional<TSigned> ParseSignatureFile(const QByteArray& text) {
  const qsizetype at = text.lastIndexOf("\nsignature ");
  if (at < 0) return std::nullopt;
  // The line ends the file: nothing after it is ignored, so that no change
  // of the file's bytes goes unnoticed.
  if (!text.endsWith('\n')) return std::nullopt;
  TSigned sig;
  sig.statement = text.left(at + 1);
  // The marker is 11 bytes with its leading line feed, which belongs to the statement. With a
  // 200-byte statement and 88 base64 digits the file has 299 bytes and `at` is 199: the signature
  // starts at 210 and has 299 - 199 - 12 = 88 bytes, without the last line feed.
  sig.signature = text.mid(at + 11, text.size() - at - 12);
  return sig;
}

// ---- trust ----

QString SystemTrustedKeysFolder() {
  return Env("VARDEL_TRUSTED_KEYS_DIR", QStringLiteral("/etc/vardel/trusted-keys"));
}

QString UserTrustedKeysFolder() {
  return Env("VARDEL_USER_TRUSTED_KEYS_DIR",
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/Telmar/Vardel/trusted-keys"));
}

std::vector<TPublicKey> TrustedKeys(QStringList* warnings) {
  std::vector<TPublicKey> keys;
  const auto add = [&](const QString& file) {
    QString why;
    auto key = ReadPublicKey(file, &why);
    if (!key) {
      warnings->append(why);
      return;
    }
    // The first file with a key wins. The system's folder is read first, so its label is kept when
    // the user's folder holds the same key.
    for (const TPublicKey& known : keys)
      if (known.fingerprint == key->fingerprint) return;
    keys.push_back(*key);
  };
  for (const QString& file : KeyFiles(SystemTrustedKeysFolder())) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is no regular file and is passed over
    // without a warning.
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Whoever may change a file here could make this station trust any key.
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      warnings->append(QStringLiteral("%1 is ignored: a trusted key must be owned by root and "
                                      "writable by nobody else")
                           .arg(file));
      continue;
    }
    add(file);
  }
  for (const QString& file : KeyFiles(UserTrustedKeysFolder())) add(file);
  return keys;
}

std::optional<TPublicKey> TrustKey(const QString& pubFile, const QString& label, QString* why) {
  auto key = ReadPublicKey(pubFile, why);
  if (!key) return std::nullopt;
  if (!label.isEmpty()) key->label = label;
  const QString folder = UserTrustedKeysFolder();
  if (!MakePrivateFolder(folder)) {
    *why = QStringLiteral("cannot make %1").arg(folder);
    return std::nullopt;
  }
  // The file is named after the shown digits, so trusting a key again replaces its file, for
  // instance with a new label. The old one has to be removed first because WriteNewFile() refuses
  // an existing name.
  const QString file = folder + QLatin1Char('/') + key->Shown() + QStringLiteral(".pub");
  TKey pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->raw.constData()),
      size_t(key->raw.size())));
  const QByteArray text = pkey ? PublicFileText(pkey.get(), key->label) : QByteArray();
  QFile::remove(file);
  if (text.isEmpty() || !WriteNewFile(file, text, 0600, why)) return std::nullopt;
  key->from = file;
  return key;
}

int DistrustKey(const QString& prefix, QString* why) {
  QStringList warnings;
  int removed = 0;
  for (const QString& file : KeyFiles(UserTrustedKeysFolder())) {
    const auto key = ReadPublicKey(file, why);
    // Fingerprints are lower-case hex, so the prefix is lowered before comparing. A file that
    // holds no readable key stays, and its message is dropped by the clear below.
    if (key && key->fingerprint.startsWith(prefix.toLower()) && QFile::remove(file)) ++removed;
  }
  why->clear();
  return removed;
}

// ---- checking ----

TSignatureVerdict VerifySigned(const TSigned& sig, const std::vector<TPublicKey>& keys,
                               TStatementKind kind, TStatement* statement, const TPublicKey** key) {
  const auto parsed = ParseStatement(sig.statement);
  // From here on `statement` is filled in even when the verdict is not Good, so its contents are
  // proven only by a Good verdict.
  if (!parsed || parsed->kind != kind) return TSignatureVerdict::BadSignature;
  *statement = *parsed;
  // Only the one way of writing the signature: base64 leaves spare bits in
  // its last digit, and a digit changed there would otherwise go unseen.
  const auto decoded =
      QByteArray::fromBase64Encoding(sig.signature, QByteArray::AbortOnBase64DecodingErrors);
  // A 64-byte signature leaves one byte after 21 groups of three. Its two digits carry 12 bits for
  // 8, so 16 spellings differ only in the 4 spare bits; encoding again admits one of them.
  if (!decoded || decoded.decoded.toBase64() != sig.signature)
    return TSignatureVerdict::BadSignature;
  const QByteArray& signature = decoded.decoded;
  for (const TPublicKey& trusted : keys) {
    // `key` will point into `keys`, so that vector must outlive the result and stay unchanged.
    // Without a matching key the signature cannot be checked, and the verdict is UntrustedKey.
    if (trusted.fingerprint != parsed->key) continue;
    if (!Verify(trusted.raw, sig.statement, signature)) return TSignatureVerdict::BadSignature;
    *key = &trusted;
    return TSignatureVerdict::Good;
  }
  return TSignatureVerdict::UntrustedKey;
}

TSignatureCheck CheckImage(const QString& sha256, qint64 size, const QString& typeCode,
                           const std::vector<TSigned>& releases,
                           const std::vector<TSigned>& withdrawals,
                           const std::vector<TPublicKey>& keys) {
  // The first reason found, the signature file's before the journal's: it
  // is the one a person looking at the image has in hand.
  std::optional<TSignatureCheck> first;
  std::optional<TSignatureCheck> good;
  QList<QByteArray> seen;
  for (const TSigned& sig : releases) {
    // The signature file and the journal's row are mostly the same
    // signature: checked once.
    if (seen.contains(sig.signature)) continue;
    seen << sig.signature;
    TSignatureCheck check;
    check.verdict = VerifySigned(sig, keys, TStatementKind::Release, &check.statement, &check.key);
    if (check.verdict == TSignatureVerdict::Good) {
      if (check.statement.sha256 != sha256 || check.statement.size != size)
        check.verdict = TSignatureVerdict::OtherImage;
      else if (check.statement.typeCode != typeCode)
        check.verdict = TSignatureVerdict::OtherType;
      else if (!good || good->statement.time < check.statement.time)
        good = check;
    }
    if (!first) first = check;
  }
  // With no releases at all this gives the default check, whose verdict is NoSignature.
  if (!good) return first.value_or(TSignatureCheck());
  // A withdrawal ends the releases signed before it; a release signed after
  // it releases the image again.
  const QByteArray named = "\nsha256 " + sha256.toLatin1() + '\n';
  for (const TSigned& sig : withdrawals) {
    // Only a withdrawal that names the image is worth its signature's check.
    if (!sig.statement.contains(named)) continue;
    TSignatureCheck check;
    if (VerifySigned(sig, keys, TStatementKind::Withdrawal, &check.statement, &check.key) ==
            TSignatureVerdict::Good &&
        check.statement.sha256 == sha256 && check.statement.time >= good->statement.time) {
      check.verdict = TSignatureVerdict::Withdrawn;
      return check;
    }
  }
  return *good;
}

QString VerdictText(TSignatureVerdict verdict) {
  switch (verdict) {
    case TSignatureVerdict::Good:
      return QStringLiteral("signed");
    case TSignatureVerdict::NoSignature:
      return QStringLiteral("no signature");
    case TSignatureVerdict::BadSignature:
      return QStringLiteral("bad signature");
    case TSignatureVerdict::UntrustedKey:
      return QStringLiteral("untrusted key");
    case TSignatureVerdict::OtherImage:
      return QStringLiteral("another image");
    case TSignatureVerdict::OtherType:
      return QStringLiteral("another type");
    case TSignatureVerdict::Withdrawn:
      return QStringLiteral("withdrawn");
  }
  return {};
}
