#include "firmware/image_sha256.h"

#include <openssl/evp.h>

TSha256::TSha256() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

TSha256::~TSha256() { EVP_MD_CTX_free(context_); }

void TSha256::Add(const char* data, std::int64_t size) {
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(context_, data, size_t(size)) == 1;
}

QString TSha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) {
    ok_ = false;
    return QString();
  }
  ok_ = false;
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}
