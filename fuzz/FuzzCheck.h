#pragma once
// What every fuzz target shares: a failed invariant ends the run (libFuzzer keeps the input that
// did it), and a reader that takes bytes and words off the front of the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace varnok::fuzz {

// Stops the run with a message; libFuzzer saves the input that did it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant failed: %s\n", what);
  std::abort();
}
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Bytes in, with 32-bit words read lowest byte first; reads past the end give zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Here() const { return data_ + pos_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t{Byte()} << (8 * i);
    return w;
  }
  void Skip(size_t n) { pos_ += n < Left() ? n : Left(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace varnok::fuzz
