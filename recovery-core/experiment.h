// The working records of one recovery-engine region scan and its experiment, the reusable
// scratch every scan line passes through: one Candidate per scanned region, collecting
// line-level Observations, the detections assembled from them and its 67 work counters.
// The line operations are the research core's, run over these records through the
// recovery engine's line profile; the operations live in experiment/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/experiment/assemble_budget.h"
#include "native-core/experiment/assembly.h"
#include "native-core/experiment/collect_policy.h"
#include "native-core/experiment/profile_decode.h"
#include "native-core/local_signal.h"
#include "native-core/multi_profile.h"
#include "native-core/profile.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"
#include "native-core/transition.h"
#include "recovery-core/profile.h"

// The modules the recovery engine shares with the research core whole.
namespace dravik_recovery_core {

namespace sampling = barcode_research_core::sampling;
namespace multi_profile = barcode_research_core::multi_profile;
namespace transition = barcode_research_core::transition;
namespace local_signal = barcode_research_core::local_signal;
using barcode_research_core::Point;
using barcode_research_core::Quad;

}  // namespace dravik_recovery_core

namespace dravik_recovery_core::scan {

using barcode_research_core::scan::transform;

}  // namespace dravik_recovery_core::scan

namespace dravik_recovery_core {

// The options of one recovery region scan (defaults as the recovery pass passes them,
// with its unlimited-work option off): the research core's RegionScanOptions without
// candidate_mask.
struct RecoveryScanOptions {
  uint64_t max_candidate_paths = 64;             // retry paths per candidate, at most 4096
  uint64_t max_total_paths = 64;                 // paths per scan, at most 65536 (not applied when unbounded)
  uint64_t association_check_budget = 200000;    // at most 2,000,000
  uint64_t association_sample_budget = 2000000;  // at most 16,000,000
  uint64_t max_barcodes = 1024;                  // 1 to 4096
  bool unbounded = false;                        // association budgets unlimited, max_total_paths not applied
  bool local_decoders = true;
  bool identity_checks = true;
  bool interior_retry = true;
  bool bias_decoder = true;
  bool strong_read_assembly = false;
};

}  // namespace dravik_recovery_core

namespace dravik_recovery_core::experiment {

// A decoding policy of the initial pass.
struct PolicyConfig {
  std::string_view name;   // carried, never interpreted
  uint8_t mode = 0;        // 0 profile decoder; 1 run decoder; 2 both, compared; 3 the line decoding policy
  bool native = false;     // lines sampled at their own length instead of 512 samples through the Sampler
  bool dense = false;      // 21 line positions per axis
  bool three_lines = false;  // 3 line positions per axis instead of 5 (when not dense)
};

// The recovery scan policy's one policy.
inline constexpr PolicyConfig kMultiFixed3{"multi_fixed3", 3, false, false, true};

// The 67 work counters of a candidate. Declared in this order; WORK_KEYS gives the
// report's order.
struct WorkCounters {
  uint64_t selected_retry_limit = 0;  // a value: the retry-path limit the scan policy chose
  uint64_t invalid_visual_seen = 0;
  uint64_t invalid_veto_intervals = 0;
  uint64_t invalid_veto_reads = 0;
  uint64_t invalid_soft_conflicts = 0;
  uint64_t invalid_veto_capped = 0;
  uint64_t extrema_calls = 0;
  uint64_t extrema_examined = 0;
  uint64_t extrema_capped = 0;
  uint64_t extrema_ambiguous = 0;
  uint64_t extrema_decoder_calls = 0;
  uint64_t redundant_decode_calls_avoided = 0;
  uint64_t max_run_count = 0;  // a maximum, not a count
  uint64_t structural_retry_skipped = 0;
  uint64_t continuity_cache_hits = 0;
  uint64_t forward_blur_calls = 0;
  uint64_t forward_blur_windows = 0;
  uint64_t forward_blur_model_attempts = 0;
  uint64_t forward_blur_accepted_windows = 0;
  uint64_t forward_blur_conflicts = 0;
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
};

// A counter's report key and its field.
struct WorkKey {
  std::string_view key;
  uint64_t WorkCounters::*field;
};

// The 67 keys in report order ("selected_retry_limit" last).
extern const std::array<WorkKey, 67> WORK_KEYS;

// One line-level entry: a read or a blocking interval, in the region's unit coordinates.
struct Observation {
  uint64_t axis = 0;      // 0: the line runs along X at Y = position; 1: along Y at X = position
  double position = 0.0;  // the line's place across the region
  double start = 0.0;     // interval along the line (start < end)
  double end = 0.0;
  float cost = 0.0f;    // 0 for spans without a read
  float margin = 0.0f;  // 0 for spans without a read
  std::array<uint8_t, 13> digits{};
  bool short_quiet = false;  // made by a pass that accepts short quiet zones
  uint8_t kind = 0;          // 0 read; 1 blocking interval
};

// The records the recovery engine shares with the research core.
using barcode_research_core::experiment::AssociationBudget;
using barcode_research_core::experiment::CandidateDetection;
using barcode_research_core::experiment::LineCounts;
using barcode_research_core::experiment::LineRead;
using barcode_research_core::experiment::LineScratch;
using barcode_research_core::experiment::RunRead;
using AssemblyScratch = barcode_research_core::experiment::AssemblyScratch<Observation>;

// One scanned region.
struct Candidate {
  std::vector<Observation> observations;
  std::vector<CandidateDetection> detections;  // the latest assembly, replaced, never merged
  WorkCounters work;
  bool discovery_done = false;  // set by the scan policy once its discovery passes are over
  uint64_t candidate_index = 0;
  Quad coverage{};
  double ms = 0.0;     // never timed: stays 0
  bool error = false;  // set after a geometry or sampling error on this region
};

// Reusable scratch of the recovery engine, reused across lines, regions and scans: the
// line scratch, the assembly lists over the recovery records and the scan policy's
// planning, claim and extension lists.
struct Experiment : LineScratch {
  AssemblyScratch assembly;
  barcode_research_core::experiment::PolicyScratch policy;

  // Module-grid decoding of the current profile: exactly 512 values, any other length
  // gives no read and counts nothing; rewrites conflict_spans. A reversed read is
  // mirrored onto the forward axis, (511 - end, 511 - start).
  std::optional<LineRead> profile_decode(WorkCounters& work);

  // The line decoding policy over the current profile: appends the line's observations
  // to the candidate and adds every decoder's work to `work`.
  void collect_policy(uint64_t axis, WorkCounters& work, Candidate& candidate, bool local_decoders,
                      bool bias_decoder, double position, double line_start, double line_end);

  // The initial pass: one candidate per quad, in quad order, its lines (axis 0, and axis
  // 1 for a quad covering the whole image) sampled and decoded by the policy and
  // assembled under the shared budget. Never fails; a failure marks its candidate.
  std::vector<Candidate> scan_with_budget_axes(const sampling::ImageView& image, std::span<const Quad> quads,
                                               const PolicyConfig& policy, AssociationBudget& budget);

  // The scan policy over the regions of one image: one candidate per quad, in quad order.
  // Parameters, before any work, for more than 64 quads or an option out of range.
  sampling::Result<std::vector<Candidate>> scan_policy(const sampling::ImageView& image, std::span<const Quad> quads,
                                                       const RecoveryScanOptions& options, bool discovery);
};

// The recovery engine's line profile (see native-core/experiment/collect_policy.h): the
// run count tracked until discovery is done, the module-grid step on 512-sample lines
// only, main's own conflict spans stored as blocking observations, no consensus pass,
// and axis 1 only for the quad that covers the whole image.
struct RecoveryLine {
  using Experiment = experiment::Experiment;
  using Candidate = experiment::Candidate;
  using Observation = experiment::Observation;
  using Work = WorkCounters;
  static constexpr bool kTrackRunCount = true;
  static constexpr std::array<barcode_research_core::profile::LengthWindow, 1> kModuleGridLengths{
      barcode_research_core::profile::kFixedLength};
  static std::optional<LineRead> module_grid(Experiment& e, Work& work) { return e.profile_decode(work); }
  static constexpr bool kStoreMainConflicts = true;
  static constexpr bool kConsensus = false;

  // 2 when each corner of the quad lies within 1 pixel in both coordinates of the
  // image's corner of the same place ((0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1));
  // a coordinate that is not a number fails. Otherwise 1.
  static uint64_t axes(const sampling::ImageView& image, const Quad& quad);
};

// The budgeted assembly of Observations into detections, without the consensus
// pre-pass, over any engine's records (the scratch's record names the observations):
// per axis same-line conflicts, duplicates, chains from line to line, chains finalised
// into polygons, every comparison paid from the budget. `pixel_span` measures a chain's
// minimum span in pixels; `strong_read_assembly` lets the strongest read of a rejected
// chain stand alone.
template <class Obs, class Work, class Detection = CandidateDetection>
std::vector<Detection> assemble_many_budget_options(const sampling::ImageView& image,
                                                    const sampling::Transform& transform,
                                                    std::span<const std::type_identity_t<Obs>> observations,
                                                    Work& work, bool pixel_span, AssociationBudget& budget,
                                                    bool strong_read_assembly,
                                                    barcode_research_core::experiment::AssemblyScratch<Obs>& scratch) {
  return barcode_research_core::experiment::assemble_budget<false, Detection>(
      image, transform, observations, work, pixel_span, budget, strong_read_assembly, scratch);
}

// The same over the recovery records with scratch of its own.
std::vector<CandidateDetection> assemble_many_budget_options(const sampling::ImageView& image,
                                                             const sampling::Transform& transform,
                                                             std::span<const Observation> observations,
                                                             WorkCounters& work, bool pixel_span,
                                                             AssociationBudget& budget, bool strong_read_assembly);

}  // namespace dravik_recovery_core::experiment

// The instances compiled once, in recovery-core/experiment/: the recovery line profile's
// line policy and module-grid step, and the budgeted assembly over the recovery records
// and over the research records (the builds whose research core assembles this way).
extern template void barcode_research_core::experiment::collect_policy_body<dravik_recovery_core::experiment::RecoveryLine>(
    dravik_recovery_core::experiment::Experiment&, uint64_t, dravik_recovery_core::experiment::WorkCounters&,
    dravik_recovery_core::experiment::Candidate&, bool, bool, double, double, double);
extern template std::optional<barcode_research_core::experiment::LineRead>
barcode_research_core::experiment::profile_decode_body<dravik_recovery_core::experiment::WorkCounters>(
    barcode_research_core::experiment::LineScratch&, dravik_recovery_core::experiment::WorkCounters&,
    barcode_research_core::experiment::ModuleGridDecoder);
extern template std::vector<barcode_research_core::experiment::CandidateDetection>
dravik_recovery_core::experiment::assemble_many_budget_options<dravik_recovery_core::experiment::Observation,
                                                               dravik_recovery_core::experiment::WorkCounters>(
    const barcode_research_core::sampling::ImageView&, const barcode_research_core::sampling::Transform&,
    std::span<const dravik_recovery_core::experiment::Observation>, dravik_recovery_core::experiment::WorkCounters&,
    bool, barcode_research_core::experiment::AssociationBudget&, bool,
    barcode_research_core::experiment::AssemblyScratch<dravik_recovery_core::experiment::Observation>&);
extern template std::vector<barcode_research_core::experiment::CandidateDetection>
dravik_recovery_core::experiment::assemble_many_budget_options<barcode_research_core::experiment::Observation,
                                                               barcode_research_core::experiment::WorkCounters>(
    const barcode_research_core::sampling::ImageView&, const barcode_research_core::sampling::Transform&,
    std::span<const barcode_research_core::experiment::Observation>, barcode_research_core::experiment::WorkCounters&,
    bool, barcode_research_core::experiment::AssociationBudget&, bool,
    barcode_research_core::experiment::AssemblyScratch<barcode_research_core::experiment::Observation>&);
