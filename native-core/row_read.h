// The record of one row-scanner read: a symbol read along one or more adjacent rows (or
// columns). The row grouping returns its groups in the same record.
#pragma once

#include <array>
#include <cstdint>

#include "native-core/sampling.h"

namespace barcode_research_core::row_scan {

struct RowRead {
  std::array<Point, 4> corners{};  // the read's rectangle in pixels
  uint64_t lines = 0;              // lines merged into the read
  uint64_t members = 1;            // 1 for a read; a group counts its member reads
  uint64_t axis = 0;               // 0 along rows, 1 along columns
  uint64_t first_line = 0;
  uint64_t last_line = 0;
  uint64_t start = 0;  // first pixel of the symbol along the line
  uint64_t end = 0;    // pixel after the symbol
  uint8_t confirmed = 0;
  std::array<uint8_t, 13> confirmed_digits{};
  uint8_t valid = 0;
  std::array<uint8_t, 13> digits{};
};

}  // namespace barcode_research_core::row_scan
