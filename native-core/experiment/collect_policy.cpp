// The very-high build's line decoding policy ("multi_fixed5"): every multi-profile pass
// over one sampled line, their reads merged, the spans where they disagree made blocking
// intervals, the module-grid decoder as confirmation, and the invalid-visual veto.
#include <algorithm>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/experiment.h"

namespace barcode_research_core::experiment {
namespace {

using dravik::numeric::saturating_increment;
using multi_profile::Reads;

constexpr uint64_t kWindowLimit = 64;
constexpr uint64_t kShiftedMinLength = 76;
constexpr uint64_t kShiftedMaxLength = 384;
constexpr size_t kShiftedMinRuns = 45;
constexpr size_t kShiftedMaxRuns = 60;
constexpr std::array<float, 2> kShifts{0.35f, 0.65f};

void add_counters(WorkCounters& work, const Reads& r) {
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
bool overlap_strictly(double s1, double e1, double s2, double e2) { return s1 < e2 && s2 < e1; }

// Removes the window reads overlapping [start, end) strictly, keeping the others' order.
void remove_overlapping(Reads& reads, double start, double end) {
  std::erase_if(reads.windows, [&](const multi_profile::WindowRead& w) {
    return overlap_strictly(w.start, w.end, start, end);
  });
}

}  // namespace

void Experiment::collect_policy(uint64_t axis, WorkCounters& work, Candidate& candidate, bool cleanup, bool bias,
                                double position, double line_start, double line_end) {
  std::vector<Observation>& observations = candidate.observations;
  const size_t first = observations.size();
  const uint64_t n = profile.size();
  const double count = double(n);
  const auto unit = [&](double x) { return ((x + 0.5) * (line_end - line_start)) / count + line_start; };
  const auto emit = [&](double start, double end, float cost, float margin, const std::array<uint8_t, 13>& digits,
                        uint8_t short_quiet, uint8_t kind) {
    Observation o;
    o.axis = axis;
    o.position = position;
    o.start = unit(start);
    o.end = unit(end);
    o.cost = cost;
    o.margin = margin;
    o.digits = digits;
    o.invalid = 0;
    o.short_quiet = short_quiet;
    o.kind = kind;
    observations.push_back(o);
  };
  const auto emit_short_quiet = [&](const Reads& x) {
    for (const multi_profile::Span& s : x.conflicts) emit(s.start, s.end, 0.0f, 0.0f, {}, 1, 1);
    for (const multi_profile::WindowRead& w : x.windows) emit(w.start, w.end, w.cost, w.margin, w.digits, 1, 0);
  };

  if (multi_profile::sample_runs(profile, kWindowLimit, runs) != multi_profile::kSampleOk) {
    dravik::internal_error("validated sampled profile");
  }
  if (candidate.discovery_done == 0) {
    work.max_run_count = std::max<uint64_t>(work.max_run_count, runs.size());
  }
  invalid_visual::reset(visual);

  LineReads& lr = line_reads;
  multi_profile::PassScratch& pass_scratch = lr.pass_scratch;
  Reads& r = lr.short_quiet;
  Reads& s = lr.merged;
  Reads& pass = lr.pass;
  multi_profile::decode_positions_into(runs, kWindowLimit, false, true, r, pass_scratch);
  if (bias) {
    multi_profile::decode_positions_into(runs, kWindowLimit, true, true, pass, pass_scratch);
    transition::merge_into(r, pass, kWindowLimit, pass_scratch);
  }
  invalid_visual::collect(visual, r);
  add_counters(work, r);
  emit_short_quiet(r);

  multi_profile::decode_positions_into(runs, kWindowLimit, false, false, s, pass_scratch);
  if (cleanup) {
    transition::ClusteredReads& c = lr.clustered;
    transition::decode_clustered_runs_into(profile, kWindowLimit, &s, runs, cluster, c);
    saturating_increment(work.cleanup_paths);
    saturating_increment(work.cleanup_examined, c.pairs_examined);
    saturating_increment(work.cleanup_removed_runs, c.runs_removed);
    saturating_increment(work.cleanup_pixels, c.repainted_samples);
    transition::merge_into(s, c.reads, kWindowLimit, pass_scratch);
  }
  if (bias) {
    saturating_increment(work.bias_paths);
    multi_profile::decode_positions_into(runs, kWindowLimit, true, false, pass, pass_scratch);
    transition::merge_into(s, pass, kWindowLimit, pass_scratch);
  }
  if (cleanup) {
    // The profile was validated by sample_runs above, which is all this decode needs.
    Reads& l = lr.local;
    Reads& p = lr.local_short;
    local_signal::decode_reusing_into(profile, kWindowLimit, bias, local_signal, l);
    multi_profile::decode_prepared_short_into(local_signal.prepared, kWindowLimit, bias, p);
    invalid_visual::collect(visual, p);
    add_counters(work, p);
    emit_short_quiet(p);

    saturating_increment(work.extrema_calls, local_signal.walk_ran ? 1 : 0);
    saturating_increment(work.extrema_examined, local_signal.walk_steps);
    saturating_increment(work.extrema_capped, local_signal.walk_capped ? 1 : 0);
    saturating_increment(work.extrema_ambiguous, local_signal.walk_ambiguous ? 1 : 0);
    saturating_increment(work.extrema_decoder_calls, local_signal.walk_decoder_calls);
    saturating_increment(work.redundant_decode_calls_avoided, local_signal.prepared.skipped_passes);

    transition::merge_into(s, l, kWindowLimit, pass_scratch);

    if (n >= kShiftedMinLength && n <= kShiftedMaxLength && runs.size() >= kShiftedMinRuns &&
        runs.size() <= kShiftedMaxRuns) {
      Reads& d = lr.shifted;
      // A shifted profile stays in [0, 1] and keeps the validated length, so its decode
      // cannot fail.
      const auto decode_shifted = [&](bool with_bias, Reads& to) {
        if (multi_profile::decode_mode_into(shifted, kWindowLimit, with_bias, shifted_runs, to, pass_scratch) !=
            multi_profile::kSampleOk) {
          dravik::internal_error("valid shifted profile");
        }
      };
      for (const float shift : kShifts) {
        shifted.resize(n);
        for (uint64_t i = 0; i < n; ++i) shifted[i] = std::clamp((profile[i] + 0.5f) - shift, 0.0f, 1.0f);
        decode_shifted(false, d);
        if (bias) {
          decode_shifted(true, pass);
          transition::merge_into(d, pass, kWindowLimit, pass_scratch);
        }
        transition::merge_into(s, d, kWindowLimit, pass_scratch);
      }
    }
  }

  invalid_visual::collect(visual, s);
  add_counters(work, s);

  // Spans in samples that become blocking intervals, and the module-grid read if any.
  blocks.clear();
  std::array<LineRead, 1> profile_read{};
  size_t profile_reads = 0;
  if (s.conflict_count == 0 && n >= profile::kLengthMode.min && n <= profile::kLengthMode.max) {
    if (const std::optional<LineRead> read = profile_decode(work)) {
      profile_read[0] = *read;
      profile_reads = 1;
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
        blocks.push_back(multi_profile::Span{read->start, read->end});
        remove_overlapping(s, read->start, read->end);
      } else if (!agrees) {
        s.windows.push_back(multi_profile::WindowRead{read->start, read->end, read->cost, read->margin, read->digits});
      }
    }
    // The spans where the decoder's sharp and blurred decodes disagreed bar the reads there.
    for (const auto& [start, end] : conflict_spans) {
      blocks.push_back(multi_profile::Span{start, end});
      remove_overlapping(s, start, end);
    }
  }

  for (const multi_profile::Span& b : blocks) emit(b.start, b.end, 0.0f, 0.0f, {}, 0, 1);
  for (const multi_profile::WindowRead& w : s.windows) emit(w.start, w.end, w.cost, w.margin, w.digits, 0, 0);

  invalid_visual::Counts counts;
  invalid_visual::apply<Observation, LineRead>(visual, std::span<const LineRead>(profile_read.data(), profile_reads),
                                               observations, first, axis, position, line_start, line_end, n, counts);
  saturating_increment(work.invalid_visual_seen, counts.invalid_visual_seen);
  saturating_increment(work.invalid_veto_capped, counts.invalid_veto_capped);
  saturating_increment(work.truncated_paths, counts.truncated_paths);
  saturating_increment(work.invalid_veto_intervals, counts.invalid_veto_intervals);
  saturating_increment(work.invalid_veto_reads, counts.invalid_veto_reads);
  saturating_increment(work.invalid_soft_conflicts, counts.invalid_soft_conflicts);
  saturating_increment(work.conflicts, counts.conflicts);
  saturating_increment(work.invalid_consensus_observations, counts.invalid_consensus_observations);

  const bool read = std::any_of(observations.begin() + static_cast<std::ptrdiff_t>(std::min(first, observations.size())),
                                observations.end(), [](const Observation& o) { return o.kind == 0; });
  if (read) saturating_increment(work.accepted_paths);
}

}  // namespace barcode_research_core::experiment
