// The high build's scan policy: the stage body with the high profile.
#include "recovery-core/experiment/scan_policy.h"

namespace barcode_research_core::experiment {

sampling::Result<std::vector<Candidate>> Experiment::scan_policy(const sampling::ImageView& image,
                                                                 std::span<const Quad> quads,
                                                                 const RegionScanOptions& options, bool discovery) {
  return dravik_recovery_core::experiment::scan_policy_body<dravik_recovery_core::experiment::HighPolicy>(
      *this, image, quads, options, discovery);
}

}  // namespace barcode_research_core::experiment
