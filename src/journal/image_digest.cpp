#include "journal/image_digest.h"

#include <QCryptographicHash>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

struct TKnownImage {
  std::weak_ptr<const QByteArray> image;
  std::shared_future<QString> digest;
};

std::mutex knownMutex;
std::vector<TKnownImage> known;

}  // namespace

std::shared_future<QString> ImageDigest(const TImageBytes& image) {
  std::lock_guard<std::mutex> lock(knownMutex);
  // An image nobody holds any more is forgotten; its control block keeps a
  // new image at the same address from being taken for it.
  known.erase(std::remove_if(known.begin(), known.end(),
                             [](const TKnownImage& k) { return k.image.expired(); }),
              known.end());
  for (const TKnownImage& k : known)
    if (k.image.lock() == image) return k.digest;
  // The task lets go of the image once it has hashed it: the future's state
  // keeps its task, and the list keeps the future, so a task that held the
  // image would keep every image a window ever loaded.
  auto hash = [held = TImageBytes(image)]() mutable {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(*held, QCryptographicHash::Sha256).toHex());
    held.reset();
    return digest;
  };
  std::shared_future<QString> digest;
  try {
    digest = std::async(std::launch::async, hash).share();
  } catch (const std::system_error&) {
    // No thread to be had: the digest is made when the first record asks.
    digest = std::async(std::launch::deferred, hash).share();
  }
  known.push_back({image, digest});
  return digest;
}
