// The line decoding policy, written once for every engine: every multi-profile pass over
// one sampled line, their reads merged, the module-grid decoder as confirmation, the
// spans where decoders disagree made blocking intervals, and the invalid-visual veto.
// An engine (or a build) instantiates `collect_policy_body` with a line profile that
// names its records and its four differences:
//
//   struct SomeLine {
//     using Experiment = ...;   // derives from LineScratch, has profile_decode(Work&)
//     using Candidate = ...;    // observations, work (and discovery_done with kTrackRunCount)
//     using Observation = ...;
//     using Work = ...;
//     // max_run_count follows the lines decoded before the scan policy marks discovery
//     // as done (the record then has max_run_count and discovery_done).
//     static constexpr bool kTrackRunCount = ...;
//     // The line lengths on which the module-grid step runs, and the step itself.
//     static constexpr std::array<profile::LengthWindow, N> kModuleGridLengths = ...;
//     static std::optional<LineRead> module_grid(Experiment&, Work&);
//     // Main's own conflict spans are stored as blocking observations (otherwise only
//     // the module-grid step's blocks are).
//     static constexpr bool kStoreMainConflicts = ...;
//     // The veto's second, consensus pass (the record then has `invalid` and the work
//     // record invalid_consensus_observations).
//     static constexpr bool kConsensus = ...;
//   };
//
// A profile over the research records derives the four names and module_grid from
// RetailLineRecords below and adds the four constants.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/experiment/profile_decode.h"
#include "native-core/invalid_visual.h"
#include "native-core/local_signal.h"
#include "native-core/multi_profile.h"
#include "native-core/profile.h"
#include "native-core/transition.h"

namespace barcode_research_core::experiment {

namespace line_policy_detail {

inline constexpr uint64_t kWindowLimit = 64;
inline constexpr uint64_t kShiftedMinLength = 76;
inline constexpr uint64_t kShiftedMaxLength = 384;
inline constexpr size_t kShiftedMinRuns = 45;
inline constexpr size_t kShiftedMaxRuns = 60;
// The bar threshold moves from 0.5 to 0.35 and to 0.65.
inline constexpr std::array<float, 2> kShifts{0.35f, 0.65f};

// Adds a read set's decoder counts to an engine's work counters.
template <class Work>
void add_read_counts(Work& work, const multi_profile::Reads& r) {
  using dravik::numeric::saturating_increment;
  saturating_increment(work.run_windows, r.windows_examined);
  saturating_increment(work.quiet_pass, r.quiet_passes);
  saturating_increment(work.guard_pass, r.guard_passes);
  saturating_increment(work.bias_model_pass, r.bias_passes);
  saturating_increment(work.bias_guard_pass, r.bias_guard_passes);
  saturating_increment(work.run_decoder_calls, r.decoder_calls);
  saturating_increment(work.conflicts, r.conflict_count);
  if (r.truncated) saturating_increment(work.truncated_paths);
}

// Both spans overlap with positive length.
inline bool overlap_strictly(double s1, double e1, double s2, double e2) { return s1 < e2 && s2 < e1; }

// Removes the window reads overlapping [start, end) strictly, keeping the others' order.
inline void remove_overlapping(multi_profile::Reads& reads, double start, double end) {
  std::erase_if(reads.windows, [&](const multi_profile::WindowRead& w) {
    return overlap_strictly(w.start, w.end, start, end);
  });
}

// Whether one of the windows holds n.
template <size_t N>
bool in_windows(const std::array<profile::LengthWindow, N>& windows, uint64_t n) {
  return std::any_of(windows.begin(), windows.end(), [&](const profile::LengthWindow& w) {
    return n >= w.min && n <= w.max;
  });
}

// Bars beyond a module-grid read. The grid decoder lays its 95 modules between any two
// bar edges and checks no quiet zone, so it also fits digits of a valid check digit to a
// stretch of another symbology's bars (Code 39, ITF) inside a longer run of bars, where
// no run decode of the line reads an EAN. A symbol in a tight box has, beyond its
// margin, one bar (the border) and then light; another symbol's bars go on. A side of
// the read continues as bars when, within kGridNeighbourModules of light from its edge,
// a bar starts that the line's end, or another bar after less than kGridBorderLightModules
// of light, follows. Such other bars are not whole modules of the grid, which then fits
// them only roughly: a read with bars going on on both sides stands unconfirmed only at
// a printed symbol's fit (cost at most kGridAmongBarsCost; the Code 39 and ITF stretches
// fit at 0.077 and more, EAN-13 and UPC-A between Code 128 bars or text 1 module away at
// 0.062 and less). Start and end are bar edges on the profile, in samples.
inline constexpr double kGridModules = 95.0;
inline constexpr double kGridNeighbourModules = 3.0;
inline constexpr double kGridBorderLightModules = 3.0;
inline constexpr float kGridAmongBarsCost = 0.07f;

// Whether the profile continues as bars from `edge` outward (`step` -1 before the read's
// start, +1 after its end), for a grid module of `module` samples.
inline bool grid_side_continues_as_bars(std::span<const float> profile, uint64_t edge, int step, double module) {
  using multi_profile::kDarkThreshold;
  const uint64_t n = profile.size();
  uint64_t i = edge;
  // Walks a run of one kind (dark or light) outward; returns its length, and whether the
  // line ended inside it.
  const auto walk = [&](bool dark, bool& ended) {
    uint64_t length = 0;
    ended = false;
    while (true) {
      if ((profile[i] >= kDarkThreshold) != dark) return length;
      ++length;
      if ((step < 0 && i == 0) || (step > 0 && i + 1 >= n)) {
        ended = true;
        return length;
      }
      i = step < 0 ? i - 1 : i + 1;
    }
  };
  bool ended = false;
  const uint64_t margin = walk(false, ended);
  if (ended || double(margin) >= kGridNeighbourModules * module) return false;
  walk(true, ended);
  if (ended) return true;  // a dark band up to the line's end
  const uint64_t light = walk(false, ended);
  return !ended && double(light) < kGridBorderLightModules * module;
}

// Whether a module-grid read over [start, end) has bars going on beyond it on both sides.
inline bool grid_read_among_bars(std::span<const float> profile, double start, double end) {
  using dravik::numeric::to_index_saturating;
  const uint64_t n = profile.size();
  if (n == 0 || !(end > start)) return false;
  const double module = (end - start) / kGridModules;
  const uint64_t before = std::min<uint64_t>(to_index_saturating(std::floor(start)), n - 1);
  const uint64_t after = std::min<uint64_t>(to_index_saturating(std::ceil(end)), n - 1);
  return grid_side_continues_as_bars(profile, before, -1, module) &&
         grid_side_continues_as_bars(profile, after, 1, module);
}

}  // namespace line_policy_detail

// The records and the module-grid step of the research core's line profiles: each
// build's policy over the retail records calls the experiment's profile_decode (the
// build's own version where it has one), or names its own step, and adds its four
// differences.
struct RetailLineRecords {
  using Experiment = experiment::Experiment;
  using Candidate = experiment::Candidate;
  using Observation = experiment::Observation;
  using Work = WorkCounters;
  static std::optional<LineRead> module_grid(Experiment& e, Work& work) { return e.profile_decode(work); }
};

// The high build's line profile: no run count, the module-grid step on 512-sample lines
// and on lines of 76 to 384 samples (the high length mode), main's own conflict spans
// stored as blocking observations, and the veto's consensus pass.
struct HighLine : RetailLineRecords {
  static constexpr bool kTrackRunCount = false;
  static constexpr std::array<profile::LengthWindow, 2> kModuleGridLengths{profile::kFixedLength,
                                                                           profile::kHighLengthMode};
  static std::optional<LineRead> module_grid(Experiment& e, Work& work) {
    return profile_decode_body(e, work, decode_high_lengths);
  }
  static constexpr bool kStoreMainConflicts = true;
  static constexpr bool kConsensus = true;
};

// The medium build's line profile: the recovery engine's policy over the research
// records without the run count: the module-grid step on 512-sample lines only, main's
// own conflict spans stored, the veto without its consensus pass (so no observation is
// ever marked invalid).
struct MediumLine : RetailLineRecords {
  static constexpr bool kTrackRunCount = false;
  static constexpr std::array<profile::LengthWindow, 1> kModuleGridLengths{profile::kFixedLength};
  static std::optional<LineRead> module_grid(Experiment& e, Work& work) {
    return profile_decode_body(e, work, decode_fixed_only);
  }
  static constexpr bool kStoreMainConflicts = true;
  static constexpr bool kConsensus = false;
};

// Decodes the experiment's current profile (a line of `candidate` on `axis` at
// `position`, sampled from line_start to line_end) and appends what it says to the
// candidate's observations: stage A spans and windows (short quiet zones), the local
// stage's, the main set's spans and windows, then the veto's blocking observations.
// `local` enables the clustered-run, local-signal, prepared-short and shifted-threshold
// stages; `bias` the guard-bias-corrected variant of each run decode. A profile outside
// 64 to 4096 values in [0, 1] is an internal error.
template <class LinePolicy>
void collect_policy_body(typename LinePolicy::Experiment& e, uint64_t axis, typename LinePolicy::Work& work,
                         typename LinePolicy::Candidate& candidate, bool local, bool bias, double position,
                         double line_start, double line_end) {
  using namespace line_policy_detail;
  using dravik::numeric::saturating_increment;
  using multi_profile::Reads;
  using Observation = typename LinePolicy::Observation;

  std::vector<Observation>& observations = candidate.observations;
  const size_t first = observations.size();
  const std::vector<float>& profile = e.profile;
  const uint64_t n = profile.size();
  const double count = double(n);
  const auto unit = [&](double x) { return ((x + 0.5) * (line_end - line_start)) / count + line_start; };
  const auto emit = [&](double start, double end, float cost, float margin, const std::array<uint8_t, 13>& digits,
                        uint8_t short_quiet, uint8_t kind) {
    Observation o{};
    o.axis = axis;
    o.position = position;
    o.start = unit(start);
    o.end = unit(end);
    o.cost = cost;
    o.margin = margin;
    o.digits = digits;
    o.short_quiet = short_quiet;
    o.kind = kind;
    observations.push_back(o);
  };
  const auto emit_set = [&](const Reads& x, uint8_t short_quiet) {
    for (const multi_profile::Span& s : x.conflicts) emit(s.start, s.end, 0.0f, 0.0f, {}, short_quiet, 1);
    for (const multi_profile::WindowRead& w : x.windows) {
      emit(w.start, w.end, w.cost, w.margin, w.digits, short_quiet, 0);
    }
  };

  // Runs at 0.5 (the profile's values and length checked on the way).
  if (multi_profile::sample_runs(profile, kWindowLimit, e.runs) != multi_profile::kSampleOk) {
    dravik::internal_error("validated sampled profile");
  }
  if constexpr (LinePolicy::kTrackRunCount) {
    if (candidate.discovery_done == 0) {
      work.max_run_count = std::max<uint64_t>(work.max_run_count, e.runs.size());
    }
  }
  invalid_visual::reset(e.visual);

  LineReads& lr = e.line_reads;
  multi_profile::PassScratch& pass_scratch = lr.pass_scratch;
  Reads& r = lr.short_quiet;
  Reads& s = lr.merged;
  Reads& pass = lr.pass;

  // Stage A: short quiet zones.
  multi_profile::decode_positions_into(e.runs, kWindowLimit, false, true, r, pass_scratch);
  if (bias) {
    multi_profile::decode_positions_into(e.runs, kWindowLimit, true, true, pass, pass_scratch);
    transition::merge_into(r, pass, kWindowLimit, pass_scratch);
  }
  invalid_visual::collect(e.visual, r);
  add_read_counts(work, r);
  emit_set(r, 1);

  // Stage B: normal quiet zones, cleaned-up runs, bias correction.
  multi_profile::decode_positions_into(e.runs, kWindowLimit, false, false, s, pass_scratch);
  if (local) {
    transition::ClusteredReads& c = lr.clustered;
    transition::decode_clustered_runs_into(profile, kWindowLimit, &s, e.runs, e.cluster, c);
    saturating_increment(work.cleanup_paths);
    saturating_increment(work.cleanup_examined, c.pairs_examined);
    saturating_increment(work.cleanup_removed_runs, c.runs_removed);
    saturating_increment(work.cleanup_pixels, c.repainted_samples);
    transition::merge_into(s, c.reads, kWindowLimit, pass_scratch);
  }
  if (bias) {
    saturating_increment(work.bias_paths);
    multi_profile::decode_positions_into(e.runs, kWindowLimit, true, false, pass, pass_scratch);
    transition::merge_into(s, pass, kWindowLimit, pass_scratch);
  }
  if (local) {
    // Stage C: the local signal. The profile was validated by sample_runs above, which
    // is all this decode needs; it cannot fail.
    Reads& l = lr.local;
    Reads& p = lr.local_short;
    local_signal::decode_reusing_into(profile, kWindowLimit, bias, e.local_signal, l);
    multi_profile::decode_prepared_short_into(e.local_signal.prepared, kWindowLimit, bias, p);
    invalid_visual::collect(e.visual, p);
    add_read_counts(work, p);
    emit_set(p, 1);

    saturating_increment(work.extrema_calls, e.local_signal.walk_ran ? 1 : 0);
    saturating_increment(work.extrema_examined, e.local_signal.walk_steps);
    saturating_increment(work.extrema_capped, e.local_signal.walk_capped ? 1 : 0);
    saturating_increment(work.extrema_ambiguous, e.local_signal.walk_ambiguous ? 1 : 0);
    saturating_increment(work.extrema_decoder_calls, e.local_signal.walk_decoder_calls);
    saturating_increment(work.redundant_decode_calls_avoided, e.local_signal.prepared.skipped_passes);

    transition::merge_into(s, l, kWindowLimit, pass_scratch);

    // Stage D: shifted thresholds, on short lines with a symbol's worth of runs.
    if (n >= kShiftedMinLength && n <= kShiftedMaxLength && e.runs.size() >= kShiftedMinRuns &&
        e.runs.size() <= kShiftedMaxRuns) {
      Reads& d = lr.shifted;
      // A shifted profile stays in [0, 1] and keeps the validated length, so its decode
      // cannot fail.
      const auto decode_shifted = [&](bool with_bias, Reads& to) {
        if (multi_profile::decode_mode_into(e.shifted, kWindowLimit, with_bias, e.shifted_runs, to, pass_scratch) !=
            multi_profile::kSampleOk) {
          dravik::internal_error("valid shifted profile");
        }
      };
      for (const float shift : kShifts) {
        e.shifted.resize(n);
        for (uint64_t i = 0; i < n; ++i) e.shifted[i] = std::clamp((profile[i] + 0.5f) - shift, 0.0f, 1.0f);
        decode_shifted(false, d);
        if (bias) {
          decode_shifted(true, pass);
          transition::merge_into(d, pass, kWindowLimit, pass_scratch);
        }
        transition::merge_into(s, d, kWindowLimit, pass_scratch);
      }
    }
  }

  // Stage E.
  invalid_visual::collect(e.visual, s);
  add_read_counts(work, s);

  // Stage F: the module-grid read confirms, contradicts or adds a window; its
  // disagreements and the decoder's own sharp/blurred disagreements become blocks.
  e.blocks.clear();
  std::array<LineRead, 1> grid_read{};
  size_t grid_reads = 0;
  if (s.conflict_count == 0 && in_windows(LinePolicy::kModuleGridLengths, n)) {
    if (const std::optional<LineRead> read = LinePolicy::module_grid(e, work)) {
      grid_read[0] = *read;
      grid_reads = 1;
      bool differs = false;
      bool agrees = false;
      for (const multi_profile::WindowRead& w : s.windows) {
        if (!overlap_strictly(w.start, w.end, read->start, read->end)) continue;
        if (w.digits != read->digits) {
          differs = true;
        } else {
          agrees = true;
        }
      }
      if (differs) {
        saturating_increment(work.conflicts);
        e.blocks.push_back(multi_profile::Span{read->start, read->end});
        remove_overlapping(s, read->start, read->end);
      } else if (!agrees && (read->cost <= kGridAmongBarsCost ||
                             !grid_read_among_bars(profile, read->start, read->end))) {
        s.windows.push_back(multi_profile::WindowRead{read->start, read->end, read->cost, read->margin, read->digits});
      }
    }
    for (const auto& [start, end] : e.conflict_spans) {
      e.blocks.push_back(multi_profile::Span{start, end});
      remove_overlapping(s, start, end);
    }
  }

  // Stage G: main's spans (its own, then the blocks) and windows.
  if constexpr (LinePolicy::kStoreMainConflicts) {
    for (const multi_profile::Span& c : s.conflicts) emit(c.start, c.end, 0.0f, 0.0f, {}, 0, 1);
  }
  for (const multi_profile::Span& b : e.blocks) emit(b.start, b.end, 0.0f, 0.0f, {}, 0, 1);
  for (const multi_profile::WindowRead& w : s.windows) emit(w.start, w.end, w.cost, w.margin, w.digits, 0, 0);

  // The veto.
  invalid_visual::Counts counts;
  invalid_visual::apply<LinePolicy::kConsensus>(e.visual, std::span<const LineRead>(grid_read.data(), grid_reads),
                                                observations, first, axis, position, line_start, line_end, n,
                                                counts);
  invalid_visual::add_counts<LinePolicy::kConsensus>(work, counts);

  const auto line_first = observations.begin() + static_cast<std::ptrdiff_t>(std::min(first, observations.size()));
  if (std::any_of(line_first, observations.end(), [](const Observation& o) { return o.kind == 0; })) {
    saturating_increment(work.accepted_paths);
  }
}

}  // namespace barcode_research_core::experiment
