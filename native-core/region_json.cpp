#include "native-core/region_json.h"

#include "common/json.h"

namespace barcode_research_core::region_json {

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
  out += "{\"text\":\"";
  for (uint8_t d : b.digits) out.push_back(char('0' + d));
  out += "\",\"polygon\":";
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

std::string frame_json(const region_scan::ScanResult& result) {
  const frame::Frame& f = result.frame;
  const frame::Reconciliation& r = f.reconciliation;
  auto u = [](uint64_t v) { return std::to_string(v); };
  std::string out = "{\"unfinished\":";
  out += f.unfinished ? "true" : "false";
  out += ",\"diagnostics\":{\"observationsIncluded\":false,\"observationCount\":0}";
  out += ",\"reconciliation\":{\"comparisons\":" + u(r.comparisons) + ",\"merged\":" + u(r.merged) +
         ",\"ambiguous\":" + u(r.ambiguous) + ",\"conflicting\":" + u(r.conflicting) +
         ",\"pending_observations\":" + u(r.pending_observations) + ",\"truncated\":" +
         (r.truncated ? "true" : "false") + ",\"source_pairs\":" + u(r.source_pairs) +
         ",\"source_matches\":" + u(r.source_matches) + ",\"source_pixels\":" + u(r.source_pixels) +
         ",\"source_capped\":" + u(r.source_capped) + ",\"pending_coverage_checks\":" +
         u(r.pending_coverage_checks) + ",\"pending_quarantined\":" + u(r.pending_quarantined) +
         ",\"optional_identity_deferred\":" + u(r.optional_identity_deferred) +
         ",\"source_cache_hits\":" + u(r.source_cache_hits) + "}";
  out += ",\"barcodes\":[";
  for (size_t i = 0; i < f.barcodes.size(); ++i) {
    if (i) out.push_back(',');
    append_barcode(out, f.barcodes[i]);
  }
  // Candidate objects are written once the region scanner produces candidates.
  out += "],\"candidates\":[]}";
  return out;
}

}  // namespace barcode_research_core::region_json
