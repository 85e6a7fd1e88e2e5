#include "firmware/firmware_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "firmware/device_types.h"
#include "firmware/firmware_load.h"
#include "firmware/image_memory.h"
#include "firmware/image_sha256.h"
#include "firmware/signature_search.h"
#include "lang/ulngstrings.h"

TFirmwareImage FirmwareImage;
std::uint8_t ExpectedTypeCode[4] = {0xFF, 0xFF, 0xFF, 0xFF};
bool ShortTypeCode = false;

namespace {

constexpr int FileReadErrorMessage = 3;
constexpr int InvalidFileMessage = 4;
constexpr int NoMemoryMessage = 6;

// Only regular files are firmware. A directory, a device or a named pipe would
// otherwise be "opened" and then read as nothing, or block the window forever
// waiting for a writer.
bool OpenRegularFile(QFile& file) {
  const QString path = file.fileName();
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// The count is 32 bits wide; a larger file saturates it and is refused below,
// so no image is ever held whose count would disagree with its bytes.
std::uint32_t ImageCount(qint64 size) {
  constexpr qint64 largest = std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(std::clamp<qint64>(size, 0, largest));
}

bool FitsImageCount(qint64 size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

bool AllocateImage(qint64 size, QByteArray& bytes) {
  if (!FitsImageCount(size)) return false;
  try {
    bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
  } catch (const std::bad_alloc&) {
    return false;
  }
  AdviseHugePages(bytes.data(), size);
  return true;
}

// What the reader thread shares with those who follow it: the searching
// caller and, when a digest is wanted, the hashing thread.
struct TReadProgress {
  std::mutex lock;
  std::condition_variable progress;
  std::int64_t have = 0;          // bytes read so far, guarded by lock
  bool done = false;              // the reader has stopped, guarded by lock
  bool whole = false;             // it read every byte, guarded by lock
  std::exception_ptr failure;     // what stopped it early, guarded by lock
  std::atomic<bool> stop{false};  // a follower gives up: read no further
};

// The reader thread's work: the file piece by piece straight into data. An
// exception must not leave the thread (that would end the program); it is
// handed to the caller instead.
void ReadPieces(QFile& file, char* data, std::int64_t size, const TFirmwareLoadOptions& options,
                std::int64_t chunkSize, TReadProgress& shared) {
  std::int64_t read = 0;
  std::exception_ptr failure;
  try {
    while (read < size && !shared.stop && !(options.StopWanted && options.StopWanted())) {
      const qint64 got = file.read(data + read, std::min(chunkSize, size - read));
      if (got <= 0) break;
      read += got;
      {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.have = read;
      }
      // Both followers wait on the same progress.
      shared.progress.notify_all();
      if (options.AfterPieceRead) options.AfterPieceRead(read);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.whole = !failure && read == size;
  shared.failure = failure;
  shared.done = true;
  shared.progress.notify_all();
}

// Waits until the reader has delivered more than `behind` bytes or has
// stopped; gives the bytes delivered and whether it has stopped.
std::pair<std::int64_t, bool> WaitForPieces(TReadProgress& shared, std::int64_t behind) {
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.progress.wait(guard, [&] { return shared.have > behind || shared.done; });
  return {shared.have, shared.done};
}

// Searches the bytes the reader has delivered, stretch by stretch, until it
// has stopped, each stretch right after it is read, while it is still in the
// processor's cache.
void SearchBehindReader(const char* data, std::int64_t searchEnd,
                        const TFirmwareLoadOptions& options, TReadProgress& shared,
                        TSignatureScan& scan) {
  std::int64_t searched = 0;
  for (;;) {
    const auto [available, finished] = WaitForPieces(shared, searched);
    if (!scan.Found()) scan.Advance(data, std::min(available, searchEnd));
    searched = available;
    if (options.AfterPieceSearched) options.AfterPieceSearched(searched);
    if (finished) return;
  }
}

// The hashing thread's work: the digest of the bytes the reader has
// delivered, stretch by stretch, beside the search. Hashing is much the
// slowest of the three (SHA-256 runs at a fraction of the speed of a read from
// the page cache), so on a thread of its own a load with a digest takes about
// as long as the hashing alone, not read, search and hash one after the
// other. Like the reader, it hands an exception to the caller, and then asks
// the reader to stop: the load fails anyway.
struct THashing {
  TSha256 digest;
  std::exception_ptr failure;  // written by the hashing thread, read after its join
};

void HashBehindReader(const char* data, const TFirmwareLoadOptions& options, TReadProgress& shared,
                      THashing& hashing) {
  try {
    std::int64_t hashed = 0;
    for (;;) {
      const auto [available, finished] = WaitForPieces(shared, hashed);
      hashing.digest.Add(data + hashed, available - hashed);
      hashed = available;
      if (options.AfterPieceHashed) options.AfterPieceHashed(hashed);
      if (finished) return;
    }
  } catch (...) {
    hashing.failure = std::current_exception();
    shared.stop = true;
  }
}

// Joins a thread that was started, on every path out of ReadAndSearch.
class TJoined {
 public:
  explicit TJoined(std::thread& thread) : thread_(thread) {}
  ~TJoined() {
    if (thread_.joinable()) thread_.join();
  }
  TJoined(const TJoined&) = delete;
  TJoined& operator=(const TJoined&) = delete;

 private:
  std::thread& thread_;
};

// Starts work on a thread of its own; false when no thread can be had (the
// process is at its thread limit), and the caller then does the work itself.
template <class TWork>
bool StartThread(std::thread& thread, TWork&& work) {
  try {
    thread = std::thread(std::forward<TWork>(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Reads the file whole in one pass, piece by piece straight into bytes, and
// searches the pieces already read while the next ones are being read: a
// short-lived reader thread fills the buffer and the caller searches behind
// it, so recognising an image costs little more than reading it. With a
// digest, a second short-lived thread hashes behind the reader at its own
// pace. Only the reader touches the file; the caller joins both threads on
// every path, an exception on any side included, and then passes on whatever
// failed. False when the file delivers fewer bytes than it measured (it
// shrank or failed under us): such an image is never taken for the whole
// file.
bool ReadAndSearch(QFile& file, QByteArray& bytes, const TFirmwareLoadOptions& options,
                   TSignatureScan& scan, THashing* hashing) {
  const std::int64_t size = bytes.size();
  char* data = bytes.data();
  const std::int64_t chunkSize = std::max<std::int64_t>(options.ChunkSize, 1);
  TReadProgress shared;
  const auto read = [&] { ReadPieces(file, data, size, options, chunkSize, shared); };
  const auto hash = [&] { HashBehindReader(data, options, shared, *hashing); };
  std::thread reader, hasher;
  {
    // Declared after what the threads use, so they are joined before it goes.
    const TJoined joinReader(reader), joinHasher(hasher);
    const bool reading = StartThread(reader, read);
    // Without a reading thread everything is done in turn here, the read
    // first; a hasher started now would only wait for it.
    const bool hashingBeside = hashing && reading && StartThread(hasher, hash);
    if (!reading) read();
    try {
      // The last byte never takes part in a match.
      SearchBehindReader(data, size - 1, options, shared, scan);
    } catch (...) {
      shared.stop = true;
      throw;
    }
    if (reader.joinable()) reader.join();
    if (hashing && !hashingBeside) hash();
  }
  if (shared.failure) std::rethrow_exception(shared.failure);
  if (hashing && hashing->failure) std::rethrow_exception(hashing->failure);
  return shared.whole;
}

// Reads the measured size of the file into a new image, searching it on the
// way. On failure no image is held: the memory could not be had, or the file
// did not deliver all its bytes.
TFirmwareLoadFailure ReadImage(QFile& file, qint64 size, const TFirmwareLoadOptions& options,
                               TSignatureScan& scan) {
  QByteArray bytes;
  if (!AllocateImage(size, bytes)) {
    file.close();
    return TFirmwareLoadFailure::NoMemory;
  }
  std::optional<THashing> hashing;
  if (options.Sha256) hashing.emplace();
  const bool whole = ReadAndSearch(file, bytes, options, scan, hashing ? &*hashing : nullptr);
  file.close();
  if (!whole)
    return options.StopWanted && options.StopWanted() ? TFirmwareLoadFailure::Stopped
                                                      : TFirmwareLoadFailure::Unreadable;
  FirmwareImage.Bytes = std::move(bytes);
  FirmwareImage.Sha256 = hashing ? hashing->digest.Hex() : QString();
  FirmwareImage.Held = true;
  return TFirmwareLoadFailure::None;
}

void RecordTypeCode(int row) {
  const TDeviceTypeRow& type = DeviceTypes[row];
  // A 2-byte code leaves bytes 3 and 4 as an earlier recognition left them;
  // ShortTypeCode says they do not count.
  std::copy_n(type.Signature, type.CodeBytes, ExpectedTypeCode);
  ShortTypeCode = type.CodeBytes == 2;
}

}  // namespace

void ResetFirmwareState() {
  FirmwareImage.Release();
  FirmwareImage.Count = 0;
  FirmwareImage.LoadStopped = false;
  std::fill(std::begin(ExpectedTypeCode), std::end(ExpectedTypeCode), 0xFF);
  ShortTypeCode = false;
}

TFirmwareLoad LoadFirmwareImage(const QString& path) {
  return LoadFirmwareImage(path, TFirmwareLoadOptions());
}

TFirmwareLoad LoadFirmwareImage(const QString& path, const TFirmwareLoadOptions& options) {
  TFirmwareLoad load;
  FirmwareImage.LoadStopped = false;
  QFile file(path);
  if (!OpenRegularFile(file)) {
    load.SystemReason = file.errorString();
    load.Image = FirmwareImage.Bytes;
    load.Sha256 = FirmwareImage.Sha256;
    return load;
  }
  const qint64 size = file.size();
  load.Size = size;
  FirmwareImage.Count = ImageCount(size);
  FirmwareImage.Release();

  if (size <= SignatureLength) {
    file.close();
    load.Failure = TFirmwareLoadFailure::TooShort;
    return load;
  }
  if (options.AfterMeasure) options.AfterMeasure(path);

  TSignatureScan scan;
  load.Failure = ReadImage(file, size, options, scan);
  if (load.Failure == TFirmwareLoadFailure::Unreadable) load.SystemReason = file.errorString();
  FirmwareImage.LoadStopped = load.Failure == TFirmwareLoadFailure::Stopped;
  load.Image = FirmwareImage.Bytes;
  load.Sha256 = FirmwareImage.Sha256;
  if (load.Failure != TFirmwareLoadFailure::None) return load;
  if (!scan.Found()) {
    load.Failure = TFirmwareLoadFailure::UnknownSignature;
    return load;
  }
  RecordTypeCode(scan.Row());
  load.Row = scan.Row();
  return load;
}

QString FirmwareLoadReason(const QString& path, const TFirmwareLoad& load) {
  QString reason;
  switch (load.Failure) {
    case TFirmwareLoadFailure::None:
    case TFirmwareLoadFailure::NoMemory:
    case TFirmwareLoadFailure::Stopped:
      return QString();
    case TFirmwareLoadFailure::Unreadable:
      if (path.isEmpty()) return Msg(MsgFileNoneChosen);
      if (const QFileInfo info(path); !info.exists())
        reason = Msg(MsgFileNoSuchFile);
      else if (!info.isFile())
        reason = Msg(MsgFileNotRegular);
      else
        reason = Msg(MsgFileCannotRead).arg(load.SystemReason);
      break;
    case TFirmwareLoadFailure::TooShort:
      reason = Msg(MsgFileTooShort).arg(load.Size);
      break;
    case TFirmwareLoadFailure::UnknownSignature:
      reason = Msg(MsgFileNoSignature);
      break;
  }
  return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

TFirmwareLoadNotice FirmwareLoadNotice(const TFirmwareLoad& load, bool reportUnknown) {
  TFirmwareLoadNotice notice;
  switch (load.Failure) {
    case TFirmwareLoadFailure::None:
      notice.DeviceTypeIndex = load.Row;
      break;
    case TFirmwareLoadFailure::Unreadable:
      notice.ErrorMessage = FileReadErrorMessage;
      break;
    case TFirmwareLoadFailure::TooShort:
      // Whatever reportUnknown says.
      notice.ErrorMessage = InvalidFileMessage;
      notice.ClearPath = true;
      notice.DeviceTypeIndex = FileTooShortIndex;
      break;
    case TFirmwareLoadFailure::NoMemory:
      notice.ErrorMessage = NoMemoryMessage;
      break;
    case TFirmwareLoadFailure::Stopped:
      // The stop itself is the news: the run that follows ends stopped.
      break;
    case TFirmwareLoadFailure::UnknownSignature:
      if (reportUnknown) {
        notice.ErrorMessage = InvalidFileMessage;
        notice.ClearPath = true;
      }
      notice.DeviceTypeIndex = UnknownSignatureIndex;
      break;
  }
  return notice;
}
