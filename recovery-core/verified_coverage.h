// Verified coverage of the recovery engine: the research core's claim step with the
// recovery options (every read a segment, claims vetted against verified detections
// only), and the plan cut it shares unchanged.
#pragma once

#include <span>
#include <vector>

#include "native-core/verified_coverage.h"
#include "recovery-core/experiment.h"

namespace dravik_recovery_core::multi_scan::verified_coverage {

using barcode_research_core::multi_scan::verified_coverage::ClaimScratch;
using barcode_research_core::multi_scan::verified_coverage::ClaimState;
using barcode_research_core::multi_scan::verified_coverage::RecoveryClaims;
using barcode_research_core::multi_scan::verified_coverage::ReuseScratch;
using barcode_research_core::multi_scan::verified_coverage::reuse_plan;
using barcode_research_core::multi_scan::verified_coverage::reuse_plan_in_place;

// The claims of a scan's candidates (any engine's records) under the recovery rules.
template <class Candidate, class Work>
std::vector<Quad> verified_claims(std::span<const Candidate> candidates, ClaimState& state, Work& counters,
                                  const sampling::ImageView& image, ClaimScratch& scratch) {
  return barcode_research_core::multi_scan::verified_coverage::verified_claims<RecoveryClaims>(
      candidates, state, counters, image, scratch);
}
template <class Candidate, class Work>
std::vector<Quad> verified_claims(std::span<const Candidate> candidates, ClaimState& state, Work& counters,
                                  const sampling::ImageView& image) {
  ClaimScratch scratch;
  return verified_coverage::verified_claims(candidates, state, counters, image, scratch);
}

}  // namespace dravik_recovery_core::multi_scan::verified_coverage
