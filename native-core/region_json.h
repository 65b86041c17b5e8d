// The frame report: the JSON text of one retail region scan.
#pragma once

#include <string>

#include "native-core/region_scan.h"

namespace barcode_research_core::region_json {

// The whole report of a scan result's frame.
std::string frame_json(const region_scan::ScanResult& result);

// One frame barcode as {"text","polygon","support","axis","candidate_indices"}.
void append_barcode(std::string& out, const frame::Barcode& barcode);

// A Quad as [[x, y], ...] in debug number form (", " separators).
void append_polygon(std::string& out, const Quad& quad);

}  // namespace barcode_research_core::region_json
