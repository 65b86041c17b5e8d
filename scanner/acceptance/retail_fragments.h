// The retail pass's own acceptance of its frame barcodes: the ordered table of its
// fragment merge (run when EAN-13 alone is asked for, where no cross-engine merge follows)
// and its single-result selection.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/acceptance.h"
#include "native-core/frame.h"
#include "scanner/scanner.h"

namespace dravik {

// Keeps only the barcode with the highest support (the earliest among equals); an empty
// list stays empty.
void select_one(std::vector<barcode_research_core::frame::Barcode>& barcodes);

}  // namespace dravik

namespace dravik::acceptance {

// What the retail pass's rules work on: its frame barcodes after the recovery call, the
// localized bar fields (its proposals, without the full-frame window) and what the row
// conditions ask.
struct RetailFragmentState {
  std::vector<barcode_research_core::frame::Barcode>& barcodes;
  std::span<const Quad> fields;
  const Image& image;
  bool merge = false;     // the caller asked for the fragment merge (EAN-13 alone)
  bool multiple = true;   // more than one result was asked for
};

using RetailFragmentRule = Rule<RetailFragmentState>;

// The rows, in the order they run.
extern const std::array<RetailFragmentRule, 3> kRetailFragmentRules;

// Runs the table over the frame barcodes of one retail pass.
void run_retail_fragment_rules(RetailFragmentState& state);

}  // namespace dravik::acceptance
