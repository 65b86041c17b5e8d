// The working records of one retail region scan and the experiment, the engine's
// reusable scratch that every scan line passes through: one Candidate per scanned
// region, collecting line-level Observations, the detections assembled from them and
// its work counters. The operations live in experiment/, one file per topic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "native-core/experiment/assembly.h"
#include "native-core/invalid_visual.h"
#include "native-core/local_signal.h"
#include "native-core/multi_profile.h"
#include "native-core/multi_scan.h"
#include "native-core/profile.h"
#include "native-core/sampling.h"
#include "native-core/transition.h"
#include "native-core/verified_coverage.h"

namespace barcode_research_core {

// The options of one region scan (defaults as the retail pass uses them).
struct RegionScanOptions {
  uint64_t candidate_mask = 0;                   // bit i: candidate i keeps its retry plan without accepted lines
  uint64_t max_candidate_paths = 512;            // retry lines per candidate, at most 4096
  uint64_t max_total_paths = 8192;               // retry lines per scan, at most 65536 (not applied when unbounded)
  uint64_t association_check_budget = 200000;    // at most 2,000,000
  uint64_t association_sample_budget = 2000000;  // at most 16,000,000
  uint64_t max_barcodes = 1024;                  // 1 to 4096
  bool unbounded = false;                        // association budgets unlimited, max_total_paths not applied
  bool retry_cleanup = true;
  bool identity_checks = true;
  bool interior_normalization = true;
  bool retry_bias = true;
  bool strong_read_anchor = false;
};

}  // namespace barcode_research_core

namespace barcode_research_core::experiment {

// A decoding policy of the initial pass.
struct PolicyConfig {
  std::string_view name;
  uint8_t mode = 0;    // 0 profile decoder; 1 run decoder; 2 both, compared; 3 multi-profile collection
  uint8_t native = 0;  // 1: lines sampled at their own length; 0: through the Sampler at 512 samples
  uint8_t dense = 0;   // 1: 21 line positions per axis; 0: 5
};

// The scan policy's one policy.
inline constexpr PolicyConfig kMultiFixed5{"multi_fixed5", 3, 0, 0};

// The work counters of a candidate: the retry-path limit the scan policy chose (a value,
// written by the reports whose key lists name it), then the seventy counters of the
// frame report, in its order.
struct WorkCounters {
  uint64_t selected_retry_limit = 0;
  uint64_t paths = 0;
  uint64_t samples = 0;
  uint64_t low_contrast = 0;
  uint64_t run_windows = 0;
  uint64_t quiet_pass = 0;
  uint64_t guard_pass = 0;
  uint64_t run_decoder_calls = 0;
  uint64_t accepted_paths = 0;
  uint64_t conflicts = 0;
  uint64_t continuity_samples = 0;
  uint64_t continuity_rejects = 0;
  uint64_t capped_paths = 0;
  uint64_t profile_boundary_pairs = 0;
  uint64_t profile_digit_hypotheses = 0;
  uint64_t truncated_paths = 0;
  uint64_t retry_paths = 0;
  uint64_t retry_paths_pending = 0;
  uint64_t sampling_plan_capped = 0;
  uint64_t discovery_paths = 0;
  uint64_t scale_hint_used = 0;
  uint64_t unresolved_probe_paths = 0;
  uint64_t sparse_normalizations = 0;
  uint64_t association_checks = 0;
  uint64_t association_truncated = 0;
  uint64_t continuity_capped_links = 0;
  uint64_t retained_initial_detections = 0;
  uint64_t cleanup_paths = 0;
  uint64_t cleanup_examined = 0;
  uint64_t cleanup_removed_runs = 0;
  uint64_t cleanup_pixels = 0;
  uint64_t interior_paths = 0;
  uint64_t interior_values = 0;
  uint64_t bias_paths = 0;
  uint64_t bias_model_pass = 0;
  uint64_t bias_guard_pass = 0;
  uint64_t discovery_requests = 0;
  uint64_t phase_rescue_paths = 0;
  uint64_t invalid_consensus_observations = 0;
  uint64_t invalid_consensus_blocks = 0;
  uint64_t invalid_visual_seen = 0;
  uint64_t invalid_veto_intervals = 0;
  uint64_t invalid_veto_reads = 0;
  uint64_t invalid_soft_conflicts = 0;
  uint64_t invalid_veto_capped = 0;
  uint64_t continuity_cache_hits = 0;
  uint64_t extension_cache_hits = 0;
  uint64_t extension_samples = 0;
  uint64_t extension_claims = 0;
  uint64_t extension_capped = 0;
  uint64_t reuse_claims = 0;
  uint64_t reuse_claims_rejected = 0;
  uint64_t reuse_checks = 0;
  uint64_t reuse_checks_capped = 0;
  uint64_t reuse_paths_changed = 0;
  uint64_t reuse_paths_removed = 0;
  uint64_t reuse_paths_split = 0;
  uint64_t reuse_short_pieces = 0;
  uint64_t forward_blur_calls = 0;
  uint64_t forward_blur_windows = 0;
  uint64_t forward_blur_model_attempts = 0;
  uint64_t forward_blur_accepted_windows = 0;
  uint64_t forward_blur_conflicts = 0;
  uint64_t max_run_count = 0;
  uint64_t structural_retry_skipped = 0;
  uint64_t redundant_decode_calls_avoided = 0;
  uint64_t extrema_calls = 0;
  uint64_t extrema_examined = 0;
  uint64_t extrema_capped = 0;
  uint64_t extrema_ambiguous = 0;
  uint64_t extrema_decoder_calls = 0;
};

// A counter's report key and its field.
struct WorkKey {
  std::string_view key;
  uint64_t WorkCounters::*field;
};

// The seventy keys of the frame report, in its order.
extern const std::array<WorkKey, 70> WORK_KEYS;

// One line-level entry: a read or a blocking interval, in the region's unit coordinates.
struct Observation {
  uint64_t axis = 0;      // 0: the line runs along X at Y = position; 1: along Y at X = position
  double position = 0.0;  // the line's place across the region
  double start = 0.0;     // interval along the line (start < end)
  double end = 0.0;
  float cost = 0.0f;    // 0 for spans without a read
  float margin = 0.0f;  // 0 for spans without a read
  std::array<uint8_t, 13> digits{};
  uint8_t invalid = 0;      // 1: a visually strong read that fails the check digit
  uint8_t short_quiet = 0;  // 1: made by a pass that accepts short quiet zones
  uint8_t kind = 0;         // 0 read; 1 blocking interval
};

// One read assembled across lines.
struct CandidateDetection {
  Quad polygon{};
  uint64_t support = 0;
  uint64_t axis = 0;
  std::array<uint8_t, 13> digits{};
};

// The read of one line decoder, in profile samples (sample i centred at i).
struct LineRead {
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
};

// A run decoder's read and its direction.
struct RunRead {
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
  uint8_t reversed = 0;  // 1: the window was read backwards
};

// The association budgets all candidates of one region scan share.
struct AssociationBudget {
  uint64_t checks = 0;
  uint64_t samples = 0;
};

// One scanned region.
struct Candidate {
  std::vector<Observation> observations;
  std::vector<CandidateDetection> detections;  // the latest assembly, replaced, never merged
  WorkCounters work;
  uint8_t discovery_done = 0;  // set by the scan policy once its discovery phase is over
  uint64_t candidate_index = 0;
  Quad coverage{};
  double ms = 0.0;
  uint8_t error = 0;  // 1 after a geometry or sampling error on this region
};

// Working lists of the scan policy's planning, claim and extension steps, kept between
// calls.
struct PolicyScratch {
  multi_scan::verified_coverage::ClaimScratch claims;
  multi_scan::verified_coverage::ReuseScratch reuse;
  multi_scan::PlanScratch plans;
  // (cost, observation index) of a candidate's reads, sorted for extension.
  std::vector<std::pair<float, size_t>> read_order;
  // The discovery line and the candidates' extension lists of the scan policy's state,
  // lent to each call and taken back.
  std::vector<multi_scan::Segment> pass_segments;
  std::vector<std::vector<multi_scan::Segment>> extensions;
  // The Segment lists of earlier calls' retry plans, whose storage the next plans take.
  std::vector<std::vector<multi_scan::Segment>> plan_lists;
};

// The read sets of one line's decoding passes, kept between lines.
struct LineReads {
  multi_profile::Reads short_quiet;     // the short-quiet-zone decodes of the runs
  multi_profile::Reads merged;          // every normal-quiet-zone pass merged
  multi_profile::Reads pass;            // one pass before it is merged
  multi_profile::Reads local;           // the local-signal decodes
  multi_profile::Reads local_short;     // their short-quiet-zone decodes
  multi_profile::Reads shifted;         // the decodes of one shifted profile
  transition::ClusteredReads clustered;
  multi_profile::PassScratch pass_scratch;
};

// The line counters that the record-free line operations add to, copied out of an
// engine's work record and back (`with_line_counts`), so that one body serves every
// engine's counters.
struct LineCounts {
  uint64_t samples = 0;
  uint64_t capped_paths = 0;
  uint64_t run_windows = 0;
  uint64_t quiet_pass = 0;
  uint64_t guard_pass = 0;
  uint64_t run_decoder_calls = 0;
  uint64_t conflicts = 0;
  uint64_t interior_paths = 0;
  uint64_t interior_values = 0;
};

// Runs `step(counts)` over the line counters of an engine's work record, writes them
// back and returns what the step returned.
template <class Work, class Step>
auto with_line_counts(Work& work, Step&& step) {
  LineCounts counts{.samples = work.samples,
                    .capped_paths = work.capped_paths,
                    .run_windows = work.run_windows,
                    .quiet_pass = work.quiet_pass,
                    .guard_pass = work.guard_pass,
                    .run_decoder_calls = work.run_decoder_calls,
                    .conflicts = work.conflicts,
                    .interior_paths = work.interior_paths,
                    .interior_values = work.interior_values};
  auto result = step(counts);
  work.samples = counts.samples;
  work.capped_paths = counts.capped_paths;
  work.run_windows = counts.run_windows;
  work.quiet_pass = counts.quiet_pass;
  work.guard_pass = counts.guard_pass;
  work.run_decoder_calls = counts.run_decoder_calls;
  work.conflicts = counts.conflicts;
  work.interior_paths = counts.interior_paths;
  work.interior_values = counts.interior_values;
  return result;
}

// The part of an engine's scratch that no engine record shapes: the current line, its
// runs, the sampler and the buffers of the line decoders, with the line operations that
// use only them. Every engine's experiment derives from it. Lists are cleared, never
// shrunk.
struct LineScratch {
  // Sample spans where the profile decoder's sharp and blurred decodes disagreed on the
  // current profile.
  std::vector<std::pair<double, double>> conflict_spans;
  // The current line profile, values in [0, 1], 1 dark.
  std::vector<float> profile;
  // Raw grey samples kept by sample_segment when asked.
  std::vector<float> raw_profile;
  // Scratch of percentile selection and interior samples.
  std::vector<float> selection;
  // Runs of the current profile at 0.5.
  std::vector<multi_profile::Run> runs;
  local_signal::Scratch local_signal;
  sampling::Sampler sampler;
  // Scratch of the line decoding policy and the module-grid step.
  invalid_visual::Collection visual;
  transition::ClusterScratch cluster;
  profile::ProfileStats profile_stats;
  std::vector<float> shifted;
  std::vector<multi_profile::Run> shifted_runs;
  std::vector<multi_profile::Span> blocks;
  LineReads line_reads;

  // Samples a full line of a region (-0.15 to 1.15 along its axis) straight from the
  // image with one sample per pixel of its length (64 to 4096). Geometry when the line
  // does not map to pixels; otherwise whether a profile (enough contrast) resulted.
  sampling::Result<bool> native_sample(const sampling::ImageView& image, const sampling::Transform& transform,
                                       uint64_t axis, LineCounts& counts, double position);
  template <class Work>
  sampling::Result<bool> native_sample(const sampling::ImageView& image, const sampling::Transform& transform,
                                       uint64_t axis, Work& work, double position) {
    return with_line_counts(work, [&](LineCounts& c) { return native_sample(image, transform, axis, c, position); });
  }

  // Samples a planned segment of a line with the given number of samples (nearest pixel
  // for 76 to 384, bilinear otherwise), keeping the raw grey values when asked.
  sampling::Result<bool> sample_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                                        uint64_t axis, uint64_t samples, bool keep_raw, double position,
                                        double start, double end, LineCounts& counts);
  template <class Work>
  sampling::Result<bool> sample_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                                        uint64_t axis, uint64_t samples, bool keep_raw, double position,
                                        double start, double end, Work& work) {
    return with_line_counts(work, [&](LineCounts& c) {
      return sample_segment(image, transform, axis, samples, keep_raw, position, start, end, c);
    });
  }

  // Re-normalises the last kept raw segment by the contrast of its part inside the
  // region; false when the segment lies inside or its interior is too short or flat.
  bool normalize_interior(LineCounts& counts, double start, double end);
  template <class Work>
  bool normalize_interior(Work& work, double start, double end) {
    return with_line_counts(work, [&](LineCounts& c) { return normalize_interior(c, start, end); });
  }

  // Width decoding of the current profile's runs: every 59-run window in both
  // directions; all kept decodes must agree on the digits, the cheapest wins.
  std::optional<RunRead> run_decode(LineCounts& counts);
  template <class Work>
  std::optional<RunRead> run_decode(Work& work) {
    return with_line_counts(work, [&](LineCounts& c) { return run_decode(c); });
  }

 private:
  // Copies the profile's raw grey values to selection and stretches them between their
  // 5th and 95th percentile; false (profile left raw) when that spread is below 8.
  bool normalize_contrast();
};

// The retail engine's scratch, reused across lines, regions and scans: the line scratch
// and the assembly and planning lists over its records.
struct Experiment : LineScratch {
  AssemblyScratch<Observation> assembly;
  PolicyScratch policy;

  // Module-grid decoding of the current profile (512 values fixed, 76 to 1536 in length
  // mode); rewrites conflict_spans. A reversed read is mirrored onto the forward axis.
  std::optional<LineRead> profile_decode(WorkCounters& work);

  // The multi-profile decoding of the current profile: turns what every pass finds into
  // observations of the candidate (reads, disagreement spans, vetoes).
  void collect_policy(uint64_t axis, WorkCounters& work, Candidate& candidate, bool cleanup, bool bias,
                      double position, double line_start, double line_end);

  // Samples and decodes one planned line of a candidate after its initial pass: the
  // line policy with the cleanup and bias switches, a sparse unresolved line normalised
  // by its extremes, and with `interior` a second decode over the interior contrast.
  void retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                     const multi_scan::Segment& segment, Candidate& candidate, bool cleanup, bool interior,
                     bool bias);

  // The scan policy over the regions of one image: one candidate per quad, in quad order.
  // Parameters, before any work, for more than 64 quads or an option out of range.
  sampling::Result<std::vector<Candidate>> scan_policy(const sampling::ImageView& image, std::span<const Quad> quads,
                                                       const RegionScanOptions& options, bool discovery);
};

// The first phase of a region scan: ten (dense: 42) lines across the region, each
// decoded by the policy, every read an observation, then assembled into detections.
Candidate initial_pass(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                       uint64_t candidate_index, const PolicyConfig& policy, AssociationBudget& budget);

// The budgeted assembly of a candidate's observations into detections: per axis,
// same-line conflicts knocked out, duplicates merged, reads tracked from line to line
// through the connectivity test, tracks finalised into pixel polygons. Every comparison
// spends a check of the shared budget; when it runs out the assembly keeps what it has
// and marks association_truncated. Invalid reads first pass the consensus pre-pass.
std::vector<CandidateDetection> assemble_many_budget_inner(const sampling::ImageView& image,
                                                           const sampling::Transform& transform,
                                                           std::span<const Observation> observations,
                                                           WorkCounters& work, bool final_pass,
                                                           AssociationBudget& budget, bool strong_read_anchor,
                                                           AssemblyScratch<Observation>& scratch);
// The same with scratch of its own.
std::vector<CandidateDetection> assemble_many_budget_inner(const sampling::ImageView& image,
                                                           const sampling::Transform& transform,
                                                           std::span<const Observation> observations,
                                                           WorkCounters& work, bool final_pass,
                                                           AssociationBudget& budget, bool strong_read_anchor);

// The unbudgeted assembly: groups of connected reads with equal digits.
std::vector<CandidateDetection> assemble(const sampling::ImageView& image, const sampling::Transform& transform,
                                         std::span<const Observation> observations, WorkCounters& work);

}  // namespace barcode_research_core::experiment
