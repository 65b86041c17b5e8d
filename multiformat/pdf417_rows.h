// Reading PDF417 along one scan line: start and stop patterns, codewords recognised from
// their eight element widths through the inverse pattern table, and the rows (left row
// indicator, data codewords, right row indicator) that a line crosses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/pdf417_patterns.h"

namespace barcode_multiformat::pdf417 {

// A recognised codeword: its value 0 … 928 and its cluster 0, 1 or 2.
struct Codeword {
  uint64_t value = 0;
  unsigned cluster = 0;

  bool operator==(const Codeword&) const = default;
};

// One data position of a row: `matched` when a codeword of the row's cluster was read.
struct Cell {
  bool matched = false;
  uint64_t value = 0;
  // Where the line's reading placed the codeword: the edge offsets of its first element
  // and of the next codeword's, along the line (from > to on a line read backwards).
  float from = 0.0f, to = 0.0f;
};

// What one line read of one symbol row, in reading direction.
struct Row {
  std::optional<uint64_t> left;   // codeword after the start pattern
  std::optional<uint64_t> right;  // codeword before a full stop pattern
  std::vector<Cell> cells;        // the data codewords between them, never empty
  unsigned cluster = 0;           // the left indicator's, else the right one's
  float start = 0.0f;             // edge offset where the start pattern begins
  float end = 0.0f;               // edge offset where the row ends
  float line = 0.0f;              // the caller's line position
};

// The codeword after a start pattern that begins a short line.
struct LeftIndicator {
  uint64_t value = 0;
  unsigned cluster = 0;
  float module = 0.0f;  // pixels
};

// One candidate reading of eight widths at one edge shift.
struct Candidate {
  Codeword codeword;
  float shift = 0.0f;  // modules
  float score = 0.0f;
};

// The readings of eight widths that score well enough, in shift order.
struct Readings {
  std::array<Candidate, 3> found{};
  size_t count = 0;
};

namespace lookup {
inline constexpr size_t kSlots = 32768;
using Table = std::array<uint16_t, kSlots>;

// The inverse pattern table of `patterns`: slot (pattern >> 1) & 0x7FFF holds
// cluster × 1024 + codeword + 1, 0 for no codeword. A pattern outside 17 bits, without
// its first bar or with a bar last, or a slot written twice, is an internal error.
Table build(const ClusterPatterns& patterns);

// The table of the standard's patterns, built once on first use.
const Table& TABLE();
}  // namespace lookup

// Elements of the start and stop patterns, in modules, bar first.
inline constexpr std::array<uint8_t, 8> kStartPattern = {8, 1, 1, 1, 1, 1, 1, 3};
inline constexpr std::array<uint8_t, 9> kStopPattern = {7, 1, 1, 3, 1, 1, 1, 2, 1};
// Most data codewords read after one start pattern.
inline constexpr size_t kMaxRowCodewords = 32;

// Whether edges i … i + 8 bound a start pattern: a coarse test on the integer edges,
// then the pattern fit of the nine refined edges.
bool accepted_start(std::span<const uint64_t> edges, size_t i, std::span<const uint8_t> grey, bool reversed);

// Start (eight widths) and stop (nine widths) tests on refined widths at index p.
bool start_at(std::span<const float> widths, size_t p);
bool stop_at(std::span<const float> widths, size_t p);

// The codeword whose first bar begins `widths` (at least eight widths), read at edge
// shifts 0, −0.3 and +0.3 modules; nothing when no shift reads one or the readings
// disagree without a clear winner.
std::optional<Codeword> symbol(std::span<const float> widths);

// The readings of the eight widths at shifts 0, −0.3 and +0.3 (at least eight widths).
Readings readings(std::span<const float> widths);

// The winner among the readings of one codeword's shifts (in shift order).
std::optional<Codeword> pick(std::span<const Candidate> candidates);

// Replaces `rows` with the rows found on the line. `binary` is the 0/1 line in reading
// order, `grey` the line as captured (read from its end when `reversed`); `edges` and
// `widths` are the caller's scratch lists.
void read_row_reuse(std::vector<Row>& rows, std::span<const uint8_t> binary, std::span<const uint8_t> grey,
                    bool reversed, float line, std::vector<uint64_t>& edges, std::vector<float>& widths);
// The same, the rows' cell lists taken from `spare` (lists whose storage is reused; the
// cell lists of the rows replaced go there too) before new ones are made.
void read_row_reuse(std::vector<Row>& rows, std::span<const uint8_t> binary, std::span<const uint8_t> grey,
                    bool reversed, float line, std::vector<uint64_t>& edges, std::vector<float>& widths,
                    std::vector<std::vector<Cell>>& spare);

// The left row indicator of a line that begins with a start pattern, the line
// binarised with threshold_into's `method`.
std::optional<LeftIndicator> left_indicator(std::span<const uint8_t> grey, unsigned method);

}  // namespace barcode_multiformat::pdf417
