// The high build's frame report as a value: its 66 work counters, no "source_cache_hits".
#include "native-core/region_value.h"

namespace barcode_research_core::region_json {

dravik::json::Value frame_value(const region_scan::ScanResult& result) {
  return frame_value_body<LevelReport>(result, HIGH_WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
