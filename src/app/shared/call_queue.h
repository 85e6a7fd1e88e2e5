#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

class QThread;

// Runs calls posted from any thread, in order, on the thread this object
// lives on. The calls and what they captured cross under a mutex of our own:
// a functor posted through Qt's event queue crosses under Qt's lock instead,
// which the thread checker cannot see, so every capture it reads there looks
// like a race and a real one would hide among them.
class TCallQueue : public QObject {
  Q_OBJECT
 public:
  // `thread`: where the calls run, when not the creating thread; it must not
  // be running yet, so that it sees this object whole.
  explicit TCallQueue(QThread* thread = nullptr);
  // After its thread ends, or on it; calls not yet run are dropped.
  ~TCallQueue() override;

  void Post(std::function<void()> call);

 Q_SIGNALS:
  void Posted();

 private:
  void RunPosted();

  std::mutex mutex_;
  std::vector<std::function<void()>> calls_;
};
