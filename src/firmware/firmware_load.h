#pragma once
// Loading with its tuning knobs exposed: the size of the pieces the file is
// read in, a hook between measuring the file and reading it (tests use it to
// change the file under the loader's feet), and hooks after each piece read,
// searched and hashed (tests use them to make any side fail).

#include <QString>
#include <cstdint>
#include <functional>

#include "firmware/firmware_image.h"

struct TFirmwareLoadOptions {
  // Each piece is searched right after it is read, while it is still in the
  // processor's cache.
  std::int64_t ChunkSize = std::int64_t(2) << 20;
  // Called with the path once the size is known, before any byte is read.
  std::function<void(const QString& path)> AfterMeasure;
  // Called on the reading thread after each piece, with the bytes read so far.
  std::function<void(std::int64_t read)> AfterPieceRead;
  // Called after each stretch searched, with the bytes searched so far.
  std::function<void(std::int64_t searched)> AfterPieceSearched;
  // Called on the hashing thread after each stretch hashed, with the bytes
  // hashed so far (only with Sha256).
  std::function<void(std::int64_t hashed)> AfterPieceHashed;
  // Asked on the reading thread before each piece: true ends the load at
  // once (TFirmwareLoadFailure::Stopped), so that a stop asked for during the
  // check of a large file is not kept waiting for the whole file.
  std::function<bool()> StopWanted;
  // Makes the SHA-256 of the bytes (FirmwareImage.Sha256) on a thread of its
  // own as the pieces are read, beside the search; a load read whole only.
  // Only a run's own load asks for it: its record carries the digest. A check
  // of the file alone (detect, browse, a preset, the restored settings) does
  // not pay for it.
  bool Sha256 = false;
};

TFirmwareLoad LoadFirmwareImage(const QString& path, const TFirmwareLoadOptions& options);
