// Row scanner: reads EAN-13 symbols lying roughly along the image axes without any
// localisation, by splitting every row and column at its own mid-grey into runs and
// decoding every 61-run window whose proportions fit a symbol; adjacent lines that agree
// merge into one read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/row_group.h"
#include "native-core/row_read.h"
#include "native-core/sampling.h"

namespace barcode_research_core::row_scan {

// One run of equal darkness along a line, in samples (end exclusive).
struct Run {
  uint64_t start = 0;
  uint64_t end = 0;
  uint8_t dark = 0;
};

inline constexpr uint64_t kMaxSide = 16384;
inline constexpr uint64_t kMaxPixels = 33'554'432;
inline constexpr uint64_t kMaxReads = 4096;

class Scanner {
 public:
  // The reads of every row and column (borrowed until the next call), or `Dimensions`
  // or `Allocation`. Mode 0 decodes windows through a module grid, mode 1 from the run
  // widths.
  sampling::Result<std::span<const RowRead>> scan_mode(const sampling::ImageView& view, uint32_t mode);
  // The reads of mode 0 / mode 1, grouped by symbol.
  sampling::Result<std::span<const RowRead>> scan_grouped(const sampling::ImageView& view);
  sampling::Result<std::span<const RowRead>> scan_soft_grouped(const sampling::ImageView& view);

  row_group::Assembler assembler;
  std::vector<uint8_t> grey;
  std::vector<uint8_t> transposed;
  std::vector<Run> runs;
  std::vector<RowRead> reads;
  uint64_t lines = 0;
  uint64_t decodes = 0;
  uint8_t truncated = 0;

 private:
  sampling::Result<std::span<const RowRead>> grouped(const sampling::ImageView& view, uint32_t mode);
  void scan_line(const uint8_t* values, uint64_t length, uint64_t axis, uint64_t line, uint32_t mode);
  // Reads touched on the previous and on the current line of a pass, by index: the
  // only reads a window can merge into.
  std::vector<uint64_t> previous_;
  std::vector<uint64_t> current_;
};

}  // namespace barcode_research_core::row_scan
