// What programming many devices from one call costs over programming one:
// vardel-cli with a 512 KiB image against simulated devices on loopback that
// each take 4 ms to write a block, as flash does. First one device alone, then
// 32 devices in one call; the ratio of the two wall times. Goal: <= 1.25.
// Then the peak memory of one call with 100 targets and a bigger image, which
// the runs share: goal <= image + 64 MiB.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

// Measures vardel-cli as a separate process against simulators that are separate processes too, so
// nothing of either runs inside the benchmark. StartDevices launches a simulator and reads back
// the ports it listens on, TargetArgs turns ports into command-line targets, and RunCli runs one
// call and returns its exit code, wall time and peak memory. The time ratio is taken first with
// one simulator, then the memory figure with a second. A failed step ends the program with 1
// before any result is printed.
extern "C" char** environ;

namespace {

constexpr int FleetSize = 32;
constexpr int ImageSize = 512 * 1024;
constexpr int BlockWriteMs = 4;
constexpr int MemoryTargets = 100;
constexpr int MemoryImageSize = 8 * 1024 * 1024;

QString Tool(const char* name) { return QStringLiteral(VARDEL_BINARY_DIR "/tools/") + name; }

// Returns the path, or an empty string when the file could not be written in full. The fixed seed
// gives the same bytes on each run, and the size in the name keeps the two images apart.
QString WriteImage(const QTemporaryDir& dir, int size) {
  QByteArray image(size, Qt::Uninitialized);
  QRandomGenerator random(1);
  for (char& b : image) b = char(random.bounded(256));
  // Ten bytes replace ten, so the image keeps its size.
  image.replace(64, 10, "VQN1VQN1VQ");
  const QString path = dir.filePath(QStringLiteral("image-%1.bin").arg(size));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(image) != size) return {};
  return path;
}

// vardel-devsim playing `count` devices; their ports, empty when it did not start.
QList<int> StartDevices(QProcess& sim, int count, const QStringList& extra) {
  sim.start(
      Tool("vardel-devsim"),
      QStringList{"--tcp", "0", "--count", QString::number(count), "--lifetime", "600"} + extra);
  QList<int> ports;
  if (!sim.waitForStarted()) return ports;
  // The simulator prints one LISTENING line with a port for each device. Any other line, or ten
  // seconds without new output, makes the whole start fail with an empty list.
  while (ports.size() < count) {
    while (!sim.canReadLine())
      if (!sim.waitForReadyRead(10000)) return {};
    const QList<QByteArray> words = sim.readLine().trimmed().split(' ');
    if (words.size() != 2 || words[0] != "LISTENING") return {};
    ports << words[1].toInt();
  }
  return ports;
}

QStringList TargetArgs(const QList<int>& ports) {
  QStringList args;
  for (int port : ports) args << "--lan" << QStringLiteral("127.0.0.1:%1").arg(port);
  return args;
}

// The defaults describe a call that could not be started or waited for; exitCode -1 also stands
// for one ended by a signal.
struct TCall {
  int exitCode = -1;
  double seconds = 0;
  double peakMiB = 0;
};

// vardel-cli, waited for with wait4() so that its own peak memory is known.
TCall RunCli(const QStringList& args) {
  std::vector<QByteArray> storage{Tool("vardel-cli").toLocal8Bit()};
  for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  // argv only points into storage, so storage must be complete before this loop and stay unchanged
  // until posix_spawn has returned.
  for (QByteArray& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Discards the call's standard output; its error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  TCall call;
  QElapsedTimer clock;
  clock.start();
  pid_t pid;
  // posix_spawn does not search PATH, which is why Tool() gives a full path.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return call;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return call;
  call.seconds = double(clock.nsecsElapsed()) / 1e9;
  call.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Linux reports ru_maxrss in KiB.
  call.peakMiB = double(usage.ru_maxrss) / 1024.0;
  return call;
}

// Returns 1 so that main can print the reason and leave in one statement.
int Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString image = WriteImage(dir, ImageSize);
  const QString bigImage = WriteImage(dir, MemoryImageSize);
  if (image.isEmpty() || bigImage.isEmpty()) return Fail("cannot write the images");
  const QStringList common{"program", "--lang", "EN"};

  QProcess devices;
  const QList<int> ports =
      StartDevices(devices, 1 + FleetSize, {"--block-write-ms", QString::number(BlockWriteMs)});
  if (ports.isEmpty()) return Fail("vardel-devsim did not start");
  const TCall alone = RunCli(common + TargetArgs(ports.mid(0, 1)) + QStringList{image});
  const TCall fleet = RunCli(common + TargetArgs(ports.mid(1)) + QStringList{image});
  if (alone.exitCode != 0 || fleet.exitCode != 0) return Fail("a run failed");
  // Gives the first simulator up to 30 s to end before the second is started.
  devices.waitForFinished(30000);

  QProcess manyDevices;
  // No write delay here, as only the peak memory of this call is used, not its time.
  const QList<int> many = StartDevices(manyDevices, MemoryTargets, {});
  if (many.isEmpty()) return Fail("vardel-devsim did not start");
  const TCall memory = RunCli(common + TargetArgs(many) + QStringList{bigImage});
  if (memory.exitCode != 0) return Fail("a run of the memory measurement failed");
  manyDevices.waitForFinished(60000);

  std::printf("image %d KiB, each device %d ms per block write, one call each\n", ImageSize / 1024,
              BlockWriteMs);
  std::printf("one device alone: %.3f s\n", alone.seconds);
  std::printf("%d devices in one call: %.3f s\n", FleetSize, fleet.seconds);
  // Near 1 means the devices were programmed side by side; one after another would give about 32.
  std::printf("ratio %d at once / one alone: %.3f (goal <= 1.25)\n", FleetSize,
              fleet.seconds / alone.seconds);
  // The 8 MiB image makes the goal 72 MiB, however many targets share it.
  const double imageMiB = MemoryImageSize / 1048576.0;
  std::printf(
      "peak memory of one call with %d targets and a %.0f MiB image: %.1f MiB "
      "(goal <= %.0f MiB; one device alone with the small image: %.1f MiB)\n",
      MemoryTargets, imageMiB, memory.peakMiB, imageMiB + 64, alone.peakMiB);
  // Missed goals show only in the printed figures; the exit code is 0 once all runs have
  // succeeded.
  return 0;
}
