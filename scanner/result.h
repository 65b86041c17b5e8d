// The retail pass's result and its first form of the result document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "native-core/region_scan.h"
#include "native-core/sampling.h"
#include "native-core/proposal.h"

namespace dravik {

// The switches a scan request derives from its option word.
struct ScanFlags {
  bool unlimited = false;
  bool multiple = true;
  bool diagnostics = false;
};

struct Result {
  std::vector<barcode_research_core::Proposal> proposals;  // scan order; the full-frame window is not in it
  barcode_research_core::region_scan::ScanResult scan;
  std::optional<json::Value> recovery;                    // the recovery pass's document
  barcode_research_core::Quad search_window{};            // the full-frame window
  uint64_t omitted = 0;
  bool work_limited = false;
  ScanFlags flags;

  // The compact JSON text of this result. Mode must be one of the four level names and
  // elapsed finite and not negative, else an internal failure is raised.
  std::string to_json(std::string_view mode, double elapsed_ms) const;
};

// The full-frame window of a width × height image.
barcode_research_core::Quad full_frame_window(uint64_t width, uint64_t height);

}  // namespace dravik
