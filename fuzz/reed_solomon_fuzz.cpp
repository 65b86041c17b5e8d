// Reed–Solomon correction over GF(256) (the QR Code and Data Matrix fields): arbitrary
// blocks, and codewords built here with a chosen error pattern of at most half the check
// symbols, which must come back exactly.
#include <algorithm>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/reed_solomon.h"

using namespace barcode_multiformat::reed_solomon;
using dravik_fuzz::Input;

namespace {

const Field& field(bool data_matrix) {
  static const Field qr(kQrPolynomial), dm(kDataMatrixPolynomial);
  return data_matrix ? dm : qr;
}

// c(α^(root + j)) == 0 for every j < k, the polynomial highest degree first.
bool is_codeword(const Field& f, std::span<const uint8_t> block, size_t k, unsigned root) {
  for (size_t j = 0; j < k; ++j) {
    const uint8_t x = f.pow(root + j);
    uint8_t acc = 0;
    for (uint8_t c : block) acc = uint8_t(f.mul(acc, x) ^ c);
    if (acc) return false;
  }
  return true;
}

// Appends k check symbols to the data: the remainder of data·x^k by the generator.
void encode(const Field& f, std::vector<uint8_t>& block, size_t k, unsigned root) {
  std::vector<uint8_t> g{1};
  for (size_t i = 0; i < k; ++i) {
    const uint8_t a = f.pow(root + i);
    g.push_back(0);
    for (size_t j = g.size() - 1; j >= 1; --j) g[j] ^= f.mul(g[j - 1], a);
  }
  const size_t data = block.size();
  block.resize(data + k, 0);
  std::vector<uint8_t> rem(block.begin(), block.end());
  for (size_t i = 0; i < data; ++i) {
    const uint8_t q = rem[i];
    if (q)
      for (size_t j = 1; j < g.size(); ++j) rem[i + j] ^= f.mul(g[j], q);
  }
  std::copy(rem.begin() + long(data), rem.end(), block.begin() + long(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const Field& f = field(in.flag());
  const bool arbitrary = in.flag();
  const unsigned root = in.u8() % 4;
  if (arbitrary) {
    const size_t k = in.u8();
    auto bytes = in.bytes(in.length(kFieldOrder + 8, 24));
    std::vector<uint8_t> block(bytes.begin(), bytes.end());
    const std::vector<uint8_t> before = block;
    const auto fixed = f.correct(block, k, root);
    if (fixed) {
      FUZZ_CHECK(*fixed <= k / 2);
      FUZZ_CHECK(block.size() <= kFieldOrder);
      FUZZ_CHECK(is_codeword(f, block, k, root));
      size_t changed = 0;
      for (size_t i = 0; i < block.size(); ++i) changed += block[i] != before[i];
      FUZZ_CHECK(changed == *fixed);
    }
    return 0;
  }
  // A codeword of n symbols with k checks, then errors at distinct positions.
  const size_t n = 2 + in.length(kFieldOrder - 1, 24);
  const size_t k = 1 + in.below(n - 1);
  auto bytes = in.bytes(n - k);
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  block.resize(n - k, 0);
  encode(f, block, k, root);
  FUZZ_CHECK(is_codeword(f, block, k, root));
  const std::vector<uint8_t> clean = block;
  const size_t errors = in.u8() % (k / 2 + 1);
  size_t distinct = 0;
  for (size_t e = 0; e < errors; ++e) {
    const size_t p = in.below(n);
    const uint8_t v = uint8_t(1 + in.u8() % 255);
    if (block[p] != clean[p]) continue;  // one error per position
    block[p] ^= v;
    ++distinct;
  }
  const auto fixed = f.correct(block, k, root);
  FUZZ_CHECK(fixed && *fixed == distinct);
  FUZZ_CHECK(block == clean);
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Clean QR and Data Matrix blocks of common shapes, two errors each, and raw blocks.
  for (bool dm : {false, true})
    for (uint8_t k : {7, 10, 28}) {
      // Short blocks take the common length path, the long one the full-range one.
      const uint8_t data = k < 20 ? 12 : 40;
      Seed s;
      s.u8(dm).u8(0).u8(dm ? 1 : 0).u8(k < 20 ? 0 : 0xFF).u8(uint8_t(k + data - 2)).u8(uint8_t(k - 1));
      for (int i = 0; i < data; ++i) s.u8(uint8_t(i * 37));
      s.u8(2).u8(3).u8(0x55).u8(9).u8(0xAA);
      out.push_back(s);
      Seed raw;
      raw.u8(dm).u8(1).u8(dm ? 1 : 0).u8(k).u8(0).u8(20);
      for (int i = 0; i < 20; ++i) raw.u8(uint8_t(i * 11));
      out.push_back(raw);
    }
}
