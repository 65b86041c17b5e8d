#include "native-core/region_json.h"

#include "common/json.h"

namespace barcode_research_core::region_json {
namespace {

void append_text(std::string& out, const std::array<uint8_t, 13>& digits) {
  out += "\"text\":\"";
  for (uint8_t d : digits) out.push_back(char('0' + d));
  out.push_back('"');
}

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

std::string work(const experiment::WorkCounters& counters) { return work_body(counters, experiment::WORK_KEYS); }

void append_candidate(std::string& out, const experiment::Candidate& c) {
  append_candidate_body(out, c, experiment::WORK_KEYS);
}

std::string candidate_json(std::span<const experiment::Candidate> candidates) {
  return candidate_json_body(candidates, experiment::WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
