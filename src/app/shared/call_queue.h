#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QThread;

// Runs calls posted from any thread, in order, on the thread this object
// lives on: the one way the windows' observers hand work to the window's
// thread. The calls and what they captured cross under a mutex of our own:
// a functor posted through Qt's event queue crosses under Qt's lock instead,
// which the thread checker cannot see, so every capture it reads there looks
// like a race and a real one would hide among them.
//
// Each post is one event, and each event runs the oldest call waiting, so a
// call runs exactly when a queued signal posted in its place would: among the
// thread's other events in the order they came, and inside a nested event
// loop (a message box, a progress dialog's) the calls posted after the one
// that opened it still run, in order.
class TCallQueue : public QObject {
  Q_OBJECT
 public:
  // `thread`: where the calls run, when not the creating thread; it must not
  // be running yet, so that it sees this object whole.
  explicit TCallQueue(QThread* thread = nullptr);
  // After its thread ends, or on it; calls not yet run are dropped, and so
  // are the events that would have run them.
  ~TCallQueue() override;

  void Post(std::function<void()> call);

 Q_SIGNALS:
  void Posted();

 private:
  void RunOldest();

  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};
