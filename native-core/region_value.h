// The frame report as a document value: the members and types that the report's text
// (region_json.h) reads back as, so that a document holding it writes the same bytes
// without printing and parsing the text. Counters and indices are unsigned integers,
// the polygons' debug numbers doubles (json::float_value), the coverage quads' and
// times' plain numbers what json::plain_value gives; null where the text prints null.
#pragma once

#include <string>

#include "common/json.h"
#include "native-core/region_json.h"

namespace barcode_research_core::region_json {

// This build's frame report of a scan result, as a value (see frame_json).
dravik::json::Value frame_value(const region_scan::ScanResult& result);

// A coverage quad in plain numbers, as coverage_json's text reads back.
inline dravik::json::Value coverage_value(const Quad& quad) {
  using dravik::json::Value;
  Value out = Value::array();
  for (const Point& p : quad) out.push_back(Value::array({dravik::json::plain_value(p.x), dravik::json::plain_value(p.y)}));
  return out;
}

// A polygon in debug numbers, as append_polygon's text reads back.
inline dravik::json::Value polygon_value(const Quad& quad) {
  using dravik::json::Value;
  Value out = Value::array();
  for (const Point& p : quad) out.push_back(Value::array({dravik::json::float_value(p.x), dravik::json::float_value(p.y)}));
  return out;
}

inline std::string digit_text(const std::array<uint8_t, 13>& digits) {
  std::string text;
  for (uint8_t d : digits) text.push_back(char('0' + d));
  return text;
}

// One candidate detection, as append_detection's text reads back.
template <class Detection>
dravik::json::Value detection_value(const Detection& d) {
  dravik::json::Value out = dravik::json::Value::object();
  out["text"] = digit_text(d.digits);
  out["polygon"] = polygon_value(d.polygon);
  out["support"] = uint64_t{d.support};
  out["axis"] = uint64_t{d.axis};
  return out;
}

// One frame barcode, as append_barcode's text reads back.
inline dravik::json::Value barcode_value(const frame::Barcode& b) {
  dravik::json::Value out = detection_value(b);
  dravik::json::Value indices = dravik::json::Value::array();
  for (uint64_t i : b.candidate_indices) indices.push_back(i);
  out["candidate_indices"] = std::move(indices);
  return out;
}

// The "work" object of a counter record by a key table, as work_body's text reads back.
template <class Work, class Keys>
dravik::json::Value work_value(const Work& counters, const Keys& keys) {
  dravik::json::Value out = dravik::json::Value::object();
  for (const auto& k : keys) out[std::string(k.key)] = uint64_t{counters.*k.field};
  return out;
}

// One candidate object, as append_candidate_body's text reads back.
template <class Candidate, class Keys>
dravik::json::Value candidate_value(const Candidate& c, const Keys& keys) {
  using dravik::json::Value;
  Value out = Value::object();
  out["candidate_index"] = uint64_t{c.candidate_index};
  out["coverage"] = coverage_value(c.coverage);
  out["error"] = c.error != 0;
  const char* detail = candidate_error_detail(c);
  out["error_detail"] = detail ? Value(detail) : Value(nullptr);
  out["unfinished"] = candidate_unfinished(c);
  out["ms"] = dravik::json::plain_value(c.ms);
  out["work"] = work_value(c.work, keys);
  Value detections = Value::array();
  for (const auto& d : c.detections) detections.push_back(detection_value(d));
  out["detections"] = std::move(detections);
  out["observations"] = Value::array();
  return out;
}

// The frame report of a scan result under a report profile (see frame_json_body), as its
// text reads back.
template <class ReportProfile, class Keys>
dravik::json::Value frame_value_body(const typename ReportProfile::Result& result, const Keys& keys) {
  using dravik::json::Value;
  const auto& f = result.frame;
  const auto& r = f.reconciliation;
  uint64_t observations = 0;
  for (const auto& c : f.candidates) dravik::numeric::saturating_increment(observations, c.observations.size());
  Value out = Value::object();
  out["unfinished"] = f.unfinished;
  out["diagnostics"] = Value{{"observationsIncluded", false}, {"observationCount", observations}};
  Value rec = Value::object();
  rec["comparisons"] = uint64_t{r.comparisons};
  rec["merged"] = uint64_t{r.merged};
  rec["ambiguous"] = uint64_t{r.ambiguous};
  rec["conflicting"] = uint64_t{r.conflicting};
  rec["pending_observations"] = uint64_t{r.pending_observations};
  rec["truncated"] = bool{r.truncated};
  rec["source_pairs"] = uint64_t{r.source_pairs};
  rec["source_matches"] = uint64_t{r.source_matches};
  rec["source_pixels"] = uint64_t{r.source_pixels};
  rec["source_capped"] = uint64_t{r.source_capped};
  rec["pending_coverage_checks"] = uint64_t{r.pending_coverage_checks};
  rec["pending_quarantined"] = uint64_t{r.pending_quarantined};
  rec["optional_identity_deferred"] = uint64_t{r.optional_identity_deferred};
  if constexpr (ReportProfile::kSourceCacheHits) rec["source_cache_hits"] = uint64_t{r.source_cache_hits};
  out["reconciliation"] = std::move(rec);
  Value barcodes = Value::array();
  for (const auto& b : f.barcodes) barcodes.push_back(barcode_value(b));
  out["barcodes"] = std::move(barcodes);
  Value candidates = Value::array();
  for (const auto& c : f.candidates) candidates.push_back(candidate_value(c, keys));
  out["candidates"] = std::move(candidates);
  return out;
}

}  // namespace barcode_research_core::region_json
