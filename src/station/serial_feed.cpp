#include "station/serial_feed.h"

#include <algorithm>

void TSerialFeed::Give(const QString& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  if (waiting_.empty()) {
    given_.push_back(serial);
  } else {
    handed_[waiting_.front()] = serial;
    waiting_.pop_front();
  }
  changed_.notify_all();
}

void TSerialFeed::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  if (given_.empty()) exhausted_ = true;
  changed_.notify_all();
}

void TSerialFeed::SetRequired(bool required) {
  std::lock_guard<std::mutex> lock(mutex_);
  required_ = required;
  changed_.notify_all();
}

int TSerialFeed::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(given_.size());
}

int TSerialFeed::WaitingDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(waiting_.size());
}

std::optional<QString> TSerialFeed::Take(int jig, const std::function<bool()>& ending) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<QString> serial;
  if (!given_.empty()) {
    serial = given_.front();
    given_.pop_front();
  } else if (required_ && !ended_) {
    waiting_.push_back(jig);
    changed_.wait(lock, [&] { return handed_.count(jig) > 0 || ended_ || !required_ || ending(); });
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), jig), waiting_.end());
    const auto handed = handed_.find(jig);
    if (handed != handed_.end()) {
      serial = handed->second;
      handed_.erase(handed);
    }
  }
  if (ended_ && given_.empty()) exhausted_ = true;
  if (!serial) return serial;
  // The same unit on two jigs at once: the second waits for the first's end.
  changed_.wait(lock, [&] { return held_.count(*serial) == 0 || ending(); });
  if (held_.count(*serial) > 0) return std::nullopt;
  held_.insert(*serial);
  return serial;
}

void TSerialFeed::Release(const QString& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(serial);
  changed_.notify_all();
}

void TSerialFeed::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}
