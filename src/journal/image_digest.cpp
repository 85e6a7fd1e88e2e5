#include "journal/image_digest.h"

#include <QCryptographicHash>
#include <algorithm>
#include <mutex>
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
  std::shared_future<QString> digest =
      std::async(std::launch::async, [image] {
        return QString::fromLatin1(
            QCryptographicHash::hash(*image, QCryptographicHash::Sha256).toHex());
      }).share();
  known.push_back({image, digest});
  return digest;
}
