// The phases of the retail scan policy after the initial pass: verified claims, the ten
// discovery passes, one retry plan per candidate, the retry and extension loops that
// take one line per candidate at a time, the final re-assembly and the rescue of regions
// with bar structure but no read. Each phase works on the call's shared state; the scan
// policy runs them in order. The claim step, the loops, the extension lines and the
// final assembly are templates over the state and candidate records, with the claim
// options and the final assembler taken from a phase profile, so that every scan policy
// built from these stages (the recovery engine's and the level builds') runs them:
//
//   struct SomePhases {
//     using Claims = ...;  // verified_coverage::RetailClaims or RecoveryClaims
//     // The final assembly of a candidate's observations under the call's budget pair.
//     static std::vector<CandidateDetection> final_assembler(Experiment&, const ImageView&,
//         const Transform&, Candidate&, AssociationBudget&, bool strong_read);
//   };
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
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

// What every scan policy built from these phases keeps across them: its options, the
// association budget pair, the claim state, the count of lines sampled after the
// initial pass, one plan entry and one extension list per candidate.
template <class Options>
struct PhaseState {
  Options options;
  bool discovery = true;
  AssociationBudget budget;
  multi_scan::verified_coverage::ClaimState claims;
  uint64_t path_total = 0;  // lines sampled after the initial pass
  std::vector<std::optional<CandidatePlan>> plans;        // one per candidate, from the planning phase on
  std::vector<std::vector<multi_scan::Segment>> extensions;  // one per candidate, from the extension phase on

  // Whether the scan-wide line cap still lets a line through.
  bool total_cap_holds() const { return options.unbounded || path_total < options.max_total_paths; }
};

// The options, the association budget pair (every bit set when unbounded) and the claim
// state (the claim check budget is the option value itself, also when unbounded) that
// start one call.
template <class Options>
void start_phase_state(PhaseState<Options>& state, const Options& options, bool discovery, size_t candidates) {
  constexpr uint64_t kUnlimited = ~uint64_t{0};
  state.options = options;
  state.discovery = discovery;
  state.budget = options.unbounded ? AssociationBudget{kUnlimited, kUnlimited}
                                   : AssociationBudget{options.association_check_budget,
                                                       options.association_sample_budget};
  state.claims.claim_check_budget = options.association_check_budget;
  state.plans.reserve(candidates);
}

// The state of one very-high scan policy call.
struct PolicyState : PhaseState<RegionScanOptions> {
  std::vector<Quad> early_claims;
  std::vector<Quad> planning_claims;
  std::vector<Quad> extension_claims;
  std::vector<multi_scan::Segment> pass_segments;  // working list of one discovery line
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

namespace phase_detail {

inline constexpr double kExtensionMargin = 0.15;
inline constexpr double kDuplicateTolerance = 0.1;
inline constexpr double kDuplicatePixels = 0.5;
inline constexpr std::array<double, 4> kExtensionOffsets{-1.0, 1.0, -2.0, 2.0};

// Pixel distance of two points.
inline double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// A Segment of a line whose ends lie `length` pixels apart.
inline multi_scan::Segment segment_of(uint64_t axis, double position, double start, double end, double length) {
  return multi_scan::Segment{axis, position, start, end, multi_scan::sample_count(length, multi_scan::kMinSamples),
                             uint8_t(length > double(multi_scan::kMaxSamples) ? 1 : 0), 0};
}

// The eight claim counters of one claim step, added to a candidate's.
template <class Work>
void add_claim_counters(Work& to, const Work& from) {
  using dravik::numeric::saturating_increment;
  saturating_increment(to.extension_cache_hits, from.extension_cache_hits);
  saturating_increment(to.extension_samples, from.extension_samples);
  saturating_increment(to.extension_claims, from.extension_claims);
  saturating_increment(to.extension_capped, from.extension_capped);
  saturating_increment(to.reuse_claims, from.reuse_claims);
  saturating_increment(to.reuse_claims_rejected, from.reuse_claims_rejected);
  saturating_increment(to.reuse_checks, from.reuse_checks);
  saturating_increment(to.reuse_checks_capped, from.reuse_checks_capped);
}

// The work record type of a candidate record.
template <class Candidate>
using WorkOf = std::remove_cvref_t<decltype(std::declval<Candidate&>().work)>;

}  // namespace phase_detail

// The call's state: the association budget (unlimited when unbounded), a claim check
// budget of the option value itself, path_total 0.
PolicyState policy_state(const RegionScanOptions& options, bool discovery, size_t candidates);

// The claims of the candidates as they stand (the profile's claim options), with their
// eight claim counters, counted in a zeroed record, added to the first candidate.
template <class Phases, class Experiment, class State, class Candidate>
std::vector<Quad> claims_pass(Experiment& experiment, const sampling::ImageView& image, State& state,
                              std::span<Candidate> candidates) {
  phase_detail::WorkOf<Candidate> scratch{};
  auto claims = multi_scan::verified_coverage::verified_claims<typename Phases::Claims>(
      std::span<const Candidate>(candidates), state.claims, scratch, image, experiment.policy.claims);
  if (!candidates.empty()) phase_detail::add_claim_counters(candidates[0].work, scratch);
  return claims;
}

// Segment k of every candidate's list before Segment k + 1 of any: the retry loop over
// the plans (`extension` false) or the extension loop over the extension lists. At most
// `sweeps` sweeps; a candidate takes a line while its retry_paths is below
// `limit(candidate)`; the loop ends before a line once the scan-wide cap is reached, and
// does not start without candidate paths. `sample(transform, segment, candidate)`
// samples one line and counts it in path_total; `after_sweep(k)` runs after each
// complete sweep k.
template <class State, class Candidate, class Limit, class Sample, class AfterSweep>
void line_loop(State& state, std::span<Candidate> candidates, bool extension, uint64_t sweeps, Limit&& limit,
               Sample&& sample, AfterSweep&& after_sweep) {
  using dravik::numeric::saturating_sub;
  if (state.options.max_candidate_paths == 0 || !state.total_cap_holds()) return;
  const auto list_of = [&](size_t i) -> const std::vector<multi_scan::Segment>& {
    return extension ? state.extensions[i] : state.plans[i]->segments;
  };
  size_t longest = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (state.plans[i]) longest = std::max(longest, list_of(i).size());
  }
  constexpr bool kHook = !std::is_same_v<std::remove_cvref_t<AfterSweep>, std::nullptr_t>;
  for (uint64_t k = 0; k < sweeps; ++k) {
    if (k >= longest && !kHook) return;  // the sweeps left take no line
    for (size_t i = 0; i < candidates.size() && k < longest; ++i) {
      if (!state.plans[i]) continue;
      const auto& list = list_of(i);
      Candidate& c = candidates[i];
      if (list.size() <= k || c.work.retry_paths >= limit(std::as_const(c))) continue;
      if (!state.total_cap_holds()) return;
      c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
      sample(state.plans[i]->transform, list[k], c);
    }
    if constexpr (kHook) after_sweep(k);
    if (!state.total_cap_holds()) return;
  }
}
template <class State, class Candidate, class Limit, class Sample>
void line_loop(State& state, std::span<Candidate> candidates, bool extension, uint64_t sweeps, Limit&& limit,
               Sample&& sample) {
  line_loop(state, candidates, extension, sweeps, limit, sample, nullptr);
}

// The very-high loop: max_candidate_paths sweeps and lines per candidate.
template <class Sample>
void line_loop(PolicyState& state, std::span<Candidate> candidates, bool extension, Sample&& sample) {
  const uint64_t cap = state.options.max_candidate_paths;
  line_loop(state, candidates, extension, cap, [cap](const Candidate&) { return cap; }, sample);
}

// Up to 64 Segments per planned candidate one and two pixels to either side of its
// reads, cheapest read first, paid for by (observations + 64)^2 from a copy of the
// remaining association checks, then cut by `claims`. Every planned candidate's list
// is cut, also an empty one.
template <class Experiment, class State, class Candidate>
void extension_pass(Experiment& experiment, State& state, std::span<Candidate> candidates,
                    std::span<const Quad> claims) {
  using namespace phase_detail;
  using dravik::numeric::saturating_add;
  using dravik::numeric::saturating_increment;
  using dravik::numeric::saturating_mul;
  using multi_scan::Segment;
  uint64_t remaining = state.budget.checks;
  auto& order = experiment.policy.read_order;
  // Lists beyond the candidates' count are kept for later calls (their storage).
  if (state.extensions.size() < candidates.size()) state.extensions.resize(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::vector<Segment>& list = state.extensions[i];
    list.clear();
    if (!state.plans[i]) continue;
    Candidate& c = candidates[i];
    const uint64_t base = saturating_add(c.observations.size(), kMaxExtensionSegments);
    const uint64_t cost = saturating_mul(base, base);
    if (remaining < cost) continue;
    remaining -= cost;
    list.reserve(kMaxExtensionSegments);

    // Reads by cost under the total order; equal costs keep their order.
    order.clear();
    for (size_t k = 0; k < c.observations.size(); ++k) {
      if (c.observations[k].kind == 0) order.emplace_back(c.observations[k].cost, k);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      const int by_cost = dravik::numeric::total_cmp(a.first, b.first);
      return by_cost != 0 ? by_cost < 0 : a.second < b.second;
    });

    const sampling::Transform& t = state.plans[i]->transform;
    bool full = false;
    for (const auto& [unused, k] : order) {
      const auto& r = c.observations[k];
      const uint64_t a = r.axis;
      const double q = r.position;
      const double s = r.start;
      const double e = r.end;
      const auto p1 = point(t, a, s, q);
      const auto p2 = point(t, a, e, q);
      const auto p3 = point(t, a, 0.5, 0.0);
      const auto p4 = point(t, a, 0.5, 1.0);
      if (!p1 || !p2 || !p3 || !p4) continue;
      const double d = distance(*p3, *p4);
      const double span = e - s;
      if (!(d >= 1.0) || !(span > 0.0)) continue;
      const double s2 = s - kExtensionMargin * span;
      const double e2 = e + kExtensionMargin * span;
      const double tolerance = kDuplicateTolerance * span;
      const double m = multi_scan::kLineSpan * distance(*p1, *p2);
      for (const double o : kExtensionOffsets) {
        const double q2 = q + o / d;
        if (!(q2 >= 0.0 && q2 <= 1.0)) continue;
        const bool duplicate = std::any_of(list.begin(), list.end(), [&](const Segment& x) {
          return x.axis == a && std::fabs(x.position - q2) * d < kDuplicatePixels &&
                 std::fabs(x.start - s2) < tolerance && std::fabs(x.end - e2) < tolerance;
        });
        if (duplicate) continue;
        if (list.size() >= kMaxExtensionSegments) {
          saturating_increment(c.work.sampling_plan_capped);
          full = true;
          break;
        }
        list.push_back(segment_of(a, q2, s2, e2, m));
      }
      if (full || list.size() >= kMaxExtensionSegments) break;
    }
    saturating_increment(c.work.retry_paths_pending, list.size());
    multi_scan::verified_coverage::reuse_plan_in_place(t, list, claims, state.claims, c.work, experiment.policy.reuse);
  }
}

// Re-assembles, with the profile's final assembler, every planned candidate that got
// further lines; a truncated assembly keeps the detections the candidate already holds
// and records their number.
template <class Phases, class Experiment, class State, class Candidate>
void final_assembly(Experiment& experiment, const sampling::ImageView& image, State& state,
                    std::span<Candidate> candidates, bool strong_read) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!state.plans[i] || c.work.retry_paths == 0) continue;
    auto fresh = Phases::final_assembler(experiment, image, state.plans[i]->transform, c, state.budget, strong_read);
    if (c.work.association_truncated != 0 && !c.detections.empty()) {
      c.work.retained_initial_detections = c.detections.size();
    } else {
      c.detections = std::move(fresh);
    }
  }
}

// The very-high build's phase profile: the retail claim step and the budgeted assembly
// with the consensus pre-pass.
struct RetailPhases {
  using Claims = multi_scan::verified_coverage::RetailClaims;
  static std::vector<CandidateDetection> final_assembler(Experiment& experiment, const sampling::ImageView& image,
                                                         const sampling::Transform& transform, Candidate& c,
                                                         AssociationBudget& budget, bool strong_read) {
    return assemble_many_budget_inner(image, transform, c.observations, c.work, true, budget, strong_read,
                                      experiment.assembly);
  }
};

// The very-high phases over the very-high state, as its scan policy calls them.
std::vector<Quad> claims_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                              std::span<Candidate> candidates);
void extension_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates);
void final_assembly(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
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

// Ten half-pixel-shifted lines per axis of 76 to 384 px for every planned candidate with
// bar structure (30 runs or more) but no detection, then its re-assembly.
void rescue_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                 std::span<Candidate> candidates);

}  // namespace barcode_research_core::experiment

// The very-high instances, compiled once in native-core/experiment/policy_phases.cpp.
extern template std::vector<barcode_research_core::Quad> barcode_research_core::experiment::claims_pass<
    barcode_research_core::experiment::RetailPhases>(barcode_research_core::experiment::Experiment&,
                                                     const barcode_research_core::sampling::ImageView&,
                                                     barcode_research_core::experiment::PolicyState&,
                                                     std::span<barcode_research_core::experiment::Candidate>);
extern template void barcode_research_core::experiment::extension_pass(
    barcode_research_core::experiment::Experiment&, barcode_research_core::experiment::PolicyState&,
    std::span<barcode_research_core::experiment::Candidate>, std::span<const barcode_research_core::Quad>);
extern template void barcode_research_core::experiment::final_assembly<barcode_research_core::experiment::RetailPhases>(
    barcode_research_core::experiment::Experiment&, const barcode_research_core::sampling::ImageView&,
    barcode_research_core::experiment::PolicyState&, std::span<barcode_research_core::experiment::Candidate>, bool);
