// The recovery engine's scan policy: the stage body with the recovery profile.
#include "recovery-core/experiment/scan_policy.h"

namespace dravik_recovery_core::experiment {

// Binds the staged policy template to RecoveryPolicy and passes this Experiment as its scratch, so
// lists are reused between scans. Calls on one Experiment must therefore not overlap.
sampling::Result<std::vector<Candidate>> Experiment::scan_policy(const sampling::ImageView& image,
                                                                 std::span<const Quad> quads,
                                                                 const RecoveryScanOptions& options, bool discovery) {
  return scan_policy_body<RecoveryPolicy>(*this, image, quads, options, discovery);
}

}  // namespace dravik_recovery_core::experiment

// Pairs with the extern template declaration closing scan_policy.h; other profiles are not covered
// and get instantiated where they are used.
template barcode_research_core::sampling::Result<std::vector<dravik_recovery_core::experiment::Candidate>>
dravik_recovery_core::experiment::scan_policy_body<dravik_recovery_core::experiment::RecoveryPolicy>(
    dravik_recovery_core::experiment::Experiment&, const barcode_research_core::sampling::ImageView&,
    std::span<const barcode_research_core::Quad>, const dravik_recovery_core::RecoveryScanOptions&, bool);
