#include "firmware/firmware_image.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "firmware/device_types.h"
#include "firmware/firmware_load.h"
#include "firmware/image_memory.h"
#include "firmware/signature_search.h"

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

// Reads the file whole in one pass, piece by piece straight into bytes, and
// searches the pieces already read while the next ones are being read: a
// short-lived reader thread fills the buffer and the caller searches behind
// it, so recognising an image costs little more than reading it. Only the
// reader touches the file; the caller waits for it before returning. False
// when the file delivers fewer bytes than it measured (it shrank or failed
// under us): such an image is never taken for the whole file.
bool ReadAndSearch(QFile& file, QByteArray& bytes, std::int64_t chunkSize, TSignatureScan& scan) {
  const std::int64_t size = bytes.size();
  char* data = bytes.data();
  const std::int64_t searchEnd = size - 1;  // the last byte never takes part in a match

  std::mutex lock;
  std::condition_variable progress;
  std::int64_t have = 0;  // bytes read so far, guarded by lock
  bool done = false;      // the reader has stopped, guarded by lock
  bool whole = false;

  std::thread reader([&] {
    std::int64_t read = 0;
    while (read < size) {
      const qint64 got = file.read(data + read, std::min(chunkSize, size - read));
      if (got <= 0) break;
      read += got;
      std::lock_guard<std::mutex> guard(lock);
      have = read;
      progress.notify_one();
    }
    std::lock_guard<std::mutex> guard(lock);
    whole = read == size;
    done = true;
    progress.notify_one();
  });

  std::int64_t searched = 0;
  for (;;) {
    std::int64_t available;
    bool finished;
    {
      std::unique_lock<std::mutex> guard(lock);
      progress.wait(guard, [&] { return have > searched || done; });
      available = have;
      finished = done;
    }
    if (!scan.Found()) scan.Advance(data, std::min(available, searchEnd));
    searched = available;
    if (finished) break;
  }
  reader.join();
  return whole;
}

// Reads the measured size of the file into a new image, searching it on the
// way. On failure no image is held: the memory could not be had, or the file
// did not deliver all its bytes.
TFirmwareLoadFailure ReadImage(QFile& file, qint64 size, std::int64_t chunkSize,
                               TSignatureScan& scan) {
  QByteArray bytes;
  if (!AllocateImage(size, bytes)) {
    file.close();
    return TFirmwareLoadFailure::NoMemory;
  }
  const bool whole = ReadAndSearch(file, bytes, std::max<std::int64_t>(chunkSize, 1), scan);
  file.close();
  if (!whole) return TFirmwareLoadFailure::Unreadable;
  FirmwareImage.Bytes = std::move(bytes);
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
  std::fill(std::begin(ExpectedTypeCode), std::end(ExpectedTypeCode), 0xFF);
  ShortTypeCode = false;
}

TFirmwareLoad LoadFirmwareImage(const QString& path) {
  return LoadFirmwareImage(path, TFirmwareLoadOptions());
}

TFirmwareLoad LoadFirmwareImage(const QString& path, const TFirmwareLoadOptions& options) {
  TFirmwareLoad load;
  QFile file(path);
  if (!OpenRegularFile(file)) {
    load.Image = FirmwareImage.Bytes;
    return load;
  }
  const qint64 size = file.size();
  FirmwareImage.Count = ImageCount(size);
  FirmwareImage.Release();

  if (size <= SignatureLength) {
    file.close();
    load.Failure = TFirmwareLoadFailure::TooShort;
    return load;
  }
  if (options.AfterMeasure) options.AfterMeasure(path);

  TSignatureScan scan;
  load.Failure = ReadImage(file, size, options.ChunkSize, scan);
  load.Image = FirmwareImage.Bytes;
  if (load.Failure != TFirmwareLoadFailure::None) return load;
  if (!scan.Found()) {
    load.Failure = TFirmwareLoadFailure::UnknownSignature;
    return load;
  }
  RecordTypeCode(scan.Row());
  load.Row = scan.Row();
  return load;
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
