// The recovery engine's frame report: the shared writers over its records.
#include "recovery-core/region_json.h"

#include "native-core/region_value.h"

namespace dravik_recovery_core::region_json {

namespace rj = barcode_research_core::region_json;

// WORK_KEYS decides which counters are written and in what order; all four writers here use the
// same table, so their work objects agree.
std::string frame_json(const region_scan::ScanResult& result) {
  return rj::frame_json_body<RecoveryReport>(result, experiment::WORK_KEYS);
}

// This must keep the same profile and key table as frame_json, or the value would stop matching
// what that text reads back as.
dravik::json::Value frame_value(const region_scan::ScanResult& result) {
  return rj::frame_value_body<RecoveryReport>(result, experiment::WORK_KEYS);
}

std::string candidate_json(std::span<const experiment::Candidate> candidates) {
  return rj::candidate_json_body(candidates, experiment::WORK_KEYS);
}

std::string work(const experiment::WorkCounters& counters) { return rj::work_body(counters, experiment::WORK_KEYS); }

}  // namespace dravik_recovery_core::region_json
