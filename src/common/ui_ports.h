#pragma once
// The small interfaces through which the layers below the window talk to the
// user. The main window implements them; tests and the command-line loader
// provide their own.

#include <QString>

// The log panel: one line at a time, and progress dots on a line of their own.
class IRunLog {
 public:
  virtual ~IRunLog() = default;
  virtual void AddInfoLine(const QString& line) = 0;
  virtual void AddProgressDot() = 0;
};

// Message boxes. Each call blocks until the user dismisses the box and returns
// the box's answer (nobody uses it).
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual int ShowWarning(const QString& text) = 0;
  virtual int ShowError(const QString& text) = 0;
};

// Lets a long operation on the user-interface thread keep the window alive.
class IEventPump {
 public:
  virtual ~IEventPump() = default;
  virtual void ProcessPendingEvents() = 0;
};
