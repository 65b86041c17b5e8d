// The frame report: the JSON text of one region scan. The writers are written once over
// an engine's records; each build writes its own list of work counters and says whether
// its "reconciliation" object ends with "source_cache_hits".
#pragma once

#include <array>
#include <span>
#include <string>

#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/region_scan.h"
#include "native-core/scan.h"

namespace barcode_research_core::region_json {

// The whole report of a scan result's frame.
std::string frame_json(const region_scan::ScanResult& result);

// The candidate objects of a candidate list, joined with ",".
std::string candidate_json(std::span<const experiment::Candidate> candidates);

// One candidate object.
void append_candidate(std::string& out, const experiment::Candidate& candidate);

// The "work" object: the seventy counters in report order.
std::string work(const experiment::WorkCounters& counters);

// A coverage quad as [[x,y],...] with plain numbers (null when not finite).
std::string coverage_json(const Quad& quad);

// A number in the report's plain form: shortest round trip, no exponent, no fraction
// when whole; null when not finite.
std::string finite_json(double value);

// One frame barcode as {"text","polygon","support","axis","candidate_indices"}.
void append_barcode(std::string& out, const frame::Barcode& barcode);

// One candidate detection as {"text","polygon","support","axis"}.
void append_detection(std::string& out, const experiment::CandidateDetection& detection);

// A Quad as [[x, y], ...] in debug number form (", " separators; null when not finite).
void append_polygon(std::string& out, const Quad& quad);

// The "work" object of a counter record: every key of the table (entries with `key` and
// a `field` of the record) in table order, each an unsigned integer.
template <class Work, class Keys>
std::string work_body(const Work& counters, const Keys& keys) {
  std::string out = "{";
  bool first = true;
  for (const auto& k : keys) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += k.key;
    out += "\":";
    out += std::to_string(counters.*k.field);
  }
  out.push_back('}');
  return out;
}

// Whether a candidate of any engine's candidate record is unfinished: its error flag or
// one of six counters is set.
template <class Candidate>
bool candidate_unfinished(const Candidate& c) {
  const auto& w = c.work;
  return c.error != 0 || w.invalid_veto_intervals != 0 || w.capped_paths != 0 || w.truncated_paths != 0 ||
         w.retry_paths_pending != 0 || w.sampling_plan_capped != 0 || w.association_truncated != 0;
}

// A candidate's "error_detail": "invalid_geometry", "sampling_error", or none (null).
template <class Candidate>
const char* candidate_error_detail(const Candidate& c) {
  if (!scan::transform(c.coverage)) return "invalid_geometry";
  if (c.error != 0) return "sampling_error";
  return nullptr;
}

// One candidate object of any engine's candidate record, its work written by the key
// table.
template <class Candidate, class Keys>
void append_candidate_body(std::string& out, const Candidate& c, const Keys& keys) {
  const auto& w = c.work;
  out += "{\"candidate_index\":" + std::to_string(c.candidate_index);
  out += ",\"coverage\":" + coverage_json(c.coverage);
  out += ",\"error\":";
  out += c.error != 0 ? "true" : "false";
  out += ",\"error_detail\":";
  if (const char* detail = candidate_error_detail(c)) {
    out.push_back('"');
    out += detail;
    out.push_back('"');
  } else {
    out += "null";
  }
  out += ",\"unfinished\":";
  out += candidate_unfinished(c) ? "true" : "false";
  out += ",\"ms\":" + finite_json(c.ms);
  out += ",\"work\":" + work_body(w, keys);
  out += ",\"detections\":[";
  for (size_t i = 0; i < c.detections.size(); ++i) {
    if (i) out.push_back(',');
    append_detection(out, c.detections[i]);
  }
  out += "],\"observations\":[]}";
}

// The candidate objects of a list, joined with ",".
template <class Candidate, class Keys>
std::string candidate_json_body(std::span<const Candidate> candidates, const Keys& keys) {
  std::string out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i) out.push_back(',');
    append_candidate_body(out, candidates[i], keys);
  }
  return out;
}

// The frame report of a scan result under a report profile:
//
//   struct SomeReport {
//     using Result = ...;  // a scan result whose frame has candidates, barcodes,
//                          // reconciliation (the counters) and unfinished
//     static constexpr bool kSourceCacheHits = ...;  // "source_cache_hits" ends "reconciliation"
//   };
//
// with the candidates' work objects written by the key table `keys`.
template <class ReportProfile, class Keys>
std::string frame_json_body(const typename ReportProfile::Result& result, const Keys& keys) {
  const auto& f = result.frame;
  const auto& r = f.reconciliation;
  auto u = [](uint64_t v) { return std::to_string(v); };
  uint64_t observations = 0;
  for (const auto& c : f.candidates) dravik::numeric::saturating_increment(observations, c.observations.size());
  std::string out = "{\"unfinished\":";
  out += f.unfinished ? "true" : "false";
  out += ",\"diagnostics\":{\"observationsIncluded\":false,\"observationCount\":" + u(observations) + "}";
  out += ",\"reconciliation\":{\"comparisons\":" + u(r.comparisons) + ",\"merged\":" + u(r.merged) +
         ",\"ambiguous\":" + u(r.ambiguous) + ",\"conflicting\":" + u(r.conflicting) +
         ",\"pending_observations\":" + u(r.pending_observations) + ",\"truncated\":" +
         (r.truncated ? "true" : "false") + ",\"source_pairs\":" + u(r.source_pairs) +
         ",\"source_matches\":" + u(r.source_matches) + ",\"source_pixels\":" + u(r.source_pixels) +
         ",\"source_capped\":" + u(r.source_capped) + ",\"pending_coverage_checks\":" +
         u(r.pending_coverage_checks) + ",\"pending_quarantined\":" + u(r.pending_quarantined) +
         ",\"optional_identity_deferred\":" + u(r.optional_identity_deferred);
  if constexpr (ReportProfile::kSourceCacheHits) out += ",\"source_cache_hits\":" + u(r.source_cache_hits);
  out += "}";
  out += ",\"barcodes\":[";
  for (size_t i = 0; i < f.barcodes.size(); ++i) {
    if (i) out.push_back(',');
    append_barcode(out, f.barcodes[i]);
  }
  out += "],\"candidates\":[";
  using Candidate = typename std::decay_t<decltype(f.candidates)>::value_type;
  out += candidate_json_body(std::span<const Candidate>(f.candidates), keys);
  out += "]}";
  return out;
}

// The very-high build's report: the research records, "source_cache_hits" written.
struct VeryHighReport {
  using Result = region_scan::ScanResult;
  static constexpr bool kSourceCacheHits = true;
};

// The medium, high and low builds' report: the research records, no "source_cache_hits".
struct LevelReport {
  using Result = region_scan::ScanResult;
  static constexpr bool kSourceCacheHits = false;
};

// The work keys of the level builds' reports, in report order. Low: the recovery
// engine's 67, "selected_retry_limit" last. Medium: those less "max_run_count" and
// "structural_retry_skipped". High: the very-high seventy less "discovery_requests",
// "phase_rescue_paths", "max_run_count" and "structural_retry_skipped".
extern const std::array<experiment::WorkKey, 67> LOW_WORK_KEYS;
extern const std::array<experiment::WorkKey, 65> MEDIUM_WORK_KEYS;
extern const std::array<experiment::WorkKey, 66> HIGH_WORK_KEYS;

}  // namespace barcode_research_core::region_json
