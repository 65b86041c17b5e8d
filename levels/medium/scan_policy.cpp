// The medium build's scan policy: the recovery stages with the medium profile.
#include "recovery-core/experiment/scan_policy.h"

namespace barcode_research_core::experiment {

sampling::Result<std::vector<Candidate>> Experiment::scan_policy(const sampling::ImageView& image,
                                                                 std::span<const Quad> quads,
                                                                 const RegionScanOptions& options, bool discovery) {
  return dravik_recovery_core::experiment::scan_policy_body<dravik_recovery_core::experiment::MediumPolicy>(
      *this, image, quads, options, discovery);
}

}  // namespace barcode_research_core::experiment
