// The recovery scan policy, written once for every engine that runs it: validation, the
// budget pair, the initial pass, discovery lines, first claims, budgeted assembly, the
// retry limit, per-candidate limits, the retry reserve, plans, retry sweeps, second
// claims, neighbour lines, neighbour sweeps and the final assembly, each stage a
// function over the call's state. `scan_policy_body<Profile>` runs the stages in that
// order. A profile derives from `RecoveryStages<Profile, Candidate, Options>` and names
// its records and parts:
//
//   struct SomePolicy : RecoveryStages<SomePolicy, Candidate, Options> {
//     using Experiment = ...;   // LineScratch with `assembly` and `policy` scratch
//     using Candidate = ...;    // observations, detections, work, error, coverage
//     using Observation = ...;
//     using Options = ...;      // RecoveryScanOptions or RegionScanOptions
//     using LinePolicy = ...;   // the line profile of collect_policy_body
//     using Claims = ...;       // the claim options of verified_claims
//     static void initial_pass(PolicyCall<SomePolicy>&);             // stage 3
//     static std::vector<CandidateDetection> final_assembler(...);   // stage 16's assembly,
//                                                                    // when not the default
//   };
//
// A level that differs in one stage defines a static function of that stage's name in
// its profile, which then runs in place of the one here; the stages here reach every
// stage and hook through the profile, so a replaced hook (the discovery offer, the plan
// allowance, the plan skip) also serves the stages around it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/experiment/collect_policy.h"
#include "native-core/experiment/initial_pass.h"
#include "native-core/experiment/policy_phases.h"
#include "native-core/experiment/retry_segment.h"
#include "native-core/scan.h"
#include "recovery-core/experiment.h"
#include "recovery-core/multi_scan.h"
#include "recovery-core/verified_coverage.h"

namespace dravik_recovery_core::experiment {

namespace policy_detail {

inline constexpr size_t kMaxQuads = 64;
inline constexpr uint64_t kMaxCandidatePaths = 4096;
inline constexpr uint64_t kMaxTotalPaths = 65536;
inline constexpr uint64_t kMaxCheckBudget = 2000000;
inline constexpr uint64_t kMaxSampleBudget = 16000000;
inline constexpr uint64_t kMaxBarcodes = 4096;
inline constexpr uint64_t kDiscoveryPasses = 10;
// Budgeted assembly: both budgets must hold this much; its allowances are this share of
// the option values; each call is capped at these.
inline constexpr uint64_t kAssemblyFloor = 10000;
inline constexpr uint64_t kAssemblyShare = 10;
inline constexpr uint64_t kAssemblyCallChecks = 2000;
inline constexpr uint64_t kAssemblyCallSamples = 32768;
// Retry limits: several barcodes, a read of support 4, of support 2, none.
inline constexpr uint64_t kManyLimit = 192;
inline constexpr uint64_t kStrongLimit = 10;
inline constexpr uint64_t kWeakLimit = 16;
inline constexpr uint64_t kNoReadLimit = 64;
inline constexpr uint64_t kStrongSupport = 4;
inline constexpr uint64_t kWeakSupport = 2;
// Structural skip: candidates with this many discovery lines, none accepted, whose
// lines never crossed more than this many runs.
inline constexpr std::array<uint64_t, 2> kSkipDiscoveryPaths{10, 5};
inline constexpr uint64_t kSkipMaxRuns = 29;

// The range tests of the options in their order; each failure is Parameters.
template <class Options>
bool options_valid(size_t quads, const Options& o) {
  if (quads > kMaxQuads) return false;
  if (o.max_candidate_paths > kMaxCandidatePaths) return false;
  if (o.max_total_paths > kMaxTotalPaths) return false;
  if (o.association_check_budget > kMaxCheckBudget) return false;
  if (o.association_sample_budget > kMaxSampleBudget) return false;
  return o.max_barcodes >= 1 && o.max_barcodes <= kMaxBarcodes;
}

}  // namespace policy_detail

// The four switches the policy hands on, by their place in either options record.
struct LineSwitches {
  bool local_decoders = false;
  bool interior_retry = false;
  bool bias_decoder = false;
  bool strong_read_assembly = false;
};
inline LineSwitches line_switches(const RecoveryScanOptions& o) {
  return {o.local_decoders, o.interior_retry, o.bias_decoder, o.strong_read_assembly};
}
inline LineSwitches line_switches(const barcode_research_core::RegionScanOptions& o) {
  return {o.retry_cleanup, o.interior_normalization, o.retry_bias, o.strong_read_anchor};
}

// How a discovery pass treats a candidate: passed over with nothing counted, offered a
// line with the options' switches, or offered one as the full-frame window (local
// decoders and interior retry off).
enum class DiscoveryOffer : uint8_t { passed_over, window, full_frame };

// The state of one scan policy call.
template <class Profile>
struct PolicyCall : barcode_research_core::experiment::PhaseState<typename Profile::Options> {
  using Candidate = typename Profile::Candidate;

  PolicyCall(typename Profile::Experiment& e, const sampling::ImageView& view, std::span<const Quad> q)
      : experiment(e), image(view), quads(q) {}

  typename Profile::Experiment& experiment;
  const sampling::ImageView& image;
  std::span<const Quad> quads;
  std::vector<Candidate> candidates;
  std::vector<Quad> first_claims;
  std::vector<Quad> second_claims;
  std::vector<CandidateDetection> extra_detections;  // of the budgeted assembly, read by the retry limit
  bool multiple = false;      // the detections showed more than one barcode at the retry-limit choice
  uint64_t max_support = 0;   // the largest support of any detection then
  uint64_t retry_limit = 0;   // L
  uint64_t retry_reserve = 0; // R
};

// The stages of the recovery scan policy over the call's state, for a profile `Self`
// that derives from this with its candidate and options records.
template <class Self, class CandidateRecord, class OptionsRecord>
struct RecoveryStages {
  using Call = PolicyCall<Self>;

  // Stage 1: the options and the quad count in range.
  static bool validation(size_t quads, const OptionsRecord& options) {
    return policy_detail::options_valid(quads, options);
  }

  // Stage 2: the association budget pair (every bit set when unbounded), the claim state
  // (check budget the option value itself, 262,144 samples, an empty cache), no paths.
  static void budget_pair(Call& call, const OptionsRecord& options, bool discovery) {
    barcode_research_core::experiment::start_phase_state(call, options, discovery, call.quads.size());
  }

  // Stage 4: ten passes, axis p mod 2 at 0.1 + 0.2 floor(p / 2), one full line per
  // candidate the offer admits while the candidate and scan-wide caps let it through;
  // a refused request stays in "retry_paths_pending".
  static void discovery_lines(Call& call) {
    using dravik::numeric::saturating_increment;
    using barcode_research_core::experiment::phase_detail::distance;
    using barcode_research_core::experiment::phase_detail::segment_of;
    if (!call.discovery) return;
    const LineSwitches sw = line_switches(call.options);
    for (uint64_t p = 0; p < policy_detail::kDiscoveryPasses; ++p) {
      const uint64_t axis = p % 2;
      const double position = 0.1 + 0.2 * std::floor(double(p) / 2.0);
      for (auto& c : call.candidates) {
        const DiscoveryOffer offer = Self::discovery_offer(call, c, axis);
        if (offer == DiscoveryOffer::passed_over) continue;
        if (!call.total_cap_holds() || c.work.retry_paths >= call.options.max_candidate_paths) {
          saturating_increment(c.work.retry_paths_pending);
          continue;
        }
        const auto t = scan::transform(c.coverage);
        if (!t) continue;
        const auto p0 = barcode_research_core::experiment::point(*t, axis, barcode_research_core::multi_scan::kLineStart, position);
        const auto p1 = barcode_research_core::experiment::point(*t, axis, barcode_research_core::multi_scan::kLineEnd, position);
        if (!p0 || !p1) {
          c.error = true;
          continue;
        }
        const multi_scan::Segment s =
            segment_of(axis, position, barcode_research_core::multi_scan::kLineStart, barcode_research_core::multi_scan::kLineEnd, distance(*p0, *p1));
        const bool full = offer == DiscoveryOffer::full_frame;
        Self::retry_segment(call, *t, s, c, sw.local_decoders && !full, sw.interior_retry && !full, sw.bias_decoder);
        saturating_increment(call.path_total);
        saturating_increment(c.work.discovery_paths);
      }
    }
  }

  // The offer of stage 4: the full-frame window (each coverage corner within 1 px of the
  // image's corner of that place) takes every line; another window takes the axis-1
  // lines only once it holds a read on axis 1.
  static DiscoveryOffer discovery_offer(const Call& call, const CandidateRecord& c, uint64_t axis) {
    if (RecoveryLine::axes(call.image, c.coverage) == 2) return DiscoveryOffer::full_frame;
    if (axis == 1) {
      const bool read_on_axis = std::any_of(c.observations.begin(), c.observations.end(),
                                            [](const auto& o) { return o.kind == 0 && o.axis == 1; });
      if (!read_on_axis) return DiscoveryOffer::passed_over;
    }
    return DiscoveryOffer::window;
  }

  // Stage 5: every candidate marked as past discovery (also without discovery), which
  // ends the run-count tracking of the line policy.
  static void discovery_done(Call& call) {
    for (auto& c : call.candidates) c.discovery_done = true;
  }

  // Stage 6: the claims of the candidates as they stand.
  static void first_claims(Call& call) {
    call.first_claims = barcode_research_core::experiment::claims_pass<Self>(
        call.experiment, call.image, call, std::span<CandidateRecord>(call.candidates));
  }

  // Stage 7 (discovery only, both budgets at 10,000 or more): each candidate with two or
  // more observations assembled under a share of the budget pair; its detections are
  // kept aside for the retry limit unless the assembly was truncated.
  static void budgeted_assembly(Call& call) {
    using namespace policy_detail;
    using dravik::numeric::saturating_increment;
    using dravik::numeric::saturating_sub;
    if (!call.discovery || call.budget.checks < kAssemblyFloor || call.budget.samples < kAssemblyFloor) return;
    uint64_t allow_checks = std::min(call.options.association_check_budget / kAssemblyShare, call.budget.checks);
    uint64_t allow_samples = std::min(call.options.association_sample_budget / kAssemblyShare, call.budget.samples);
    for (auto& c : call.candidates) {
      if (allow_checks == 0 || allow_samples == 0) return;
      if (c.observations.size() < 2) continue;
      const auto t = scan::transform(c.coverage);
      if (!t) continue;
      AssociationBudget pair{std::min(allow_checks, kAssemblyCallChecks), std::min(allow_samples, kAssemblyCallSamples)};
      const AssociationBudget before = pair;
      barcode_research_core::experiment::phase_detail::WorkOf<CandidateRecord> scratch{};
      auto found = assemble_many_budget_options<typename Self::Observation>(
          call.image, *t, c.observations, scratch, true, pair, false, call.experiment.assembly);
      const uint64_t used_checks = saturating_sub(before.checks, pair.checks);
      const uint64_t used_samples = saturating_sub(before.samples, pair.samples);
      call.budget.checks = saturating_sub(call.budget.checks, used_checks);
      call.budget.samples = saturating_sub(call.budget.samples, used_samples);
      allow_checks = saturating_sub(allow_checks, used_checks);
      allow_samples = saturating_sub(allow_samples, used_samples);
      saturating_increment(c.work.association_checks, used_checks);
      saturating_increment(c.work.continuity_samples, scratch.continuity_samples);
      if (scratch.association_truncated == 0) {
        call.extra_detections.insert(call.extra_detections.end(), found.begin(), found.end());
      }
    }
  }

  // Stage 8: L from what was read so far (192 for several barcodes, 10 for support 4,
  // 16 for support 2, else the no-read limit), at most max_candidate_paths.
  static void retry_limit(Call& call) {
    using namespace policy_detail;
    call.multiple = multi_scan::multiple_initial(std::span<const CandidateRecord>(call.candidates),
                                                 std::span<const CandidateDetection>(call.extra_detections));
    uint64_t support = 0;
    for (const auto& c : call.candidates) {
      for (const auto& d : c.detections) support = std::max(support, d.support);
    }
    for (const auto& d : call.extra_detections) support = std::max(support, d.support);
    call.max_support = support;
    uint64_t limit = Self::no_read_limit();
    if (call.multiple) {
      limit = kManyLimit;
    } else if (support >= kStrongSupport) {
      limit = kStrongLimit;
    } else if (support >= kWeakSupport) {
      limit = kWeakLimit;
    }
    call.retry_limit = std::min(limit, call.options.max_candidate_paths);
  }
  static constexpr uint64_t no_read_limit() { return policy_detail::kNoReadLimit; }

  // Stage 9: every candidate's selected_retry_limit is L, or min(L, its discovery lines)
  // when one barcode was read with support 4 or more.
  static void candidate_limits(Call& call) {
    const bool strong = !call.multiple && call.max_support >= policy_detail::kStrongSupport;
    for (auto& c : call.candidates) {
      c.work.selected_retry_limit = strong ? std::min(call.retry_limit, c.work.discovery_paths) : call.retry_limit;
    }
  }

  // Stage 10: the reserve kept out of every plan for the neighbour sweeps.
  static void retry_reserve(Call& call) { call.retry_reserve = reserve_of(call.retry_limit); }
  static constexpr uint64_t reserve_of(uint64_t limit) {
    if (limit >= 129 && limit <= 256) return 16;
    if (limit >= 24 && limit <= 128) return 8;
    if (limit >= 16 && limit <= 23) return 4;
    return 0;
  }

  // Stage 11: one plan entry per candidate: its density plan (after probe lines for a
  // wide supported scale), cut by the first claims, then the profile's skip.
  static void plans(Call& call) {
    using dravik::numeric::saturating_sub;
    auto& scratch = call.experiment.policy;
    const bool discovery = call.discovery;
    call.plans.clear();
    for (auto& c : call.candidates) {
      auto& plan = call.plans.emplace_back();
      const auto t = scan::transform(c.coverage);
      if (!t) continue;
      const std::optional<double> hint =
          discovery ? multi_scan::supported_scale_width_checked(*t, c, false) : std::nullopt;
      c.work.scale_hint_used = hint ? 1 : 0;
      const uint64_t allowance = Self::plan_allowance(call, c);
      const bool widen = discovery && hint && !multi_scan::supported_scale_width_checked(*t, c, true);
      auto density = multi_scan::scaled_plan_density(*t, allowance, c.work, hint, discovery, widen, scratch.plans);
      if (!density) {
        c.error = true;
        continue;
      }
      std::vector<multi_scan::Segment> segments = std::move(density.value());
      if (discovery && hint && *hint > barcode_research_core::experiment::kProbeHintWidth) {
        auto probes = multi_scan::unresolved_plan(*t, std::span<const CandidateDetection>(c.detections), allowance,
                                                  c.work, scratch.plans);
        if (!probes) {
          c.error = true;
          continue;
        }
        std::vector<multi_scan::Segment> lines = std::move(probes.value());
        const uint64_t rest = saturating_sub(allowance, lines.size());
        const size_t kept = size_t(std::min<uint64_t>(rest, segments.size()));
        lines.insert(lines.end(), segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(kept));
        segments = std::move(lines);
      }
      multi_scan::verified_coverage::reuse_plan_in_place(*t, segments, call.first_claims, call.claims, c.work,
                                                         scratch.reuse);
      Self::plan_skip(call, c, segments);
      plan = barcode_research_core::experiment::CandidatePlan{*t, std::move(segments)};
    }
  }

  // The plan allowance of stage 11: max(0, max(0, selected_retry_limit - retry_paths) - R).
  static uint64_t plan_allowance(const Call& call, const CandidateRecord& c) {
    using dravik::numeric::saturating_sub;
    return saturating_sub(saturating_sub(c.work.selected_retry_limit, c.work.retry_paths), call.retry_reserve);
  }

  // The structural skip of stage 11 (discovery only): a candidate with 10 or 5 discovery
  // lines, none accepted and no line of 30 runs or more loses its cut plan, counted in
  // "structural_retry_skipped".
  static void plan_skip(const Call& call, CandidateRecord& c, std::vector<multi_scan::Segment>& segments) {
    using namespace policy_detail;
    if (!call.discovery) return;
    const uint64_t d = c.work.discovery_paths;
    if ((d == kSkipDiscoveryPaths[0] || d == kSkipDiscoveryPaths[1]) && c.work.accepted_paths == 0 &&
        c.work.max_run_count <= kSkipMaxRuns) {
      dravik::numeric::saturating_increment(c.work.structural_retry_skipped, segments.size());
      segments.clear();
    }
  }

  // Stage 12: up to L sweeps over the plans, a candidate taking lines while below its
  // selected_retry_limit.
  static void retry_sweeps(Call& call) {
    barcode_research_core::experiment::line_loop(
        call, std::span<CandidateRecord>(call.candidates), false, call.retry_limit,
        [](const CandidateRecord& c) { return c.work.selected_retry_limit; }, sampler(call));
  }

  // Stage 13: the claims again, with the same claim state.
  static void second_claims(Call& call) {
    call.second_claims = barcode_research_core::experiment::claims_pass<Self>(
        call.experiment, call.image, call, std::span<CandidateRecord>(call.candidates));
  }

  // Stage 14: the neighbour lines of every planned candidate, cut by the second claims.
  static void neighbour_lines(Call& call) {
    barcode_research_core::experiment::extension_pass(call.experiment, call,
                                                      std::span<CandidateRecord>(call.candidates),
                                                      std::span<const Quad>(call.second_claims));
  }

  // Stage 15: up to L sweeps over the neighbour lists, a candidate taking lines while
  // below L.
  static void neighbour_sweeps(Call& call) {
    const uint64_t limit = call.retry_limit;
    barcode_research_core::experiment::line_loop(
        call, std::span<CandidateRecord>(call.candidates), true, limit,
        [limit](const CandidateRecord&) { return limit; }, sampler(call));
  }

  // Stage 16: the profile's final assembly of every planned candidate that took lines.
  static void final_assembly(Call& call) {
    barcode_research_core::experiment::final_assembly<Self>(call.experiment, call.image, call,
                                                            std::span<CandidateRecord>(call.candidates),
                                                            line_switches(call.options).strong_read_assembly);
  }

  // Stage 16's assembly of one candidate: the budgeted assembly without the consensus
  // pre-pass, over the profile's records, spans measured in pixels.
  template <class Experiment>
  static std::vector<CandidateDetection> final_assembler(Experiment& experiment, const sampling::ImageView& image,
                                                         const sampling::Transform& transform, CandidateRecord& c,
                                                         AssociationBudget& budget, bool strong_read_assembly) {
    return assemble_many_budget_options<typename Self::Observation>(image, transform, c.observations, c.work, true,
                                                                    budget, strong_read_assembly, experiment.assembly);
  }

  // Stage 17: the candidates, in quad order.
  static std::vector<CandidateRecord> result(Call& call) { return std::move(call.candidates); }

  // One discovery, retry or neighbour line: the shared retry body with the profile's
  // line policy.
  static void retry_segment(Call& call, const sampling::Transform& transform, const multi_scan::Segment& segment,
                            CandidateRecord& candidate, bool local_decoders, bool interior_retry,
                            bool bias_decoder) {
    barcode_research_core::experiment::retry_segment_body(
        call.experiment, call.image, transform, segment, candidate, interior_retry,
        [&](CandidateRecord& c) {
          barcode_research_core::experiment::collect_policy_body<typename Self::LinePolicy>(
              call.experiment, segment.axis, c.work, c, local_decoders, bias_decoder, segment.position, segment.start,
              segment.end);
        });
  }

  // The line of the sweeps: the options' switches, counted in the scan's path total.
  static auto sampler(Call& call) {
    return [&call, sw = line_switches(call.options)](const sampling::Transform& t, const multi_scan::Segment& s,
                                                      CandidateRecord& c) {
      Self::retry_segment(call, t, s, c, sw.local_decoders, sw.interior_retry, sw.bias_decoder);
      dravik::numeric::saturating_increment(call.path_total);
    };
  }

};

// The scan policy over the regions of one image, stage by stage; Parameters from stage 1
// only.
template <class Profile>
sampling::Result<std::vector<typename Profile::Candidate>> scan_policy_body(typename Profile::Experiment& experiment,
                                                                            const sampling::ImageView& image,
                                                                            std::span<const Quad> quads,
                                                                            const typename Profile::Options& options,
                                                                            bool discovery) {
  if (!Profile::validation(quads.size(), options)) return sampling::Error::Parameters;  // 1
  PolicyCall<Profile> call(experiment, image, quads);
  Profile::budget_pair(call, options, discovery);  // 2
  Profile::initial_pass(call);                     // 3
  Profile::discovery_lines(call);                  // 4
  Profile::discovery_done(call);                   // 5
  Profile::first_claims(call);                     // 6
  Profile::budgeted_assembly(call);                // 7
  Profile::retry_limit(call);                      // 8
  Profile::candidate_limits(call);                 // 9
  Profile::retry_reserve(call);                    // 10
  Profile::plans(call);                            // 11
  Profile::retry_sweeps(call);                     // 12
  Profile::second_claims(call);                    // 13
  Profile::neighbour_lines(call);                  // 14
  Profile::neighbour_sweeps(call);                 // 15
  Profile::final_assembly(call);                   // 16
  return Profile::result(call);                    // 17
}

// The recovery engine's profile: its records, the three-line initial pass, its line
// policy, the recovery claim options and its budgeted assembly.
struct RecoveryPolicy : RecoveryStages<RecoveryPolicy, Candidate, RecoveryScanOptions> {
  using Experiment = experiment::Experiment;
  using Candidate = experiment::Candidate;
  using Observation = experiment::Observation;
  using Options = RecoveryScanOptions;
  using LinePolicy = RecoveryLine;
  using Claims = multi_scan::verified_coverage::RecoveryClaims;

  // Stage 3: one candidate per quad from the "multi_fixed3" pass under the budget pair.
  static void initial_pass(PolicyCall<RecoveryPolicy>& call) {
    call.candidates = call.experiment.scan_with_budget_axes(call.image, call.quads, kMultiFixed3, call.budget);
  }

};

// The records of the research engine, which the level builds' profiles run on.
struct ResearchRecords {
  using Experiment = barcode_research_core::experiment::Experiment;
  using Candidate = barcode_research_core::experiment::Candidate;
  using Observation = barcode_research_core::experiment::Observation;
  using Options = barcode_research_core::RegionScanOptions;
};

// The low build's line profile: the recovery engine's line rules (the run count tracked
// until discovery is done, the module-grid step on 512-sample lines only, main's own
// conflict spans stored, no consensus pass, so no observation is ever marked invalid)
// over the research records.
struct LowLine : barcode_research_core::experiment::RetailLineRecords {
  static constexpr bool kTrackRunCount = RecoveryLine::kTrackRunCount;
  static constexpr auto kModuleGridLengths = RecoveryLine::kModuleGridLengths;
  static std::optional<LineRead> module_grid(Experiment& e, Work& work) {
    return barcode_research_core::experiment::profile_decode_body(e, work,
                                                                  barcode_research_core::experiment::decode_fixed_only);
  }
  static constexpr bool kStoreMainConflicts = RecoveryLine::kStoreMainConflicts;
  static constexpr bool kConsensus = RecoveryLine::kConsensus;
};

// The low build's profile: the recovery engine's stages and rules on the research
// records, whose scan policy it is. Its initial pass is the recovery "multi_fixed3"
// pass (three lines on axis 0, and on axis 1 too for the quad covering the whole image)
// with the low line profile; its claims are the recovery claims and its final assembly
// the recovery one.
struct LowPolicy : RecoveryStages<LowPolicy, barcode_research_core::experiment::Candidate,
                                  barcode_research_core::RegionScanOptions>,
                   ResearchRecords {
  using LinePolicy = LowLine;
  using Claims = multi_scan::verified_coverage::RecoveryClaims;

  // The recovery initial pass's policy record on the research record type.
  static constexpr barcode_research_core::experiment::PolicyConfig kInitialPolicy{
      kMultiFixed3.name, kMultiFixed3.mode, kMultiFixed3.native, kMultiFixed3.dense};

  // Stage 3: one candidate per quad, its three lines decoded by the low line profile and
  // assembled under the budget pair.
  static void initial_pass(PolicyCall<LowPolicy>& call) {
    Experiment& e = call.experiment;
    const auto assembly = [&](const sampling::Transform& transform, Candidate& c, AssociationBudget& budget) {
      return assemble_many_budget_options<Observation>(call.image, transform, c.observations, c.work, false, budget,
                                                       false, e.assembly);
    };
    const auto collect = [&](auto&&... line) {
      barcode_research_core::experiment::collect_policy_body<LowLine>(e, line...);
    };
    call.candidates.clear();
    call.candidates.reserve(call.quads.size());
    for (size_t i = 0; i < call.quads.size(); ++i) {
      call.candidates.push_back(barcode_research_core::experiment::initial_pass_body<Candidate>(
          e, call.image, call.quads[i], i, kInitialPolicy, barcode_research_core::experiment::kThreeLines,
          RecoveryLine::axes(call.image, call.quads[i]), call.budget, assembly, collect));
    }
  }

};

// The medium build's profile over the research records: six initial lines on every
// region, every discovery line offered to every candidate, a no-read limit of 512, a
// limit per candidate (the whole limit only for the exact image frame unless something
// was read or several barcodes were seen), a reserve per candidate, the candidate mask in
// place of the structural skip, an early cut of the retry sweeps for candidates whose
// reads already agree, and neighbour sweeps bounded by each candidate's own limit.
struct MediumPolicy : RecoveryStages<MediumPolicy, barcode_research_core::experiment::Candidate,
                                     barcode_research_core::RegionScanOptions>,
                      ResearchRecords {
  using LinePolicy = barcode_research_core::experiment::MediumLine;
  using Claims = multi_scan::verified_coverage::RecoveryClaims;

  static constexpr uint64_t kNoReadLimit = 512;
  // The limit of a candidate that is not the image frame when nothing was read: with and
  // without a guard pattern seen on its lines.
  static constexpr uint64_t kGuardedLimit = 512;
  static constexpr uint64_t kUnguardedLimit = 64;
  // The exact image frame: every corner coordinate this close to the image's.
  static constexpr double kFrameTolerance = 2.220446049250313e-16;
  // The early cut: after these sweeps, for candidates with a limit of at least
  // kCutMinLimit and kCutMinObservations observations, while both budgets hold the
  // call's pair; a candidate whose reads agree is cut to kCutLimit.
  static constexpr std::array<uint64_t, 2> kCutSweeps{31, 95};
  static constexpr uint64_t kCutMinLimit = 129;
  static constexpr size_t kCutMinObservations = 4;
  static constexpr uint64_t kCutChecks = 2000;
  static constexpr uint64_t kCutSamples = 131072;
  static constexpr uint64_t kCutLimit = 128;

  // Stage 3: one candidate per quad from the medium pass (six lines) under the budget pair.
  static void initial_pass(Call& call) {
    auto& e = call.experiment;
    const auto assembly = [&](const sampling::Transform& transform, Candidate& c, AssociationBudget& shared) {
      return assemble_many_budget_options<Observation>(call.image, transform, c.observations, c.work, false, shared,
                                                       false, e.assembly);
    };
    call.candidates.clear();
    call.candidates.reserve(call.quads.size());
    for (size_t i = 0; i < call.quads.size(); ++i) {
      call.candidates.push_back(barcode_research_core::experiment::MediumInitialPass::scan(
          e, call.image, call.quads[i], i, call.budget, assembly));
    }
  }

  // Stage 4's offer: every line to every candidate, with the options' switches.
  static DiscoveryOffer discovery_offer(const Call&, const Candidate&, uint64_t) { return DiscoveryOffer::window; }

  // Stage 5 does not exist: the medium line policy keeps no run count.
  static void discovery_done(Call&) {}

  static constexpr uint64_t no_read_limit() { return kNoReadLimit; }

  // Whether a coverage quad is the image frame itself: each corner coordinate within
  // kFrameTolerance of the frame's (the last column and row stop at 0). A NaN corner
  // fails the test.
  static bool exact_frame(const sampling::ImageView& image, const Quad& q) {
    const double right = double(dravik::numeric::saturating_sub(image.width, 1));
    const double bottom = double(dravik::numeric::saturating_sub(image.height, 1));
    const std::array<Point, 4> corners{{{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}}};
    for (size_t i = 0; i < 4; ++i) {
      const bool near = std::fabs(q[i].x - corners[i].x) <= kFrameTolerance &&
                        std::fabs(q[i].y - corners[i].y) <= kFrameTolerance;
      if (!near) return false;
    }
    return true;
  }

  // Stage 9: L for every candidate when several barcodes were seen or something read
  // with support 2, and for the exact image frame; otherwise at most 512 for a candidate
  // whose lines passed a guard test, at most 64 for one whose lines did not.
  static void candidate_limits(Call& call) {
    const bool whole = call.multiple || call.max_support >= policy_detail::kWeakSupport;
    for (auto& c : call.candidates) {
      const uint64_t own = c.work.guard_pass != 0 ? kGuardedLimit : kUnguardedLimit;
      c.work.selected_retry_limit =
          whole || exact_frame(call.image, c.coverage) ? call.retry_limit : std::min(call.retry_limit, own);
    }
  }

  // Stage 10: the reserve is the candidate's own, taken in the plan allowance.
  static void retry_reserve(Call&) {}
  static uint64_t plan_allowance(const Call&, const Candidate& c) {
    using dravik::numeric::saturating_sub;
    const uint64_t limit = c.work.selected_retry_limit;
    return saturating_sub(saturating_sub(limit, c.work.retry_paths), reserve_of(limit));
  }

  // Stage 11's last step: a candidate outside the mask (bit index mod 64 clear) that
  // accepted no line keeps its Transform without Segments; the dropped Segments stay in
  // "retry_paths_pending".
  static void plan_skip(const Call& call, const Candidate& c, std::vector<multi_scan::Segment>& segments) {
    const bool marked = ((call.options.candidate_mask >> (c.candidate_index % 64)) & 1) != 0;
    if (!marked && c.work.accepted_paths == 0) segments.clear();
  }

  // Stage 12: the recovery sweeps, with the early cut after sweeps 31 and 95 when one
  // barcode at most was seen and nothing read with support 2.
  static void retry_sweeps(Call& call) {
    const bool cut = !call.multiple && call.max_support < policy_detail::kWeakSupport;
    barcode_research_core::experiment::line_loop(
        call, std::span<Candidate>(call.candidates), false, call.retry_limit,
        [](const Candidate& c) { return c.work.selected_retry_limit; }, sampler(call), [&call, cut](uint64_t k) {
          if (cut && (k == kCutSweeps[0] || k == kCutSweeps[1])) early_cut(call);
        });
  }

  // Every candidate with a limit above 128, four observations or more and a plan is
  // assembled under the pair (2000, 131,072), paid from the call's budget pair, while
  // that pair holds as much; when the assembly ran untruncated and shows one barcode
  // read with support 4 or more, the candidate's limit becomes 128. The detections are
  // not kept.
  static void early_cut(Call& call) {
    using dravik::numeric::saturating_increment;
    using dravik::numeric::saturating_sub;
    for (size_t i = 0; i < call.candidates.size(); ++i) {
      Candidate& c = call.candidates[i];
      if (c.work.selected_retry_limit < kCutMinLimit || c.observations.size() < kCutMinObservations ||
          !call.plans[i]) {
        continue;
      }
      if (call.budget.checks < kCutChecks || call.budget.samples < kCutSamples) continue;
      AssociationBudget pair{kCutChecks, kCutSamples};
      barcode_research_core::experiment::phase_detail::WorkOf<Candidate> scratch{};
      const auto found = assemble_many_budget_options<Observation>(call.image, call.plans[i]->transform,
                                                                   c.observations, scratch, true, pair, false,
                                                                   call.experiment.assembly);
      const uint64_t used_checks = saturating_sub(kCutChecks, pair.checks);
      const uint64_t used_samples = saturating_sub(kCutSamples, pair.samples);
      call.budget.checks = saturating_sub(call.budget.checks, used_checks);
      call.budget.samples = saturating_sub(call.budget.samples, used_samples);
      saturating_increment(c.work.association_checks, used_checks);
      saturating_increment(c.work.continuity_samples, scratch.continuity_samples);
      const bool strong = std::any_of(found.begin(), found.end(), [](const CandidateDetection& d) {
        return d.support >= policy_detail::kStrongSupport;
      });
      if (scratch.association_truncated == 0 && strong &&
          !multi_scan::multiple_initial(std::span<const CandidateDetection>(found))) {
        c.work.selected_retry_limit = kCutLimit;
      }
    }
  }

  // Stage 15: up to L sweeps over the neighbour lists, a candidate taking lines while
  // below its own limit.
  static void neighbour_sweeps(Call& call) {
    barcode_research_core::experiment::line_loop(
        call, std::span<Candidate>(call.candidates), true, call.retry_limit,
        [](const Candidate& c) { return c.work.selected_retry_limit; }, sampler(call));
  }

};

// The high build's profile over the research records: the very-high per-region initial
// pass ("multi_fixed5", its lines decoded by the build's line policy), every discovery
// line offered to every candidate with the options' switches, no budgeted assembly,
// retry limit or reserve, so that every candidate may spend up to max_candidate_paths
// lines whatever its reads' support; plans without a reserve and with the candidate-mask
// rule in place of the structural skip; the retail claim rules and the final assembly
// with the consensus pre-pass. It writes none of the work counters its report leaves out
// (selected_retry_limit, max_run_count, structural_retry_skipped, discovery_requests,
// phase_rescue_paths) and never marks discovery as done.
struct HighPolicy : RecoveryStages<HighPolicy, barcode_research_core::experiment::Candidate,
                                   barcode_research_core::RegionScanOptions>,
                    ResearchRecords {
  using LinePolicy = barcode_research_core::experiment::HighLine;
  using Claims = barcode_research_core::multi_scan::verified_coverage::RetailClaims;

  // Stage 3: one candidate per quad, five lines on each axis assembled under the budget
  // pair.
  static void initial_pass(Call& call) {
    call.candidates.reserve(call.quads.size());
    for (size_t i = 0; i < call.quads.size(); ++i) {
      call.candidates.push_back(barcode_research_core::experiment::initial_pass(
          call.experiment, call.image, call.quads[i], i, barcode_research_core::experiment::kMultiFixed5,
          call.budget));
    }
  }

  // Stage 4's offer: all ten lines to every candidate, with the options' switches.
  static DiscoveryOffer discovery_offer(const Call&, const Candidate&, uint64_t) { return DiscoveryOffer::window; }

  // Stages 5 and 7 to 10 do not run: the record keeps no discovery mark, and no
  // detection support limits a candidate's lines.
  static void discovery_done(Call&) {}
  static void budgeted_assembly(Call&) {}
  static void retry_limit(Call&) {}
  static void candidate_limits(Call&) {}
  static void retry_reserve(Call&) {}

  // Stage 11's allowance: the candidate's paths left under max_candidate_paths, 0 once
  // it has taken them all.
  static uint64_t plan_allowance(const Call& call, const Candidate& c) {
    return dravik::numeric::saturating_sub(call.options.max_candidate_paths, c.work.retry_paths);
  }

  // Stage 11's skip, with or without discovery: a candidate whose candidate_mask bit is
  // clear and that accepted no line keeps its Transform but no Segment; the dropped
  // Segments stay counted in "retry_paths_pending".
  static void plan_skip(const Call& call, Candidate& c, std::vector<multi_scan::Segment>& segments) {
    const bool marked = ((call.options.candidate_mask >> (c.candidate_index % 64)) & 1) != 0;
    if (!marked && c.work.accepted_paths == 0) segments.clear();
  }

  // Stages 12 and 15: up to max_candidate_paths sweeps over the plans and then over the
  // neighbour lists, a candidate taking lines while below max_candidate_paths.
  static void retry_sweeps(Call& call) { sweeps(call, false); }
  static void neighbour_sweeps(Call& call) { sweeps(call, true); }
  static void sweeps(Call& call, bool neighbours) {
    const uint64_t cap = call.options.max_candidate_paths;
    barcode_research_core::experiment::line_loop(
        call, std::span<Candidate>(call.candidates), neighbours, cap, [cap](const Candidate&) { return cap; },
        sampler(call));
  }

  // Stage 16's assembly: the retail budgeted assembly with its consensus pre-pass.
  static std::vector<CandidateDetection> final_assembler(Experiment& experiment, const sampling::ImageView& image,
                                                         const sampling::Transform& transform, Candidate& c,
                                                         AssociationBudget& budget, bool strong_read_assembly) {
    return barcode_research_core::experiment::assemble_many_budget_inner(
        image, transform, c.observations, c.work, true, budget, strong_read_assembly, experiment.assembly);
  }
};

}  // namespace dravik_recovery_core::experiment

// The recovery instance, compiled once in recovery-core/experiment/scan_policy.cpp.
extern template barcode_research_core::sampling::Result<std::vector<dravik_recovery_core::experiment::Candidate>>
dravik_recovery_core::experiment::scan_policy_body<dravik_recovery_core::experiment::RecoveryPolicy>(
    dravik_recovery_core::experiment::Experiment&, const barcode_research_core::sampling::ImageView&,
    std::span<const barcode_research_core::Quad>, const dravik_recovery_core::RecoveryScanOptions&, bool);
