/*
 * Probes a list of IPv4 addresses with a pool of threads and gathers those whose port accepts a
 * connection. Run starts the workers and waits on the calling thread, while each worker draws the
 * next index from a shared atomic counter and probes that address: echo, connection, then the type
 * query if wanted. The finds, the count done and the observer's calls share one mutex. A stop
 * makes the workers leave early; Run joins them before it sorts the finds, so a stopped scan still
 * returns what it had.
 */
#include "discovery/scan.h"

#include <sys/resource.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "discovery/address_range.h"
#include "firmware/device_types.h"
#include "lang/ulngstrings.h"
#include "links/tcp_link.h"
#include "programming/run_limits.h"

namespace {

// One address holds an ICMP socket, a TCP socket, and room for a slip.
constexpr int DescriptorsPerAddress = 3;

TTypeVerdict VerdictOf(const TTypeAnswer& answer, int row) {
  if (!answer.answered) return TTypeVerdict::Silent;
  return row >= 0 ? TTypeVerdict::Known : TTypeVerdict::Unknown;
}

}  // namespace

// The leading :: is needed: without it the name would resolve to this member, which takes no
// argument.
QString TFoundDevice::AddressText() const { return ::AddressText(address); }

QString TFoundDevice::Endpoint() const {
  return AddressText() + QLatin1Char(':') + QString::number(port);
}

QString TFoundDevice::CodeText() const {
  if (!type.answered) return {};
  return TypeCodeText(type.code, type.codeBytes);
}

QString TFoundDevice::Label() const {
  switch (verdict) {
    case TTypeVerdict::Known:
      return DeviceTypeLabel(row);
    case TTypeVerdict::Unknown:
      return Msg(MsgScanUnknownType);
    case TTypeVerdict::Silent:
      return Msg(MsgScanNoTypeAnswer);
    case TTypeVerdict::NotAsked:
      break;
  }
  return {};
}

// These words are fixed here, while Label takes its text from the message catalogue.
QString TFoundDevice::AnswerWord() const {
  switch (verdict) {
    case TTypeVerdict::Known:
      return QStringLiteral("type");
    case TTypeVerdict::Unknown:
      return QStringLiteral("unknown");
    case TTypeVerdict::Silent:
      return QStringLiteral("none");
    case TTypeVerdict::NotAsked:
      break;
  }
  return {};
}

int BoundScanJobs(int jobs) {
  // The process keeps for itself what it keeps beside a fleet's runs.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // Signed arithmetic lets a limit below the reserve go negative and still end at one job. With
    // 300 descriptors left after the reserve, 256 jobs become 100.
    const long long room =
        (static_cast<long long>(limit.rlim_cur) - ReservedDescriptors) / DescriptorsPerAddress;
    jobs = int(std::min<long long>(jobs, std::max<long long>(room, 1)));
  }
  return std::max(jobs, 1);
}

TScan::TScan(std::vector<std::uint32_t> addresses, const TScanOptions& options,
             IScanObserver* observer)
    : addresses_(std::move(addresses)), options_(options), observer_(observer) {}

TScan::~TScan() { Stop(); }

void TScan::Stop() { stop_.Request(); }

// Good for one call per object: next_, found_ and done_ are not reset, and a stop request stays
// set.
TScanResult TScan::Run(const std::function<bool()>& stopWanted, int tickMs) {
  QElapsedTimer clock;
  clock.start();
  const int workers =
      int(std::min<size_t>(size_t(BoundScanJobs(options_.jobs)), addresses_.size()));
  std::vector<std::thread> threads;
  // Counts the workers not yet finished. If 8 are wanted and the fourth thread cannot start (i is
  // 3), 5 are taken off, so the wait below ends with the 3 that run.
  std::atomic<int> running{workers};
  for (int i = 0; i < workers; ++i) {
    try {
      threads.emplace_back([this, &running] {
        Worker();
        --running;
      });
    } catch (const std::system_error&) {
      // The process is at its thread limit: the workers there are share the
      // addresses, or this thread takes them all.
      running -= workers - i;
      if (i == 0) Worker();
      break;
    }
  }
  while (running > 0) {
    if (stopWanted && !stop_.Requested() && stopWanted()) Stop();
    // Once stopped the signal's wait returns at once: the workers' last
    // waits are slept out instead.
    if (stop_.Requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    else
      stop_.WaitFor(tickMs);
  }
  for (std::thread& thread : threads) thread.join();

  TScanResult result;
  std::lock_guard<std::mutex> lock(mutex_);
  result.found = found_;
  std::sort(result.found.begin(), result.found.end(),
            [](const TFoundDevice& a, const TFoundDevice& b) { return a.address < b.address; });
  result.scanned = done_;
  result.stopped = stop_.Requested();
  result.seconds = double(clock.nsecsElapsed()) / 1e9;
  return result;
}

void TScan::Worker() {
  for (;;) {
    if (stop_.Requested()) return;
    // The atomic increment gives each index to one worker only; a worker that draws an index past
    // the end is finished.
    const size_t index = next_++;
    if (index >= addresses_.size()) return;
    try {
      Probe(addresses_[index]);
    } catch (const TRunStopped&) {
      return;
    }
  }
}

bool TScan::Echo(const QString& host) {
  try {
    if (options_.typeQuery.echoRequest)
      return options_.typeQuery.echoRequest(host, options_.echoTimeoutMs);
    return SendEchoRequest(host, options_.echoTimeoutMs);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is read and set under the mutex, so workers failing together still tell the
    // observer once.
    if (!echoUnavailableTold_ && observer_ != nullptr) observer_->OnEchoUnavailable(ErrorText(e));
    echoUnavailableTold_ = true;
    return false;
  }
}

// The echo only tells whether the address answers it: a network that drops
// ICMP still has its devices found by their port.
void TScan::Probe(std::uint32_t address) {
  TFoundDevice device;
  device.address = address;
  device.port = options_.port;
  const QString host = device.AddressText();
  device.echo = Echo(host);
  stop_.ThrowIfRequested();
  bool found = false;
  try {
    TcpLink link(host, options_.port, options_.connectTimeoutMs, options_.typeQuery.streamTimeoutMs,
                 &stop_);
    // Set before the type query, so a device that accepted the connection stays found even if the
    // query or Close throws.
    found = true;
    if (options_.identify) {
      device.type = AskDeviceType(link, options_.typeQuery);
      device.row =
          DeviceTypeRowOf(device.type.fourByteForm, device.type.code, device.type.codeBytes);
      device.verdict = VerdictOf(device.type, device.row);
    }
    link.Close();
  } catch (const std::exception&) {
    // Refused, unreachable, or no answer within the time-out: nothing there.
  }
  // The catch above may have swallowed an exception caused by a stop. Checking again leaves an
  // address cut short out of both the count and the finds.
  stop_.ThrowIfRequested();
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (found) {
    found_.push_back(device);
    if (observer_ != nullptr) observer_->OnFound(device);
  }
  // Still under the mutex, so the observer sees done_ rise one by one, after OnFound for the same
  // address.
  if (observer_ != nullptr) observer_->OnProgress(done_, int(addresses_.size()));
}
