// What the frame rules mean by one place and by a linear read, in one place for all of
// them.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Reads whose polygons overlap (regions::overlap) at least this much lie at one place:
// a repeat of one read (distinct, drop_stacked_repeats), rival texts of one symbol
// (settle), a UPC-E in a whole read's bar field (drop_upce_fragments). Other measures of
// one place are their own and stay with their rules: a region covered by a read at 0.7
// of the region (kCoveredFraction), regions of one format at 0.7 (regions::Regions::add),
// a parallel piece of a linear read at 0.4 (distinct).
inline constexpr float kSamePlace = 0.65f;

// The linear formats the frame rules treat as such.
inline constexpr std::array<std::string_view, 9> kLinearFormats = {"ITF",  "UPCA",   "EAN8",   "UPCE",   "EAN13",
                                                                   "Code39", "Code93", "Code128", "Codabar"};

inline bool is_linear(std::string_view format) {
  return std::find(kLinearFormats.begin(), kLinearFormats.end(), format) != kLinearFormats.end();
}

// The axis-aligned bounds of a polygon, for the rules' place indexes.
struct Box {
  float x0, y0, x1, y1;
};

inline Box box(const Quad& q) {
  Box b{q[0].x, q[0].y, q[0].x, q[0].y};
  for (const Point& p : q) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

}  // namespace barcode_multiformat::acceptance
