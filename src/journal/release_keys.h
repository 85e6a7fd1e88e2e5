#pragma once
// Signed releases: a release engineer signs a statement of an image's
// SHA-256, size and device type with an Ed25519 key kept off the stations;
// every station checks the signature against the public keys it trusts, with
// no server needed. A withdrawal is a signed statement too.
//
// A key is named by its fingerprint: the SHA-256 of its raw 32-byte Ed25519
// public key (the bytes RFC 8032 defines, not their DER wrapping, so that the
// same key has the same name whatever file holds it), in hex; the first 16
// digits are what people are shown.
//
// The statement is text, one field a line ("name value"), so that a person
// can read what was signed; the signature covers its bytes exactly. The
// signature file is the statement followed by a line "signature BASE64".
//
// A private key is read here only to sign and is never kept, written to the
// journal, logged or printed.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Digits of a fingerprint people are shown.
constexpr int ShownFingerprintDigits = 16;

struct TPublicKey {
  QByteArray raw;       // the 32 bytes
  QString fingerprint;  // 64 hex digits, lower case
  QString label;
  QString from;  // the file it was read from
  QString Shown() const { return fingerprint.left(ShownFingerprintDigits); }
  // The label when there is one, else the shown fingerprint.
  QString Name() const { return label.isEmpty() ? Shown() : label + " (" + Shown() + ')'; }
};

// A new pair: `file` (PEM PKCS#8, mode 0600, never over an existing file) and
// `file`.pub (PEM SubjectPublicKeyInfo, the label on a line before it).
std::optional<TPublicKey> MakeKeyPair(const QString& file, const QString& label, QString* why);
// The public key of a PEM public key file (text before the PEM block is
// allowed: a "label: TEXT" line there names the key).
std::optional<TPublicKey> ReadPublicKey(const QString& file, QString* why);
// The fingerprint of a raw public key.
QString KeyFingerprint(const QByteArray& raw);

// ---- statements ----

enum class TStatementKind { Release, Withdrawal };

struct TStatement {
  TStatementKind kind = TStatementKind::Release;
  QString sha256;  // lower-case hex
  qint64 size = 0;
  QString typeCode;  // upper-case hex; empty in a withdrawal (it names every type)
  QString time;      // UTC, the records' form
  QString note;
  QString key;  // the signing key's fingerprint
};

// The statement's bytes, as signed.
QByteArray StatementText(const TStatement& statement);
// A statement read back from its bytes; none when they are not one.
std::optional<TStatement> ParseStatement(const QByteArray& text);

// A statement and its signature, as a signature file or the journal keeps them.
struct TSigned {
  QByteArray statement;  // the bytes signed
  QByteArray signature;  // base64
};

// Signs the statement with the private key in `keyFile`; the statement's key
// field is set to that key's fingerprint. None with `why` when the key cannot
// be read or is no Ed25519 key.
std::optional<TSigned> SignStatement(TStatement statement, const QString& keyFile, QString* why);

// The signature file's text, and back.
QByteArray SignatureFileText(const TSigned& sig);
std::optional<TSigned> ParseSignatureFile(const QByteArray& text);

// ---- trust ----

// The system's folder of trusted keys: VARDEL_TRUSTED_KEYS_DIR when set (for
// tests), else /etc/vardel/trusted-keys.
QString SystemTrustedKeysFolder();
// This user's own: <config>/Telmar/Vardel/trusted-keys (VARDEL_USER_TRUSTED_KEYS_DIR
// when set).
QString UserTrustedKeysFolder();

// Every key trusted here. A system file that others may write to, or that
// root does not own, is ignored: `warnings` names it.
std::vector<TPublicKey> TrustedKeys(QStringList* warnings);

// Adds the key of `pubFile` to this user's trusted keys.
std::optional<TPublicKey> TrustKey(const QString& pubFile, const QString& label, QString* why);
// Removes this user's trusted keys whose fingerprint begins with `prefix`
// (at least the digits shown); the number removed.
int DistrustKey(const QString& prefix, QString* why);

// ---- checking ----

enum class TSignatureVerdict {
  Good,
  NoSignature,
  BadSignature,
  UntrustedKey,
  OtherImage,
  OtherType,
  Withdrawn,
};

struct TSignatureCheck {
  TSignatureVerdict verdict = TSignatureVerdict::NoSignature;
  TStatement statement;             // what was signed, when it could be read
  const TPublicKey* key = nullptr;  // the trusted key that signed it
};

// Whether `sig` is a good signature, by one of `keys`, of a statement of the
// kind given.
TSignatureVerdict VerifySigned(const TSigned& sig, const std::vector<TPublicKey>& keys,
                               TStatementKind kind, TStatement* statement, const TPublicKey** key);

// The verdict on an image from the signatures found for it (the signature
// file's first, then the journal's) and the signed withdrawals known: Good
// when one covers its exact digest, size and type and no good withdrawal by
// a trusted key names it. Otherwise the most telling reason found.
TSignatureCheck CheckImage(const QString& sha256, qint64 size, const QString& typeCode,
                           const std::vector<TSigned>& releases,
                           const std::vector<TSigned>& withdrawals,
                           const std::vector<TPublicKey>& keys);

// The reason's word, for the CLI's output.
QString VerdictText(TSignatureVerdict verdict);
