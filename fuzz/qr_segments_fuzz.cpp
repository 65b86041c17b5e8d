// QR Code segment parsing over any data codewords and version: numeric, alphanumeric,
// byte, Kanji, Hanzi, ECI, FNC1 and structured append segments in any order.
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/qr_segments.h"

using namespace barcode_multiformat;
using dravik_fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const unsigned version = 1 + in.u8() % 40;
  const auto codewords = in.rest();
  const auto result = qr::parse(codewords, version);
  if (!result) return 0;
  FUZZ_CHECK(!result->bytes.empty());
  // Numeric mode packs the most bytes per bit: three digits in ten bits.
  FUZZ_CHECK(result->bytes.size() * 10 <= codewords.size() * 8 * 3 + 30);
  // No character set takes more than three UTF-8 bytes per input byte.
  FUZZ_CHECK(result->text.size() <= 3 * result->bytes.size());
  FUZZ_CHECK(dravik_fuzz::valid_utf8(result->text));
  if (const auto& sa = result->structured_append) {
    FUZZ_CHECK(sa->index >= 1 && sa->index <= 16 && sa->count >= 1 && sa->count <= 16);
  }
  return 0;
}

namespace {

struct Bits {
  std::vector<uint8_t> bytes;
  size_t length = 0;
  Bits& put(uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
      if (length % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (length % 8));
      ++length;
    }
    return *this;
  }
};

}  // namespace

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Version 1 (count widths 10, 9, 8, 8) and version 10 (12, 11, 16, 10) streams.
  auto add = [&](unsigned version, const Bits& b) {
    Seed s;
    s.u8(uint8_t(version - 1)).append(b.bytes);
    out.push_back(s);
  };
  add(1, Bits{}.put(0b0001, 4).put(8, 10).put(123, 10).put(456, 10).put(78, 7).put(0, 4));
  add(1, Bits{}.put(0b0010, 4).put(3, 9).put(10 * 45 + 11, 11).put(12, 6).put(0, 4));
  add(1, Bits{}.put(0b0100, 4).put(2, 8).put('h', 8).put(0xE9, 8).put(0, 4));
  add(1, Bits{}.put(0b1000, 4).put(1, 8).put(0x1AAA, 13).put(0, 4));
  add(1, Bits{}.put(0b0111, 4).put(26, 8).put(0b0100, 4).put(2, 8).put(0xC3, 8).put(0xA9, 8).put(0, 4));
  add(1, Bits{}.put(0b0101, 4).put(0b0010, 4).put(5, 9).put(0, 11).put(1, 11).put(37, 6).put(0, 4));
  add(1, Bits{}.put(0b0011, 4).put(1, 4).put(2, 4).put(0x5A, 8).put(0b0100, 4).put(1, 8).put('a', 8));
  add(1, Bits{}.put(0b1101, 4).put(1, 4).put(1, 8).put(0x0101, 13).put(0, 4));
  add(10, Bits{}.put(0b0100, 4).put(3, 16).put('a', 8).put('b', 8).put('c', 8).put(0b0001, 4).put(1, 12).put(7, 4));
  add(10, Bits{}.put(0b1001, 4).put(0b0101, 4).put(0b0010, 4).put(2, 11).put(100, 11).put(0, 4));
}
