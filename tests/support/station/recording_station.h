#pragma once
// What a station reported, per jig, in order, for the tests that run one:
// "present", "run ATTEMPT", "result CODE" and "gone".

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <map>
#include <mutex>

#include "station/station.h"

class TRecordingStation : public IStationObserver {
 public:
  void OnPresent(int jig) override { Add(jig, "present"); }
  void OnRunStarted(int jig, int attempt) override { Add(jig, QString("run %1").arg(attempt)); }
  void OnLine(int, const QString&) override {}
  void OnProgress(int, const TRunProgress&) override {}
  void OnResult(int jig, const TRunResult& result, double) override {
    Add(jig, QString("result %1").arg(result.code));
  }
  void OnGone(int jig) override { Add(jig, "gone"); }
  void OnCounters(int, const TJigCounters&, const TJigCounters&) override {}

  QStringList Events(int jig) {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_[jig];
  }
  // Waits up to 30 s for an event of the jig that matches.
  bool WaitFor(int jig, const QString& event, int times = 1) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
      if (Events(jig).count(event) >= times) return true;
      QThread::msleep(20);
    }
    return false;
  }

 private:
  void Add(int jig, const QString& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_[jig] << event;
  }
  std::mutex mutex_;
  std::map<int, QStringList> events_;
};
