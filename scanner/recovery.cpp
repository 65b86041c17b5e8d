// The recovery pass. The recovery engine is not built yet: the pass finds no seed, adds
// nothing and reports an empty document.
#include "scanner/recovery.h"

#include <chrono>

#include "scanner/scanner.h"

namespace dravik::detail {

barcode_research_core::sampling::Result<json::Value> recover(
    const barcode_research_core::sampling::ImageView&, std::vector<barcode_research_core::frame::Barcode>&,
    dravik_recovery_core::region_scan::RegionScanner&, uint64_t, std::span<const barcode_research_core::Quad>, bool) {
  const auto start = std::chrono::steady_clock::now();
  json::Value document = json::Value::object();
  document["additions"] = json::Value::array();
  document["attempts"] = json::Value::array();
  document["proposals"] = json::Value::array();
  document["searchLimited"] = true;
  document["extraMs"] = elapsed_ms(std::chrono::steady_clock::now() - start);
  return document;
}

}  // namespace dravik::detail
