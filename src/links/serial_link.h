#pragma once
// The serial line of a COM run: 9600 baud, 8 data bits, no parity, 1 stop bit,
// no flow control, DTR and RTS held off. Reads and writes are blocking and
// bounded by the time-outs below, counted from deadlines because QSerialPort
// on Linux waits with poll() and has no per-port time-outs of its own.
//
// A link belongs to one thread (QSerialPort is a QObject); MoveToThread hands
// an open port to another. With a stop signal, every wait can be cut short
// from another thread: the call that was waiting throws TRunStopped, and
// closing the port then drops what was still to be sent.

#include <QString>
#include <memory>

#include "links/com_ports.h"

class QSerialPort;
class QThread;
class TStopSignal;

struct TSerialTimeouts {
  // A read of n bytes ends when n bytes are in, when ReadIntervalMs pass after
  // a byte without the next one, or ReadTotalConstantMs + n * ReadTotalMultiplierMs
  // after it began, whichever comes first.
  int ReadIntervalMs = 3000;
  int ReadTotalMultiplierMs = 3000;
  int ReadTotalConstantMs = 3000;
  // A write of n bytes may take at most n * WriteTotalMultiplierMs + WriteTotalConstantMs.
  int WriteTotalMultiplierMs = 100;
  int WriteTotalConstantMs = 1000;
};

class SerialLink {
 public:
  SerialLink();
  explicit SerialLink(const TSerialTimeouts& timeouts);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  void SetTimeouts(const TSerialTimeouts& timeouts) { timeouts_ = timeouts; }
  const TSerialTimeouts& Timeouts() const { return timeouts_; }

  // Where this port's owner finds its COM ports (see com_ports.h). An empty
  // ports folder means the per-user default.
  void SetPortsFolder(const QString& folder) { portRoots_.portsFolder = folder; }
  const QString& PortsFolder() const { return portRoots_.portsFolder; }
  void SetPortRoots(const TComPortRoots& roots) { portRoots_ = roots; }
  const TComPortRoots& PortRoots() const { return portRoots_; }

  // The name the user knows the port by (shown in the log and in errors) and
  // the device that is opened for it. Takes effect at the next Open.
  void SetPort(const QString& portName, const QString& devicePath);
  const QString& PortName() const { return portName_; }
  const QString& DevicePath() const { return devicePath_; }

  // A stop request ends every wait from now on; null: none can.
  void SetStopSignal(const TStopSignal* stop) { stop_ = stop; }

  // Takes the other link's port as it is, open or not, with its names,
  // folder and time-outs; the other is left closed.
  void TakeOver(SerialLink& other);
  // Gives the open port to another thread, which uses it from then on. Call
  // on the port's own thread.
  void MoveToThread(QThread* thread);

  // Throws VardelError naming the port, its device and the system's reason.
  void Open();

  // Test seam only: when set, called on the opening thread each time Open
  // has opened a port, so that a test can act at that moment (ask a stop
  // while a run opens its port). Null in the program; set it before the
  // thread that opens is started and clear it after that thread is done.
  static inline void (*openedHookForTest)() = nullptr;
  // Nothing happens when the port is closed already.
  void Close();
  bool IsOpen() const;

  // The number of bytes that left within the write time-out; bytes that did
  // not are dropped so that they cannot trail into the next frame. Throws
  // VardelError on any error of the port but a time-out.
  int Write(const char* data, int count);
  // The number of bytes received (0 to count) by the rules of TSerialTimeouts.
  // Throws VardelError on any error of the port but a time-out.
  int Read(char* buffer, int count);

 private:
  [[noreturn]] void Fail(const QString& what) const;
  bool LineHungUp() const;
  void HoldModemLinesOff();
  bool WaitForData(int waitMs);
  bool WaitForBytesWritten(int waitMs);
  bool PollWithStop(short events, int waitMs);
  void ThrowIfStopped() const;

  TSerialTimeouts timeouts_;
  TComPortRoots portRoots_;
  QString portName_;
  QString devicePath_;
  std::unique_ptr<QSerialPort> port_;
  const TStopSignal* stop_ = nullptr;
};
