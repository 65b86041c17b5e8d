// The recovery engine's line decoding policy: the shared policy over the recovery
// records with the recovery line profile.
#include "native-core/experiment/collect_policy.h"

#include "recovery-core/experiment.h"

namespace dravik_recovery_core::experiment {

void Experiment::collect_policy(uint64_t axis, WorkCounters& work, Candidate& candidate, bool local_decoders,
                                bool bias_decoder, double position, double line_start, double line_end) {
  barcode_research_core::experiment::collect_policy_body<RecoveryLine>(*this, axis, work, candidate, local_decoders,
                                                                       bias_decoder, position, line_start, line_end);
}

}  // namespace dravik_recovery_core::experiment

template void barcode_research_core::experiment::collect_policy_body<dravik_recovery_core::experiment::RecoveryLine>(
    dravik_recovery_core::experiment::Experiment&, uint64_t, dravik_recovery_core::experiment::WorkCounters&,
    dravik_recovery_core::experiment::Candidate&, bool, bool, double, double, double);
