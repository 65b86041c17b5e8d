// Reed–Solomon correction over GF(2^m) (the Aztec fields m = 4, 6, 8, 10, 12 and the
// MaxiCode field): arbitrary blocks, and codewords built here with a chosen error pattern
// of at most half the check symbols, which must come back exactly.
#include <algorithm>
#include <array>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/reed_binary.h"

using namespace barcode_multiformat::reed_binary;
using dravik_fuzz::Input;

namespace {

// A field of the test, its degree and polynomial beside the root its decoder starts from. The
// harness picks a row and a built field with the same index.
struct Code {
  unsigned m;
  uint32_t polynomial;
  unsigned root;  // the first root the decoder that uses the field passes
};
// Row i must describe the same field as entry i of the array in field(), or a block would be
// tested with the wrong starting root. Row 5 repeats the field of row 1 so that each use keeps its
// own row.
constexpr std::array<Code, 6> kCodes{{{4, 0x13, 1}, {6, 0x43, 1}, {8, 0x12D, 1}, {10, 0x409, 1}, {12, 0x1069, 1},
                                      {6, 0x43, 1}}};

// The fields are built once, on the first call, and shared by later runs. The index must be below
// kCodes.size().
const Field& field(size_t i) {
  static const std::array<Field, kCodes.size()> fields = [] {
    return std::array<Field, kCodes.size()>{Field(4, 0x13), Field(6, 0x43), Field(8, 0x12D), Field(10, 0x409),
                                            Field(12, 0x1069), Field(6, 0x43)};
  }();
  return fields[i];
}

// Evaluates the block at k consecutive powers, starting at α^root; each must give zero. With k = 0
// there is nothing to test and any block passes.
bool is_codeword(const Field& f, std::span<const uint16_t> block, size_t k, unsigned root) {
  for (size_t j = 0; j < k; ++j)
    if (f.eval(block, f.pow(root + j))) return false;
  return true;
}

// Appends k check symbols and leaves the data symbols as they were. The generator g is kept
// highest degree first with g[0] = 1, and gains one root per pass.
void encode(const Field& f, std::vector<uint16_t>& block, size_t k, unsigned root) {
  std::vector<uint16_t> g{1};
  for (size_t i = 0; i < k; ++i) {
    const uint16_t a = f.pow(root + i);
    g.push_back(0);
    // j runs downwards so that g[j - 1] still holds its value from the previous pass. Two roots a
    // and b give {1, a}, then {1, a ^ b, a·b}.
    for (size_t j = g.size() - 1; j >= 1; --j) g[j] ^= f.mul(g[j - 1], a);
  }
  const size_t data = block.size();
  block.resize(data + k, 0);
  // The division destroys its operand, so it works on a copy. The step for g[0] is left out
  // because rem[i] is not read again.
  std::vector<uint16_t> rem(block);
  for (size_t i = 0; i < data; ++i)
    if (const uint16_t q = rem[i])
      for (size_t j = 1; j < g.size(); ++j) rem[i + j] ^= f.mul(g[j], q);
  // Subtraction is XOR in these fields, so the remainder needs no change of sign to become the
  // check symbols.
  std::copy(rem.begin() + long(data), rem.end(), block.begin() + long(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t which = in.below(kCodes.size());
  const Field& f = field(which);
  const bool arbitrary = in.flag();
  const unsigned root = in.flag() ? kCodes[which].root : in.u8() % 4;
  const auto symbol = [&] { return uint16_t(in.u16() & f.order); };
  if (arbitrary) {
    // k may exceed the length of the block, so correct() also meets impossible shapes.
    const size_t k = in.u16() % (f.order + 2);
    const size_t n = in.length(std::min<size_t>(f.order + 2, 1600), 24);
    std::vector<uint16_t> block(n);
    for (auto& v : block) v = in.flag() ? in.u16() : symbol();  // out-of-field values too
    const std::vector<uint16_t> before = block;
    const auto fixed = f.correct(block, k, root);
    if (fixed) {
      FUZZ_CHECK(*fixed <= k / 2);
      FUZZ_CHECK(is_codeword(f, block, k, root));
      size_t changed = 0;
      for (size_t i = 0; i < n; ++i) changed += block[i] != before[i];
      // The returned count must equal the number of symbols that really differ, so a correction by
      // zero may not be counted.
      FUZZ_CHECK(changed == *fixed);
    }
    return 0;
  }
  const size_t n = 2 + in.length(std::min<size_t>(f.order, 600) - 1, 24);
  // k lies in 1..n − 1, which leaves at least one data symbol.
  const size_t k = 1 + in.below(n - 1);
  std::vector<uint16_t> block(n - k);
  for (auto& v : block) v = symbol();
  encode(f, block, k, root);
  FUZZ_CHECK(is_codeword(f, block, k, root));
  const std::vector<uint16_t> clean = block;
  const size_t errors = in.below(k / 2 + 1);
  size_t distinct = 0;
  for (size_t e = 0; e < errors; ++e) {
    const size_t p = in.below(n);
    const uint16_t v = uint16_t(1 + in.u16() % f.order);
    // A second XOR at the same position could restore the clean symbol and make distinct too high,
    // so a position already hit is passed over.
    if (block[p] != clean[p]) continue;
    block[p] ^= v;
    ++distinct;
  }
  const auto fixed = f.correct(block, k, root);
  FUZZ_CHECK(fixed && *fixed == distinct);
  FUZZ_CHECK(block == clean);
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // An Aztec compact core (m = 4), a MaxiCode primary message (m = 6) and an m = 10 block,
  // each with two errors; and a raw block per field.
  const std::array<std::array<uint16_t, 3>, 3> shapes{{{0, 7, 5}, {5, 20, 10}, {3, 22, 12}}};
  for (auto [code, n, k] : shapes) {
    Seed s;
    // The bytes follow the reads of the harness: field, arbitrary, own root, length selector, n −
    // 2, k − 1. Shape {0, 7, 5} thus stores 5 and 4 and leaves two data symbols.
    s.u8(uint8_t(code)).u8(0).u8(1).u8(0).u8(uint8_t(n - 2)).u8(uint8_t(k - 1));
    for (int i = 0; i < n - k; ++i) s.u16(uint16_t(i * 7 + 3));
    // Two errors as position and value; the harness adds 1 to the value, so 5 and 3 become XORs by
    // 6 and 4.
    s.u8(2).u8(1).u16(5).u8(2).u16(3);
    out.push_back(s);
  }
  for (uint8_t code = 0; code < kCodes.size(); ++code) {
    Seed raw;
    raw.u8(code).u8(1).u8(1).u16(6).u8(0).u8(12);
    for (int i = 0; i < 12; ++i) raw.u8(0).u16(uint16_t(i * 5));
    out.push_back(raw);
  }
}
