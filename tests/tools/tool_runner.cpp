/*
 * Runs the command-line tools as child processes for the tests and supplies the data they are fed
 * and the transcripts they are checked against. A TDevsim constructor starts the simulator and
 * reads one announcement per device before it returns, so ports and paths are known once Started()
 * holds; its exit code, remaining output and errors are collected by WaitForExit(). RunCli()
 * instead blocks until its child has ended and hands everything back in one result. TRecordingHost
 * keeps messages in lists rather than showing them, so that a test can compare them.
 */
#include "tool_runner.h"

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>

#include "common/own_loopback.h"
#include "lang/ulngstrings.h"

namespace {

// A simulator says where it listens within this; a busy machine may start
// it slowly.
constexpr int StartWaitMs = 30000;
// A guard against simulators left behind by a crashed test.
const QString LifetimeSeconds = QStringLiteral("300");

// Raises this process's soft descriptor limit to at least `wanted` (and
// the hard one with it where allowed, as for root); the limit it had.
rlimit RaiseDescriptorLimit(rlim_t wanted) {
  rlimit had{};
  ::getrlimit(RLIMIT_NOFILE, &had);
  if (had.rlim_cur != RLIM_INFINITY && had.rlim_cur < wanted) {
    // Raising the hard limit needs privilege. When that is refused, the second attempt leaves it
    // alone and lifts the soft limit as far as it allows: wanted 2064 under a hard limit of 1500
    // gives 1500.
    rlimit raised{wanted, had.rlim_max == RLIM_INFINITY ? had.rlim_max : std::max(had.rlim_max, wanted)};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      raised = {std::min(wanted, had.rlim_max), had.rlim_max};
      ::setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  return had;
}

}  // namespace

QString ToolPath(const QString& name) { return QStringLiteral(VARDEL_BINARY_DIR "/tools/") + name; }

TDevsim::TDevsim(const QStringList& args, bool pty, int devices) {
  // Port 0 lets the system pick a free port; the number it picked comes back in the LISTENING line
  // read below.
  QStringList all = pty ? QStringList{"--pty"} : QStringList{"--tcp", "0"};
  if (!pty && (args.contains("--line") || args.contains("refuse-reconnect")) && !args.contains("--bind")) {
    host_ = OwnLoopbackAddress();
    all << "--bind" << host_;
  }
  all << "--verbose"
      << "--lifetime" << LifetimeSeconds << args;
  // Each device holds its listener and, while a run goes on, a connection:
  // the simulator inherits a descriptor limit with room for all of them, not
  // whatever the test's environment has (1024 often), which a fleet of 1000
  // outgrows as soon as a few runs overlap, and how many overlap depends on
  // the machine's load.
  const rlimit before = RaiseDescriptorLimit(2 * devices + 64);
  // The limit must be up before the child starts, and is put back even when the start fails, so
  // that the test process keeps its own.
  const bool spawned = process_.Start(ToolPath("vardel-devsim"), all);
  ::setrlimit(RLIMIT_NOFILE, &before);
  if (!spawned) return;
  for (int i = 0; i < devices; ++i) {
    const QList<QByteArray> words = process_.ReadLine(StartWaitMs).trimmed().split(' ');
    // An empty line splits into one word, so it ends the constructor here with started_ not set.
    if (words.size() != 2) return;
    if (words[0] == "LISTENING") ports_ << words[1].toInt();
    if (words[0] == "PTY") ptyPaths_ << QString::fromLocal8Bit(words[1]);
  }
  // Two words with another keyword add nothing above, so the total then falls short of devices.
  started_ = ports_.size() + ptyPaths_.size() == devices;
}

// Gives -1 on a timeout and leaves result_ and stderr_ as they were. Otherwise result_ holds only
// the output that earlier reads left over.
int TDevsim::WaitForExit(int ms) {
  if (!process_.WaitForExit(ms)) return -1;
  result_ = QString::fromLocal8Bit(process_.ReadRest()).trimmed();
  stderr_ = process_.Errors();
  return process_.ExitCode();
}

TCliResult RunCli(const QStringList& args, const QProcessEnvironment& env) {
  QProcess cli;
  cli.setProcessEnvironment(env);
  cli.start(ToolPath("vardel-cli"), args);
  TCliResult result;
  if (!cli.waitForFinished(120000)) {
    cli.kill();
    cli.waitForFinished();
    return result;
  }
  // After a crash exitCode() means nothing, so -1 stands in for it.
  result.ExitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
  result.OutLines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
  // Output "a\nb\n" splits into "a", "b" and an empty string, which is dropped; empty output ends
  // as an empty list.
  if (!result.OutLines.isEmpty() && result.OutLines.last().isEmpty()) result.OutLines.removeLast();
  result.Err = QString::fromUtf8(cli.readAllStandardError());
  return result;
}

// The same size, code and seed give the same bytes. The code is repeated to fill bytes 64 to 73,
// "VQN1" becoming "VQN1VQN1VQ"; an image under 74 bytes goes without it. The code must not be
// empty, or the loop would not end.
QByteArray MakeImage(int size, const QByteArray& code, quint32 seed) {
  QByteArray image(size, Qt::Uninitialized);
  QRandomGenerator random(seed);
  for (char& b : image) b = char(random.bounded(256));
  QByteArray signature;
  while (signature.size() < 10) signature += code;
  if (size >= 74) image.replace(64, 10, signature.left(10));
  return image;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  return path;
}

// Successive dots gather in one entry, so two calls in a row leave ".." and not two lines.
void TRecordingHost::AddProgressDot() {
  if (!Lines.isEmpty() && Lines.last().startsWith('.'))
    Lines.last() += '.';
  else
    Lines << ".";
}

int TRecordingHost::ShowWarning(const QString& text) {
  Boxes << "warning: " + text;
  return 0;
}

int TRecordingHost::ShowError(const QString& text) {
  Boxes << "error: " + text;
  return 0;
}

bool TRecordingHost::LoadFirmwareImage(bool reportUnknown) {
  // The leading :: picks the free function; without it the name would mean this method.
  const TFirmwareLoad load = ::LoadFirmwareImage(Path);
  const TFirmwareLoadNotice notice = FirmwareLoadNotice(load, reportUnknown);
  if (notice.ErrorMessage) ShowError(Msg(*notice.ErrorMessage));
  if (notice.ClearPath) Path.clear();
  return load.Recognised();
}

TLanTimings ShortLanTimings() {
  TLanTimings t;
  t.replyWaitMs = 800;
  t.streamTimeoutMs = 800;
  t.connectTimeoutMs = 2000;
  t.rebootCloseWaitMs = 200;
  t.rebootOpenWaitMs = 50;
  t.typeCodeWaitMs = 400;
  // Replaces the echo request with one that succeeds at once for any address.
  t.echoRequest = [](const QString&, int) { return true; };
  return t;
}

QStringList LanRunHead() {
  return {"==============================", "=----------------------------=",
          "Opening TCP/IP connection..."};
}

QStringList FailureTail(int code) {
  return {"> > > >    ! ! ! ! !   < < < <", QStringLiteral("Error has occured #%1").arg(code)};
}

QStringList SuccessTail() { return {"==============================", "Task accomplished"}; }

// The first three and last two entries repeat LanRunHead() and SuccessTail() word for word, so a
// change there is needed here too.
const QStringList SuccessfulLanTranscript = {"==============================",
                                             "=----------------------------=",
                                             "Opening TCP/IP connection...",
                                             "Checking the device firmware...",
                                             "Switching to BOOT mode...",
                                             "Connecting to bootloader...",
                                             "Sending data...",
                                             "..",
                                             "==============================",
                                             "Task accomplished"};
