#pragma once
// Finding the first device-type signature in bytes that may arrive piece by
// piece, so that a file can be searched while it is being read.

#include <cstdint>

class TSignatureScan {
 public:
  // data[0 .. end) are the bytes that may take part in a match so far; every
  // call passes the same buffer with an end that never shrinks. Searches the
  // window starts not yet ruled out whose 10 bytes lie below end and returns
  // true once a signature has been found (later calls then do nothing).
  bool Advance(const char* data, std::int64_t end);

  bool Found() const { return row_ >= 0; }
  int Row() const { return row_; }                     // -1 while nothing found
  std::int64_t Position() const { return position_; }  // -1 while nothing found

 private:
  std::int64_t next_ = 0;  // lowest window start not yet ruled out
  int row_ = -1;
  std::int64_t position_ = -1;
};
