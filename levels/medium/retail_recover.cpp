// The medium build's recovery call of the retail pass.
#include "scanner/retail_pass.h"

namespace dravik::retail {

Outcome<std::optional<Recovery>> recover_unread(Scanner& scanner,
                                                const barcode_research_core::sampling::ImageView& view,
                                                barcode_research_core::frame::Frame& frame,
                                                std::span<const Quad> covered, bool unlimited, bool document) {
  return recover_with(scanner, view, frame, covered, unlimited, document, kMediumRecovery);
}

}  // namespace dravik::retail
