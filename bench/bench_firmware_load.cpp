// How much loading a firmware image costs beyond reading the file: a 256 MiB
// file of random bytes whose only signature lies near its end is loaded with
// LoadFirmwareImage and, as the baseline, read into a buffer allocated ahead
// of time (plainly, and with the loader's huge-page advice). Both read from
// the page cache. Goal: load / huge-page read <= 1.5 and peak memory <= file
// size + 64 MiB. A load as before a run also makes the image's SHA-256 on a
// thread of its own beside the search; it is measured against the larger of
// two floors, the huge-page read and OpenSSL's SHA-256 of the same bytes
// alone, already in memory. Goal: load with the digest / that floor <= 1.15.

#include <openssl/evp.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "common/ui_ports.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_load.h"
#include "firmware/image_memory.h"
#include "firmware/signature_search.h"

namespace {

constexpr qint64 kFileSize = qint64(256) << 20;
constexpr qint64 kPiece = qint64(1) << 20;
constexpr int kPlantedRow = 11;
constexpr qint64 kPlantedAt = kFileSize - 4096;
constexpr int kRepetitions = 5;

std::uint64_t NextRandom(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Random bytes, with any signature that chance produces broken up, so that the
// planted one is the only one in the file.
bool WriteTestFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const int carry = SignatureLength - 1;
  QByteArray piece(carry + kPiece, '\0');
  for (qint64 written = 0; written < kFileSize; written += kPiece) {
    std::memmove(piece.data(), piece.constData() + kPiece, carry);
    for (qint64 k = carry; k < piece.size(); k += 8) {
      const std::uint64_t r = NextRandom(state);
      std::memcpy(piece.data() + k, &r, std::min<qint64>(8, piece.size() - k));
    }
    if (written + kPiece == kFileSize)
      piece.replace(carry + kPlantedAt - written, SignatureLength,
                    reinterpret_cast<const char*>(DeviceTypes[kPlantedRow].Signature),
                    SignatureLength);
    for (TSignatureScan scan; scan.Advance(piece.constData(), piece.size()); scan = {}) {
      if (written + kPiece == kFileSize && scan.Position() == carry + kPlantedAt - written) break;
      piece[qsizetype(scan.Position()) + SignatureLength - 1] ^= 0x5A;
    }
    if (file.write(piece.constData() + carry, kPiece) != kPiece) return false;
  }
  return true;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall-clock time, and the processor time of this (single-threaded) process,
// which other programs sharing the cores disturb much less.
struct TTiming {
  double Wall = 1e30;
  double Cpu = 1e30;
};

TTiming Best(const std::function<void()>& prepare, const std::function<void()>& run) {
  TTiming best;
  for (int k = 0; k < kRepetitions; ++k) {
    prepare();
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    best.Wall = std::min(best.Wall, wall.count());
    best.Cpu = std::min(best.Cpu, CpuSeconds() - cpuStart);
  }
  return best;
}

void PrintTiming(const char* what, const TTiming& t, double sizeMiB) {
  std::printf("%-40s wall %7.1f ms (%5.0f MiB/s)   cpu %7.1f ms (%5.0f MiB/s)\n", what,
              t.Wall * 1e3, sizeMiB / t.Wall, t.Cpu * 1e3, sizeMiB / t.Cpu);
}

bool ReadInto(const QString& path, QByteArray& buffer) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  qint64 have = 0;
  while (have < buffer.size()) {
    const qint64 got = file.read(buffer.data() + have, buffer.size() - have);
    if (got <= 0) return false;
    have += got;
  }
  return true;
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("image.bin"));
  if (!dir.isValid() || !WriteTestFile(path)) {
    std::fprintf(stderr, "cannot write the test file %s\n", qPrintable(path));
    return 1;
  }
  const double sizeMiB = double(kFileSize) / (1 << 20);

  int index = NoFileCheckedIndex;
  int boxes = 0;
  bool recognised = true;
  const auto load = [&] {
    const TFirmwareLoad result = LoadFirmwareImage(path);
    recognised = recognised && result.Recognised();
    index = result.Row.value_or(UnknownSignatureIndex);
    boxes += FirmwareLoadNotice(result, true).ErrorMessage ? 1 : 0;
  };
  load();  // also brings the file into the cache
  // As the baseline gets a fresh buffer, the load starts without an image; the
  // release of a held image is measured on its own below.
  const TTiming loadTime = Best([] { ResetFirmwareState(); }, load);
  const TTiming reloadTime = Best([] {}, load);
  // A load before a run also makes the image's SHA-256 for the run's record,
  // beside the search.
  TFirmwareLoadOptions forRun;
  forRun.Sha256 = true;
  bool digested = true;
  const TTiming runLoadTime =
      Best([] { ResetFirmwareState(); },
           [&] { digested = LoadFirmwareImage(path, forRun).Sha256.size() == 64 && digested; });
  if (!recognised || !digested || index != kPlantedRow || boxes != 0 ||
      FirmwareImage.Count != kFileSize) {
    std::fprintf(stderr, "LoadFirmwareImage did not find row %d (got %d, %d boxes)\n", kPlantedRow,
                 index, boxes);
    return 1;
  }
  // Measured before the baseline allocates its own buffer.
  const double peakMiB = PeakResidentMiB();

  const QByteArray image = FirmwareImage.Bytes;
  const QString loadDigest = FirmwareImage.Sha256;
  int row = -1;
  const TTiming searchTime =
      Best([] {}, [&] { row = FindSignature(image.constData(), image.size()); });
  // The hashing floor: OpenSSL's one-shot SHA-256 of the same bytes, with no
  // read at all.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  bool hashOk = true;
  const TTiming hashTime = Best([] {},
                                [&] {
                                  hashOk =
                                      EVP_Digest(image.constData(), size_t(image.size()), digest,
                                                 &digestLength, EVP_sha256(), nullptr) == 1 &&
                                      hashOk;
                                });
  const QString floorDigest = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)).toHex());
  if (!hashOk || floorDigest != loadDigest) {
    std::fprintf(stderr, "the load's digest %s is not OpenSSL's %s\n", qPrintable(loadDigest),
                 qPrintable(floorDigest));
    return 1;
  }
  ResetFirmwareState();

  QByteArray buffer;
  bool readOk = true;
  const auto freshBuffer = [&](bool hugePages) {
    buffer = QByteArray();
    buffer = QByteArray(kFileSize, Qt::Uninitialized);
    if (hugePages) AdviseHugePages(buffer.data(), buffer.size());
  };
  const auto read = [&] { readOk = ReadInto(path, buffer) && readOk; };
  const TTiming readTime = Best([&] { freshBuffer(false); }, read);
  const TTiming hugeReadTime = Best([&] { freshBuffer(true); }, read);
  if (!readOk || row != kPlantedRow) {
    std::fprintf(stderr, "baseline read or search failed\n");
    return 1;
  }

  const double wallRatio = loadTime.Wall / readTime.Wall;
  const double cpuRatio = loadTime.Cpu / readTime.Cpu;
  std::printf("file: %.0f MiB of random bytes, signature of row %d at %lld; best of %d\n", sizeMiB,
              kPlantedRow, static_cast<long long>(kPlantedAt), kRepetitions);
  PrintTiming("read into a fresh buffer (baseline)", readTime, sizeMiB);
  PrintTiming("read into a fresh huge-page buffer", hugeReadTime, sizeMiB);
  PrintTiming("LoadFirmwareImage", loadTime, sizeMiB);
  PrintTiming("LoadFirmwareImage, releasing the last", reloadTime, sizeMiB);
  PrintTiming("FindSignature alone", searchTime, sizeMiB);
  PrintTiming("OpenSSL SHA-256 of the bytes alone", hashTime, sizeMiB);
  PrintTiming("LoadFirmwareImage with the digest", runLoadTime, sizeMiB);
  // The goal is judged against the fairer baseline: a read into a buffer
  // that gets the same huge-page advice as the image, so that the ratio shows
  // what recognising costs and not how cheaply the loader allocates.
  const double fairWall = loadTime.Wall / hugeReadTime.Wall;
  std::printf("ratio load/plain read: wall %.2f, cpu %.2f\n", wallRatio, cpuRatio);
  std::printf("ratio load/read into a huge-page buffer: wall %.2f, cpu %.2f (goal <= 1.5) %s\n",
              fairWall, loadTime.Cpu / hugeReadTime.Cpu, fairWall <= 1.5 ? "ok" : "MISSED");
  const double digestFloor = std::max(hugeReadTime.Wall, hashTime.Wall);
  const double digestWall = runLoadTime.Wall / digestFloor;
  std::printf(
      "ratio load with the digest/larger of huge-page read and hashing alone: wall %.2f "
      "(goal <= 1.15) %s\n",
      digestWall, digestWall <= 1.15 ? "ok" : "MISSED");
  std::printf("peak RSS: %.0f MiB for a %.0f MiB file (goal <= %.0f MiB) %s\n", peakMiB, sizeMiB,
              sizeMiB + 64, peakMiB <= sizeMiB + 64 ? "ok" : "MISSED");
  return 0;
}
