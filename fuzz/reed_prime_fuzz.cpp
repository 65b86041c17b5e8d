// Reed–Solomon correction modulo 929 (PDF417) with erasures: arbitrary blocks and erasure
// lists, and codewords built here with e errors and s erasures, 2e + s within the check
// codewords, which must come back exactly.
#include <algorithm>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "multiformat/reed_prime.h"

using namespace barcode_multiformat::reed_prime;
using dravik_fuzz::Input;

namespace {

uint64_t mulm(uint64_t a, uint64_t b) { return a * b % kModulus; }
// Square and multiply: a is squared after each bit of e, and r takes the squares whose bit is set.
// For 3^5, r becomes 3, a goes through 9 to 81, and r ends as 243.
uint64_t powm(uint64_t a, size_t e) {
  uint64_t r = 1;
  for (; e; e >>= 1, a = mulm(a, a))
    if (e & 1) r = mulm(r, a);
  return r;
}

// Horner evaluation at the powers 1 to k of the generator, highest degree first. Values are
// reduced on the way, so a codeword of 929 counts as 0 here.
bool is_codeword(std::span<const uint64_t> block, size_t k) {
  for (size_t j = 1; j <= k; ++j) {
    const uint64_t x = powm(kGenerator, j);
    uint64_t acc = 0;
    for (uint64_t c : block) acc = (mulm(acc, x) + c) % kModulus;
    if (acc) return false;
  }
  return true;
}

// Appends the check codewords: minus the remainder of data·x^k by Π (x − 3^j).
void encode(std::vector<uint64_t>& block, size_t k) {
  std::vector<uint64_t> g{1};
  for (size_t i = 1; i <= k; ++i) {
    const uint64_t a = powm(kGenerator, i);
    g.push_back(0);
    // kModulus is added before subtracting because the values are unsigned and would wrap below
    // zero. With k = 2 the generator becomes {1, 917, 27}, which is x² − 12x + 27 modulo 929.
    for (size_t j = g.size() - 1; j >= 1; --j) g[j] = (g[j] + kModulus - mulm(g[j - 1], a)) % kModulus;
  }
  const size_t data = block.size();
  std::vector<uint64_t> rem(block);
  rem.resize(data + k, 0);
  for (size_t i = 0; i < data; ++i)
    if (const uint64_t q = rem[i])
      for (size_t j = 1; j < g.size(); ++j) rem[i + j] = (rem[i + j] + kModulus - mulm(g[j], q)) % kModulus;
  // Unlike in a field of characteristic 2, the remainder must be negated. The outer reduction
  // turns 929, from a zero remainder, back into 0.
  for (size_t j = 0; j < k; ++j) block.push_back((kModulus - rem[data + j]) % kModulus);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.flag()) {
    const size_t n = in.length(kMaxBlock + 3, 24);
    const size_t k = in.below(kMaxBlock + 3);
    std::vector<uint64_t> block(n);
    for (auto& v : block) v = in.flag() ? in.u16() : in.u16() % kModulus;
    std::vector<size_t> erasures(in.u8() % 16);
    // Positions run to n + 1, so the list can hold two values past the end of the block, as well
    // as duplicates.
    for (auto& e : erasures) e = in.below(n + 2);
    const std::vector<uint64_t> before = block;
    const auto fixed = correct(block, k, erasures);
    if (fixed) {
      FUZZ_CHECK(*fixed <= k);
      FUZZ_CHECK(is_codeword(block, k));
      size_t changed = 0;
      for (size_t i = 0; i < n; ++i) changed += block[i] != before[i];
      // Only an upper bound, since an erased position may have held the right value already and
      // still be counted.
      FUZZ_CHECK(changed <= *fixed);
    }
    return 0;
  }
  const size_t n = 3 + in.length(kMaxBlock - 2, 24);
  // k is at least 2, at most 512 and below n, so one data codeword or more remains.
  const size_t k = 2 + in.below(std::min<size_t>(n - 2, 511));
  std::vector<uint64_t> block(n - k);
  for (auto& v : block) v = in.u16() % kModulus;
  encode(block, k);
  FUZZ_CHECK(is_codeword(block, k));
  const std::vector<uint64_t> clean = block;
  // Erasures first (known positions, any value), then errors with the budget left.
  std::vector<size_t> erasures;
  const size_t erase = in.below(k + 1);
  for (size_t i = 0; i < erase; ++i) {
    const size_t p = in.below(n);
    // Duplicates are dropped, so erasures may end up shorter than erase; the budget below uses its
    // real size.
    if (std::find(erasures.begin(), erasures.end(), p) != erasures.end()) continue;
    erasures.push_back(p);
    block[p] = in.u16() % kModulus;
  }
  // An error costs two check codewords and an erasure one. With k = 8 and three erasures, (8 − 3)
  // / 2 leaves room for two errors.
  const size_t budget = (k - erasures.size()) / 2;
  const size_t errors = in.below(budget + 1);
  size_t wrong = 0;
  for (size_t e = 0; e < errors; ++e) {
    const size_t p = in.below(n);
    // An erased position is already paid for, and a second change to one in error could undo the
    // first, so both are passed over to keep wrong exact.
    if (block[p] != clean[p] || std::find(erasures.begin(), erasures.end(), p) != erasures.end()) continue;
    // The added amount is 1..928, so the sum modulo 929 cannot be the old value.
    block[p] = (block[p] + 1 + in.u16() % (kModulus - 1)) % kModulus;
    ++wrong;
  }
  const auto fixed = correct(block, k, erasures);
  FUZZ_CHECK(fixed.has_value());
  FUZZ_CHECK(block == clean);
  FUZZ_CHECK(*fixed >= wrong && *fixed <= wrong + erasures.size());
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Blocks with 2, 8 and 16 check codewords, one erasure and one error each; a raw block.
  for (uint8_t k : {2, 8, 16}) {
    Seed s;
    // The harness adds 3 to the stored length and 2 to the stored k, so this gives n = k + 8,
    // eight data codewords.
    s.u8(0).u8(0).u8(uint8_t(k + 8 - 3)).u8(uint8_t(k - 2));
    // The values pass the modulus on purpose of the reduction in the harness: 900 stays, 941
    // becomes 12.
    for (int i = 0; i < 8; ++i) s.u16(uint16_t(i * 41 + 900));
    s.u8(1).u8(4).u16(17).u8(uint8_t(k / 2)).u8(7).u16(100);
    out.push_back(s);
  }
  Seed raw;
  raw.u8(1).u8(0).u8(20).u16(8);
  for (int i = 0; i < 20; ++i) raw.u8(0).u16(uint16_t(i * 31));
  raw.u8(2).u16(3).u16(40);
  out.push_back(raw);
}
