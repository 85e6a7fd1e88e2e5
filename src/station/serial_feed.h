#pragma once
// The unit serials a station's devices take, in the order they were given
// (a file, a pipe, a barcode scanner's lines, the window's field): the next
// device to arrive on any jig takes the next serial. When the station
// requires a serial and none waits, an arriving device waits for one, and
// nothing is sent to it until one comes; the devices that wait take the
// serials in the order they arrived.
//
// A serial is held by its jig from the moment it is taken until its device
// is gone: a serial given twice by mistake waits until the first device's run
// has ended and been journaled, so that the check every run passes
// (unit_guard.h) sees that run and refuses the second.
//
// Every call may come from any thread.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

class TSerialFeed {
 public:
  // `required`: a device never runs without a serial.
  explicit TSerialFeed(bool required = true) : required_(required) {}

  bool Required() const { return required_; }
  // A device that waits for its serial runs without one once it is no
  // longer required.
  void SetRequired(bool required);
  // A serial for the next device (checked by SerialProblem, unit_guard.h).
  void Give(const QString& serial);
  // No more serials will come (the file or stdin ended).
  void End();
  // The serials given and not yet taken, and the devices that wait for one.
  int Waiting() const;
  int WaitingDevices() const;
  // Ended with none left to take: a station that requires serials has no
  // more devices to run.
  bool Exhausted() const { return exhausted_; }

  // The serial for the device that has just arrived on `jig`: the next one
  // in line. When none waits, it is waited for when the feed is required
  // (none when `ending` says the station ends, or the feed ends first), else
  // none at once. Once taken the serial is held (Release).
  std::optional<QString> Take(int jig, const std::function<bool()>& ending);
  // The device with `serial` is gone.
  void Release(const QString& serial);
  // The station ends: every Take that waits looks at its `ending` again.
  void Wake();

 private:
  std::atomic<bool> required_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QString> given_;
  std::deque<int> waiting_;  // jigs whose device waits for a serial, in arrival order
  std::map<int, QString> handed_;
  std::set<QString> held_;
  bool ended_ = false;
  std::atomic<bool> exhausted_{false};
};
