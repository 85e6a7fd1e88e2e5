// What the signed-release check adds to a run's start (goal: at most 1 ms)
// beyond the digest the file check already makes. A 1 MiB image released in
// a local journal, asked for with --released-only, checked as a run's
// admission checks it (ReleasedOnlyRefusal): first with no key trusted (an
// unsigned release row, the check as it was), then with one trusted key, the
// image's signature file beside it, its signed release and a few signed
// withdrawals of other images in the journal. The median of each; the added
// time is their difference. The image's digest is timed too, for scale.
//
//   bench_release_check [ROUNDS]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "firmware/image_sha256.h"
#include "journal/local_journal.h"
#include "journal/release_keys.h"
#include "journal/released_images.h"

namespace {

constexpr double GoalMs = 1.0;

template <class F>
double MedianMs(int rounds, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer clock;
    clock.start();
    f();
    times.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  QTemporaryDir dir;
  qputenv("VARDEL_TRUSTED_KEYS_DIR", (dir.path() + "/system").toLocal8Bit());
  qputenv("VARDEL_USER_TRUSTED_KEYS_DIR", (dir.path() + "/user").toLocal8Bit());

  QByteArray image(1 << 20, Qt::Uninitialized);
  QRandomGenerator random(7);
  for (char& b : image) b = char(random.bounded(256));
  image.replace(64, 10, QByteArray("VQN1VQN1VQ"));
  const QString file = dir.filePath("fw.bin");
  if (!Write(file, image)) return 1;
  const QString typeCode = QStringLiteral("56514E31");

  const double digestMs = MedianMs(rounds / 10 + 1, [&] {
    TSha256 digest;
    digest.Add(image.constData(), image.size());
    (void)digest.Hex();
  });
  TSha256 digest;
  digest.Add(image.constData(), image.size());
  const QString sha256 = digest.Hex();

  TReleasePolicy policy;
  policy.asked = true;
  policy.localPath = dir.filePath("journal.sqlite");
  {
    TLocalJournal journal(policy.localPath);
    TReleaseBook book(journal);
    TReleasedImage unsigned_;
    unsigned_.sha256 = sha256;
    unsigned_.size = image.size();
    unsigned_.typeCode = typeCode;
    unsigned_.releasedBy = "bench";
    unsigned_.releasedAt = "2027-01-01T10:00:00.000Z";
    bool already = false;
    if (!book.Release(unsigned_, &already)) {
      std::fprintf(stderr, "release: %s\n", qPrintable(book.Error()));
      return 1;
    }
  }
  const auto check = [&] {
    const QString refusal = ReleasedOnlyRefusal(policy, sha256, image.size(), typeCode, file);
    if (!refusal.isEmpty()) {
      std::fprintf(stderr, "refused: %s\n", qPrintable(refusal));
      std::exit(1);
    }
  };
  const double unsignedMs = MedianMs(rounds, check);

  QString why;
  const QString key = dir.filePath("k.pem");
  if (!MakeKeyPair(key, "bench", &why) || !TrustKey(key + ".pub", {}, &why)) {
    std::fprintf(stderr, "key: %s\n", qPrintable(why));
    return 1;
  }
  TStatement statement;
  statement.sha256 = sha256;
  statement.size = image.size();
  statement.typeCode = typeCode;
  statement.time = "2027-01-02T10:00:00.000Z";
  const auto sig = SignStatement(statement, key, &why);
  if (!sig || !Write(file + ".sig", SignatureFileText(*sig))) return 1;
  {
    TLocalJournal journal(policy.localPath);
    TReleaseBook book(journal);
    TReleasedImage signedRow;
    signedRow.sha256 = sha256;
    signedRow.size = image.size();
    signedRow.typeCode = typeCode;
    signedRow.releasedBy = "bench";
    signedRow.releasedAt = statement.time;
    signedRow.statement = QString::fromUtf8(sig->statement);
    signedRow.signature = QString::fromLatin1(sig->signature);
    bool already = false;
    if (!book.Release(signedRow, &already)) return 1;
    for (int i = 0; i < 5; ++i) {
      TStatement w;
      w.kind = TStatementKind::Withdrawal;
      w.sha256 = QString(63, 'a') + QString::number(i);
      w.time = "2027-01-03T10:00:00.000Z";
      const auto ws = SignStatement(w, key, &why);
      if (!ws || !book.AddWithdrawal(w.sha256, QString::fromUtf8(ws->statement),
                                     QString::fromLatin1(ws->signature), "bench", w.time))
        return 1;
    }
  }
  const double signedMs = MedianMs(rounds, check);
  const double addedMs = signedMs - unsignedMs;
  std::printf("image digest (1 MiB, for scale): %.3f ms\n", digestMs);
  std::printf("released-only check, no key trusted (as before): %.3f ms\n", unsignedMs);
  std::printf("released-only check, signed (1 key, .sig, 5 withdrawals): %.3f ms\n", signedMs);
  std::printf("added by the signature check: %.3f ms (goal <= %.1f ms): %s\n", addedMs, GoalMs,
              addedMs <= GoalMs ? "met" : "NOT met");
  return addedMs <= GoalMs ? 0 : 1;
}
