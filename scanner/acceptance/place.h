// Where the cross-engine rules compare reads: the overlap of two outlines in f64, each
// read's place (its quad, bounding box and whether the quad is finite), the pairs of reads
// whose boxes meet, and a read's outline in the multi-format engine's precision.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/outline.h"
#include "multiformat/detection.h"
#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Two fractions of the intersection of two polygons: over the smaller area, and over
// the first polygon's own area.
struct Overlap {
  double over_smaller = 0.0;
  double over_first = 0.0;
};

// How much two quads share (0 when either is degenerate).
Overlap overlap(const Quad& a, const Quad& b);

// Each read's quad, its bounding box and whether the quad is finite, for for_meeting_pairs.
struct Places {
  std::vector<Quad> quads;
  std::vector<outline::Box<double>> boxes;
  std::vector<bool> usable;
};

Places places_of(const std::vector<Read>& barcodes);

// Calls f(i, j) for every pair i < j (in the order of their left edges) whose finite
// bounding boxes meet: shapes whose boxes are apart share no area and hold no point of
// each other.
template <class F>
void for_meeting_pairs(const std::vector<outline::Box<double>>& boxes, const std::vector<bool>& usable, F&& f) {
  std::vector<size_t> order;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (usable[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
  for (size_t a = 0; a < order.size(); ++a)
    for (size_t b = a + 1; b < order.size() && boxes[order[b]].x0 <= boxes[order[a]].x1; ++b)
      if (!outline::boxes_apart(boxes[order[a]], boxes[order[b]])) f(order[a], order[b]);
}

// A read's outline in the multi-format engine's corners, for the place tests it shares.
barcode_multiformat::Quad engine_quad(const Quad& q);

}  // namespace dravik::acceptance
