/*
 * Turns scan records into JSON text and fixes which work counters a build reports, and in what
 * order. Small tables pair a JSON key with a pointer to a counter member. They are joined at
 * compile time into four lists: very-high, low, medium and high. The writers append to a caller's
 * string, and the templates in region_json.h call them for barcodes, detections and coverage while
 * walking a key list for the "work" object. Reordering a table or its place in a join therefore
 * changes the report text.
 */
#include "native-core/region_json.h"

#include <algorithm>

#include "common/json.h"

namespace barcode_research_core::region_json {
namespace {

// Digits are numeric values 0 to 9, not characters: 4 is written as '4', while 10 would come out
// as ':'. Nothing is escaped, so the range is the caller's duty. No comma is written on either
// side, because callers place this member first in their object.
void append_text(std::string& out, const std::array<uint8_t, 13>& digits) {
  out += "\"text\":\"";
  for (uint8_t d : digits) out.push_back(char('0' + d));
  out.push_back('"');
}

using experiment::WorkCounters;
using experiment::WorkKey;

// The pieces the builds' key lists are made of, the very-high list's included, each in
// report order. "paths" … "bias_guard_pass": the first 35 keys of every list.
constexpr std::array<WorkKey, 35> kBaseKeys{{
    {"paths", &WorkCounters::paths},
    {"samples", &WorkCounters::samples},
    {"low_contrast", &WorkCounters::low_contrast},
    {"run_windows", &WorkCounters::run_windows},
    {"quiet_pass", &WorkCounters::quiet_pass},
    {"guard_pass", &WorkCounters::guard_pass},
    {"run_decoder_calls", &WorkCounters::run_decoder_calls},
    {"accepted_paths", &WorkCounters::accepted_paths},
    {"conflicts", &WorkCounters::conflicts},
    {"continuity_samples", &WorkCounters::continuity_samples},
    {"continuity_rejects", &WorkCounters::continuity_rejects},
    {"capped_paths", &WorkCounters::capped_paths},
    {"profile_boundary_pairs", &WorkCounters::profile_boundary_pairs},
    {"profile_digit_hypotheses", &WorkCounters::profile_digit_hypotheses},
    {"truncated_paths", &WorkCounters::truncated_paths},
    {"retry_paths", &WorkCounters::retry_paths},
    {"retry_paths_pending", &WorkCounters::retry_paths_pending},
    {"sampling_plan_capped", &WorkCounters::sampling_plan_capped},
    {"discovery_paths", &WorkCounters::discovery_paths},
    {"scale_hint_used", &WorkCounters::scale_hint_used},
    {"unresolved_probe_paths", &WorkCounters::unresolved_probe_paths},
    {"sparse_normalizations", &WorkCounters::sparse_normalizations},
    {"association_checks", &WorkCounters::association_checks},
    {"association_truncated", &WorkCounters::association_truncated},
    {"continuity_capped_links", &WorkCounters::continuity_capped_links},
    {"retained_initial_detections", &WorkCounters::retained_initial_detections},
    {"cleanup_paths", &WorkCounters::cleanup_paths},
    {"cleanup_examined", &WorkCounters::cleanup_examined},
    {"cleanup_removed_runs", &WorkCounters::cleanup_removed_runs},
    {"cleanup_pixels", &WorkCounters::cleanup_pixels},
    {"interior_paths", &WorkCounters::interior_paths},
    {"interior_values", &WorkCounters::interior_values},
    {"bias_paths", &WorkCounters::bias_paths},
    {"bias_model_pass", &WorkCounters::bias_model_pass},
    {"bias_guard_pass", &WorkCounters::bias_guard_pass},
}};
// The very-high build's discovery and rescue counters, which no other build reports.
constexpr std::array<WorkKey, 2> kDiscoveryRescueKeys{{
    {"discovery_requests", &WorkCounters::discovery_requests},
    {"phase_rescue_paths", &WorkCounters::phase_rescue_paths},
}};
// Reported by the very-high and high lists only. As in the other tables, the compiler checks the
// member pointer but not the quoted name, so the two must be kept matching by hand.
constexpr std::array<WorkKey, 2> kConsensusKeys{{
    {"invalid_consensus_observations", &WorkCounters::invalid_consensus_observations},
    {"invalid_consensus_blocks", &WorkCounters::invalid_consensus_blocks},
}};
// The invalid-visual counters, the assembly cache, the extension, reuse and forward-blur
// counters.
constexpr std::array<WorkKey, 23> kVisualReuseBlurKeys{{
    {"invalid_visual_seen", &WorkCounters::invalid_visual_seen},
    {"invalid_veto_intervals", &WorkCounters::invalid_veto_intervals},
    {"invalid_veto_reads", &WorkCounters::invalid_veto_reads},
    {"invalid_soft_conflicts", &WorkCounters::invalid_soft_conflicts},
    {"invalid_veto_capped", &WorkCounters::invalid_veto_capped},
    {"continuity_cache_hits", &WorkCounters::continuity_cache_hits},
    {"extension_cache_hits", &WorkCounters::extension_cache_hits},
    {"extension_samples", &WorkCounters::extension_samples},
    {"extension_claims", &WorkCounters::extension_claims},
    {"extension_capped", &WorkCounters::extension_capped},
    {"reuse_claims", &WorkCounters::reuse_claims},
    {"reuse_claims_rejected", &WorkCounters::reuse_claims_rejected},
    {"reuse_checks", &WorkCounters::reuse_checks},
    {"reuse_checks_capped", &WorkCounters::reuse_checks_capped},
    {"reuse_paths_changed", &WorkCounters::reuse_paths_changed},
    {"reuse_paths_removed", &WorkCounters::reuse_paths_removed},
    {"reuse_paths_split", &WorkCounters::reuse_paths_split},
    {"reuse_short_pieces", &WorkCounters::reuse_short_pieces},
    {"forward_blur_calls", &WorkCounters::forward_blur_calls},
    {"forward_blur_windows", &WorkCounters::forward_blur_windows},
    {"forward_blur_model_attempts", &WorkCounters::forward_blur_model_attempts},
    {"forward_blur_accepted_windows", &WorkCounters::forward_blur_accepted_windows},
    {"forward_blur_conflicts", &WorkCounters::forward_blur_conflicts},
}};
// Part of the very-high and low lists; medium and high leave these two out, which is why they are
// not folded into a neighbouring table.
constexpr std::array<WorkKey, 2> kRunCountKeys{{
    {"max_run_count", &WorkCounters::max_run_count},
    {"structural_retry_skipped", &WorkCounters::structural_retry_skipped},
}};
// Shared by all four lists. It ends the very-high and high lists, whereas low and medium put the
// retry limit after it.
constexpr std::array<WorkKey, 6> kExtremaKeys{{
    {"redundant_decode_calls_avoided", &WorkCounters::redundant_decode_calls_avoided},
    {"extrema_calls", &WorkCounters::extrema_calls},
    {"extrema_examined", &WorkCounters::extrema_examined},
    {"extrema_capped", &WorkCounters::extrema_capped},
    {"extrema_ambiguous", &WorkCounters::extrema_ambiguous},
    {"extrema_decoder_calls", &WorkCounters::extrema_decoder_calls},
}};
// Closes the low and medium lists. It stays an array of one so that it can be passed to `joined`
// like the other pieces.
constexpr std::array<WorkKey, 1> kRetryLimitKey{{{"selected_retry_limit", &WorkCounters::selected_retry_limit}}};

// The pieces one after another.
template <size_t... N>
constexpr std::array<WorkKey, (N + ...)> joined(const std::array<WorkKey, N>&... pieces) {
  // The length is the sum of the piece lengths, so a list whose declared size disagrees with its
  // pieces does not compile.
  std::array<WorkKey, (N + ...)> out{};
  // Next free slot. The comma fold runs left to right, copying a piece before advancing: for the
  // very-high list the pieces start at 0, 35, 37, 39, 62 and 64, and k ends at 70.
  size_t k = 0;
  ((std::copy(pieces.begin(), pieces.end(), out.begin() + k), k += N), ...);
  return out;
}

}  // namespace

// Also formats a candidate's "ms", so a change of number form here reaches timings as well as
// coverage.
std::string finite_json(double value) { return dravik::json::format_plain(value); }

// Keeps the four corners in stored order and writes no spaces, giving text such as
// [[0,0],[10,0],...]. It is deliberately distinct from `append_polygon`, whose separators and
// number form differ; swapping the two changes the report.
std::string coverage_json(const Quad& quad) {
  std::string out = "[";
  for (size_t i = 0; i < 4; ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    out += finite_json(quad[i].x);
    out.push_back(',');
    out += finite_json(quad[i].y);
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

// Appends in place and adds no key or surrounding comma; both callers write ",\"polygon\":" first.
void append_polygon(std::string& out, const Quad& quad) {
  out.push_back('[');
  for (size_t i = 0; i < 4; ++i) {
    if (i) out += ", ";
    out.push_back('[');
    out += dravik::json::format_debug(quad[i].x);
    out += ", ";
    out += dravik::json::format_debug(quad[i].y);
    out.push_back(']');
  }
  out.push_back(']');
}

// Members are separated by a bare comma, but the index list uses ", " like the polygon: indices 0
// and 2 give [0, 2], and no indices give []. Commas between barcodes are left to the caller.
void append_barcode(std::string& out, const frame::Barcode& b) {
  out.push_back('{');
  append_text(out, b.digits);
  out += ",\"polygon\":";
  append_polygon(out, b.polygon);
  out += ",\"support\":" + std::to_string(b.support);
  out += ",\"axis\":" + std::to_string(b.axis);
  out += ",\"candidate_indices\":[";
  for (size_t i = 0; i < b.candidate_indices.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(b.candidate_indices[i]);
  }
  // Closes the index list and the object together, so a new member has to go before
  // "candidate_indices" or split this literal.
  out += "]}";
}

// Has the same leading members as a barcode but no candidate indices, since
// `append_candidate_body` nests it inside the candidate it belongs to. That loop also supplies the
// commas between detections.
void append_detection(std::string& out, const experiment::CandidateDetection& d) {
  out.push_back('{');
  append_text(out, d.digits);
  out += ",\"polygon\":";
  append_polygon(out, d.polygon);
  out += ",\"support\":" + std::to_string(d.support);
  out += ",\"axis\":" + std::to_string(d.axis);
  out.push_back('}');
}

}  // namespace barcode_research_core::region_json

namespace barcode_research_core::experiment {

// 35 + 2 + 2 + 23 + 2 + 6 = 70. `constinit` demands that the table be built at compile time, so
// code running during static initialization can already read it. The pieces sit in an unnamed
// namespace, reachable through `region_json::` only within this translation unit.
constinit const std::array<WorkKey, 70> WORK_KEYS = region_json::joined(
    region_json::kBaseKeys, region_json::kDiscoveryRescueKeys, region_json::kConsensusKeys,
    region_json::kVisualReuseBlurKeys, region_json::kRunCountKeys, region_json::kExtremaKeys);

}  // namespace barcode_research_core::experiment

namespace barcode_research_core::region_json {

// 35 + 23 + 2 + 6 + 1 = 67. The `extern` declarations in region_json.h give these const arrays
// external linkage; without them each would be private to this translation unit.
constinit const std::array<WorkKey, 67> LOW_WORK_KEYS =
    joined(kBaseKeys, kVisualReuseBlurKeys, kRunCountKeys, kExtremaKeys, kRetryLimitKey);
// 35 + 23 + 6 + 1 = 65: the low list without the two run-count keys.
constinit const std::array<WorkKey, 65> MEDIUM_WORK_KEYS =
    joined(kBaseKeys, kVisualReuseBlurKeys, kExtremaKeys, kRetryLimitKey);
// 35 + 2 + 23 + 6 = 66. Unlike low and medium, it carries the consensus keys and has no retry
// limit at the end.
constinit const std::array<WorkKey, 66> HIGH_WORK_KEYS =
    joined(kBaseKeys, kConsensusKeys, kVisualReuseBlurKeys, kExtremaKeys);

// Bound to the seventy-key list, as are the two functions below. A report using another list has
// to pass its keys to the `_body` templates instead.
std::string work(const experiment::WorkCounters& counters) { return work_body(counters, experiment::WORK_KEYS); }

void append_candidate(std::string& out, const experiment::Candidate& c) {
  append_candidate_body(out, c, experiment::WORK_KEYS);
}

// Adds no brackets, so an empty span gives an empty string; the caller must supply the enclosing
// array.
std::string candidate_json(std::span<const experiment::Candidate> candidates) {
  return candidate_json_body(candidates, experiment::WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
