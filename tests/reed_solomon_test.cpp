// The three Reed–Solomon decoders: GF(256) for QR Code and Data Matrix, GF(2^m) for
// Aztec and MaxiCode, and the prime field of 929 elements with erasures for PDF417.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "multiformat/reed_binary.h"
#include "multiformat/reed_prime.h"
#include "multiformat/reed_solomon.h"

namespace {

using barcode_multiformat::reed_binary::Field;
namespace rs = barcode_multiformat::reed_solomon;
namespace rp = barcode_multiformat::reed_prime;

// Systematic encoder over a characteristic-2 field: appends e check symbols so that
// the block has the roots α^b … α^(b+e−1).
template <class F, class T>
std::vector<T> encode(const F& f, std::vector<T> data, size_t e, unsigned b) {
  // Starts as the constant 1 and becomes the product of (x − α^(b+i)) for i below e, so it ends
  // with e + 1 coefficients and a leading 1.
  std::vector<T> gen{1};  // highest degree first
  for (size_t i = 0; i < e; ++i) {
    const T root = f.pow(b + i);
    std::vector<T> next(gen.size() + 1, 0);
    for (size_t j = 0; j < gen.size(); ++j) {
      // Multiplies by (x + root): the x term keeps index j and the root term moves one place down.
      // Plus and minus are the same XOR in characteristic 2.
      next[j] ^= gen[j];
      next[j + 1] ^= f.mul(gen[j], root);
    }
    gen = next;
  }
  // Long division of data · x^e by the generator, keeping just the e running remainder symbols.
  // The leading 1 of gen cancels the symbol shifted out, which is why the update below starts at
  // gen[j + 1].
  std::vector<T> rem(e, 0);
  for (T d : data) {
    const T factor = static_cast<T>(d ^ rem[0]);
    std::rotate(rem.begin(), rem.begin() + 1, rem.end());
    rem.back() = 0;
    for (size_t j = 0; j < e; ++j) rem[j] ^= f.mul(factor, gen[j + 1]);
  }
  data.insert(data.end(), rem.begin(), rem.end());
  return data;
}

// Adds `count` non-zero errors at distinct random positions; returns the positions.
template <class T>
std::vector<size_t> corrupt(std::vector<T>& block, size_t count, uint32_t max_value, std::mt19937& rng) {
  // Shuffling the full index list and keeping its head makes the positions distinct, so exactly
  // count symbols change. count must not exceed the block size, or resize would pad the list with
  // position 0.
  std::vector<size_t> all(block.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(count);
  // Starting at 1 matters: XOR with 0 would leave a symbol right and make the expected error count
  // wrong. A max_value of 2^m − 1 keeps the result inside the field.
  std::uniform_int_distribution<uint32_t> value(1, max_value);
  for (size_t p : all) block[p] = static_cast<T>(block[p] ^ value(rng));
  return all;
}

// The first reduction tells the two fields apart: doubling 128 gives 256, which reduces to 29 in
// one and 45 in the other. exp[254] is the inverse of 2: 142 · 2 = 284, and 284 ^ 0x11D = 1.
TEST(ReedSolomonField, TablesOfBothPolynomials) {
  const rs::Field qr(rs::kQrPolynomial), dm(rs::kDataMatrixPolynomial);
  const std::vector<uint8_t> qr_head{1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232};
  EXPECT_EQ(std::vector<uint8_t>(qr.exp.begin(), qr.exp.begin() + 12), qr_head);
  EXPECT_EQ(qr.exp[254], 142);
  EXPECT_EQ(std::vector<uint8_t>(dm.exp.begin() + 8, dm.exp.begin() + 12), (std::vector<uint8_t>{45, 90, 180, 69}));
  EXPECT_EQ(dm.exp[254], 150);
  for (const rs::Field* f : {&qr, &dm}) {
    // The powers repeat with period 255 in a table that runs past 510, so the sum of two logs, at
    // most 508, can index it without a modulo. 255 distinct values show that 2 generates all
    // non-zero elements.
    EXPECT_EQ(f->exp[255], 1);
    EXPECT_EQ(f->exp[510], 1);
    EXPECT_EQ(f->exp[511], 2);
    EXPECT_EQ(std::set<uint8_t>(f->exp.begin(), f->exp.begin() + 255).size(), 255u);
    for (size_t i = 0; i < 255; ++i) EXPECT_EQ(f->log[f->exp[i]], i);
  }
}

TEST(ReedBinaryField, TablesAndEvaluation) {
  const Field gf16(4, 0x13);
  const std::vector<uint16_t> head{1, 2, 4, 8, 3, 6, 12, 11, 5, 10, 7, 14, 15, 13, 9, 1};
  EXPECT_EQ(std::vector<uint16_t>(gf16.exp.begin(), gf16.exp.begin() + 16), head);
  EXPECT_EQ(gf16.order, 15u);
  EXPECT_EQ(gf16.exp.size(), 32u);
  // Coefficients run from the highest degree down, so evaluating at 0 leaves the last one, 9, and
  // evaluating at 1 is the XOR of all three. An empty polynomial evaluates to 0.
  const std::vector<uint16_t> poly{3, 7, 9};
  EXPECT_EQ(gf16.eval(poly, 0), 9);
  EXPECT_EQ(gf16.eval({}, 5), 0);
  EXPECT_EQ(gf16.eval(poly, 1), 3 ^ 7 ^ 9);
  // Widths of 0 and 17 bits are both rejected by the constructor with an exception, not by a later
  // decoding call.
  EXPECT_THROW(Field(0, 1), dravik::InternalError);
  EXPECT_THROW(Field(17, 0x1002D), dravik::InternalError);
  const Field gf4096(12, 0x1069);
  EXPECT_EQ(std::set<uint16_t>(gf4096.exp.begin(), gf4096.exp.begin() + 4095).size(), 4095u);
}

// Symbols have m bits, n is the whole block length with its e check symbols included, and
// first_root is the exponent b of the first generator root.
struct Case {
  unsigned m;
  uint32_t polynomial;
  size_t n, e;
  unsigned first_root;
};

// Every decoder case: up to ⌊e/2⌋ errors are corrected and counted exactly; one more
// is refused and leaves the block as it was.
const Case kCases[] = {
    {4, 0x13, 7, 5, 1},       {4, 0x13, 10, 6, 1},      {6, 0x43, 20, 10, 1},  {6, 0x43, 62, 28, 1},
    {8, 0x11D, 26, 10, 0},    {8, 0x11D, 255, 30, 0},   {8, 0x12D, 44, 28, 1}, {10, 0x409, 400, 121, 1},
    {12, 0x1069, 1437, 300, 1},
};

// correct is a callable that repairs the block in place and returns the count of changed symbols
// or nullopt, so one routine serves both the 8-bit and the 16-bit decoder.
template <class T, class Correct>
void check_case(const Case& c, const std::vector<T>& codeword, Correct correct, std::mt19937& rng) {
  const uint32_t max_value = (1u << c.m) - 1;
  auto block = codeword;
  EXPECT_EQ(correct(block), std::optional<size_t>(0));
  EXPECT_EQ(block, codeword);
  // Triples the error count but stops at the limit e/2, which is thus tested too: e = 300 gives 1,
  // 3, 9, 27, 81, 150. From the limit the step is + 1, because clamping again would loop for ever.
  for (size_t errors = 1; errors <= c.e / 2; errors = errors < c.e / 2 ? std::min(c.e / 2, errors * 3) : errors + 1) {
    block = codeword;
    corrupt(block, errors, max_value, rng);
    EXPECT_EQ(correct(block), std::optional<size_t>(errors)) << "m " << c.m << " n " << c.n << " errors " << errors;
    EXPECT_EQ(block, codeword);
  }
  block = codeword;
  // For even e, e/2 + 1 errors can lie within e/2 of another codeword, which a decoder may then
  // return. Refusal here therefore depends on the drawn pattern, and changing the seed, the cases
  // or the order of draws changes that pattern.
  corrupt(block, c.e / 2 + 1, max_value, rng);
  const auto damaged = block;
  EXPECT_EQ(correct(block), std::nullopt) << "m " << c.m << " n " << c.n;
  EXPECT_EQ(block, damaged);
}

TEST(ReedSolomon, CorrectsHalfTheCheckSymbolsAndRefusesOneMore) {
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    std::uniform_int_distribution<uint32_t> symbol(0, (1u << c.m) - 1);
    const Field binary(c.m, c.polynomial);
    std::vector<uint16_t> data16(c.n - c.e);
    for (auto& v : data16) v = static_cast<uint16_t>(symbol(rng));
    const auto codeword16 = encode(binary, data16, c.e, c.first_root);
    check_case(c, codeword16, [&](std::vector<uint16_t>& b) { return binary.correct(b, c.e, c.first_root); }, rng);
    // Eight-bit symbols fit both decoders, so the same data goes through the byte field as well.
    // Equal codewords show that the two fields multiply alike before their decoders are compared.
    if (c.m == 8) {
      const rs::Field byte_field(static_cast<uint16_t>(c.polynomial));
      std::vector<uint8_t> data8(data16.begin(), data16.end());
      const auto codeword8 = encode(byte_field, data8, c.e, c.first_root);
      EXPECT_EQ(std::vector<uint16_t>(codeword8.begin(), codeword8.end()), codeword16);
      check_case(c, codeword8, [&](std::vector<uint8_t>& b) { return byte_field.correct(b, c.e, c.first_root); }, rng);
    }
  }
}

TEST(ReedSolomon, FirstAndLastSymbolsAreLocated) {
  const rs::Field f(rs::kQrPolynomial);
  const auto codeword = encode(f, std::vector<uint8_t>{32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17}, 10, 0);
  auto block = codeword;
  // The ends have the extreme locators: in this block of 26 symbols the first has α^25 and the
  // last α^0 = 1. An off-by-one in the position search would lose one of them.
  block.front() ^= 0x55;
  block.back() ^= 0x01;
  EXPECT_EQ(f.correct(block, 10, 0), std::optional<size_t>(2));
  EXPECT_EQ(block, codeword);
}

TEST(ReedSolomon, RefusesBadShapesWithoutTouchingTheBlock) {
  const rs::Field f(rs::kQrPolynomial);
  std::vector<uint8_t> block(20, 7);
  const auto before = block;
  // Zero check symbols and a block made of nothing but check symbols are both refused. The
  // 256-symbol block is one longer than the 255 distinct locators of GF(256).
  EXPECT_EQ(f.correct(block, 0, 0), std::nullopt);
  EXPECT_EQ(f.correct(block, 20, 0), std::nullopt);
  std::vector<uint8_t> too_long(256, 7);
  EXPECT_EQ(f.correct(too_long, 10, 0), std::nullopt);
  EXPECT_EQ(block, before);
  EXPECT_TRUE(std::all_of(too_long.begin(), too_long.end(), [](uint8_t v) { return v == 7; }));

  const Field gf16(4, 0x13);
  // 16 is the first value that does not fit in GF(16), so this block must be refused before its
  // symbols are used as table indices.
  std::vector<uint16_t> symbols{1, 2, 3, 16, 5, 6, 7};
  EXPECT_EQ(gf16.correct(symbols, 5, 1), std::nullopt);
  EXPECT_EQ(symbols[3], 16);
  // All zeros is a valid codeword, so it is the length alone, 16 against a maximum of 15, that
  // causes the refusal.
  std::vector<uint16_t> sixteen(16, 0);
  EXPECT_EQ(gf16.correct(sixteen, 4, 1), std::nullopt);
  std::vector<uint16_t> seven(7, 1);
  EXPECT_EQ(gf16.correct(seven, 0, 1), std::nullopt);
  EXPECT_EQ(gf16.correct(seven, 7, 1), std::nullopt);
}

TEST(ReedSolomon, ErasuresAndErrorsWithSpareCheckSymbols) {
  // f erasures and t errors are corrected while f + 2t + spare ≤ e, the block restored
  // exactly and the symbols changed counted; one error or erasure more is refused. An
  // erased symbol that already holds its value is not counted.
  const rs::Field f(rs::kQrPolynomial);
  struct Mix {
    size_t n, e, erasures, errors, spare;
    bool corrects;
  };
  // The cases sit in pairs around the limit: with e = 28 and spare 2, 20 erasures and 3 errors
  // need 20 + 6 + 2 = 28 and pass, while a fourth error needs 30 and is refused.
  const Mix mixes[] = {
      {44, 28, 26, 0, 2, true},  {44, 28, 27, 0, 2, false}, {44, 28, 20, 3, 2, true}, {44, 28, 20, 4, 2, false},
      {26, 10, 8, 0, 2, true},   {26, 10, 2, 3, 2, true},   {26, 10, 3, 3, 2, false}, {26, 10, 10, 0, 0, true},
      {26, 10, 11, 0, 0, false}, {255, 30, 12, 8, 2, true}, {70, 18, 0, 8, 2, true},  {70, 18, 0, 9, 2, false},
  };
  std::mt19937 rng(255);
  std::uniform_int_distribution<uint32_t> symbol(0, 255), change(1, 255);
  for (const Mix& m : mixes) {
    SCOPED_TRACE(std::to_string(m.n) + "/" + std::to_string(m.e) + ": " + std::to_string(m.erasures) +
                 " erasures, " + std::to_string(m.errors) + " errors, spare " + std::to_string(m.spare));
    std::vector<uint8_t> data(m.n - m.e);
    for (auto& v : data) v = static_cast<uint8_t>(symbol(rng));
    const auto codeword = encode(f, data, m.e, 0);
    std::vector<size_t> order(m.n);
    for (size_t i = 0; i < m.n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    // Erasures take the head of the shuffled order and errors the entries right after it, so the
    // two sets never overlap. The erased list is then sorted because the decoder refuses positions
    // that are out of order.
    std::vector<size_t> erased(order.begin(), order.begin() + std::ptrdiff_t(m.erasures));
    std::sort(erased.begin(), erased.end());
    auto block = codeword;
    // Every erased symbol but the first is wrong (read as something else).
    for (size_t i = 1; i < m.erasures; ++i) block[erased[i]] ^= static_cast<uint8_t>(change(rng));
    for (size_t i = 0; i < m.errors; ++i) block[order[m.erasures + i]] ^= static_cast<uint8_t>(change(rng));
    const auto result = f.correct_with_erasures(block, m.e, 0, erased, m.spare);
    if (!m.corrects) {
      EXPECT_EQ(result, std::nullopt);
      continue;
    }
    // The first erased symbol was left right and is not counted. The test for zero erasures keeps
    // the unsigned subtraction from wrapping.
    EXPECT_EQ(result, std::optional<size_t>(m.errors + (m.erasures > 0 ? m.erasures - 1 : 0)));
    EXPECT_EQ(block, codeword);
  }
  // Erasures at the first and last symbols; a clean block with erasures is unchanged;
  // erasures out of order, repeated or beyond the block are refused untouched.
  const auto codeword = encode(f, std::vector<uint8_t>{32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17}, 10, 0);
  auto block = codeword;
  block.front() = 0, block.back() = 0;
  // The block has 12 + 10 = 22 symbols, so the ends are 0 and 21. The second call passes the same
  // erasures on the restored block and expects a count of 0.
  const std::vector<size_t> ends{0, codeword.size() - 1};
  EXPECT_EQ(f.correct_with_erasures(block, 10, 0, ends, 2), std::optional<size_t>(2));
  EXPECT_EQ(block, codeword);
  EXPECT_EQ(f.correct_with_erasures(block, 10, 0, ends, 2), std::optional<size_t>(0));
  // One correctable error makes the comparison below meaningful: a decoder that ignored the bad
  // list would repair it and so change the block.
  block[3] ^= 1;
  const auto before = block;
  for (const std::vector<size_t>& bad : {std::vector<size_t>{5, 2}, std::vector<size_t>{2, 2},
                                          std::vector<size_t>{codeword.size()}}) {
    EXPECT_EQ(f.correct_with_erasures(block, 10, 0, bad, 2), std::nullopt);
    EXPECT_EQ(block, before);
  }
}

// The reference for the error values: Gauss–Jordan on Σ_j X_j^(r+b) v_j = S_r, the
// L × (L + 1) system over the located positions.
std::vector<uint16_t> gauss_jordan_values(const Field& f, const std::vector<uint16_t>& received,
                                          const std::vector<size_t>& positions, size_t e, unsigned b) {
  const size_t n = received.size(), len = positions.size();
  std::vector<std::vector<uint16_t>> m(len, std::vector<uint16_t>(len + 1));
  for (size_t r = 0; r < len; ++r) {
    // The locator of position p is α^(n−1−p), as the first symbol has the highest degree. With n =
    // 10, p = 0, r = 1 and b = 1 the exponent is 9 · 2 = 18, reduced modulo 15 to 3.
    for (size_t j = 0; j < len; ++j) m[r][j] = f.pow(((n - 1 - positions[j]) * (r + b)) % f.order);
    // The right-hand side is the syndrome, the received block evaluated at a generator root. A
    // codeword gives 0 there, so what remains comes from the errors alone.
    m[r][len] = f.eval(received, f.pow(r + b));
  }
  for (size_t col = 0; col < len; ++col) {
    size_t pivot = col;
    while (pivot < len && m[pivot][col] == 0) ++pivot;
    // No pivot means a singular system. The empty result fails the caller's size check, since at
    // least one error is always placed.
    if (pivot == len) return {};
    std::swap(m[pivot], m[col]);
    // Holds the pivot itself, used as divisor. The copy is needed because the first pass of the
    // loop turns m[col][col] into 1, and the rest of the row would then be divided by 1.
    const uint16_t inv = m[col][col];
    for (size_t k = col; k <= len; ++k) m[col][k] = f.div(m[col][k], inv);
    // Clears the column above and below the pivot, so no back substitution is needed and the last
    // column ends up holding the values. factor is copied because its own cell becomes 0 in the
    // first step.
    for (size_t r = 0; r < len; ++r) {
      const uint16_t factor = m[r][col];
      if (r == col || factor == 0) continue;
      for (size_t k = col; k <= len; ++k) m[r][k] ^= f.mul(factor, m[col][k]);
    }
  }
  std::vector<uint16_t> values(len);
  for (size_t j = 0; j < len; ++j) values[j] = m[j][len];
  return values;
}

TEST(ReedBinary, ForneyValuesEqualTheLinearSystem) {
  struct Shape {
    unsigned m;
    uint32_t polynomial;
    size_t n, e;
    unsigned first_root;
  };
  // The last shape starts its roots at α^3. Forney's formula has a factor that depends on the
  // first root, and a start other than 0 or 1 shows whether its exponent is right.
  const Shape shapes[] = {{4, 0x13, 10, 6, 1},   {6, 0x43, 62, 20, 1},  {8, 0x12D, 200, 60, 1},
                          {8, 0x11D, 120, 40, 0}, {10, 0x409, 700, 200, 1}, {12, 0x1069, 1600, 160, 1},
                          {6, 0x43, 40, 12, 3}};
  std::mt19937 rng(2024);
  for (const Shape& s : shapes) {
    const Field f(s.m, s.polynomial);
    std::uniform_int_distribution<uint32_t> symbol(0, static_cast<uint32_t>(f.order));
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<uint16_t> data(s.n - s.e);
      for (auto& v : data) v = static_cast<uint16_t>(symbol(rng));
      const auto codeword = encode(f, data, s.e, s.first_root);
      auto block = codeword;
      // Draws between 1 and e/2 errors, so the block stays correctable and the reference system
      // has at least one unknown.
      const size_t errors = 1 + rng() % (s.e / 2);
      auto positions = corrupt(block, errors, static_cast<uint32_t>(f.order), rng);
      std::sort(positions.begin(), positions.end());
      const auto reference = gauss_jordan_values(f, block, positions, s.e, s.first_root);
      ASSERT_EQ(reference.size(), errors);
      auto corrected = block;
      ASSERT_EQ(f.correct(corrected, s.e, s.first_root), std::optional<size_t>(errors)) << "m " << s.m;
      // In these fields the error value is the XOR of damaged and corrected symbol. reference[j]
      // belongs to positions[j], since the system was built from the same sorted list.
      for (size_t j = 0; j < errors; ++j)
        EXPECT_EQ(static_cast<uint16_t>(corrected[positions[j]] ^ block[positions[j]]), reference[j])
            << "m " << s.m << " trial " << trial << " error " << j;
      EXPECT_EQ(corrected, codeword);
    }
  }
}

// Systematic PDF417 encoder over the integers modulo 929 (roots 3^1 … 3^k, k ≥ 1).
std::vector<uint64_t> encode929(std::vector<uint64_t> data, size_t k) {
  auto pow3 = [](uint64_t e) {
    uint64_t r = 1;
    for (uint64_t i = 0; i < e; ++i) r = r * 3 % 929;
    return r;
  };
  std::vector<uint64_t> gen{1};
  for (size_t i = 1; i <= k; ++i) {
    const uint64_t root = pow3(i);
    std::vector<uint64_t> next(gen.size() + 1, 0);
    for (size_t j = 0; j < gen.size(); ++j) {
      next[j] = (next[j] + gen[j]) % 929;
      // Multiplies by (x − root). Signs matter in this field, unlike in the binary ones, and
      // adding 929 before subtracting keeps the unsigned value from wrapping.
      next[j + 1] = (next[j + 1] + 929 - gen[j] * root % 929) % 929;
    }
    gen = next;
  }
  std::vector<uint64_t> rem(k, 0);
  for (uint64_t d : data) {
    const uint64_t factor = (d + rem[0]) % 929;
    std::rotate(rem.begin(), rem.begin() + 1, rem.end());
    rem.back() = 0;
    for (size_t j = 0; j < k; ++j) rem[j] = (rem[j] + 929 - factor * gen[j + 1] % 929) % 929;
  }
  // The check codewords are the negated remainder, so that the whole block is 0 at the roots. For
  // data {5} and k = 1 the remainder is 15 and the check 914: 5 · 3 + 914 = 929 ≡ 0. The outer
  // modulo maps a remainder of 0 to 0, not 929.
  for (uint64_t r : rem) data.push_back((929 - r) % 929);
  return data;
}

std::vector<uint64_t> random929(size_t count, std::mt19937& rng) {
  std::uniform_int_distribution<uint64_t> v(0, 928);
  std::vector<uint64_t> out(count);
  for (auto& x : out) x = v(rng);
  return out;
}

TEST(ReedPrime, ErrorsAndErasuresWithinTheCheckCount) {
  struct Mix {
    size_t n, k, erasures, errors;
  };
  // Each mix keeps erasures + 2 · errors within k, and all but the first use it up: 100 + 2 · 206
  // = 512.
  const Mix mixes[] = {{200, 64, 4, 10}, {30, 8, 8, 0}, {30, 8, 0, 4}, {30, 8, 2, 3}, {928, 512, 100, 206}};
  std::mt19937 rng(929);
  for (const Mix& m : mixes) {
    const auto codeword = encode929(random929(m.n - m.k, rng), m.k);
    auto block = codeword;
    EXPECT_EQ(rp::correct(block, m.k, {}), std::optional<size_t>(0));
    std::vector<size_t> order(m.n);
    for (size_t i = 0; i < m.n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    // Left in shuffled order: this decoder takes erasures unsorted, unlike correct_with_erasures.
    std::vector<size_t> erased(order.begin(), order.begin() + m.erasures);
    // Adds 1 to 928 modulo 929, which can never give the old value back. Erased codewords are thus
    // all wrong, and the expected count is the full sum.
    for (size_t i = 0; i < m.erasures + m.errors; ++i) block[order[i]] = (block[order[i]] + 1 + rng() % 928) % 929;
    EXPECT_EQ(rp::correct(block, m.k, erased), std::optional<size_t>(m.erasures + m.errors)) << m.n << " " << m.k;
    EXPECT_EQ(block, codeword);
  }
}

TEST(ReedPrime, EdgeCases) {
  std::mt19937 rng(3);
  const auto codeword = encode929(random929(22, rng), 8);
  auto block = codeword;
  // A clean block with erasures is still a codeword; an erasure at a right value counts.
  const std::vector<size_t> two{3, 17};
  EXPECT_EQ(rp::correct(block, 8, two), std::optional<size_t>(0));
  block[5] = (block[5] + 1) % 929;
  // One error and two erasures whose values were already right give 3. The byte decoder's
  // correct_with_erasures would leave such erasures out of its count.
  EXPECT_EQ(rp::correct(block, 8, two), std::optional<size_t>(3));
  EXPECT_EQ(block, codeword);
  // First and last codewords (locators 3^(n−1) and 1).
  block.front() = (block.front() + 5) % 929;
  block.back() = (block.back() + 7) % 929;
  EXPECT_EQ(rp::correct(block, 8, {}), std::optional<size_t>(2));
  EXPECT_EQ(block, codeword);
  // Nine erasures against eight check codewords, an erasure outside the block, 929.
  const std::vector<size_t> nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The block is a clean codeword at this point and is still refused, so the limit on erasures
  // holds even when there is nothing to correct.
  EXPECT_EQ(rp::correct(block, 8, nine), std::nullopt);
  block[0] = (block[0] + 1) % 929;
  // The block has 22 + 8 = 30 codewords, so 30 is the first position past its end.
  const std::vector<size_t> outside{30};
  EXPECT_EQ(rp::correct(block, 8, outside), std::nullopt);
  block[0] = codeword[0];
  // 929 is congruent to 0 but is not a valid codeword value, which runs from 0 to 928.
  block[10] = 929;
  const auto bad = block;
  EXPECT_EQ(rp::correct(block, 8, {}), std::nullopt);
  EXPECT_EQ(block, bad);
  // k = 0: any block of valid values is accepted unchanged, an erasure is refused.
  std::vector<uint64_t> plain{5, 928, 0, 17};
  EXPECT_EQ(rp::correct(plain, 0, {}), std::optional<size_t>(0));
  const std::vector<size_t> one{1};
  EXPECT_EQ(rp::correct(plain, 0, one), std::nullopt);
  // Five errors against eight check codewords: refused, block unchanged.
  block = codeword;
  // Five errors need 10 check codewords. The syndromes depend on the error pattern alone, here 11
  // at fixed positions, so this refusal does not vary with the random data.
  for (size_t p : {1, 4, 9, 12, 20}) block[p] = (block[p] + 11) % 929;
  const auto damaged = block;
  EXPECT_EQ(rp::correct(block, 8, {}), std::nullopt);
  EXPECT_EQ(block, damaged);
  // Length limits: 928 codewords are accepted, 929 refused.
  std::vector<uint64_t> longest(928, 0), too_long(929, 0);
  // An all-zero block is a codeword for any k, so only the length decides here. 3 has 928 distinct
  // powers modulo 929, and a longer block would repeat a locator.
  EXPECT_EQ(rp::correct(longest, 10, {}), std::optional<size_t>(0));
  EXPECT_EQ(rp::correct(too_long, 10, {}), std::nullopt);
}

}  // namespace
