// The very-high build's initial region pass: the shared body over both axes of every
// region with the five or 21 line positions, and the budgeted assembly for
// multi-profile collection, the plain one for the other modes.
#include "native-core/experiment/initial_pass.h"

#include "native-core/experiment.h"

namespace barcode_research_core::experiment {

Candidate initial_pass(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                       uint64_t candidate_index, const PolicyConfig& policy, AssociationBudget& budget) {
  const uint8_t mode = policy.mode;
  return initial_pass_body<Candidate>(
      experiment, image, quad, candidate_index, policy, initial_lines(policy), 2, budget,
      [&](const sampling::Transform& transform, Candidate& candidate, AssociationBudget& shared) {
        if (mode == 3) {
          return assemble_many_budget_inner(image, transform, candidate.observations, candidate.work, false, shared,
                                            false, experiment.assembly);
        }
        return assemble<CandidateDetection, Observation>(image, transform, candidate.observations, candidate.work,
                                                         experiment.assembly.cache);
      });
}

}  // namespace barcode_research_core::experiment
