// The DataBar character tables: the combinatorial width enumeration, the character
// groups of the omnidirectional symbol and the value-to-widths tables built from them
// once per process. DataBar Expanded builds its own table from the same machinery.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::databar {

// Four element widths in modules.
using WidthSet = std::array<uint8_t, 4>;

// Eight element widths in modules, in reading order (elements 0, 2, 4, 6 odd, 1, 3, 5, 7 even).
using CharacterWidths = std::array<uint8_t, 8>;

// One character of a value table: its value, its widths and the widths packed as a key
// (4-bit digits, element 0 most significant).
struct Entry {
  uint64_t value = 0;
  CharacterWidths widths{};
  uint32_t key = 0;
};

// One character group: first value, the multiplier T that splits a value into its odd and
// even indices, odd- and even-element modules and the widest odd element (the widest even
// element is 9 minus it).
struct CharacterGroup {
  uint64_t g_sum = 0;
  uint64_t t = 0;
  uint32_t odd_modules = 0;
  uint32_t even_modules = 0;
  uint32_t widest_odd = 0;
};

// How a group's value combines its odd index i and even index j.
enum class ValueOrder {
  OddMajor,   // value = G_sum + i·T + j with j < T (outside and Expanded characters)
  EvenMajor,  // value = G_sum + j·T + i with i < T (inside characters)
};

inline constexpr uint32_t kOutsideModules = 16;
inline constexpr uint32_t kInsideModules = 15;
inline constexpr uint64_t kOutsideValues = 2841;
inline constexpr uint64_t kInsideValues = 1597;
// Modules shared by the odd and even widest elements of a character.
inline constexpr uint32_t kWidestPair = 9;

// The outside groups (outer characters, 16 modules), then the inside groups (inner
// characters, 15 modules); for an outside group T is the group's T_even, for an inside
// group its T_odd.
inline constexpr std::array<CharacterGroup, 5> OUTSIDE_GROUPS = {{
    {0, 1, 12, 4, 8},
    {161, 10, 10, 6, 6},
    {961, 34, 8, 8, 4},
    {2015, 70, 6, 10, 3},
    {2715, 126, 4, 12, 1},
}};
inline constexpr std::array<CharacterGroup, 4> INSIDE_GROUPS = {{
    {0, 4, 5, 10, 2},
    {336, 20, 7, 8, 4},
    {1036, 48, 9, 6, 6},
    {1516, 81, 11, 4, 8},
}};

// Every (b, c, j, f) with elements 1..widest summing to total, in lexicographic order (b
// slowest); with no_narrow only sets holding a width-1 element. A set's position is its
// combinatorial value.
std::vector<WidthSet> compositions(uint32_t total, uint32_t widest, bool no_narrow);

// The key of eight module widths: 4-bit digits, element 0 in the most significant digit.
inline uint32_t pack_key(const CharacterWidths& widths) {
  uint32_t key = 0;
  for (uint8_t w : widths) key = (key << 4) | w;
  return key;
}

// Where a key-sorted table holds the entries of each first four widths: slot s of widths
// w0 .. w3 (each 1 .. 8) is Σ (w_i − 1)·8^(3 − i), and its entries are first[s] ..
// first[s + 1] − 1. A lookup reads one short run instead of searching the whole table.
// The entries of a slot share the key's upper 16 bits (those four widths), so `tails`
// holds each entry's lower 16 bits, in table order and followed by kTailPadding zeros: a
// run is compared eight keys at a time in a few cache lines, not the entries' own.
// `values` holds each entry's value in table order, so that a match is read beside its
// tail rather than from the entry.
inline constexpr size_t kKeySlots = 4096;
inline constexpr size_t kTailPadding = 8;
struct KeyIndex {
  std::array<uint16_t, kKeySlots + 1> first{};
  std::vector<uint16_t> tails;
  std::vector<uint16_t> values;
};

// The slot of widths whose first four are 1 .. 8.
inline size_t key_slot(const CharacterWidths& widths) {
  return (size_t(widths[0] - 1) << 9) | (size_t(widths[1] - 1) << 6) | (size_t(widths[2] - 1) << 3) |
         size_t(widths[3] - 1);
}

// The index of a key-sorted table whose widths are 1 .. 8, whose values are below 65536
// and which holds at most 65535 entries.
KeyIndex index_entries(std::span<const Entry> sorted);

// Appends the entries of consecutive groups to `out`, each group's values kept below the
// next group's first value and the last group's below `limit`; then sorts `out` by key.
void build_entries(std::span<const CharacterGroup> groups, uint64_t limit, ValueOrder order,
                   bool odd_no_narrow, std::vector<Entry>& out);

namespace tables {

// The outside (outer characters, 2841 entries) and inside (inner characters, 1597 entries)
// lists, each sorted by key, and their indexes.
struct Tables {
  std::vector<Entry> outside;
  std::vector<Entry> inside;
  KeyIndex outside_index;
  KeyIndex inside_index;
};

// Access to the tables, built on first use under one-time initialisation.
struct LazyTables {
  const Tables& operator*() const;
  const Tables* operator->() const { return &**this; }
};

inline constexpr LazyTables TABLES{};

}  // namespace tables

}  // namespace barcode_multiformat::databar
