// The very-high build's frame report: the seventy work counters and "source_cache_hits".
#include "native-core/region_json.h"

namespace barcode_research_core::region_json {

std::string frame_json(const region_scan::ScanResult& result) {
  return frame_json_body<VeryHighReport>(result, experiment::WORK_KEYS);
}

}  // namespace barcode_research_core::region_json
