// The very-high build's initial region pass: the shared body with the five or 21 line
// positions, and the budgeted assembly for multi-profile collection, the plain one for
// the other modes.
#include "native-core/experiment/initial_pass.h"

#include "native-core/experiment.h"

namespace barcode_research_core::experiment {
namespace {

constexpr std::array<double, kDenseLineCount> make_dense_lines() {
  std::array<double, kDenseLineCount> lines{};
  for (size_t k = 0; k < kDenseLineCount; ++k) lines[k] = 0.2 + 0.03 * double(k);
  return lines;
}

constexpr std::array<double, kDenseLineCount> kDenseLines = make_dense_lines();

}  // namespace

std::span<const double, kDenseLineCount> dense_lines() { return kDenseLines; }

Candidate initial_pass(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                       uint64_t candidate_index, const PolicyConfig& policy, AssociationBudget& budget) {
  const std::span<const double> positions = policy.dense ? std::span<const double>(kDenseLines)
                                                         : std::span<const double>(kSparseLines);
  const uint8_t mode = policy.mode;
  return initial_pass_body<Candidate>(
      experiment, image, quad, candidate_index, policy, positions, budget,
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
