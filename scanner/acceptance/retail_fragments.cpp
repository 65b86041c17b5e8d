// The retail pass's fragment table. Its rows run on the frame barcodes of the retail pass
// (after the region scan and the recovery call), in this order.
//
// The rules that stay beside their data, listed here so that the whole inventory reads in
// one place:
// - the retail pass (native-core/): frame_resolve_conflicts.cpp `resolve_conflicts` (two
//   texts at one place tested against the image) and `refuse_tied_reads` (a near-tie read
//   against texts of near codes or of left-hand codes of the other set on its own lines)
//   and `refuse_strip_half_reads` (a strip read with one half's bars going on along them
//   and the other's ending), frame_reconcile.h `reconcile_body` and
//   frame_reconcile_image.cpp `reconcile_image` (the frame's detections grouped, vetoed
//   and reconciled into barcodes);
// - the recovery call, scanner/recovery.cpp `collect_reads` and `contradicted` (a recovery
//   read is taken only when no held detection of other digits at its place is as strong
//   and no frame barcode of its digits covers it);
// - after this table, in scanner/formats.cpp `Scanner::scan_formats_json_with_addons`
//   (EAN-13 alone): every read is named EAN-13 and its outline held in the frame
//   (formats_merge.cpp `hold_outlines_in_frame`, the cross-engine table's last rule);
// - every other request merges both engines' reads in scanner/acceptance/cross_engine.cpp
//   `kCrossEngineRules`, whose fragment merge and join are these rows' twins over the
//   read records.
#include "scanner/acceptance/retail_fragments.h"

#include <utility>

#include "scanner/acceptance/linear_duplicates.h"

namespace dravik {

void select_one(std::vector<barcode_research_core::frame::Barcode>& barcodes) {
  if (barcodes.empty()) return;
  size_t best = 0;
  for (size_t i = 1; i < barcodes.size(); ++i) {
    if (barcodes[i].support > barcodes[best].support) best = i;
  }
  if (best != 0) barcodes[0] = std::move(barcodes[best]);
  barcodes.resize(1);
}

}  // namespace dravik

namespace dravik::acceptance {
namespace {

using Fragments = RetailFragmentState;

bool merge_asked(const Fragments& s) { return s.merge; }
bool one_result(const Fragments& s) { return !s.multiple; }

}  // namespace

const std::array<RetailFragmentRule, 3> kRetailFragmentRules{{
    {"EAN-13 duplicates and fragments (linear_duplicates::merge_primary, kLinearIdentity)",
     "joins the duplicate reads of one EAN-13 and its parallel bands whose bar pattern persists between them",
     "README: One report per symbol: reads of one linear format and text are one symbol when their polygons overlap",
     "LinearDuplicates.MergePrimaryKeepsSurvivorsInOrder",
     "after the recovery call, whose reads may repeat the region scan's; first, as in the cross-engine table",
     merge_asked, [](Fragments& s) { linear_duplicates::merge_primary(s.barcodes, s.image); }},
    {"EAN-13 same-symbol join (linear_duplicates::join_same_symbol_primary, the proposals as bar fields)",
     "joins the reads of one EAN-13 that the fragment merge leaves apart (glare, shade, a bend, strips in one bar "
     "field)",
     "README: One report per symbol: reads of one linear format and text are one symbol when their polygons overlap, "
     "when they lie in one localized bar field, or when their bars line up",
     "LinearDuplicates.JoinSameSymbolPrimaryKeepsTheStrongestBarcode",
     "after the fragment merge, whose joined outlines it compares",
     merge_asked,
     [](Fragments& s) { linear_duplicates::join_same_symbol_primary(s.barcodes, s.fields, s.image); }},
    {"single result (select_one)",
     "keeps the read of highest support, the earliest among equals, when one result is asked for",
     "README: Options: bit 0 single result",
     "RetailDriver.SelectOneKeepsTheFirstOfTheHighestSupport",
     "last: it picks among the symbols the rows above leave",
     one_result, [](Fragments& s) { select_one(s.barcodes); }},
}};

void run_retail_fragment_rules(RetailFragmentState& state) { run_rules(kRetailFragmentRules, state); }

}  // namespace dravik::acceptance
