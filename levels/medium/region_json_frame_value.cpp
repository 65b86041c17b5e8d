// The medium build's frame report as a value: its 65 work counters, no "source_cache_hits".
#include "native-core/region_value.h"

namespace barcode_research_core::region_json {

dravik::json::Value frame_value(const region_scan::ScanResult& result) {
  return frame_value_body<LevelReport>(result, MEDIUM_WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
