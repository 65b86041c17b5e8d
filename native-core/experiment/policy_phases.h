// The phases of the retail scan policy after the initial pass: verified claims, the ten
// discovery passes, one retry plan per candidate, the retry and extension loops that
// take one line per candidate at a time, the final re-assembly and the rescue of regions
// with bar structure but no read. Each phase works on the call's shared state; the scan
// policy runs them in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/multi_scan.h"
#include "native-core/verified_coverage.h"

namespace barcode_research_core::experiment {

// A candidate's retry plan: its Transform and the Segments still to sample. A candidate
// without a plan gets no further line, extension, final assembly or rescue.
struct CandidatePlan {
  sampling::Transform transform;
  std::vector<multi_scan::Segment> segments;
};

// The state one scan policy call shares across its phases.
struct PolicyState {
  RegionScanOptions options;
  bool discovery = true;
  AssociationBudget budget;
  multi_scan::verified_coverage::ClaimState claims;
  uint64_t path_total = 0;  // lines sampled after the initial pass
  std::vector<Quad> early_claims;
  std::vector<Quad> planning_claims;
  std::vector<Quad> extension_claims;
  std::vector<std::optional<CandidatePlan>> plans;        // one per candidate, from the planning phase on
  std::vector<std::vector<multi_scan::Segment>> extensions;  // one per candidate, from the extension phase on
  std::vector<multi_scan::Segment> pass_segments;         // working list of one discovery line

  // Whether the scan-wide line cap still lets a line through.
  bool total_cap_holds() const { return options.unbounded || path_total < options.max_total_paths; }
};

// Lines of an extension list and of a rescue axis at most; extension offsets in pixels.
inline constexpr size_t kMaxExtensionSegments = 64;
inline constexpr uint64_t kRescueLinesPerAxis = 10;
inline constexpr double kRescueMinLength = 76.0;
inline constexpr double kRescueMaxLength = 384.0;
// Candidates whose lines never crossed this many runs show no bar structure.
inline constexpr uint64_t kStructuralRuns = 30;
// A scale hint above this width (pixels) also plans probe lines over uncovered parts.
inline constexpr double kProbeHintWidth = 288.0;

// The call's state: the association budget (unlimited when unbounded), a claim check
// budget of the option value itself, path_total 0.
PolicyState policy_state(const RegionScanOptions& options, bool discovery, size_t candidates);

// The claims of the candidates as they stand, with their eight claim counters added to
// the first candidate.
std::vector<Quad> claims_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                              std::span<Candidate> candidates);

// Samples one planned line for a candidate with the options' switches and counts it in
// path_total.
void sample_line(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                 const sampling::Transform& transform, const multi_scan::Segment& segment, Candidate& candidate);

// Ten full lines per candidate, alternating axes at 0.1 to 0.9, those at 0.1, 0.5 and
// 0.9 cut by the early claims; refused lines stay in "retry_paths_pending".
void discovery_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                    std::span<Candidate> candidates);

// One plan per candidate: the density plan (with probe lines for a wide scale hint) cut
// by the planning claims, emptied for regions without bar structure and for unmarked
// candidates that accepted no line.
void plan_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates);

// Segment k of every candidate's list before Segment k + 1 of any, while the caps hold:
// the retry loop over the plans (`extension` false) or the extension loop over the
// extension lists. `sample(transform, segment, candidate)` samples one line and counts
// it in path_total.
template <class Sample>
void line_loop(PolicyState& state, std::span<Candidate> candidates, bool extension, Sample&& sample) {
  using dravik::numeric::saturating_sub;
  const uint64_t cap = state.options.max_candidate_paths;
  if (cap == 0 || !state.total_cap_holds()) return;
  size_t longest = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!state.plans[i]) continue;
    const auto& list = extension ? state.extensions[i] : state.plans[i]->segments;
    longest = std::max(longest, list.size());
  }
  for (uint64_t k = 0; k < cap && k < longest; ++k) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!state.plans[i]) continue;
      const auto& list = extension ? state.extensions[i] : state.plans[i]->segments;
      Candidate& c = candidates[i];
      if (list.size() <= k || c.work.retry_paths >= cap) continue;
      c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
      sample(state.plans[i]->transform, list[k], c);
      if (!state.total_cap_holds()) return;
    }
  }
}

// Up to 64 Segments per planned candidate one and two pixels to either side of its
// reads, cheapest read first, paid for by (observations + 64)^2 from a copy of the
// remaining association checks, then cut by the extension claims.
void extension_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates);

// Re-assembles every planned candidate that got further lines; a truncated assembly
// keeps the detections the candidate already holds.
void final_assembly(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                    std::span<Candidate> candidates);

// Ten half-pixel-shifted lines per axis of 76 to 384 px for every planned candidate with
// bar structure (30 runs or more) but no detection, then its re-assembly.
void rescue_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                 std::span<Candidate> candidates);

}  // namespace barcode_research_core::experiment
