// QR Code fixed geometry: format and version words, the format decision, alignment
// centres and data layouts, checked against the standard's construction rules and
// against libzint renders.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <bit>
#include <set>
#include <thread>
#include <vector>

#include "common/error.h"
#include "multiformat/qr_layout.h"
#include "support/zint.h"

namespace {

namespace qr = barcode_multiformat::qr;

// Remainder of value · x^shift modulo the generator (binary polynomials).
uint32_t bch_remainder(uint32_t value, unsigned shift, uint32_t generator) {
  // The generator's highest set bit gives the degree: 0x537 is 11 bits wide, so 10, and 0x1F25 is
  // 13 bits wide, so 12.
  const unsigned degree = std::bit_width(generator) - 1;
  uint32_t r = value << shift;
  // Long division over GF(2): each set bit from the top is cleared by the generator shifted under
  // it, leaving r below 2^degree. For value 0 the loop starts at bit -1, so degree is cast to int;
  // an unsigned comparison would turn -1 into a huge number.
  for (int bit = std::bit_width(r) - 1; bit >= int(degree); --bit)
    if (r & (1u << bit)) r ^= generator << (bit - degree);
  return r;
}

TEST(QrWords, FormatAndVersionWordsFollowTheirCodes) {
  for (uint32_t data = 0; data < 32; ++data)
    EXPECT_EQ(qr::QR_FORMAT_WORDS[data], ((data << 10) | bch_remainder(data, 10, 0x537)) ^ 0x5412) << data;
  // The table starts at version 7, hence v - 7. Each word is six version bits above twelve check
  // bits.
  for (unsigned v = 7; v <= 40; ++v)
    EXPECT_EQ(qr::VERSION_WORDS[v - 7], (v << 12) | bch_remainder(v, 12, 0x1F25)) << v;
  // Literal words for mask 0 of each level group, independent of bch_remainder. Data 0 has
  // remainder 0, so its word is the XOR constant itself.
  EXPECT_EQ(qr::QR_FORMAT_WORDS[0], 0x5412);
  EXPECT_EQ(qr::QR_FORMAT_WORDS[8], 0x77C4);
  EXPECT_EQ(qr::QR_FORMAT_WORDS[16], 0x1689);
  EXPECT_EQ(qr::QR_FORMAT_WORDS[24], 0x355F);
  // With at least 7 bits between two words, a pattern at most 3 bits from one is at least 4 from
  // the others, which is what lets decide_format correct three wrong modules.
  for (size_t a = 0; a < 32; ++a)
    for (size_t b = a + 1; b < 32; ++b) EXPECT_GE(std::popcount(unsigned(qr::QR_FORMAT_WORDS[a] ^ qr::QR_FORMAT_WORDS[b])), 7);
}

TEST(QrWords, VersionBlocksOfLibzintRenders) {
  for (int v : {7, 21, 40}) {
    dravik_test::ZintOptions o;
    o.option_2 = v;
    const auto s = dravik_test::zint_encode(BARCODE_QRCODE, "VERSION", o);
    ASSERT_TRUE(s);
    const int n = s->matrix.rows;
    uint32_t bottom_left = 0, top_right = 0;
    for (int i = 0; i < 18; ++i) {
      // Bit i lies i / 3 along the six-module side and i % 3 across the three-module side: bit 0
      // at (n - 11, 0), bit 17 at (n - 9, 5). The top-right block is the transpose.
      bottom_left |= uint32_t(s->matrix.at(n - 11 + i % 3, i / 3)) << i;
      top_right |= uint32_t(s->matrix.at(i / 3, n - 11 + i % 3)) << i;
    }
    EXPECT_EQ(bottom_left, qr::VERSION_WORDS[v - 7]);
    EXPECT_EQ(top_right, qr::VERSION_WORDS[v - 7]);
  }
}

// A blank version-1 matrix with the given words in format copy 1 and copy 2.
std::vector<uint8_t> with_format(uint16_t copy1, uint16_t copy2) {
  const size_t n = 21;
  std::vector<uint8_t> m(n * n, 0);
  auto bit = [](uint16_t w, int k) -> uint8_t { return (w >> k) & 1; };
  // Bits 14 to 9 fill columns 0 to 5 of row 8. Column 6 belongs to the timing pattern, so bit 8
  // moves on to column 7; row 6 is skipped likewise on the way up column 8.
  for (int k = 14; k >= 9; --k) m[8 * n + (14 - k)] = bit(copy1, k);
  m[8 * n + 7] = bit(copy1, 8);
  m[8 * n + 8] = bit(copy1, 7);
  m[7 * n + 8] = bit(copy1, 6);
  for (int k = 5; k >= 0; --k) m[k * n + 8] = bit(copy1, k);
  // Copy 2 is split: bits 14 to 8 go up column 8 from row 20 to row 14, and bits 7 to 0 run along
  // row 8 from column 13 to column 20.
  for (int k = 14; k >= 8; --k) m[(n - 1 - (14 - k)) * n + 8] = bit(copy2, k);
  for (int k = 7; k >= 0; --k) m[8 * n + (n - 1 - k)] = bit(copy2, k);
  return m;
}

TEST(QrFormat, DecisionRule) {
  const auto& w = qr::QR_FORMAT_WORDS;
  struct Row {
    uint16_t copy1, copy2;
    std::optional<unsigned> index;  // expected word index
  };
  // A word with exactly `bits` low bits flipped.
  auto off = [](uint16_t word, unsigned bits) { return uint16_t(word ^ ((1u << bits) - 1)); };
  // A pattern 4 or more bits from every word.
  uint16_t far = 0;
  for (uint16_t c = 0; c < 0x8000; ++c) {
    if (std::all_of(w.begin(), w.end(), [&](uint16_t x) { return std::popcount(unsigned(x ^ c)) >= 4; })) {
      far = c;
      break;
    }
  }
  // The nearer word wins whichever copy holds it: distances 1 and 2 give word 5 in both orders.
  // Equal distances to different words give no format, even when both are 0.
  const Row rows[] = {
      {0x0000, 0x0000, std::nullopt},          // all light
      {0x7FFF, 0x7FFF, std::nullopt},          // all dark
      {w[13], far, 13},                        // a clean copy 1 decides alone
      {w[13], w[13], 13},                      //
      {w[13], w[2], std::nullopt},             // ... unless copy 2 is exactly another word
      {off(w[21], 3), far, 21},                // three wrong modules, copy 2 useless
      {off(w[21], 4), far, std::nullopt},      // four or more wrong modules
      {off(w[5], 2), off(w[30], 2), std::nullopt},  // two words at distance 2: ambiguous
      {off(w[5], 1), off(w[30], 2), 5},
      {off(w[30], 2), off(w[5], 1), 5},
  };
  for (const Row& r : rows) {
    const auto f = qr::decide_format(with_format(r.copy1, r.copy2), 21);
    ASSERT_EQ(f.has_value(), r.index.has_value()) << std::hex << r.copy1 << " " << r.copy2;
    if (!f) continue;
    // The upper two bits of the word index are not in level order. Index 21 is 2 * 8 + 5, so level
    // H and mask 5.
    const unsigned level_of_bits[] = {qr::kLevelM, qr::kLevelL, qr::kLevelH, qr::kLevelQ};
    EXPECT_EQ(f->mask, *r.index % 8);
    EXPECT_EQ(f->level, level_of_bits[*r.index / 8]);
  }
  // Sizes that are not QR sizes, and a short matrix, are refused before any read.
  EXPECT_FALSE(qr::decide_format(std::vector<uint8_t>(23 * 23, 0), 23));
  EXPECT_FALSE(qr::decide_format(std::vector<uint8_t>(17 * 17, 0), 17));
  EXPECT_FALSE(qr::decide_format(std::vector<uint8_t>(5, 0), 1));
  // One module short of 21 * 21 = 441.
  EXPECT_FALSE(qr::decide_format(std::vector<uint8_t>(440, 0), 21));
}

TEST(QrFormat, LibzintRendersOfEveryLevelAndMask) {
  const int zint_levels[] = {1, 2, 3, 4};  // L, M, Q, H
  for (int level = 0; level < 4; ++level) {
    for (int mask = 0; mask < 8; ++mask) {
      dravik_test::ZintOptions o;
      o.option_1 = zint_levels[level];
      o.option_2 = 3;
      // The mask request is stored one higher, in bits 8 and up, so mask 0 becomes 0x100 and
      // differs from an option left at zero.
      o.option_3 = (mask + 1) << 8;
      const auto s = dravik_test::zint_encode(BARCODE_QRCODE, "FORMAT", o);
      ASSERT_TRUE(s);
      const auto f = qr::decide_format(s->matrix.dark, size_t(s->matrix.rows));
      ASSERT_TRUE(f);
      // Comparing with the loop index also pins the level constants to 0 to 3 in the order L, M,
      // Q, H.
      EXPECT_EQ(f->level, unsigned(level));
      EXPECT_EQ(f->mask, unsigned(mask));
    }
  }
}

TEST(QrLayout, SizesAndVersions) {
  EXPECT_EQ(qr::version_of_size(21), 1u);
  EXPECT_EQ(qr::version_of_size(177), 40u);
  // Valid sizes are 4v + 17 for versions 1 to 40, so 17 would be version 0 and 181 version 41.
  for (size_t n : std::vector<size_t>{0, 1, 17, 20, 22, 23, 24, 181, 185, size_t(-1)}) EXPECT_FALSE(qr::version_of_size(n)) << n;
  for (unsigned v = 1; v <= 40; ++v) EXPECT_EQ(qr::version_of_size(qr::size_of_version(v)), v);
  EXPECT_THROW(qr::layout(0), dravik::InternalError);
  EXPECT_THROW(qr::cached_layout(41), dravik::InternalError);
}

TEST(QrLayout, AlignmentCentres) {
  using V = std::vector<unsigned>;
  EXPECT_EQ(qr::alignment_positions(1), V{});
  EXPECT_EQ(qr::alignment_positions(2), (V{6, 18}));
  EXPECT_EQ(qr::alignment_positions(7), (V{6, 22, 38}));
  // The first gap may differ from the others: 28 against 26 here, 18 against 26 in version 36 and
  // 24 against 28 in version 40.
  EXPECT_EQ(qr::alignment_positions(32), (V{6, 34, 60, 86, 112, 138}));
  EXPECT_EQ(qr::alignment_positions(36), (V{6, 24, 50, 76, 102, 128, 154}));
  EXPECT_EQ(qr::alignment_positions(40), (V{6, 30, 58, 86, 114, 142, 170}));
  for (unsigned v = 2; v <= 40; ++v) EXPECT_EQ(qr::alignment_positions(v).back(), qr::size_of_version(v) - 7) << v;
}

TEST(QrLayout, DataCellCounts) {
  // The counts include the remainder bits after the last whole codeword: 359 is 44 * 8 + 7, 4651
  // is 581 * 8 + 3 and 9252 is 1156 * 8 + 4.
  const std::pair<unsigned, size_t> counts[] = {{1, 208}, {2, 359}, {7, 1568}, {14, 4651}, {21, 9252}, {40, 29648}};
  for (auto [v, cells] : counts) EXPECT_EQ(qr::cached_layout(v).size(), cells) << v;
  for (unsigned v = 1; v <= 40; ++v) {
    const auto& cells = qr::cached_layout(v);
    EXPECT_TRUE(cells.size() % 8 == 0 || cells.size() % 8 == 3 || cells.size() % 8 == 4 || cells.size() % 8 == 7) << v;
    // A position listed twice would leave the set smaller than the layout.
    std::set<uint16_t> distinct;
    for (const auto& c : cells) distinct.insert(c.position);
    EXPECT_EQ(distinct.size(), cells.size()) << v;
  }
}

TEST(QrLayout, FirstCellsAndFunctionModules) {
  const auto cells = qr::layout(1);
  // Reading starts at the bottom-right module, 20 * 21 + 20 = 440, then goes to its left
  // neighbour.
  EXPECT_EQ(cells[0].position, 440);
  // Bit k is set where mask k inverts the module. At (20, 20) masks 0, 1 and 4 do, giving 1 + 2 +
  // 16 = 19.
  EXPECT_EQ(cells[0].mask_bits, 19);
  EXPECT_EQ(cells[1].position, 439);
  EXPECT_EQ(cells[1].mask_bits, 90);
  // Version 7: the alignment centres that meet finders and the version blocks carry
  // no data; (22, 22) is an alignment pattern, the module next to it is data.
  const size_t n = 45;
  std::set<uint16_t> data;
  for (const auto& c : qr::cached_layout(7)) data.insert(c.position);
  for (auto [r, c] : {std::pair<size_t, size_t>{22, 22}, {38, 38}, {6, 22}, {0, n - 11}, {n - 9, 5}, {n - 8, 8}})
    EXPECT_FALSE(data.count(uint16_t(r * n + c))) << r << "," << c;
  // The alignment pattern reaches two modules from its centre, so column 25 is the first one free
  // of it.
  EXPECT_TRUE(data.count(uint16_t(22 * n + 25)));
  EXPECT_TRUE(data.count(uint16_t(9 * n + 9)));
}

TEST(QrLayout, CachedOnceAcrossThreads) {
  std::vector<const std::vector<qr::LayoutCell>*> seen(8);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it. Each thread writes its own
  // element of the presized vector, so no lock is needed, and the joins come before the reads.
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &qr::cached_layout(33); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->size(), qr::layout(33).size());
}

}  // namespace
