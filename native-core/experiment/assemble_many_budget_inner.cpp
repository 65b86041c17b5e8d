// The very-high build's budgeted assembly of a candidate's observations into detections:
// the shared budgeted assembly with its invalid-read consensus pre-pass, and the plain
// assembly over its records.
#include "native-core/experiment/assemble_budget.h"

#include "native-core/experiment.h"

namespace barcode_research_core::experiment {

// Runs the budgeted assembly with its leading template flag set to true and results as
// CandidateDetection. The caller owns the scratch: its lists keep their storage between calls, so
// reusing one avoids allocating again.
std::vector<CandidateDetection> assemble_many_budget_inner(const sampling::ImageView& image,
                                                           const sampling::Transform& t,
                                                           std::span<const Observation> observations,
                                                           WorkCounters& work, bool final_pass,
                                                           AssociationBudget& budget, bool strong_read_anchor,
                                                           AssemblyScratch<Observation>& scratch) {
  return assemble_budget<true, CandidateDetection>(image, t, observations, work, final_pass, budget,
                                                   strong_read_anchor, scratch);
}

// Same assembly for callers without a scratch, at the price of fresh working lists per call. The
// budget still goes through by reference.
std::vector<CandidateDetection> assemble_many_budget_inner(const sampling::ImageView& image,
                                                           const sampling::Transform& t,
                                                           std::span<const Observation> observations,
                                                           WorkCounters& work, bool final_pass,
                                                           AssociationBudget& budget, bool strong_read_anchor) {
  AssemblyScratch<Observation> scratch;
  return assemble_many_budget_inner(image, t, observations, work, final_pass, budget, strong_read_anchor, scratch);
}

std::vector<CandidateDetection> assemble(const sampling::ImageView& image, const sampling::Transform& t,
                                         std::span<const Observation> observations, WorkCounters& work) {
  // Cache keys hold neither image nor transform, so entries must not carry over to another image.
  ConnectivityCache cache;
  return assemble<CandidateDetection>(image, t, observations, work, cache);
}

}  // namespace barcode_research_core::experiment
