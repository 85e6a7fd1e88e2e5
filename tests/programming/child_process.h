#pragma once
// A program the test starts, with its stdout read through a pipe. Started
// with posix_spawn rather than QProcess: Qt's handling of SIGCHLD makes
// ThreadSanitizer lose track of the locks of a thread that waits on a
// condition variable when a child ends, which shows as races that are none.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>
#include <vector>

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

  bool Start(const QString& program, const QStringList& arguments) {
    Kill();
    if (out_ >= 0) ::close(out_);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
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

  // True once it has ended (within timeoutMs).
  bool WaitForExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Running();
  }

  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  void Kill() {
    if (!Running()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  using Clock = std::chrono::steady_clock;
  pid_t pid_ = -1;
  int out_ = -1;
};
