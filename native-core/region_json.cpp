#include "native-core/region_json.h"

#include "common/json.h"
#include "native-core/scan.h"

namespace barcode_research_core::region_json {
namespace {

void append_text(std::string& out, const std::array<uint8_t, 13>& digits) {
  out += "\"text\":\"";
  for (uint8_t d : digits) out.push_back(char('0' + d));
  out.push_back('"');
}

const char* boolean(bool v) { return v ? "true" : "false"; }

}  // namespace

std::string finite_json(double value) { return dravik::json::format_plain(value); }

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
  out += "]}";
}

void append_detection(std::string& out, const experiment::CandidateDetection& d) {
  out.push_back('{');
  append_text(out, d.digits);
  out += ",\"polygon\":";
  append_polygon(out, d.polygon);
  out += ",\"support\":" + std::to_string(d.support);
  out += ",\"axis\":" + std::to_string(d.axis);
  out.push_back('}');
}

std::string work(const experiment::WorkCounters& counters) {
  std::string out = "{";
  for (size_t i = 0; i < experiment::WORK_KEYS.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    out += experiment::WORK_KEYS[i].key;
    out += "\":";
    out += std::to_string(counters.*experiment::WORK_KEYS[i].field);
  }
  out.push_back('}');
  return out;
}

void append_candidate(std::string& out, const experiment::Candidate& c) {
  const auto& w = c.work;
  const bool unfinished = c.error != 0 || w.invalid_veto_intervals != 0 || w.capped_paths != 0 ||
                          w.truncated_paths != 0 || w.retry_paths_pending != 0 || w.sampling_plan_capped != 0 ||
                          w.association_truncated != 0;
  out += "{\"candidate_index\":" + std::to_string(c.candidate_index);
  out += ",\"coverage\":" + coverage_json(c.coverage);
  out += ",\"error\":";
  out += boolean(c.error != 0);
  out += ",\"error_detail\":";
  if (!scan::transform(c.coverage)) {
    out += "\"invalid_geometry\"";
  } else if (c.error != 0) {
    out += "\"sampling_error\"";
  } else {
    out += "null";
  }
  out += ",\"unfinished\":";
  out += boolean(unfinished);
  out += ",\"ms\":" + finite_json(c.ms);
  out += ",\"work\":" + work(w);
  out += ",\"detections\":[";
  for (size_t i = 0; i < c.detections.size(); ++i) {
    if (i) out.push_back(',');
    append_detection(out, c.detections[i]);
  }
  out += "],\"observations\":[]}";
}

std::string candidate_json(std::span<const experiment::Candidate> candidates) {
  std::string out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i) out.push_back(',');
    append_candidate(out, candidates[i]);
  }
  return out;
}

}  // namespace barcode_research_core::region_json
