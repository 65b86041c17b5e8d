// The very-high build's frame report as a value: the seventy work counters and
// "source_cache_hits".
#include "native-core/region_value.h"

namespace barcode_research_core::region_json {

dravik::json::Value frame_value(const region_scan::ScanResult& result) {
  return frame_value_body<VeryHighReport>(result, experiment::WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
