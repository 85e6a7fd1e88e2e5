// What the production station costs. vardel-cli station watches one LAN jig
// of vardel-devsim's line with the real 500 ms probe; every device of the
// line is programmed as it arrives. Measured:
//  - from a device's arrival on the jig to the first frame of its run (the
//    simulator's own clock, which starts as the device arrives). Goal <= 600 ms.
//  - the station's cost per device: from the station seeing the device
//    present to its result, against the wall time of one `vardel-cli program`
//    call of the same image to a waiting device. Goal: ratio <= 1.05.
//  - how soon Ctrl+C ends the station while a run goes and another jig waits.
//  - the same line with a unit serial for each device from a file: what the
//    check of each unit against the journal adds, against the line without.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <numeric>
#include <vector>

#include "support/own_loopback.h"
#include "support/signal_child.h"

namespace {

constexpr int Devices = 8;
constexpr int ImageSize = 128 * 1024;
constexpr int ProgramRounds = 5;

QString Tool(const char* name) { return QStringLiteral(VARDEL_BINARY_DIR "/tools/") + name; }

QString WriteImage(const QTemporaryDir& dir) {
  QByteArray image(ImageSize, Qt::Uninitialized);
  QRandomGenerator random(1);
  for (char& b : image) b = char(random.bounded(256));
  image.replace(64, 10, "VQN1VQN1VQ");
  const QString path = dir.filePath("image.bin");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(image) != ImageSize) return {};
  return path;
}

// The simulator's first line: HOST:PORT where it listens; empty when it did
// not start. A line closes its port while its jig is empty and binds it again,
// so it listens on a loopback address of its own, where no other program's
// connection can take the port meanwhile.
QString StartSimulator(QProcess& sim, const QStringList& args) {
  const QString host = args.contains("--line") ? OwnLoopbackAddress() : QStringLiteral("127.0.0.1");
  sim.start(Tool("vardel-devsim"),
            QStringList{"--tcp", "0", "--bind", host, "--lifetime", "600"} + args);
  if (!sim.waitForStarted()) return {};
  while (!sim.canReadLine())
    if (!sim.waitForReadyRead(10000)) return {};
  const QList<QByteArray> words = sim.readLine().trimmed().split(' ');
  if (words.size() != 2 || words[0] != "LISTENING") return {};
  return host + ':' + QString::fromLatin1(words[1]);
}

QProcessEnvironment OwnJournal(const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.remove("VARDEL_JOURNAL");
  return env;
}

double Mean(const std::vector<double>& values) {
  return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

// Wall seconds of one `vardel-cli program` call to a device that is there.
std::vector<double> SingleRuns(const QString& image, const QTemporaryDir& dir) {
  std::vector<double> seconds;
  for (int round = 0; round < ProgramRounds; ++round) {
    QProcess sim;
    const QString target = StartSimulator(sim, {});
    if (target.isEmpty()) return {};
    QProcess cli;
    cli.setProcessEnvironment(OwnJournal(dir));
    QElapsedTimer clock;
    clock.start();
    cli.start(Tool("vardel-cli"), {"program", "--lan", target, image});
    if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {};
    seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    sim.waitForFinished(10000);
  }
  return seconds;
}

struct TStationFigures {
  std::vector<double> arrivalToFrameMs;
  std::vector<double> presentToResultS;
};

// With `serials` (a file of one serial a device) instead of --count.
TStationFigures StationLine(const QString& image, const QTemporaryDir& dir,
                            const QString& serials = QString()) {
  TStationFigures figures;
  QProcess sim;
  // The simulator's log goes to a file: read only at the end, through a pipe
  // it would fill after a few devices and stop the line mid-frame.
  const QString log = dir.filePath("line.log");
  sim.setStandardErrorFile(log);
  const QString target = StartSimulator(sim, {"--line", QString::number(Devices), "--arrive",
                                              "2000", "--leave-after", "200", "--verbose"});
  if (target.isEmpty()) return figures;
  QProcess cli;
  cli.setProcessEnvironment(OwnJournal(dir));
  // The line's next device arrives 2 s after the last one left: a shorter
  // restart window than the default 15 s, or the station takes each newcomer
  // for the last device starting its new firmware and waits for it to leave.
  // Each device leaves 200 ms after its image, before it could start again:
  // the station's wait for that is left out, as the single program call
  // measured against it has none.
  const QStringList end = serials.isEmpty() ? QStringList{"--count", QString::number(Devices)}
                                            : QStringList{"--serials", serials};
  cli.start(Tool("vardel-cli"), QStringList{"station", "--json"} << end << "--restart-window"
                                                                 << "1000"
                                                                 << "--no-confirm"
                                                                 << "--lan" << target << image);
  QElapsedTimer clock;
  clock.start();
  double presentAt = -1;
  while (cli.state() != QProcess::NotRunning || cli.canReadLine()) {
    if (!cli.canReadLine() && !cli.waitForReadyRead(100)) continue;
    const double now = double(clock.nsecsElapsed()) / 1e9;
    while (cli.canReadLine()) {
      const QJsonObject event = QJsonDocument::fromJson(cli.readLine()).object();
      if (event["event"] == "present") presentAt = now;
      if (event["event"] == "result" && presentAt >= 0)
        figures.presentToResultS.push_back(now - presentAt);
    }
  }
  sim.waitForFinished(30000);
  // "[   412 ms] [device 3] <- ChAnGe": the first frame of each device's run,
  // the type query just before its first boot switch (the probe that found
  // the device asked the type query before, on a connection of its own).
  const QRegularExpression frame(R"(\[\s*(\d+) ms\] \[device (\d+)\] <- (ChAnGe|StArT))");
  std::map<int, double> first, lastQuery;
  QFile logFile(log);
  if (!logFile.open(QIODevice::ReadOnly)) return figures;
  for (const QString& line : QString::fromLocal8Bit(logFile.readAll()).split('\n')) {
    const QRegularExpressionMatch m = frame.match(line);
    if (!m.hasMatch()) continue;
    const int device = m.captured(2).toInt();
    if (m.captured(3) == "ChAnGe")
      lastQuery[device] = m.captured(1).toDouble();
    else if (!first.count(device) && lastQuery.count(device))
      first[device] = lastQuery[device];
  }
  for (const auto& [device, ms] : first) figures.arrivalToFrameMs.push_back(ms);
  return figures;
}

// Ctrl+C while one jig programs and the other waits: until the station ended.
double InterruptMs(const QString& image, const QTemporaryDir& dir) {
  QProcess slow, empty;
  const QString busy =
      StartSimulator(slow, {"--line", "1", "--arrive", "0", "--block-write-ms", "200"});
  const QString idle = StartSimulator(empty, {"--line", "1", "--arrive", "60000"});
  if (busy.isEmpty() || idle.isEmpty()) return -1;
  QProcess cli;
  cli.setProcessEnvironment(OwnJournal(dir));
  cli.start(Tool("vardel-cli"), {"station", "--json", "--lan", busy, "--lan", idle, image});
  QByteArray out;
  while (!out.contains("\"blocks\"") && cli.waitForReadyRead(30000)) out += cli.readAll();
  QElapsedTimer clock;
  clock.start();
  const bool ended = SignalChildProcess(cli.processId(), SIGINT) && cli.waitForFinished(30000) &&
                     cli.exitCode() == 130;
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  for (QProcess* sim : {&slow, &empty}) {
    sim->kill();
    sim->waitForFinished(10000);
  }
  return ended ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString image = WriteImage(dir);
  if (image.isEmpty()) return 1;

  const std::vector<double> single = SingleRuns(image, dir);
  const TStationFigures station = StationLine(image, dir);
  if (single.empty() || station.presentToResultS.size() != size_t(Devices) ||
      station.arrivalToFrameMs.size() != size_t(Devices)) {
    std::fprintf(stderr, "bench_station: a run did not complete\n");
    return 1;
  }
  const double arrivalMean = Mean(station.arrivalToFrameMs);
  const double arrivalMax =
      *std::max_element(station.arrivalToFrameMs.begin(), station.arrivalToFrameMs.end());
  std::printf(
      "arrival to first frame: mean %.0f ms, max %.0f ms over %d devices (goal <= 600 ms)\n",
      arrivalMean, arrivalMax, Devices);
  const double perDevice = Mean(station.presentToResultS);
  const double program = Mean(single);
  std::printf("station per device %.3f s, single program call %.3f s: ratio %.3f (goal <= 1.05)\n",
              perDevice, program, perDevice / program);
  QFile serials(dir.filePath("serials.txt"));
  if (!serials.open(QIODevice::WriteOnly)) return 1;
  for (int unit = 1; unit <= Devices; ++unit)
    serials.write(QByteArray("BENCH-") + QByteArray::number(unit) + '\n');
  serials.close();
  const TStationFigures traced = StationLine(image, dir, serials.fileName());
  if (traced.presentToResultS.size() != size_t(Devices) ||
      traced.arrivalToFrameMs.size() != size_t(Devices)) {
    std::fprintf(stderr, "bench_station: a run with a serial did not complete\n");
    return 1;
  }
  std::printf(
      "with serials from a file: arrival to first frame mean %.0f ms, per device %.3f s: "
      "ratio %.3f to the line without\n",
      Mean(traced.arrivalToFrameMs), Mean(traced.presentToResultS),
      Mean(traced.presentToResultS) / perDevice);
  const double interrupt = InterruptMs(image, dir);
  std::printf("Ctrl+C during a run with another jig waiting: ended in %.0f ms (goal < 1000 ms)\n",
              interrupt);
  return 0;
}
