// Identity checks between reads: whether two line segments of the image cross one
// continuous bar pattern, and the facing long edges of two detections across a gap.
// Reconciliation uses them to join fragments of one printed symbol.
#pragma once

#include <cstdint>

#include "native-core/experiment.h"
#include "native-core/sampling.h"

namespace barcode_research_core::identity {

// A segment in pixel coordinates.
struct Line {
  Point start;
  Point end;
};

// Two facing long edges: edge a on the first polygon, edge b on the second, oriented alike.
struct FacingEdges {
  bool found = false;
  Line a;
  Line b;
};

// The check and sample budgets left to one reconciliation.
struct BudgetPair {
  uint64_t checks_left = 0;
  uint64_t samples_left = 0;
};

// Rows sampled by the identity checks of one reconciliation, and how many lookups it
// answered.
struct IdentityCache {
  uint64_t hits = 0;
};

// Whether the rows between lines a and b form one continuous pattern. Samples are paid
// from budget.samples_left; the scratch counters receive continuity_samples,
// continuity_capped_links and association_truncated (set when the budget cut the check).
bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b, BudgetPair& budget,
                      experiment::WorkCounters& scratch, IdentityCache& cache);

// The closest pair of facing long edges of polygons a and b, if any qualifies.
FacingEdges gap_edges(const Quad& a, const Quad& b);

}  // namespace barcode_research_core::identity
