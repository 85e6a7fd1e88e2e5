#include "support/tool_runner.h"

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "support/own_loopback.h"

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
    rlimit raised{wanted,
                  had.rlim_max == RLIM_INFINITY ? had.rlim_max : std::max(had.rlim_max, wanted)};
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
  QStringList all = pty ? QStringList{"--pty"} : QStringList{"--tcp", "0"};
  if (!pty &&
      (args.contains("--line") || args.contains("refuse-reconnect") ||
       args.contains("--boot-ms")) &&
      !args.contains("--bind")) {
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
  const bool spawned = process_.Start(ToolPath("vardel-devsim"), all);
  ::setrlimit(RLIMIT_NOFILE, &before);
  if (!spawned) return;
  for (int i = 0; i < devices; ++i) {
    const QList<QByteArray> words = process_.ReadLine(StartWaitMs).trimmed().split(' ');
    if (words.size() != 2) return;
    if (words[0] == "LISTENING") ports_ << words[1].toInt();
    if (words[0] == "PTY") ptyPaths_ << QString::fromLocal8Bit(words[1]);
  }
  started_ = ports_.size() + ptyPaths_.size() == devices;
}

int TDevsim::WaitForExit(int ms) {
  if (!process_.WaitForExit(ms)) return -1;
  result_ = QString::fromLocal8Bit(process_.ReadRest()).trimmed();
  stderr_ = process_.Errors();
  return process_.ExitCode();
}

TCliResult RunCli(const QStringList& args, const QProcessEnvironment& env) {
  return RunCli(args, env, {}, 120000);
}

TCliResult RunCli(const QStringList& args, const QProcessEnvironment& env,
                  const std::function<void()>& prepare, int waitMs) {
  QProcess cli;
  cli.setProcessEnvironment(env);
  if (prepare) cli.setChildProcessModifier(prepare);
  cli.start(ToolPath("vardel-cli"), args);
  TCliResult result;
  if (!cli.waitForFinished(waitMs)) {
    cli.kill();
    cli.waitForFinished();
    return result;
  }
  result.ExitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
  result.OutLines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
  if (!result.OutLines.isEmpty() && result.OutLines.last().isEmpty()) result.OutLines.removeLast();
  result.Err = QString::fromUtf8(cli.readAllStandardError());
  return result;
}
