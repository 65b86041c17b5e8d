// Image tests of the retail pass that decide, without decoding, where more work pays:
// transition counts through a window (striped texture), the retry mask built from them,
// and whether a point belongs to an already read symbol.
#pragma once

#include <cstdint>
#include <span>

#include "native-core/proposal.h"
#include "native-core/sampling.h"

namespace dravik::detail {

using barcode_research_core::Point;
using barcode_research_core::Proposal;
using barcode_research_core::Quad;
using barcode_research_core::sampling::ImageView;

// Bilinear luma (77 b0 + 150 b1 + 29 b2) / 256 at (x, y), clamped to the image; a
// non-finite coordinate is taken as 0.
double sample(const ImageView& image, double x, double y);

// The largest light/dark transition count over eight lines through the quad (four
// parallel to each pair of edges), or the first count that reaches `limit`. Strict mode
// lowers the contrast floor and adds a local-mean count. 0 for a non-finite corner.
uint64_t evidence(const ImageView& image, const Quad& quad, bool strict, uint64_t limit);

// The candidate mask of the retail region scan: bit i for a proposal with enough
// transitions to deserve retries, and bit n for the full-frame window that follows the
// n proposals. n must be below 64.
uint64_t retry_mask(const ImageView& image, std::span<const Proposal> proposals);

// True when the point lies inside the read polygon, or beside its axis within its span
// with the symbol's pattern continuing from the axis to the point. False for any
// non-finite coordinate.
bool covered(const ImageView& image, const Quad& polygon, Point point);

// The profile test of `covered`: profiles parallel to the axis from m along a (length
// len) at offsets d, d/2 and every half pixel between 0 and d stay correlated with the
// profile on the axis.
bool continuous(const ImageView& image, Point m, Point a, double len, double d);

}  // namespace dravik::detail
