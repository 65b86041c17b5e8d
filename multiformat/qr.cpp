/*
 * Turns a sampled grid of QR modules into its payload, and gives cheaper checks of a grid that
 * stop short of decoding it. The decoding path reads the format, unmasks the modules into
 * codewords, sorts these into Reed–Solomon blocks, corrects each block in place and hands the
 * joined data codewords to `parse`; a step that fails ends it with no result. Modules marked
 * kOutsideModule count as unknown rather than light, so they become erasures in decoding and are
 * left out of the score's comparisons.
 */
#include "multiformat/qr.h"

#include <algorithm>

#include "common/error.h"
#include "multiformat/reed_solomon.h"

namespace barcode_multiformat::qr {

// clang-format off
const EcBlocks QR_EC_BLOCKS = {
    .check_codewords = {{
        {0,  7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
             28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},  // L
        {0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
             26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},  // M
        {0, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
             28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},  // Q
        {0, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
             30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},  // H
    }},
    .blocks = {{
        {0,  1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
              8,  9,  9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},  // L
        {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9, 10, 10, 11, 13, 14, 16,
             17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},  // M
        {0,  1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
             23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},  // Q
        {0,  1,  1,  2,  4,  4,  4,  5,  6,  8,  8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
             25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},  // H
    }},
};
// clang-format on

namespace {

constexpr reed_solomon::Field kField(reed_solomon::kQrPolynomial);
constexpr unsigned kQrFirstRoot = 0;
// Sizes the fixed buffers of decode_matrix, which checks the layout's codeword count against it
// before writing.
constexpr size_t kMaxCodewords = 3706;  // version 40
constexpr size_t kMaxBlocks = 81;       // version 40-H
// The longest Reed–Solomon codeword over a field of 256 elements. It also sizes the erasure list,
// so a block with all its codewords erased still fits.
constexpr size_t kMaxBlockLength = 255;
// Check codewords a block with unknown codewords must leave unused beyond those its
// erasures and errors take, so that the codewords it fills in are confirmed by the rest.
constexpr size_t kErasureSpareChecks = 2;

}  // namespace

// Returns nothing when the size fits no version, the format can't be decided, a block can't be
// corrected or the data doesn't parse. There are no partial results: one lost block loses the
// symbol.
std::optional<Payload> decode_matrix(std::span<const uint8_t> modules, size_t n) {
  const auto version = version_of_size(n);
  if (!version || modules.size() != n * n) return std::nullopt;
  const auto format = decide_format(modules, n);
  if (!format) return std::nullopt;
  const std::vector<LayoutCell>& cells = cached_layout(*version);

  // Codewords: groups of 8 cells, most significant bit first, unmasked; the
  // remainder bits are dropped. A codeword with an unknown module is erased (its
  // unknown modules read light).
  const size_t total = cells.size() / 8;
  if (total > kMaxCodewords) dravik::internal_error("qr: codeword count");
  // Left uninitialised: only the first `total` entries are written, and only those are read later.
  std::array<uint8_t, kMaxCodewords> codewords;
  std::array<bool, kMaxCodewords> erased;
  for (size_t i = 0; i < total; ++i) {
    unsigned byte = 0;
    bool unknown = false;
    for (size_t k = 0; k < 8; ++k) {
      const LayoutCell& cell = cells[8 * i + k];
      const uint8_t module = modules[cell.position];
      unknown = unknown || module == kOutsideModule;
      const unsigned dark = module != 0 && module != kOutsideModule ? 1u : 0u;
      // mask_bits holds one bit for each mask pattern, so the shift picks the symbol's own. A
      // light module under a set mask bit gives 1, a dark one gives 0.
      byte = (byte << 1) | (dark ^ ((cell.mask_bits >> format->mask) & 1u));
    }
    codewords[i] = static_cast<uint8_t>(byte);
    erased[i] = unknown;
  }

  // Block sizes: the last (total mod blocks) blocks carry one data codeword more.
  const size_t e = QR_EC_BLOCKS.check_codewords[format->level][*version];
  const size_t blocks = QR_EC_BLOCKS.blocks[format->level][*version];
  // The order matters: zero blocks must be caught before the divisions, and a block no longer than
  // its check codewords would make short_data zero or wrap it around. The added 1 covers the
  // longer blocks.
  if (blocks < 1 || blocks > kMaxBlocks || total / blocks <= e || total / blocks + 1 > kMaxBlockLength)
    dravik::internal_error("qr: block table");
  // Version 5 at level Q has 134 codewords in 4 blocks with 18 check codewords each: 134 / 4 is 33
  // remainder 2, so 2 blocks carry 15 data codewords and 2 carry 16. When the division is even,
  // all blocks are short and `longest` equals short_data.
  const size_t short_blocks = blocks - total % blocks;
  const size_t short_data = total / blocks - e;
  auto data_length = [&](size_t i) { return i < short_blocks ? short_data : short_data + 1; };
  const size_t longest = blocks > short_blocks ? short_data + 1 : short_data;

  // De-interleave into one buffer, block i at offset i × (longest + e).
  const size_t stride = longest + e;
  // The stride exceeds total / blocks by at most 1, so padding adds at most one slot for each
  // block, hence the kMaxBlocks extra entries.
  std::array<uint8_t, kMaxCodewords + kMaxBlocks> buffer;
  std::array<bool, kMaxCodewords + kMaxBlocks> buffer_erased{};
  size_t cursor = 0;
  auto place = [&](size_t at) {
    buffer_erased[at] = erased[cursor];
    buffer[at] = codewords[cursor++];
  };
  for (size_t p = 0; p < longest; ++p) {
    for (size_t i = 0; i < blocks; ++i) {
      // Short blocks have no codeword in the last data round. In the 5-Q example, round 15 takes
      // codewords for blocks 2 and 3 only.
      if (p >= data_length(i)) continue;
      if (cursor == total) return std::nullopt;
      place(i * stride + p);
    }
  }
  for (size_t k = 0; k < e; ++k) {
    for (size_t i = 0; i < blocks; ++i) {
      if (cursor == total) return std::nullopt;
      // Check codewords start right after the block's own data, not at `longest`, so each block is
      // contiguous and a short block's spare slot falls behind its end.
      place(i * stride + data_length(i) + k);
    }
  }
  if (cursor != total) return std::nullopt;

  // Correct every block, with its erased codewords where it has some; gather the data
  // codewords in block order.
  size_t corrected = 0;
  std::array<uint8_t, kMaxCodewords> data;
  size_t data_size = 0;
  std::array<size_t, kMaxBlockLength> erasures;
  for (size_t i = 0; i < blocks; ++i) {
    const std::span<uint8_t> block(buffer.data() + i * stride, data_length(i) + e);
    size_t erasure_count = 0;
    // Positions are relative to the block's start, not to the buffer.
    for (size_t p = 0; p < block.size(); ++p)
      if (buffer_erased[i * stride + p]) erasures[erasure_count++] = p;
    // With 18 check codewords and 4 erasures, 14 remain; 2 are held back and the other 12 cover up
    // to 6 errors, at two each. Blocks without erasures keep no such reserve.
    const auto count = erasure_count == 0
                           ? kField.correct(block, e, kQrFirstRoot)
                           : kField.correct_with_erasures(block, e, kQrFirstRoot,
                                                          std::span<const size_t>(erasures.data(), erasure_count),
                                                          kErasureSpareChecks);
    if (!count) return std::nullopt;
    corrected += *count;
    for (size_t p = 0; p < data_length(i); ++p) data[data_size++] = block[p];
  }

  auto parsed = parse(std::span<const uint8_t>(data.data(), data_size), *version);
  if (!parsed) return std::nullopt;
  return Payload{std::move(parsed->bytes), std::move(parsed->text), std::move(parsed->structured_append), corrected,
                 false, parsed->fnc1};
}

// A table lookup instead of a search through the words: each word marks itself and 15 + 105 + 455
// neighbours, 576 readings.
bool near_format_word(uint16_t reading) {
  // One flag per 15-bit reading, built on first use: every word with up to three of its
  // bits flipped (kHeaderFormatDistance is 3).
  static_assert(kHeaderFormatDistance == 3);
  static const std::array<bool, 1u << 15> near = [] {
    std::array<bool, 1u << 15> table{};
    for (const uint16_t word : QR_FORMAT_WORDS) {
      table[word] = true;
      // Keeping a < b < c makes the flipped bits distinct; a bit flipped twice would cancel out.
      for (unsigned a = 0; a < 15; ++a) {
        table[word ^ (1u << a)] = true;
        for (unsigned b = a + 1; b < 15; ++b) {
          table[word ^ (1u << a) ^ (1u << b)] = true;
          for (unsigned c = b + 1; c < 15; ++c) table[word ^ (1u << a) ^ (1u << b) ^ (1u << c)] = true;
        }
      }
    }
    return table;
  }();
  // The mask drops bit 15, which keeps the index inside the table.
  return near[reading & 0x7FFFu];
}

// Scores a grid by its timing patterns, once both format copies agree on a word. `modules` may be
// longer than `count`, but `count` must be exactly n × n.
std::optional<float> localization_score(std::span<const uint8_t> modules, size_t count, size_t n) {
  if (n <= 20 || modules.size() < count || count != n * n) return std::nullopt;
  auto at = [&](size_t x, size_t y) { return modules[y * n + x]; };
  // Each copy as its bits and the mask of its known bits.
  uint16_t first = 0, second = 0, first_known = 0, second_known = 0;
  for (size_t k = 0; k < 15; ++k) {
    const ModulePosition p = FORMAT_COPY_1[k], q = format_copy_2(n, k);
    const uint8_t a = at(p.x, p.y), b = at(q.x, q.y);
    first = static_cast<uint16_t>(first | (a != 0 && a != kOutsideModule ? 1u : 0u) << k);
    second = static_cast<uint16_t>(second | (b != 0 && b != kOutsideModule ? 1u : 0u) << k);
    first_known = static_cast<uint16_t>(first_known | (a != kOutsideModule ? 1u : 0u) << k);
    second_known = static_cast<uint16_t>(second_known | (b != kOutsideModule ? 1u : 0u) << k);
  }
  constexpr uint16_t kWhole = 0x7FFF;
  // One copy must be fully known; the other may have gaps.
  if (first_known != kWhole && second_known != kWhole) return std::nullopt;
  // The same word must be close to both copies. Unknown bits are masked out and cost nothing, so a
  // wholly unknown copy agrees with every word.
  const bool agreed = std::any_of(QR_FORMAT_WORDS.begin(), QR_FORMAT_WORDS.end(), [&](uint16_t word) {
    return static_cast<unsigned>(std::popcount(static_cast<uint16_t>((word ^ first) & first_known))) <=
               kScoreFormatDistance &&
           static_cast<unsigned>(std::popcount(static_cast<uint16_t>((word ^ second) & second_known))) <=
               kScoreFormatDistance;
  });
  if (!agreed) return std::nullopt;
  uint64_t mismatches = 0, known = 0;
  // Covers the timing modules between the finder patterns' separators, dark at even offsets. For n
  // = 21, l runs from 8 to 12, giving 5 modules in column 6 and 5 in row 6.
  for (size_t l = 8; l + 9 <= n; ++l) {
    const uint8_t expected = l % 2 == 0 ? 1 : 0;
    for (const uint8_t v : {at(6, l), at(l, 6)}) {
      if (v == kOutsideModule) continue;
      ++known;
      mismatches += (v != 0 ? 1 : 0) != expected;
    }
  }
  if (known == 0) return std::nullopt;
  // The share of known timing modules that are right: 1 wrong out of 10 scores 0.9. The check
  // above keeps the divisor from being zero.
  const float score = 1.0f - static_cast<float>(mismatches) / static_cast<float>(known);
  if (!(score >= kMinLocalizationScore)) return std::nullopt;
  return score;
}

}  // namespace barcode_multiformat::qr
