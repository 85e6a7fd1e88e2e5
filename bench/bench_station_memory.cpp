// What a station holds after a long shift: the records of 3000 devices, each
// made as a jig's run makes it (the run's lines and dots through the journal's
// decorator of the station's observer, the record into the station's local
// journal), the resident memory after
// the first 300 compared with the memory after all of them, against the
// journal file's own growth per device measured in the same run. A station
// that held something of each device (its record, its journal's pages)
// would grow by about a record's size a device. Goal: less than a tenth of
// the file's growth per device (1504 devices once grew a station by 1.8 MB).

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "journal/journal.h"
#include "station/station_journal.h"

namespace {

constexpr int WarmUp = 300;
constexpr int Devices = 3000;
constexpr double GoalShare = 0.1;

double ResidentKB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

TRunRequest Request() {
  TRunRequest request;
  request.lanHost = "127.0.0.1";
  request.lanPort = 2101;
  request.image = std::make_shared<const QByteArray>(9000, 'x');
  request.imageSha256 = QString::fromLatin1(
      QCryptographicHash::hash(*request.image, QCryptographicHash::Sha256).toHex());
  return request;
}

constexpr int Jigs = 8;

std::vector<TJig> JigsOf(const TRunRequest& request) {
  std::vector<TJig> jigs;
  for (int jig = 0; jig < Jigs; ++jig) {
    jigs.push_back({QStringLiteral("127.0.0.1:%1").arg(2101 + jig), request});
    jigs.back().request.lanPort = 2101 + jig;
  }
  return jigs;
}

// A presenter that shows nothing.
class TQuiet : public IStationObserver {
 public:
  void OnPresent(int) override {}
  void OnLine(int, const QString&) override {}
  void OnProgress(int, const TRunProgress&) override {}
  void OnResult(int, const TRunResult&, double) override {}
  void OnGone(int) override {}
  void OnCounters(int, const TJigCounters&, const TJigCounters&) override {}
};

// One device's run on its jig, as the log of a 9000-byte image has it.
void OneDevice(IStationObserver& station, int device) {
  const int jig = device % Jigs;
  station.OnPresent(jig);
  station.OnRunStarted(jig, 1);
  const char* lines[] = {"==============================",
                         "=----------------------------=",
                         "Connecting to the device...",
                         "Checking the device firmware...",
                         "Switching to BOOT mode...",
                         "Connecting to bootloader...",
                         "Sending data..."};
  for (const char* line : lines) station.OnLine(jig, QString::fromLatin1(line));
  for (int block = 0; block < 3; ++block) station.OnProgressDot(jig);
  station.OnLine(jig, QStringLiteral("=============================="));
  station.OnLine(jig, QStringLiteral("Task accomplished"));
  TRunResult result;
  result.outcome = TRunOutcome::Succeeded;
  result.stage = TRunStage::Done;
  station.OnRunFinished(jig, result);
  station.OnResult(jig, result, 1.0);
  station.OnGone(jig);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
  const TRunRequest request = Request();
  const TRecordContext context{QStringLiteral("bench"), QStringLiteral("1"),
                               QStringLiteral("/fw/image.bin")};
  TJournal journal({path, std::nullopt}, [](const QString& text) {
    std::fprintf(stderr, "warning: %s\n", qPrintable(text));
  });
  TQuiet presenter;
  TJournalStationObserver station(presenter, journal, context, JigsOf(request));
  double startKB = 0;
  for (int device = 0; device < Devices; ++device) {
    if (device == WarmUp) {
      journal.Flush();
      startKB = ResidentKB();
    }
    OneDevice(station, device);
    // A station's devices come one after the other: each record is written
    // before the next device's.
    journal.Flush();
  }
  const double endKB = ResidentKB();
  // Closed, the journal has every page in its file.
  journal.Close();
  const double filePerDevice = double(QFileInfo(path).size()) / 1024.0 / Devices;
  const int counted = Devices - WarmUp;
  const double perDevice = (endKB - startKB) / counted;
  std::printf("%d devices after %d of warm-up\n", counted, WarmUp);
  std::printf("resident memory: %.0f KB after the warm-up, %.0f KB at the end\n", startKB, endKB);
  std::printf("growth a device: %.3f KB; the journal file's: %.3f KB\n", perDevice, filePerDevice);
  const double share = filePerDevice > 0 ? perDevice / filePerDevice : 0;
  std::printf("ratio: %.2f of the file's growth (goal < %.1f) %s\n", share, GoalShare,
              share < GoalShare ? "ok" : "MISSED");
  return share < GoalShare ? 0 : 1;
}
