// The very-high build's line decoding policy ("multi_fixed5"): the shared policy over
// the retail records, with the run count tracked until discovery is done, the
// module-grid step on lines of 76 to 1536 samples, only the module-grid step's blocks
// stored as blocking intervals, and the veto's consensus pass.
#include "native-core/experiment/collect_policy.h"

namespace barcode_research_core::experiment {
namespace {

struct VeryHighLine : RetailLineRecords {
  static constexpr bool kTrackRunCount = true;
  static constexpr std::array<profile::LengthWindow, 1> kModuleGridLengths{profile::kLengthMode};
  static constexpr bool kStoreMainConflicts = false;
  static constexpr bool kConsensus = true;
};

}  // namespace

void Experiment::collect_policy(uint64_t axis, WorkCounters& work, Candidate& candidate, bool cleanup, bool bias,
                                double position, double line_start, double line_end) {
  collect_policy_body<VeryHighLine>(*this, axis, work, candidate, cleanup, bias, position, line_start, line_end);
}

}  // namespace barcode_research_core::experiment
