// GS1 DataBar (omnidirectional): the finder-pattern match and the character lookup that
// every DataBar reader shares, and the single-line reader of a whole symbol.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/databar_tables.h"
#include "multiformat/linear/framework.h"

namespace barcode_multiformat::databar {

// Five element widths of a finder pattern, in modules.
using FinderPattern = std::array<uint8_t, 5>;

// A character found in a value table: its value, the matched entry's widths and the fit.
struct CharacterMatch {
  uint64_t value = 0;
  CharacterWidths widths{};
  float error = 0.0f;
};

// A finder found among the patterns: its row index and the fit.
struct FinderMatch {
  uint64_t value = 0;
  float error = 0.0f;
};

// The nine finder patterns in value order (15 modules each).
inline constexpr std::array<FinderPattern, 9> FINDERS = {{
    {3, 8, 2, 1, 1},
    {3, 5, 5, 1, 1},
    {3, 3, 7, 1, 1},
    {3, 1, 9, 1, 1},
    {2, 7, 4, 1, 1},
    {2, 5, 6, 1, 1},
    {2, 3, 8, 1, 1},
    {1, 5, 7, 1, 1},
    {1, 3, 9, 1, 1},
}};

inline constexpr uint32_t kFinderModules = 15;
inline constexpr uint64_t kChecksumModulus = 79;
inline constexpr size_t kChecksumWeights = 32;
// Runs of a whole symbol from its first bar to its last bar.
inline constexpr size_t kSymbolRuns = 45;
// Inner characters per outer character value, and left-half values per right-half value.
inline constexpr uint64_t kInnerValues = 1597;
inline constexpr uint64_t kHalfValues = 4537077;
// Values at or above this carry the composite linkage flag; twice it is out of range.
inline constexpr uint64_t kLinkageFlag = 10'000'000'000'000ULL;

// Weight k = 3^k mod 79 of element k of the symbol's characters (8 per character).
uint64_t checksum_weight(size_t k);

// The finder value that a checksum residue m designates (residues skip 8 and 72).
uint64_t checksum_finder_value(uint64_t residue);

// "01" + the 13 digits of `value` + their GTIN check digit.
std::string gtin_text(uint64_t value);

// Which finder fits every five-width window of a line can find anything, element w for the
// window starting at width w: kDataBarForward when match_finder over the DataBar finders
// in line order, kDataBarReversed when in reverse, kExpandedForward when the DataBar
// Expanded collector's quick rejection and fit over the Expanded finders in line order may
// find a pattern. A cleared flag is certain: the quick rejection rejects the window, or
// some element fits no module count that element has in any pattern of the set.
inline constexpr uint8_t kDataBarForward = 1;
inline constexpr uint8_t kDataBarReversed = 2;
inline constexpr uint8_t kExpandedForward = 4;
void finder_windows(std::span<const float> widths, std::vector<uint8_t>& out);

// The flags of the eight windows from `at` as one word, window at + j in byte j: a
// collector skips eight windows where the flags it needs are all clear.
inline uint64_t window_word(std::span<const uint8_t> flags, size_t at) {
  static_assert(std::endian::native == std::endian::little);
  uint64_t word = 0;
  std::memcpy(&word, flags.data() + at, sizeof word);
  return word;
}

// match_finder after its quick rejection.
std::optional<FinderMatch> match_finder_fit(std::span<const float> widths, std::span<const FinderPattern> patterns,
                                            bool reversed);

// The two finder sets the readers fit: FINDERS and expanded::FINDERS.
enum class FinderSet : uint8_t { DataBar, Expanded };

// match_finder_fit over a known set, without finding out which set the patterns are.
std::optional<FinderMatch> match_finder_fit(std::span<const float> widths, FinderSet set, bool reversed);

// The best pattern for the first five widths (compared in reverse when `reversed`), or
// nothing when none fits within a module per element.
inline std::optional<FinderMatch> match_finder(std::span<const float> widths,
                                               std::span<const FinderPattern> patterns, bool reversed) {
  if (widths.size() < 5) return std::nullopt;
  // The DataBar finders end in two one-module elements (begin, reversed). A width above
  // 0.13334 of the five can be no module of total / 15 within a module: the fit below would
  // find |w − r| > r even after rounding, so it is rejected here without the division.
  if (patterns.data() == FINDERS.data() && patterns.size() == FINDERS.size()) {
    float total = 0.0f;
    for (size_t i = 0; i < 5; ++i) total += widths[i];
    const float limit = total * 0.13334f;
    const size_t a = reversed ? 0 : 3, b = reversed ? 1 : 4;
    if (widths[a] > limit || widths[b] > limit) return std::nullopt;
  }
  return match_finder_fit(widths, patterns, reversed);
}

// A scaled element width rounded to modules as std::round does, clamped to 1 .. 8 (NaN to 1).
uint8_t rounded_modules(float x);

// The character of `modules` modules whose widths the first eight widths round to, found
// through the `index` of its key-sorted table, with its fit.
std::optional<CharacterMatch> lookup_character(std::span<const float> widths, uint32_t modules,
                                               const KeyIndex& index);

// An inner character (15 modules, inside list).
std::optional<CharacterMatch> character(std::span<const float> widths);

// A whole symbol whose first bar is runs[start], read in this direction.
std::optional<linear::Read> decode(std::span<const float> runs, uint64_t start);

}  // namespace barcode_multiformat::databar
