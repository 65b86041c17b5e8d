// The recovery engine's frame report: the research core's layout and number forms over
// the recovery records, its 67 work counters, no "source_cache_hits".
#pragma once

#include <span>
#include <string>

#include "common/json.h"
#include "native-core/region_json.h"
#include "recovery-core/experiment.h"
#include "recovery-core/region_scan.h"

namespace dravik_recovery_core::region_json {

using barcode_research_core::region_json::coverage_json;
using barcode_research_core::region_json::finite_json;

// The whole report of a scan result's frame (the error list and flag are not written).
std::string frame_json(const region_scan::ScanResult& result);

// That report as a value, the members and types its text reads back as
// (native-core/region_value.h).
dravik::json::Value frame_value(const region_scan::ScanResult& result);

// The candidate objects of a candidate list, joined with "," (no brackets).
std::string candidate_json(std::span<const experiment::Candidate> candidates);

// The "work" object: the 67 counters in report order, "selected_retry_limit" last.
std::string work(const experiment::WorkCounters& counters);

// The recovery engine's report profile.
struct RecoveryReport {
  using Result = region_scan::ScanResult;
  static constexpr bool kSourceCacheHits = false;
};

}  // namespace dravik_recovery_core::region_json
