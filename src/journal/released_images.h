#pragma once
// Images released for the line: a quality engineer releases an image for the
// device type the file check recognised in it (`vardel-cli release FILE`), and
// a station that keeps to released images refuses to program any other. The
// releases live in the journal in force: the shared one when this user's
// journal is connected to one, otherwise the local one. A withdrawn release
// stays in the table, marked with who withdrew it and when.
//
// Released-only is in force when the station asks for it (`--released-only`,
// the window's checkbox) or when the shared journal's rule says so for every
// station connected to it. One function, ReleasedOnlyRefusal(), decides for
// vardel-cli, its station and the window alike.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "journal/journal_url.h"
#include "journal/run_recorder.h"
#include "programming/run_engine.h"

class IKeyStore;
class TJournalStore;

// The tables' statements, for the journals' migrations.
extern const char* const CreateLocalReleasedImages;
extern const char* const CreateLocalReleasedIndex;
extern const char* const CreateLocalRules;
extern const char* const CreateSharedReleasedImages;
extern const char* const CreateSharedReleasedIndex;
extern const char* const CreateSharedRules;
extern const char* const CreateLocalReleaseWithdrawals;
extern const char* const CreateSharedReleaseWithdrawals;

// The name of the shared rule that makes released-only the rule of the line.
constexpr const char* ReleasedOnlyRule = "released_only";

struct TReleasedImage {
  QString sha256;  // hex, lower case
  qint64 size = 0;
  QString typeCode;  // hex, upper case, as the run records have it
  QString typeLabel;
  QString note;
  QString releasedBy;
  QString releasedAt;   // UTC, the records' form
  QString withdrawnBy;  // empty while in force
  QString withdrawnAt;
  // A signed release: the statement signed and its signature (base64),
  // release_keys.h; empty for a release made without a key.
  QString statement;
  QString signature;
  bool Withdrawn() const { return !withdrawnAt.isEmpty(); }
};

// What the journal knows of one image for one type.
enum class TReleaseState {
  Released,     // a release for this type is in force
  Withdrawn,    // it was released for this type, and every such release withdrawn
  OtherType,    // released, but for another type only
  NotReleased,  // never released
};

// A rule as one journal holds it.
enum class TRuleValue { Unset, Off, On };

// One type an image was released for, and whether a release of it is still
// in force.
struct TReleaseEntry {
  QString sha256;
  QString typeCode;
  bool inForce = false;
};

// The releases and rules of one journal, over its open connection, in its
// dialect; every value bound. Belongs to the thread of the journal it was
// made on.
class TReleaseBook {
 public:
  explicit TReleaseBook(TJournalStore& journal);

  const QString& Error() const { return error_; }

  // Records the release. An image already released for its type (and not
  // withdrawn) is left as it is: `already` is then set to true.
  bool Release(const TReleasedImage& image, bool* already);
  // Every release, newest first, withdrawn ones included.
  std::optional<std::vector<TReleasedImage>> List();
  // Marks every release in force of the image withdrawn; the number marked.
  std::optional<int> Withdraw(const QString& sha256, const QString& by, const QString& at);
  std::optional<TReleaseState> State(const QString& sha256, const QString& typeCode);
  // The entries of these images, read in one statement per hundred images:
  // the journal window marks a page of runs with it.
  std::optional<std::vector<TReleaseEntry>> Entries(const QStringList& sha256s);
  // The withdrawal that ended the image's last release for this type, for a
  // refusal's text; none when there is none.
  std::optional<TReleasedImage> LastWithdrawal(const QString& sha256, const QString& typeCode);

  // The signed releases of the image: statement and signature.
  std::optional<std::vector<TReleasedImage>> SignedReleases(const QString& sha256);
  // Those of these images (each with its sha256), read in one statement per
  // hundred images: the journal window marks a page of runs with them.
  std::optional<std::vector<TReleasedImage>> SignedReleases(const QStringList& sha256s);
  // Records a signed withdrawal (statement and signature); one recorded
  // already is left as it is.
  bool AddWithdrawal(const QString& sha256, const QString& statement, const QString& signature,
                     const QString& by, const QString& at);
  // Every signed withdrawal, as sha256, statement, signature, by, at; none
  // (with no error) in a shared journal without the table yet.
  struct TWithdrawalRow {
    QString sha256, statement, signature, by, at;
  };
  std::optional<std::vector<TWithdrawalRow>> Withdrawals();
  // Only those that name one of these images, one statement per hundred.
  std::optional<std::vector<TWithdrawalRow>> Withdrawals(const QStringList& sha256s);

  // A rule as this journal holds it: Unset when it was never set here (a
  // shared journal without the rules' table yet included); none with Error()
  // when it cannot be read.
  std::optional<TRuleValue> Rule(const char* name);
  bool SetRule(const char* name, bool on, const QString& by, const QString& at);

 private:
  bool Ready();
  bool Fail(const QString& why);
  // A stamp column read back in the records' form.
  QString Stamp(const QString& column) const;

  TJournalStore& journal_;
  QString error_;
};

// The state of an image for a type, from the entries read for that image.
TReleaseState ReleaseStateIn(const std::vector<TReleaseEntry>& entries, const QString& sha256,
                             const QString& typeCode);

// Where released-only is decided for one run.
struct TReleasePolicy {
  bool asked = false;  // --released-only, the window's checkbox
  QString localPath;   // the local journal
  std::optional<TJournalUrl> shared;
  // The signature file to read instead of the one beside the image (FILE.sig):
  // program and station --sig.
  QString sigFile;
};

// The policy of this user's programs: the journal in force; `asked` as given.
TReleasePolicy UserReleasePolicy(bool asked);

// Why a run of the image (its SHA-256 and the type code the file check found,
// empty when none) may not go, naming the image and the command that releases
// it (`file` when known); empty when it may. When released-only is in force
// through the shared journal and that journal cannot be reached, the run is
// refused: nobody can then say the image is released. A shared rule is read
// from the server and kept in the local journal; a server that cannot be
// reached is taken to hold the rule it last had. A rule that cannot be told
// at all refuses the run too, saying why: a server that answers but does not
// let this station read the rule, or a server away while the local journal
// keeps no copy of the rule or cannot be read.
QString ReleasedOnlyRefusal(const TReleasePolicy& policy, const QString& sha256, qint64 size,
                            const QString& typeCode, const QString& file);

// The same for a run's request: the image's digest and its expected type.
QString ReleasedOnlyRefusal(const TReleasePolicy& policy, const TRunRequest& request,
                            const QString& file);

// What the journal in force says of an image for its type now, by the checks
// a run's admission makes (signatures once a key is trusted, else the
// release rows), whether released-only is in force or not. No state when it
// cannot be told (a journal that cannot be read, an image without a type).
struct TImageRelease {
  std::optional<TReleaseState> state;
  QString signedBy;  // the trusted key's label, else its fingerprint: a signed release
};
TImageRelease ImageRelease(const TReleasePolicy& policy, const QString& sha256, qint64 size,
                           const QString& typeCode, const QString& file);

// The rule as the check every run passes (SetRunAdmission). The verdict on
// one image and type is kept for a few seconds, so that the runs a fleet
// starts together ask the journals once.
TRunAdmission ReleasedOnlyAdmission(TReleasePolicy policy, QString file);

// The window's checkbox, kept per user.
bool StoredReleasedOnly(IKeyStore& store);
bool StoreReleasedOnly(IKeyStore& store, bool on, QString* error);
