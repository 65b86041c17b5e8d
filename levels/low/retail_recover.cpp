// The low build's recovery call: the build has no recovery pass, so the frame keeps the
// unfinished flag that reconciliation set and the result has no recovery document.
#include "scanner/retail_pass.h"

namespace dravik::retail {

Outcome<std::optional<Recovery>> recover_unread(Scanner& scanner,
                                                const barcode_research_core::sampling::ImageView& view,
                                                barcode_research_core::frame::Frame& frame,
                                                std::span<const Quad> covered, bool unlimited, bool document) {
  return recover_with(scanner, view, frame, covered, unlimited, document, kLowRecovery);
}

}  // namespace dravik::retail
