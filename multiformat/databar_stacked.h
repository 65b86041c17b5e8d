// Stacked GS1 DataBar: the top row holds the symbol's left half, the bottom row its right
// half, and no scan line crosses both. Half-symbols are collected line by line and a top
// half is paired with a bottom half that lies beside it across the lines.
#pragma once

#include <cstdint>
#include <vector>

#include "multiformat/detectors.h"
#include "multiformat/linear/framework.h"
#include "multiformat/ordered_index.h"
#include "multiformat/scan_lines.h"

namespace barcode_multiformat::databar {

// Half records a collector holds at most.
inline constexpr size_t kMaxHalves = 4096;

// One half-symbol merged across lines.
struct Half {
  uint64_t kind = 0;      // 0 top (outer left, left finder, inner left), 1 bottom
  uint64_t finder = 0;    // finder value 0..8
  uint64_t pair = 0;      // outer value × 1597 + inner value
  uint64_t checksum = 0;  // weighted element widths of both characters, not reduced
  float error = 0.0f;
  uint64_t lines = 0;
  uint64_t last_line = 0;
  float start = 0.0f;
  float end = 0.0f;
  float first_offset = 0.0f;
  float last_offset = 0.0f;
  float angle = 0.0f;
  bool reversed = false;  // read against its lines' direction
};

class Stacked {
 public:
  // Reads the half-symbols of one pass over one line and merges them into the collector.
  void observe(const LineRecord& line);
  // Pairs the halves seen on at least two lines into DataBar detections; the flag tells
  // that halves were dropped at the cap. Empties the collector.
  Found finish(float s);
  // Empties the collector as a new one is; its lists keep their storage.
  void clear();
  // Releases the line buffer when it holds more than `samples` elements.
  void release_line_over(size_t samples);

  const std::vector<Half>& halves() const { return halves_; }
  // Whether the single-line reader (databar::decode) may read a symbol on the line last
  // observed: false when no start has both of its finders fitting.
  bool line_decodable() const { return line_decodable_; }
  // The finder_windows of the line last observed.
  std::span<const uint8_t> windows() const { return windows_; }

 private:
  void merge(const Half& half, const LineRecord& line);

  std::vector<Half> halves_;
  // Halves by kind, pair and finder (half_key), in half order.
  OrderedIndex by_pair_;
  bool line_decodable_ = true;
  std::vector<uint8_t> windows_;  // finder_windows of the line, reused
};

// The engine's readers (linear::readers) without the DataBar reader unless `databar`, and
// without the DataBar Expanded reader unless `expanded`: a walk over a line where a
// collector found nothing for that reader reads the same with the table that leaves it out.
const linear::Readers& line_readers(bool databar, bool expanded);

}  // namespace barcode_multiformat::databar
