// The high build's frame report: its 66 work counters, no "source_cache_hits".
#include "native-core/region_json.h"

namespace barcode_research_core::region_json {

std::string frame_json(const region_scan::ScanResult& result) {
  return frame_json_body<LevelReport>(result, HIGH_WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
