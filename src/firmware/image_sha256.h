#pragma once
// The SHA-256 of an image, fed piece by piece as the file check reads it, so
// that the digest costs no second read of the file. OpenSSL's: it uses the
// processor's SHA instructions where there are some, and Qt's own digest is
// many times slower, which for a large image would cost more than its read.

#include <QString>
#include <cstdint>

struct evp_md_ctx_st;

class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Add(const char* data, std::int64_t size);
  // Lower-case hex of the digest of everything added; null when the digest
  // could not be made. Ends the digest: nothing is added after it.
  QString Hex();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool ok_ = false;
};
