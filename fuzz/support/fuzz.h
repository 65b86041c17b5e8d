// What every fuzz target shares: a reader that takes typed values from the front of the
// input (so that seeds can be written with the matching `Seed` writer), the invariant
// check that turns a broken promise into a finding, and the seed hook each target
// defines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_fuzz {

// Sequential reader over the fuzz input; past the end every value reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - pos_; }
  bool empty() const { return pos_ >= size_; }

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return uint16_t(u8() | (unsigned(u8()) << 8)); }
  uint32_t u32() { return u16() | (uint32_t(u16()) << 16); }
  uint64_t u64() { return u32() | (uint64_t(u32()) << 32); }
  bool flag() { return u8() & 1; }
  // A value in [0, n) from one or two bytes; 0 when n is 0.
  size_t below(size_t n) {
    if (n == 0) return 0;
    return n <= 256 ? u8() % n : u16() % n;
  }
  // A length in [0, n): below `common` for 248 of 256 selector bytes (cheap inputs keep
  // the run rate up), else anywhere.
  size_t length(size_t n, size_t common) { return u8() < 248 ? below(std::min(n, common)) : below(n); }
  // Any float bit pattern, NaN and infinities included.
  float f32() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Up to n bytes (fewer at the end of the input).
  std::span<const uint8_t> bytes(size_t n) {
    n = std::min(n, remaining());
    std::span<const uint8_t> s(data_ + pos_, n);
    pos_ += n;
    return s;
  }
  std::span<const uint8_t> rest() { return bytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writer of seed inputs in the order and widths `Input` reads them.
struct Seed {
  std::vector<uint8_t> bytes;
  Seed& u8(uint8_t v) { bytes.push_back(v); return *this; }
  Seed& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Seed& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Seed& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Seed& f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return u32(bits);
  }
  Seed& append(std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
  Seed& append(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); return *this; }
};

// Packs 0/1 cells eight to a byte, first cell in the low bit.
std::vector<uint8_t> pack_bits(std::span<const uint8_t> cells);
// Unpacks `count` cells from packed bytes; missing bytes read as light cells.
void unpack_bits(std::span<const uint8_t> packed, size_t count, std::vector<uint8_t>& cells);

// Whether the text is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

// Reports a broken invariant with its location and stops the run as a finding.
[[noreturn]] void fail(const char* what, const char* file, int line);

// The target's seed inputs, written by `<target> --write-seeds=DIR` (see main.cpp).
void seeds(std::vector<Seed>& out);

}  // namespace dravik_fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::dravik_fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)
