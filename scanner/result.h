// The retail pass's result and the report members of its diagnostics document.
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

// One attempt of the recovery pass, as the unread regions of a diagnostics scan take it:
// the trial quad it scanned (its one proposal, index 0) and the proposal indices of the
// reads it kept (not the deferred ones).
struct RecoveryAttempt {
  barcode_research_core::Quad proposal{};
  std::vector<uint64_t> read_from;
};

// What the recovery pass gives the result: its document (an empty object when the scan
// writes no diagnostics) and, with diagnostics, its attempts in the document's order.
struct Recovery {
  json::Value document = json::Value::object();
  std::vector<RecoveryAttempt> attempts;
};

struct Result {
  std::vector<barcode_research_core::Proposal> proposals;  // scan order; the full-frame window is not in it
  barcode_research_core::region_scan::ScanResult scan;
  std::optional<Recovery> recovery;                        // when the build ran the recovery pass
  barcode_research_core::Quad search_window{};            // the full-frame window
  uint64_t omitted = 0;
  bool work_limited = false;
  ScanFlags flags;

  // The report members of a diagnostics document, set in `doc` as values: "localization"
  // (the proposals, omitted count and limit), "searchWindows" (the full-frame window),
  // "recovery" (when the pass ran) and "scan" (this build's frame report). Numbers have
  // the types and values their text forms read back as (proposal polygons in float form,
  // scores in plain form, counts unsigned), so that the document writes the same bytes.
  void write_report(json::Value& doc) const;
};

// The full-frame window of a width × height image.
barcode_research_core::Quad full_frame_window(uint64_t width, uint64_t height);

}  // namespace dravik
