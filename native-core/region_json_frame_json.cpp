// The very-high build's frame report.
#include "common/numeric.h"
#include "native-core/region_json.h"

namespace barcode_research_core::region_json {

std::string frame_json(const region_scan::ScanResult& result) {
  const frame::Frame& f = result.frame;
  const frame::Reconciliation& r = f.reconciliation;
  auto u = [](uint64_t v) { return std::to_string(v); };
  uint64_t observations = 0;
  for (const experiment::Candidate& c : f.candidates) {
    dravik::numeric::saturating_increment(observations, c.observations.size());
  }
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
         ",\"optional_identity_deferred\":" + u(r.optional_identity_deferred) +
         ",\"source_cache_hits\":" + u(r.source_cache_hits) + "}";
  out += ",\"barcodes\":[";
  for (size_t i = 0; i < f.barcodes.size(); ++i) {
    if (i) out.push_back(',');
    append_barcode(out, f.barcodes[i]);
  }
  out += "],\"candidates\":[";
  out += candidate_json(f.candidates);
  out += "]}";
  return out;
}

}  // namespace barcode_research_core::region_json
