// GS1 DataBar Expanded symbol reading: the 17-module character table, the finder patterns
// and finder sequences, and the single-row reader of a whole symbol on one scan line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/databar.h"
#include "multiformat/expanded_payload.h"
#include "multiformat/linear/framework.h"

namespace barcode_multiformat::expanded {

inline constexpr uint32_t kCharacterModules = 17;
inline constexpr uint64_t kCharacterValues = 4096;
inline constexpr uint64_t kChecksumModulus = 211;
// Check character values at most this give 4 .. 22 characters.
inline constexpr uint64_t kMaxCheckValue = 4008;
inline constexpr size_t kMinCharacters = 4;
inline constexpr size_t kMaxCharacters = 22;

// The character groups of the 17-module characters (T is the group's T_even).
inline constexpr std::array<databar::CharacterGroup, 5> GROUPS = {{
    {0, 4, 12, 5, 7},
    {348, 20, 10, 7, 5},
    {1388, 52, 8, 9, 4},
    {2948, 104, 6, 11, 3},
    {3988, 204, 4, 13, 1},
}};

// Finder patterns by identifier − 1: A1, A2, B1, B2, … F2; an even identifier is the
// preceding pattern mirrored.
inline constexpr std::array<databar::FinderPattern, 12> FINDERS = {{
    {1, 8, 4, 1, 1},
    {1, 1, 4, 8, 1},
    {3, 6, 4, 1, 1},
    {1, 1, 4, 6, 3},
    {3, 4, 6, 1, 1},
    {1, 1, 6, 4, 3},
    {3, 2, 8, 1, 1},
    {1, 1, 8, 2, 3},
    {2, 6, 5, 1, 1},
    {1, 1, 5, 6, 2},
    {2, 2, 9, 1, 1},
    {1, 1, 9, 2, 2},
}};

// Finder identifiers of A1 .. F2.
enum FinderId : uint8_t { A1 = 1, A2, B1, B2, C1, C2, D1, D2, E1, E2, F1, F2 };

// The finder sequences: row k holds the identifiers of a symbol with k + 2 finders.
inline constexpr size_t kSequences = 10;
inline constexpr size_t kMaxFinders = 11;
struct FinderSequence {
  uint8_t length = 0;
  std::array<uint8_t, kMaxFinders> ids{};
};
inline constexpr std::array<FinderSequence, kSequences> SEQUENCES = {{
    {2, {A1, A2}},
    {3, {A1, B2, B1}},
    {4, {A1, C2, B1, D2}},
    {5, {A1, E2, B1, D2, C1}},
    {6, {A1, E2, B1, D2, D1, F2}},
    {7, {A1, E2, B1, D2, E1, F2, F1}},
    {8, {A1, A2, B1, B2, C1, C2, D1, D2}},
    {9, {A1, A2, B1, B2, C1, C2, D1, E2, E1}},
    {10, {A1, A2, B1, B2, C1, C2, D1, E2, F1, F2}},
    {11, {A1, A2, B1, B2, C1, D2, D1, E2, E1, F2, F1}},
}};

// Weight of element e of a data character beside the finder `finder_id`: 3^(8·row + e) mod
// 211, with row 2·(id − 1) − 1 for the pair's left character and 2·(id − 1) for its right.
uint64_t checksum_weight(uint8_t finder_id, bool left, size_t e);

namespace table {

// Access to the 4096-entry character table (sorted by key), built on first use under
// one-time initialisation.
struct LazyTable {
  const std::vector<databar::Entry>& operator*() const;
  const std::vector<databar::Entry>* operator->() const { return &**this; }
};

inline constexpr LazyTable TABLE{};

// The index of TABLE, built with it.
const databar::KeyIndex& index();

}  // namespace table

// A 17-module character from the first eight widths.
std::optional<databar::CharacterMatch> character(std::span<const float> widths);

// Whether the first five widths fit the first finder (A1) as the single-row reader needs.
bool first_finder_fits(std::span<const float> widths);

// A whole single-row symbol whose first bar is runs[start].
std::optional<linear::Read> decode(std::span<const float> runs, uint64_t start);

}  // namespace barcode_multiformat::expanded
