// The retail scan policy's phases after the initial pass.
#include "native-core/experiment/policy_phases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "native-core/scan.h"

namespace barcode_research_core::experiment {
namespace {

using dravik::numeric::saturating_add;
using dravik::numeric::saturating_increment;
using dravik::numeric::saturating_mul;
using dravik::numeric::saturating_sub;
using multi_scan::Segment;
namespace vc = multi_scan::verified_coverage;

// Spends a limited number of extra line samples on candidates and turns the results into
// detections. Discovery samples fixed lines, planning stores one optional plan per candidate, and
// extension, final assembly and rescue look those plans up by index, so plan_pass must run before
// them on the same candidates in the same order. path_total limits lines over the whole scan and
// retry_paths limits them per candidate. retry_paths_pending is raised when lines are requested
// and lowered as they are sampled, so what remains shows the lines refused.
constexpr uint64_t kDiscoveryPasses = 10;
// Five positions times two shifts must equal kRescueLinesPerAxis, which is what rescue_pass adds
// to the pending count.
constexpr std::array<double, 5> kRescuePositions{0.1, 0.3, 0.5, 0.7, 0.9};
// In pixels along the line; rescue_pass divides them by the line's length.
constexpr std::array<double, 2> kRescueShifts{-0.5, 0.5};

using phase_detail::distance;
using phase_detail::segment_of;

// Bit candidate_index of the mask (clear beyond bit 63).
bool marked(uint64_t mask, uint64_t index) { return index < 64 && ((mask >> index) & 1u) != 0; }

// The detections of a candidate's further lines, with the final assembly's switches.
std::vector<CandidateDetection> reassemble(Experiment& experiment, const sampling::ImageView& image,
                                           PolicyState& state, const sampling::Transform& transform,
                                           Candidate& c) {
  // Draws on the call's shared budget pair, not a fresh one, with the same arguments as
  // RetailPhases::final_assembler.
  return assemble_many_budget_inner(image, transform, c.observations, c.work, true, state.budget,
                                    state.options.strong_read_anchor, experiment.assembly);
}

}  // namespace

// Space for the plans is reserved but the list stays empty, so plans[i] may not be read until
// plan_pass has filled it.
PolicyState policy_state(const RegionScanOptions& options, bool discovery, size_t candidates) {
  PolicyState state;
  start_phase_state(state, options, discovery, candidates);
  return state;
}

// Returns the claims without storing them; the caller decides which of the state's claim lists
// receives them.
std::vector<Quad> claims_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                              std::span<Candidate> candidates) {
  return claims_pass<RetailPhases>(experiment, image, state, candidates);
}

// Cuts the new lines by state.extension_claims, so that list has to be filled beforehand.
void extension_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates) {
  extension_pass(experiment, state, candidates, std::span<const Quad>(state.extension_claims));
}

void final_assembly(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                    std::span<Candidate> candidates) {
  final_assembly<RetailPhases>(experiment, image, state, candidates, state.options.strong_read_anchor);
}

// Checks no limit itself, so callers test both caps first. path_total rises whatever the sampling
// yields.
void sample_line(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                 const sampling::Transform& transform, const Segment& segment, Candidate& candidate) {
  experiment.retry_segment(image, transform, segment, candidate, state.options.retry_cleanup,
                           state.options.interior_normalization, state.options.retry_bias);
  saturating_increment(state.path_total);
}

void discovery_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                    std::span<Candidate> candidates) {
  const uint64_t cap = state.options.max_candidate_paths;
  for (uint64_t p = 0; p < kDiscoveryPasses; ++p) {
    const uint64_t axis = p % 2;
    // Two passes share each position, one per axis: p = 5 gives axis 1 at 2 * 0.2 + 0.1 = 0.5.
    const double position = std::floor(double(p) / 2.0) * 0.2 + 0.1;
    // The passes at 0.3 and 0.7 keep their full line; the others are cut by the early claims.
    const bool cut = !(p == 2 || p == 3 || p == 6 || p == 7);
    // Once the scan-wide cap is reached the passes go on without sampling, so that each refused
    // line is still counted as requested and pending.
    if (!state.total_cap_holds()) {
      for (Candidate& c : candidates) {
        saturating_increment(c.work.discovery_requests);
        saturating_increment(c.work.retry_paths_pending);
      }
      continue;
    }
    for (Candidate& c : candidates) {
      saturating_increment(c.work.discovery_requests);
      if (c.work.retry_paths >= cap) {
        saturating_increment(c.work.retry_paths_pending);
        continue;
      }
      const auto t = scan::transform(c.coverage);
      if (!t) continue;
      const auto p0 = point(*t, axis, multi_scan::kLineStart, position);
      const auto p1 = point(*t, axis, multi_scan::kLineEnd, position);
      // Marks the candidate but does not drop it: the next pass tries it again with another line.
      if (!p0 || !p1) {
        c.error = 1;
        continue;
      }
      std::vector<Segment>& segments = state.pass_segments;
      segments.clear();
      segments.push_back(segment_of(axis, position, multi_scan::kLineStart, multi_scan::kLineEnd, distance(*p0, *p1)));
      // Counts the full line as one before any cut; the loop below takes one off per segment
      // sampled, and saturating_sub stops at zero.
      saturating_increment(c.work.retry_paths_pending);
      if (cut) {
        vc::reuse_plan_in_place(*t, segments, state.early_claims, state.claims, c.work, experiment.policy.reuse);
      }
      for (const Segment& s : segments) {
        // Tested before each segment, since a cut line may hold several and each sample can use up
        // a cap.
        if (!state.total_cap_holds() || c.work.retry_paths >= cap) break;
        c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
        sample_line(experiment, image, state, *t, s, c);
        saturating_increment(c.work.discovery_paths);
      }
    }
  }
}

// Candidates that fail here keep an empty plan entry, which shuts them out of the later phases.
void plan_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates) {
  const bool discovery = state.discovery;
  state.plans.clear();
  for (Candidate& c : candidates) {
    // Added before any continue, so that plans[i] always belongs to candidates[i].
    std::optional<CandidatePlan>& plan = state.plans.emplace_back();
    const auto t = scan::transform(c.coverage);
    if (!t) continue;
    const std::optional<double> hint =
        discovery ? multi_scan::supported_scale_width_checked(*t, c, false) : std::nullopt;
    c.work.scale_hint_used = hint ? 1 : 0;
    const uint64_t allowance = saturating_sub(state.options.max_candidate_paths, c.work.retry_paths);
    // True when the hint is found with the flag off but not with it on.
    const bool unconfirmed = discovery && hint && !multi_scan::supported_scale_width_checked(*t, c, true);
    std::vector<std::vector<Segment>>& kept = experiment.policy.plan_lists;
    // Hands a spare list to the planner so that its storage is used again.
    if (!kept.empty()) {
      experiment.policy.plans.given = std::move(kept.back());
      kept.pop_back();
    }
    auto density = multi_scan::scaled_plan_density(*t, allowance, c.work, hint, discovery, unconfirmed,
                                                   experiment.policy.plans);
    if (!density) {
      c.error = 1;
      continue;
    }
    std::vector<Segment> segments = std::move(density.value());
    if (discovery && hint && *hint > kProbeHintWidth) {
      auto probes = multi_scan::unresolved_plan(*t, std::span<const CandidateDetection>(c.detections), allowance,
                                                c.work, experiment.policy.plans);
      if (!probes) {
        c.error = 1;
        continue;
      }
      std::vector<Segment> lines = std::move(probes.value());
      // Probe lines go first and density lines fill what is left: with an allowance of 30 and 4
      // probes, at most 26 density lines are kept. If the probes alone reach the allowance, none
      // are.
      const uint64_t rest = saturating_sub(allowance, lines.size());
      const size_t kept = size_t(std::min<uint64_t>(rest, segments.size()));
      lines.insert(lines.end(), segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(kept));
      segments = std::move(lines);
    }
    // Runs after the merge so that probe and density lines are both cut by the claims.
    vc::reuse_plan_in_place(*t, segments, state.planning_claims, state.claims, c.work, experiment.policy.reuse);
    // Applies only at exactly ten sampled discovery segments; a candidate with a refused line is
    // not judged by its run count. The size is counted before the list is cleared.
    if (discovery && c.work.discovery_paths == kDiscoveryPasses && c.work.accepted_paths == 0 &&
        c.work.max_run_count < kStructuralRuns) {
      saturating_increment(c.work.structural_retry_skipped, segments.size());
      segments.clear();
    }
    if (!marked(state.options.candidate_mask, c.candidate_index) && c.work.accepted_paths == 0) segments.clear();
    // An emptied list still makes a plan, so the candidate stays open to extension, final assembly
    // and rescue.
    plan = CandidatePlan{*t, std::move(segments)};
  }
}

void rescue_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                 std::span<Candidate> candidates) {
  const uint64_t cap = state.options.max_candidate_paths;
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    // Rescue is for candidates still without detections, so it belongs after the final assembly.
    if (c.error != 0 || c.work.association_truncated != 0 || !c.detections.empty() ||
        c.work.max_run_count < kStructuralRuns || !state.plans[i]) {
      continue;
    }
    const sampling::Transform& t = state.plans[i]->transform;
    const uint64_t before = c.work.phase_rescue_paths;
    for (uint64_t a = 0; a < 2; ++a) {
      const auto m0 = point(t, a, 0.0, 0.5);
      const auto m1 = point(t, a, 1.0, 0.5);
      if (!m0 || !m1) continue;
      const double length = distance(*m0, *m1);
      // Both limits are inclusive, and the length is measured across the region from 0 to 1,
      // without the margins.
      if (!(length >= kRescueMinLength && length <= kRescueMaxLength)) continue;
      // All ten lines are announced at once; those refused or not projectable stay pending.
      saturating_increment(c.work.retry_paths_pending, kRescueLinesPerAxis);
      for (const double q : kRescuePositions) {
        for (const double shift : kRescueShifts) {
          // Leaves only the shift loop, but path_total does not fall, so the remaining positions
          // stop here too.
          if (!state.total_cap_holds()) break;
          if (c.work.retry_paths >= cap) continue;
          // The full line shifted by half a pixel along itself.
          const double start = shift / length - 0.15;
          const double end = shift / length + 1.15;
          const auto p0 = point(t, a, start, q);
          const auto p1 = point(t, a, end, q);
          if (!p0 || !p1) {
            c.error = 1;
            continue;
          }
          const Segment s = segment_of(a, q, start, end, distance(*p0, *p1));
          c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
          saturating_increment(c.work.phase_rescue_paths);
          sample_line(experiment, image, state, t, s, c);
        }
      }
    }
    // Assembles again only if this call sampled a line. The detections replaced are empty, so
    // nothing is lost even if the assembly is cut short.
    if (c.work.phase_rescue_paths != before) c.detections = reassemble(experiment, image, state, t, c);
  }
}

}  // namespace barcode_research_core::experiment

// These three instantiations match the extern template declarations in the header, which stop
// other units from making their own; without them those calls would not link.
template std::vector<barcode_research_core::Quad> barcode_research_core::experiment::claims_pass<
    barcode_research_core::experiment::RetailPhases>(barcode_research_core::experiment::Experiment&,
                                                     const barcode_research_core::sampling::ImageView&,
                                                     barcode_research_core::experiment::PolicyState&,
                                                     std::span<barcode_research_core::experiment::Candidate>);
template void barcode_research_core::experiment::extension_pass(
    barcode_research_core::experiment::Experiment&, barcode_research_core::experiment::PolicyState&,
    std::span<barcode_research_core::experiment::Candidate>, std::span<const barcode_research_core::Quad>);
template void barcode_research_core::experiment::final_assembly<barcode_research_core::experiment::RetailPhases>(
    barcode_research_core::experiment::Experiment&, const barcode_research_core::sampling::ImageView&,
    barcode_research_core::experiment::PolicyState&, std::span<barcode_research_core::experiment::Candidate>, bool);
