// What a window left open for a shift holds: 200 runs as the window makes
// them, each loading a 1 MiB image that differs from the last one (its check
// and digest in one pass), sending it through the run engine to a device on
// loopback and writing the run's record to a local journal. The resident
// memory after a few runs of warm-up is compared with the memory after all
// of them. Goal: it grows by less than 10 MB (each image kept would add
// 1 MiB, 200 MiB in all).

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_load.h"
#include "journal/journal.h"
#include "journal/run_recorder.h"
#include "programming/run_engine.h"
#include "programming/run_launch.h"
#include "support/programming/loopback_device.h"

namespace {

constexpr int WarmUp = 5;
constexpr int Runs = 200;
constexpr int ImageSize = 1 << 20;
constexpr double GoalMB = 10.0;

// A type whose code the device gives in the 4-byte form.
const TDeviceTypeRow& Type() {
  for (const TDeviceTypeRow& row : DeviceTypes)
    if (row.CodeBytes == 4) return row;
  return DeviceTypes[0];
}

double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// Bytes below 16 never make a signature: the only one is the planted one at
// the start. Each run's image differs from every other.
bool WriteImage(const QString& path, int run) {
  QByteArray bytes(ImageSize, Qt::Uninitialized);
  for (int k = 0; k < ImageSize; ++k) bytes[k] = char((k + run) % 13);
  const TDeviceTypeRow& type = Type();
  std::memcpy(bytes.data(), type.Signature, SignatureLength);
  bytes[ImageSize - 1] = char(run);
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class TQuietPresenter : public IRunObserver {
 public:
  void OnLine(const QString&) override {}
  void OnProgressDot() override {}
  void OnProgress(const TRunProgress&) override {}
  void OnFinished(const TRunResult& result) override { succeeded += result.Succeeded() ? 1 : 0; }
  int succeeded = 0;
};

// One window run: the file checked and loaded anew, the request made from
// the held image, the run on the engine, the record in the journal.
bool OneRun(const QString& path, int run, IRunObserver& observer) {
  if (!WriteImage(path, run)) return false;
  TFirmwareLoadOptions options;
  options.Sha256 = true;
  if (!LoadFirmwareImage(path, options).Recognised()) return false;
  const TDeviceTypeRow& type = Type();
  DeviceOnLoopback device(
      QByteArray(reinterpret_cast<const char*>(type.Signature), type.CodeBytes));
  TRunRequest request = RequestForHeldImage(false);
  request.lanHost = QStringLiteral("127.0.0.1");
  request.lanPort = device.Port();
  TLanTimings& t = request.lanTimings;
  t.drainFirstMs = 5;
  t.drainNextMs = 5;
  t.rebootCloseWaitMs = 5;
  t.rebootOpenWaitMs = 5;
  t.echoRequest = [](const QString&, int) { return true; };
  const auto engineRun = TProgrammingRun::Start(std::move(request), observer);
  const bool ended = engineRun->Wait(60000);
  return ended && engineRun->Result().Succeeded() && device.Received().size() == ImageSize;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("image.bin"));
  TQuietPresenter presenter;
  TJournal journal(
      {dir.filePath(QStringLiteral("journal.sqlite")), std::nullopt},
      [](const QString& text) { std::fprintf(stderr, "warning: %s\n", qPrintable(text)); });
  TJournalRunObserver observer(presenter, journal, {"bench", "1", path});
  double start = 0;
  for (int run = 0; run < WarmUp + Runs; ++run) {
    if (run == WarmUp) {
      journal.Flush();
      start = ResidentMB();
    }
    if (!OneRun(path, run, observer)) {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
  }
  journal.Flush();
  const double end = ResidentMB();
  std::printf("%d runs of a changing %d KiB image after %d of warm-up\n", Runs, ImageSize / 1024,
              WarmUp);
  std::printf("resident memory: %.1f MB after the warm-up, %.1f MB at the end\n", start, end);
  std::printf("growth: %.1f MB (goal < %.0f MB) %s\n", end - start, GoalMB,
              end - start < GoalMB ? "ok" : "MISSED");
  return end - start < GoalMB && presenter.succeeded == WarmUp + Runs ? 0 : 1;
}
