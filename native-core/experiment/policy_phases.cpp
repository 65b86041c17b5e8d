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

constexpr uint64_t kDiscoveryPasses = 10;
constexpr double kExtensionMargin = 0.15;
constexpr double kDuplicateTolerance = 0.1;
constexpr double kDuplicatePixels = 0.5;
constexpr std::array<double, 4> kExtensionOffsets{-1.0, 1.0, -2.0, 2.0};
constexpr std::array<double, 5> kRescuePositions{0.1, 0.3, 0.5, 0.7, 0.9};
constexpr std::array<double, 2> kRescueShifts{-0.5, 0.5};

// Pixel distance of two points.
double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// A Segment of a line whose ends lie `length` pixels apart.
Segment segment_of(uint64_t axis, double position, double start, double end, double length) {
  return Segment{axis, position, start, end, multi_scan::sample_count(length, multi_scan::kMinSamples),
                 uint8_t(length > double(multi_scan::kMaxSamples) ? 1 : 0), 0};
}

// The eight claim counters of one claim step, added to a candidate's.
void add_claim_counters(WorkCounters& to, const WorkCounters& from) {
  saturating_increment(to.extension_cache_hits, from.extension_cache_hits);
  saturating_increment(to.extension_samples, from.extension_samples);
  saturating_increment(to.extension_claims, from.extension_claims);
  saturating_increment(to.extension_capped, from.extension_capped);
  saturating_increment(to.reuse_claims, from.reuse_claims);
  saturating_increment(to.reuse_claims_rejected, from.reuse_claims_rejected);
  saturating_increment(to.reuse_checks, from.reuse_checks);
  saturating_increment(to.reuse_checks_capped, from.reuse_checks_capped);
}

// Bit candidate_index of the mask (clear beyond bit 63).
bool marked(uint64_t mask, uint64_t index) { return index < 64 && ((mask >> index) & 1u) != 0; }

// The detections of a candidate's further lines, with the final assembly's switches.
std::vector<CandidateDetection> reassemble(Experiment& experiment, const sampling::ImageView& image,
                                           PolicyState& state, const sampling::Transform& transform,
                                           Candidate& c) {
  return assemble_many_budget_inner(image, transform, c.observations, c.work, true, state.budget,
                                    state.options.strong_read_anchor, experiment.assembly);
}

}  // namespace

PolicyState policy_state(const RegionScanOptions& options, bool discovery, size_t candidates) {
  constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  PolicyState state;
  state.options = options;
  state.discovery = discovery;
  state.budget = options.unbounded ? AssociationBudget{kUnlimited, kUnlimited}
                                   : AssociationBudget{options.association_check_budget,
                                                       options.association_sample_budget};
  state.claims.claim_check_budget = options.association_check_budget;
  state.plans.reserve(candidates);
  return state;
}

std::vector<Quad> claims_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                              std::span<Candidate> candidates) {
  WorkCounters scratch;
  auto claims = vc::verified_claims(std::span<const Candidate>(candidates), state.claims, scratch, image,
                                    experiment.policy.claims);
  if (!candidates.empty()) add_claim_counters(candidates[0].work, scratch);
  return claims;
}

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
    const double position = std::floor(double(p) / 2.0) * 0.2 + 0.1;
    // The passes at 0.3 and 0.7 keep their full line; the others are cut by the early claims.
    const bool cut = !(p == 2 || p == 3 || p == 6 || p == 7);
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
      if (!p0 || !p1) {
        c.error = 1;
        continue;
      }
      std::vector<Segment>& segments = state.pass_segments;
      segments.clear();
      segments.push_back(segment_of(axis, position, multi_scan::kLineStart, multi_scan::kLineEnd, distance(*p0, *p1)));
      saturating_increment(c.work.retry_paths_pending);
      if (cut) {
        segments = vc::reuse_plan(*t, std::move(segments), state.early_claims, state.claims, c.work,
                                  experiment.policy.reuse);
      }
      for (const Segment& s : segments) {
        if (!state.total_cap_holds() || c.work.retry_paths >= cap) break;
        c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
        sample_line(experiment, image, state, *t, s, c);
        saturating_increment(c.work.discovery_paths);
      }
    }
  }
}

void plan_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates) {
  const bool discovery = state.discovery;
  state.plans.clear();
  for (Candidate& c : candidates) {
    std::optional<CandidatePlan>& plan = state.plans.emplace_back();
    const auto t = scan::transform(c.coverage);
    if (!t) continue;
    const std::optional<double> hint =
        discovery ? multi_scan::supported_scale_width_checked(*t, c, false) : std::nullopt;
    c.work.scale_hint_used = hint ? 1 : 0;
    const uint64_t allowance = saturating_sub(state.options.max_candidate_paths, c.work.retry_paths);
    const bool unconfirmed = discovery && hint && !multi_scan::supported_scale_width_checked(*t, c, true);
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
      const uint64_t rest = saturating_sub(allowance, lines.size());
      const size_t kept = size_t(std::min<uint64_t>(rest, segments.size()));
      lines.insert(lines.end(), segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(kept));
      segments = std::move(lines);
    }
    segments = vc::reuse_plan(*t, std::move(segments), state.planning_claims, state.claims, c.work,
                              experiment.policy.reuse);
    if (discovery && c.work.discovery_paths == kDiscoveryPasses && c.work.accepted_paths == 0 &&
        c.work.max_run_count < kStructuralRuns) {
      saturating_increment(c.work.structural_retry_skipped, segments.size());
      segments.clear();
    }
    if (!marked(state.options.candidate_mask, c.candidate_index) && c.work.accepted_paths == 0) segments.clear();
    plan = CandidatePlan{*t, std::move(segments)};
  }
}

void extension_pass(Experiment& experiment, PolicyState& state, std::span<Candidate> candidates) {
  uint64_t remaining = state.budget.checks;
  auto& order = experiment.policy.read_order;
  state.extensions.resize(candidates.size());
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
      const Observation& r = c.observations[k];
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
    list = vc::reuse_plan(t, std::move(list), state.extension_claims, state.claims, c.work, experiment.policy.reuse);
  }
}

void final_assembly(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                    std::span<Candidate> candidates) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!state.plans[i] || c.work.retry_paths == 0) continue;
    auto fresh = reassemble(experiment, image, state, state.plans[i]->transform, c);
    if (c.work.association_truncated != 0 && !c.detections.empty()) {
      c.work.retained_initial_detections = c.detections.size();
    } else {
      c.detections = std::move(fresh);
    }
  }
}

void rescue_pass(Experiment& experiment, const sampling::ImageView& image, PolicyState& state,
                 std::span<Candidate> candidates) {
  const uint64_t cap = state.options.max_candidate_paths;
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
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
      if (!(length >= kRescueMinLength && length <= kRescueMaxLength)) continue;
      saturating_increment(c.work.retry_paths_pending, kRescueLinesPerAxis);
      for (const double q : kRescuePositions) {
        for (const double shift : kRescueShifts) {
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
    if (c.work.phase_rescue_paths != before) c.detections = reassemble(experiment, image, state, t, c);
  }
}

}  // namespace barcode_research_core::experiment
