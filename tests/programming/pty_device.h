#pragma once
// A device played on the master side of a pseudo-terminal by a thread of the
// test: it records every byte the loader sends and, once the total reaches a
// step's count, does what the step says (answers, stalls the line, tells the
// test). The loader's frames come one after another, so byte counts are
// frame boundaries.

#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "com_pty.h"

class TPtyDevice {
 public:
  using TStep = std::pair<int, std::function<void(TPty&)>>;

  TPtyDevice(TPty& pty, int masterFd, std::vector<TStep> steps)
      : pty_(pty), master_(masterFd), steps_(std::move(steps)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~TPtyDevice() {
    stopping_ = true;
    thread_.join();
  }
  TPtyDevice(const TPtyDevice&) = delete;
  TPtyDevice& operator=(const TPtyDevice&) = delete;

  QByteArray Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    size_t next = 0;
    while (!stopping_) {
      pollfd line{master_, POLLIN, 0};
      if (::poll(&line, 1, 10) <= 0 || !(line.revents & POLLIN)) continue;
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      int total;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, int(n));
        total = int(received_.size());
      }
      while (next < steps_.size() && total >= steps_[next].first) steps_[next++].second(pty_);
    }
  }

  TPty& pty_;
  int master_;
  std::vector<TStep> steps_;
  mutable std::mutex mutex_;
  QByteArray received_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
