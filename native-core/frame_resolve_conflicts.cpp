// Conflict resolution against the image. Until the image tests are built, no detection
// loses a conflict: the list is left as it is.
#include "native-core/frame.h"

namespace barcode_research_core::frame {

void resolve_conflicts(std::span<const experiment::Candidate>, std::vector<DetectionRef>&, const sampling::ImageView&,
                       identity::BudgetPair&, Reconciliation&) {}

}  // namespace barcode_research_core::frame
