#pragma once
// A program the test starts: its stdout read through a pipe, its stderr kept
// in a file (so that a chatty program never blocks on it), its exit code.
// Started with posix_spawn rather than QProcess: Qt's handling of SIGCHLD
// makes ThreadSanitizer lose track of the locks of a thread that waits on a
// condition variable once a child has been started, which shows as races
// that are none, for the rest of the test program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/signal_child.h"

extern char** environ;

class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The environment is this process's, with the "NAME=value" entries of
  // `environment` added or replacing.
  bool Start(const QString& program, const QStringList& arguments,
             const QStringList& environment = {}) {
    Kill();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    status_ = -1;
    errors_ = std::make_unique<QTemporaryFile>();
    int pipeEnds[2];
    if (!errors_->open() || ::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
    std::vector<QByteArray> variables = Environment(environment);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, int(errors_->handle()), STDERR_FILENO);
    const int failed = ::posix_spawn(&pid_, words[0].constData(), &actions, nullptr,
                                     Pointers(words).data(), Pointers(variables).data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    out_ = pipeEnds[0];
    if (failed != 0) pid_ = -1;
    return pid_ > 0;
  }

  // One line of its stdout, without the line break; empty after timeoutMs.
  QByteArray ReadLine(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray line;
    while (Clock::now() < end) {
      pollfd readable{out_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  // What is left of its stdout once it has ended.
  QByteArray ReadRest() {
    QByteArray rest;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) rest.append(buffer, got);
    return rest;
  }

  // Everything it wrote to stderr so far.
  QByteArray Errors() const {
    if (!errors_) return {};
    QFile file(errors_->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // True once it has ended (within timeoutMs).
  bool WaitForExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Running();
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
  }

  // Its process id while it runs; -1 once it has ended.
  qint64 Pid() const { return pid_; }

  // The code it ended with by itself; -1 while it runs or after a signal.
  int ExitCode() const { return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

  // Asks it to end (SIGTERM), as a session end does.
  void Terminate() {
    if (Running()) SignalChildProcess(pid_, SIGTERM);
  }

  void Kill() {
    if (!Running()) return;
    SignalChildProcess(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::vector<QByteArray> Environment(const QStringList& changes) {
    std::vector<QByteArray> variables;
    for (char** entry = environ; *entry; ++entry) {
      const QByteArray variable(*entry);
      const QByteArray name = variable.left(variable.indexOf('=') + 1);
      bool replaced = false;
      for (const QString& change : changes) replaced |= change.toLocal8Bit().startsWith(name);
      if (!replaced) variables.push_back(variable);
    }
    for (const QString& change : changes) variables.push_back(change.toLocal8Bit());
    return variables;
  }

  static std::vector<char*> Pointers(std::vector<QByteArray>& words) {
    std::vector<char*> pointers;
    for (QByteArray& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::unique_ptr<QTemporaryFile> errors_;
};
