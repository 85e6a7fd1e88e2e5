#pragma once
// Finding the devices on a range of addresses. Each address gets one echo
// request (through the same echo layer as a run) and then a TCP connection
// to the device port with a short time-out; the port accepting makes it a
// device found. Nothing is sent on the connection unless the scan
// identifies: then the device is asked its type exactly as a run asks it
// first, and the connection is closed without the boot switch, so that the
// device stays in its application.
//
// Many addresses go at once, each on a thread of its own, so that a range
// with nothing on it takes about one echo wait and one connection time-out.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "links/icmp_echo.h"
#include "links/stop_signal.h"
#include "programming/lan_sequence.h"
#include "programming/type_query.h"

constexpr int DefaultScanJobs = 256;
constexpr int DefaultScanConnectTimeoutMs = 1000;

struct TScanOptions {
  int port = DefaultLanPort;
  int connectTimeoutMs = DefaultScanConnectTimeoutMs;
  int echoTimeoutMs = EchoTimeoutMs;
  int jobs = DefaultScanJobs;  // addresses at once (bounded by the descriptors we may open)
  bool identify = false;
  // The waits of the type query: a run's own unless a test shortens them.
  // An empty echoRequest means the real one (SendEchoRequest).
  TLanTimings typeQuery;
};

// What the type query told about a device.
enum class TTypeVerdict {
  NotAsked,  // the scan did not identify
  Known,     // a code of the device-type table
  Unknown,   // a code came that no row reports, or only part of one
  Silent,    // no answer (a device in its bootloader is silent to it)
};

struct TFoundDevice {
  std::uint32_t address = 0;  // host byte order
  int port = 0;
  bool echo = false;  // the echo reply came
  TTypeAnswer type;   // with the type query only
  TTypeVerdict verdict = TTypeVerdict::NotAsked;
  int row = -1;  // the device-type table's row when Known

  QString AddressText() const;
  QString Endpoint() const;  // "192.168.1.20:2101"
  QString CodeText() const;  // empty without a code
  // The row's label, "unknown type", "no answer to the type query", or
  // empty when not asked; taken from the catalogue now.
  QString Label() const;
  // "type", "unknown", "none", or empty when not asked.
  QString AnswerWord() const;
};

// Calls come from the scan's threads, one at a time.
class IScanObserver {
 public:
  virtual ~IScanObserver() = default;
  virtual void OnFound(const TFoundDevice& device) = 0;
  // One more address done; `done` of `total`.
  virtual void OnProgress(int done, int total) { (void)done, (void)total; }
  // The echo request could not be made at all (the system's word in `text`);
  // told once, the scan goes on with the connections.
  virtual void OnEchoUnavailable(const QString& text) { (void)text; }
};

struct TScanResult {
  std::vector<TFoundDevice> found;  // ascending by address
  int scanned = 0;                  // addresses done
  bool stopped = false;
  double seconds = 0;
};

// The number of addresses one scan may ask at once with the descriptors the
// process may still open: each takes an ICMP socket and a TCP one.
int BoundScanJobs(int jobs);

class TScan {
 public:
  TScan(std::vector<std::uint32_t> addresses, const TScanOptions& options,
        IScanObserver* observer = nullptr);
  ~TScan();
  TScan(const TScan&) = delete;
  TScan& operator=(const TScan&) = delete;

  // Asks every address, waiting on the calling thread, which every tickMs
  // asks `stopWanted` (when given) whether to Stop.
  TScanResult Run(const std::function<bool()>& stopWanted = {}, int tickMs = 50);

  // From any thread: no further address is begun, the waits under way are cut
  // short (an echo wait runs out, at most its time-out), and Run returns.
  void Stop();

 private:
  void Worker();
  void Probe(std::uint32_t address);
  bool Echo(const QString& host);

  std::vector<std::uint32_t> addresses_;
  TScanOptions options_;
  IScanObserver* observer_;
  TStopSignal stop_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;  // everything below, and the observer's calls
  std::vector<TFoundDevice> found_;
  int done_ = 0;
  bool echoUnavailableTold_ = false;
};
