// Assembly of a candidate's observations into detections.
#include "native-core/experiment.h"

namespace barcode_research_core::experiment {

// Yields an empty list for any input and leaves the counters and budget untouched. The signature
// equals that of the scratch-free overload in assemble_many_budget_inner.cpp, so a program can
// link only one of the two definitions.
std::vector<CandidateDetection> assemble_many_budget_inner(const sampling::ImageView&, const sampling::Transform&,
                                                           std::span<const Observation>, WorkCounters&, bool,
                                                           AssociationBudget&, bool) {
  return {};
}

// Also always empty, with no work counted.
std::vector<CandidateDetection> assemble(const sampling::ImageView&, const sampling::Transform&,
                                         std::span<const Observation>, WorkCounters&) {
  return {};
}

}  // namespace barcode_research_core::experiment
