#pragma once
// A log panel and event pump that remember what happened to them.

#include <QStringList>
#include <functional>

#include "common/ui_ports.h"

class FakeLog : public IRunLog, public IEventPump {
 public:
  QStringList lines;
  int eventRounds = 0;
  std::function<void()> onEvents;  // what a handler run from the pump would do
  std::function<void(const QString&)> onLine;

  void AddInfoLine(const QString& line) override {
    lines << line;
    if (onLine) onLine(line);
  }

  // Dots grow on a line of their own, as the window's log shows them.
  void AddProgressDot() override {
    ProcessPendingEvents();
    if (!lines.isEmpty() && lines.last().startsWith(QLatin1Char('.')))
      lines.last() += QLatin1Char('.');
    else
      lines << QStringLiteral(".");
  }

  void ProcessPendingEvents() override {
    ++eventRounds;
    if (onEvents) onEvents();
  }
};
