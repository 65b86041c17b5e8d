// The high build's line decoding policy: the shared policy with the high line profile.
#include "native-core/experiment/collect_policy.h"

namespace barcode_research_core::experiment {

void Experiment::collect_policy(uint64_t axis, WorkCounters& work, Candidate& candidate, bool cleanup, bool bias,
                                double position, double line_start, double line_end) {
  collect_policy_body<HighLine>(*this, axis, work, candidate, cleanup, bias, position, line_start, line_end);
}

}  // namespace barcode_research_core::experiment
