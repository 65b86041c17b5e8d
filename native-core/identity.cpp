// Identity checks between reads. Until the sampled checks are built, no pair of lines
// is connected and no pair of polygons has facing edges.
#include "native-core/identity.h"

namespace barcode_research_core::identity {

bool connected_cached(const sampling::ImageView&, const Line&, const Line&, BudgetPair&, experiment::WorkCounters&,
                      IdentityCache&) {
  return false;
}

FacingEdges gap_edges(const Quad&, const Quad&) { return FacingEdges{}; }

}  // namespace barcode_research_core::identity
