#pragma once
// Shared by the end-to-end tests: the device simulator and the command-line
// loader as child processes, and files to give them. A host that records the
// log as the panel holds it and the short waits of in-process runs are in
// support/programming/, for the tests of that layer and above.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "support/child_process.h"
#include "support/images.h"
#include "support/run_texts.h"

// vardel-devsim, listening on a port it chose itself (--tcp 0) or on a
// pseudo-terminal, killed when the test ends, whatever happened. A line
// (--line) closes its port while the jig is empty and binds it again for the
// next device, a device that refuses the reconnection closes it for the
// program to find refused, and one that restarts after its image (--boot-ms)
// closes it while it boots: they listen on a loopback address of their own
// (own_loopback.h), where no other process can take the port meanwhile.
class TDevsim {
 public:
  // Extra arguments after --tcp 0 (or --pty when `pty` is set). `devices`
  // is the number of devices it announces (its --count).
  explicit TDevsim(const QStringList& args, bool pty = false, int devices = 1);
  TDevsim(const TDevsim&) = delete;
  TDevsim& operator=(const TDevsim&) = delete;

  bool Started() const { return started_; }
  qint64 Pid() const { return process_.Pid(); }
  int Port() const { return ports_.value(0); }
  // The address it listens on: 127.0.0.1 but for those above.
  const QString& Host() const { return host_; }
  // HOST:PORT of its first device, as --lan takes it.
  QString Target() const { return QStringLiteral("%1:%2").arg(host_).arg(Port()); }
  QString PtyPath() const { return ptyPaths_.value(0); }
  // Every device's port or pseudo-terminal, in the simulator's order.
  const QList<int>& Ports() const { return ports_; }
  const QStringList& PtyPaths() const { return ptyPaths_; }
  // The next line of its stdout after the ports (ARRIVE 1 ...); empty when
  // none came within ms.
  QString ReadLine(int ms) { return QString::fromLocal8Bit(process_.ReadLine(ms)); }
  // Waits for the simulator to end by itself; -1 when it did not within ms.
  int WaitForExit(int ms = 15000);
  // The RESULT line it printed at its end (one line a device).
  QString ResultLine() const { return result_; }
  QString Transcript() const { return QString::fromLocal8Bit(stderr_); }
  // What its --verbose record holds so far, while it still runs.
  QString TranscriptSoFar() const { return QString::fromLocal8Bit(process_.Errors()); }

 private:
  TChildProcess process_;
  bool started_ = false;
  QString host_ = QStringLiteral("127.0.0.1");
  QList<int> ports_;
  QStringList ptyPaths_;
  QString result_;
  QByteArray stderr_;
};

struct TCliResult {
  int ExitCode = -1;
  QStringList OutLines;  // stdout split into lines, without the final empty one
  QString Err;
};

TCliResult RunCli(const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// The same in a child that `prepare` readies before it starts (its limits,
// its user), given up after waitMs.
TCliResult RunCli(const QStringList& args, const QProcessEnvironment& env,
                  const std::function<void()>& prepare, int waitMs);

QString ToolPath(const QString& name);
