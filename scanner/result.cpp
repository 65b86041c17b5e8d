#include "scanner/result.h"

#include <cmath>

#include "common/error.h"
#include "native-core/region_json.h"

namespace dravik {
namespace {

using barcode_research_core::Quad;

void append_polygon(std::string& out, const Quad& q) {
  out.push_back('[');
  for (size_t i = 0; i < 4; ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    out += json::format_float(q[i].x);
    out.push_back(',');
    out += json::format_float(q[i].y);
    out.push_back(']');
  }
  out.push_back(']');
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void append_barcode_entry(std::string& out, const barcode_research_core::frame::Barcode& b) {
  out += "{\"text\":\"";
  for (uint8_t d : b.digits) out.push_back(char('0' + d));
  out += "\",\"polygon\":";
  append_polygon(out, b.polygon);
  out += ",\"support\":" + std::to_string(b.support) + ",\"axis\":" + std::to_string(b.axis) +
         ",\"candidate_indices\":[";
  for (size_t i = 0; i < b.candidate_indices.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(b.candidate_indices[i]);
  }
  out += "]}";
}

bool known_mode(std::string_view mode) {
  return mode == "low" || mode == "medium" || mode == "high" || mode == "very-high";
}

}  // namespace

Quad full_frame_window(uint64_t width, uint64_t height) {
  const double w = double(width - 1), h = double(height - 1);
  return Quad{{{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}};
}

std::string Result::to_json(std::string_view mode, double elapsed) const {
  if (!known_mode(mode)) internal_error("result document: unknown mode");
  if (!std::isfinite(elapsed) || elapsed < 0.0) internal_error("result document: bad elapsed time");

  std::string out = "{\"schemaVersion\":2,\"mode\":\"";
  out += mode;
  out += "\",\"multiple\":";
  append_bool(out, flags.multiple);
  out += ",\"elapsedMs\":" + json::format_plain(elapsed);
  out += ",\"localizationLimited\":";
  append_bool(out, work_limited);
  if (flags.diagnostics) {
    out += ",\"localization\":{\"proposals\":[";
    for (size_t i = 0; i < proposals.size(); ++i) {
      if (i) out.push_back(',');
      out += "{\"polygon\":";
      append_polygon(out, proposals[i].corners);
      out += ",\"score\":" + json::format_plain(proposals[i].score) + ",\"text\":\"\"}";
    }
    out += "],\"omitted\":" + std::to_string(omitted) + ",\"workLimited\":";
    append_bool(out, work_limited);
    out += "},\"searchWindows\":[{\"kind\":\"full_frame_search\",\"polygon\":";
    append_polygon(out, search_window);
    out += ",\"candidateIndex\":" + std::to_string(proposals.size()) + "}]";
    if (recovery) {
      out += ",\"recovery\":";
      json::write(out, *recovery);
    }
    out += ",\"scan\":";
    out += barcode_research_core::region_json::frame_json(scan);
  } else {
    out += ",\"scan\":{\"unfinished\":";
    append_bool(out, scan.frame.unfinished);
    out += ",\"barcodes\":[";
    for (size_t i = 0; i < scan.frame.barcodes.size(); ++i) {
      if (i) out.push_back(',');
      append_barcode_entry(out, scan.frame.barcodes[i]);
    }
    out += "]}";
  }
  out.push_back('}');
  return out;
}

}  // namespace dravik
