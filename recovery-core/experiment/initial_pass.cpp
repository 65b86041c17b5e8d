// The recovery engine's initial pass: the shared initial-pass body over the recovery
// records, axis 1 only for the quad that covers the whole image, the budgeted assembly
// for the line decoding policy and the plain one for the other modes.
#include "native-core/experiment/initial_pass.h"

#include <cmath>

#include "recovery-core/experiment.h"

namespace dravik_recovery_core::experiment {

uint64_t RecoveryLine::axes(const sampling::ImageView& image, const Quad& quad) {
  const double right = double(image.width) - 1.0;
  const double bottom = double(image.height) - 1.0;
  const std::array<Point, 4> corners{{{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}}};
  for (size_t i = 0; i < 4; ++i) {
    if (!(std::fabs(quad[i].x - corners[i].x) <= 1.0 && std::fabs(quad[i].y - corners[i].y) <= 1.0)) return 1;
  }
  return 2;
}

std::vector<Candidate> Experiment::scan_with_budget_axes(const sampling::ImageView& image,
                                                         std::span<const Quad> quads, const PolicyConfig& policy,
                                                         AssociationBudget& budget) {
  const std::span<const double> lines = barcode_research_core::experiment::initial_lines(policy);
  const uint8_t mode = policy.mode;
  const auto assembly = [&](const sampling::Transform& transform, Candidate& candidate, AssociationBudget& shared) {
    if (mode == 3) {
      return assemble_many_budget_options<Observation>(image, transform, candidate.observations, candidate.work,
                                                       false, shared, false, this->assembly);
    }
    return barcode_research_core::experiment::assemble<CandidateDetection, Observation>(
        image, transform, candidate.observations, candidate.work, this->assembly.cache);
  };
  std::vector<Candidate> candidates;
  candidates.reserve(quads.size());
  for (size_t i = 0; i < quads.size(); ++i) {
    candidates.push_back(barcode_research_core::experiment::initial_pass_body<Candidate>(
        *this, image, quads[i], i, policy, lines, RecoveryLine::axes(image, quads[i]), budget, assembly));
  }
  return candidates;
}

}  // namespace dravik_recovery_core::experiment
