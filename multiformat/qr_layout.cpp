/*
 * Turns a version into module positions: function modules are marked first, then the rest are
 * walked in reading order, each stored with the masks that invert it. cached_layout keeps one such
 * list per version behind a once flag. decide_format works on a sampled matrix instead, gathering
 * both format copies as 15-bit numbers and comparing them with the table of valid words. A version
 * out of range is an internal error, whereas a bad matrix or undecidable format just gives no
 * value.
 */
#include "multiformat/qr_layout.h"

#include <bit>
#include <mutex>
#include <string>

#include "common/error.h"

namespace barcode_multiformat::qr {
namespace {

constexpr unsigned kFormatBits = 15;
// Valid format words differ from one another in at least 7 bits, so up to 3 wrong bits still leave
// one nearest word for a copy.
constexpr unsigned kMaxFormatDistance = 3;
// Levels by the two level bits of the format information: 00 M, 01 L, 10 H, 11 Q.
constexpr std::array<unsigned, 4> kLevelOfBits = {kLevelM, kLevelL, kLevelH, kLevelQ};
constexpr unsigned kVersion32Step = 26;
constexpr size_t kFinderBlock = 8;  // finder, separator and format modules: 0 … 8
constexpr size_t kTimingLine = 6;

void require_version(unsigned version) {
  if (version < kMinVersion || version > kMaxVersion)
    dravik::internal_error("qr: version " + std::to_string(version) + " outside 1 … 40");
}

// One-time cells of the 40 layouts; never destroyed, so that nothing is torn down
// while another thread might still read a layout at process exit.
struct LayoutSlot {
  std::once_flag built;
  std::vector<LayoutCell> cells;
};
struct LayoutSlots {
  std::array<LayoutSlot, kMaxVersion> slots;
};
LayoutSlots& layouts() {
  static LayoutSlots* const LAYOUTS = new LayoutSlots();
  return *LAYOUTS;
}

// Copy 1 around the top-left finder and copy 2 split between the other two, as
// 15-bit numbers whose bit k is the module holding format bit k, and whether each copy
// has all its modules known.
struct FormatCopies {
  std::array<uint16_t, 2> bits{};
  std::array<bool, 2> whole{};
};
FormatCopies read_format_copies(std::span<const uint8_t> m, size_t n) {
  bool known = true;
  // Each call also folds its module into `known`, which drops to false at the first unknown module
  // and therefore has to be reset before the second copy is read.
  auto at = [&](size_t row, size_t col) -> uint16_t {
    const uint8_t v = m[row * n + col];
    known = known && v != kOutsideModule;
    return v != 0 && v != kOutsideModule ? 1 : 0;
  };
  uint16_t first = 0, second = 0;
  // Copy 1: bits 14 … 9 at (8, 0 … 5), bit 8 at (8, 7), bit 7 at (8, 8), bit 6 at
  // (7, 8), bits 5 … 0 at (5 … 0, 8).
  for (size_t c = 0; c <= 5; ++c) first = static_cast<uint16_t>((first << 1) | at(8, c));
  first = static_cast<uint16_t>((first << 1) | at(8, 7));
  first = static_cast<uint16_t>((first << 1) | at(8, 8));
  first = static_cast<uint16_t>((first << 1) | at(7, 8));
  for (size_t r = 6; r-- > 0;) first = static_cast<uint16_t>((first << 1) | at(r, 8));
  const bool first_whole = known;
  known = true;
  // Copy 2: bits 14 … 8 at (n − 1 … n − 7, 8), bits 7 … 0 at (8, n − 8 … n − 1).
  for (size_t k = 1; k <= 7; ++k) second = static_cast<uint16_t>((second << 1) | at(n - k, 8));
  for (size_t c = n - 8; c < n; ++c) second = static_cast<uint16_t>((second << 1) | at(8, c));
  return {{first, second}, {first_whole, known}};
}

}  // namespace

std::optional<unsigned> version_of_size(size_t n) {
  if (n < kMinSize || n > kMaxSize || (n - kMinSize) % 4 != 0) return std::nullopt;
  // 21 gives 1 and 177 gives 40.
  return static_cast<unsigned>((n - 17) / 4);
}

bool mask_inverts(unsigned mask, size_t i, size_t j) {
  switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    default: dravik::internal_error("qr: mask " + std::to_string(mask));
  }
}

std::vector<unsigned> alignment_positions(unsigned version) {
  require_version(version);
  if (version == 1) return {};
  const unsigned k = version / 7;
  // Version 7 has k = 1 and step 2 × (35 / 4) = 16, which gives centres 6, 22 and 38. For version
  // 32 the formula yields 28 where the standard has 26, hence the special case.
  const unsigned step = version == 32 ? kVersion32Step : 2 * ((4 * version + 2 * k + 5) / (2 * k + 2));
  std::vector<unsigned> positions{6};
  for (unsigned i = 0; i <= k; ++i) positions.push_back(4 * version + 10 - (k - i) * step);
  return positions;
}

std::vector<LayoutCell> layout(unsigned version) {
  require_version(version);
  const size_t n = size_of_version(version);
  std::vector<uint8_t> function(n * n, 0);
  auto mark = [&](size_t row, size_t col) { function[row * n + col] = 1; };
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) {
      const bool top = r <= kFinderBlock, left = c <= kFinderBlock;
      const bool bottom = r >= n - kFinderBlock, right = c >= n - kFinderBlock;
      if ((top && left) || (top && right) || (bottom && left) || r == kTimingLine || c == kTimingLine) mark(r, c);
    }
  }
  const std::vector<unsigned> centres = alignment_positions(version);
  for (size_t a = 0; a < centres.size(); ++a) {
    for (size_t b = 0; b < centres.size(); ++b) {
      const size_t last = centres.size() - 1;
      // These three centres fall inside the finder patterns, where no alignment pattern is drawn.
      // Version 1 has no centres, so the loops do not run and `last` is not computed from an empty
      // list.
      if ((a == 0 && b == 0) || (a == 0 && b == last) || (a == last && b == 0)) continue;
      for (size_t r = centres[a] - 2; r <= centres[a] + 2; ++r)
        for (size_t c = centres[b] - 2; c <= centres[b] + 2; ++c) mark(r, c);
    }
  }
  if (version >= kFirstVersionWithVersionInfo) {
    for (size_t r = 0; r <= 5; ++r)
      for (size_t c = n - 11; c <= n - 9; ++c) {
        mark(r, c);
        mark(c, r);
      }
  }

  std::vector<LayoutCell> cells;
  cells.reserve(n * n);
  bool upward = true;
  // Columns are taken in pairs from the right edge. n is odd, so `right` starts even and reaches
  // 6, where the shift to 5 skips the timing column. The last pairs start at 5, 3 and 1, and the
  // break at 1 comes before the unsigned counter can wrap.
  for (size_t right = n - 1;; right -= 2) {
    if (right == kTimingLine) right = kTimingLine - 1;
    for (size_t step = 0; step < n; ++step) {
      const size_t row = upward ? n - 1 - step : step;
      for (size_t col : {right, right - 1}) {
        if (function[row * n + col] != 0) continue;
        uint8_t bits = 0;
        for (unsigned mask = 0; mask < kMaskCount; ++mask)
          if (mask_inverts(mask, row, col)) bits = static_cast<uint8_t>(bits | (1u << mask));
        // The largest index is 177 × 177 − 1 = 31328, which fits the 16-bit position.
        cells.push_back({static_cast<uint16_t>(row * n + col), bits});
      }
    }
    upward = !upward;
    if (right == 1) break;
  }
  return cells;
}

const std::vector<LayoutCell>& cached_layout(unsigned version) {
  require_version(version);
  LayoutSlot& slot = layouts().slots[version - 1];
  // Concurrent first callers wait here until one has filled the slot; nothing writes `cells` after
  // that, so the returned reference can be read without a lock.
  std::call_once(slot.built, [&] { slot.cells = layout(version); });
  return slot.cells;
}

std::optional<Format> decide_format(std::span<const uint8_t> modules, size_t n) {
  if (!version_of_size(n) || modules.size() != n * n) return std::nullopt;
  const FormatCopies copies = read_format_copies(modules, n);
  if (!copies.whole[0] && !copies.whole[1]) return std::nullopt;
  // An incomplete copy scores 16, more than 15 bits can differ, so it loses to a whole copy.
  auto distance = [&](unsigned k, size_t copy) {
    return copies.whole[copy] ? static_cast<unsigned>(std::popcount(static_cast<unsigned>(QR_FORMAT_WORDS[k] ^ copies.bits[copy])))
                              : kFormatBits + 1;
  };
  unsigned best_distance = kFormatBits + 1, best = 0;
  bool ambiguous = false;
  for (unsigned k = 0; k < QR_FORMAT_WORDS.size(); ++k) {
    const unsigned d = std::min(distance(k, 0), distance(k, 1));
    if (d < best_distance) {
      best_distance = d;
      best = k;
      ambiguous = false;
    } else if (d == best_distance) {
      // A tie within 3 bits arises when the two copies lie near different words, say each at
      // distance 1. Only a strictly nearer word found later clears the flag.
      ambiguous = true;
    }
  }
  if (best_distance > kMaxFormatDistance || ambiguous) return std::nullopt;
  return Format{kLevelOfBits[best / kMaskCount], best % kMaskCount};
}

}  // namespace barcode_multiformat::qr
