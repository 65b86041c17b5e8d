// The cross-engine merge table. Each row is one rule of scanner/acceptance/; the rows run
// in this order over the reads of both engines (retail reads first, as the retail pass
// listed them, then the multi-format pass's, linear group first) and the regions.
//
// The multi-format engine's frame rules have their own table (multiformat/acceptance/),
// the request of EAN-13 alone its own (retail_only.cpp). The places that stay beside their
// data (the readers, the scan-line votes, the retail pass, the recovery call, and the
// scanner's steps around this table) are listed, each by file and function, in
// common/beside_data.h.
#include "scanner/acceptance/cross_engine.h"

#include <utility>

#include "scanner/acceptance/add_ons.h"
#include "scanner/acceptance/covered_regions.h"
#include "scanner/acceptance/duplicates.h"
#include "scanner/acceptance/linear_duplicates.h"
#include "scanner/acceptance/nested_runes.h"
#include "scanner/acceptance/outlines_in_frame.h"
#include "scanner/acceptance/settle_places.h"
#include "scanner/acceptance/upce_fragments.h"

namespace dravik::acceptance {
namespace {

using Merging = CrossEngineState;

// The condition of the first five rows, which reconcile what two engines reported. The other six
// carry nullptr instead and apply to every request. As the add-on row is among the gated ones, its
// drop of reads without a required add-on is not made by this table when the multi-format pass did
// not run.
bool multiformat_ran(const Merging& s) { return s.multiformat_ran; }

}  // namespace

// The row order is part of the behaviour, since each row works on what the earlier ones left in
// the shared state. Take a retail EAN-13 read without an add-on and a multi-format read of the
// same symbol with one: the first row copies the add-on over, so the second finds equal content
// and joins them. Swapped, the join would see two different contents and keep both, and nothing
// would compare them again after the copy until the linear merge. Adding or removing a row means
// changing the array's size too, because a size left too large adds empty rows.
const std::array<CrossEngineRule, 11> kCrossEngineRules{{
    {"add-on transfer and required add-ons (apply_supplement_policy)",
     "an EAN/UPC read reported without the add-on the other engine read with it at the same place; with add-ons "
     "required, a retail read without one (listed as a region with diagnostics)",
     "Where one read of an EAN/UPC symbol carries an add-on and another of the same format and text at its place",
     "CrossEngine.AddOnIsCopiedOntoTheSameReadAndDistinctKeepsTheStronger, CrossEngine.AddOnNeedsTwoThirdsOverlap, "
     "CrossEngine.RequiredAddOnDropsOnlyRetailReads",
     "first: the two engines' reads of one symbol must carry the same add-on before duplicates compare content",
     multiformat_ran,
     [](Merging& s) { apply_supplement_policy(s.barcodes, s.regions, s.policy, s.diagnostics); }},
    {"cross-engine duplicates (distinct over reads, kCrossEngineIdentity)",
     "joins one symbol read by both engines (same text, format, add-on, structured-append part and reader "
     "initialisation, outlines sharing 0.65 of the smaller one); the stronger read stays, the earlier among equals",
     "Reads of one symbol by both engines",
     "CrossEngine.DistinctKeepsTheFirstOfEqualSupportAndPlacesApart, CrossEngine.DistinctComparesContentKeysStrictly, "
     "Orchestration.ReadsOfOneSymbolByBothEnginesBecomeOne",
     "after the add-on transfer (equal content), before the UPC-E test, which then meets one whole read per symbol",
     multiformat_ran, [](Merging& s) { s.barcodes = distinct(std::move(s.barcodes)); }},
    {"UPC-E pieces of an EAN-13 or UPC-A (drop_upce_fragments)",
     "a UPC-E read of the left half or lying in the bar field of an EAN-13 or UPC-A read (the multi-format pass reads "
     "it on lines that miss the whole symbol); a whole read outlined on a few scan lines across a UPC-E's bars holds "
     "no piece",
     "It is dropped, too, when it lies in the bar field of an EAN-13 or UPC-A read",
     "CrossEngine.UpcEFragmentsOfRetailReadsAreDropped, CrossEngine.UpcEStaysBesideAOneLineReadAcrossItsBars",
     "needs both engines' reads; before the region filter, so that regions are judged against the reads that stay",
     multiformat_ran, [](Merging& s) { drop_upce_fragments(s.barcodes); }},
    {"covered regions (drop_covered_regions)",
     "an unread region listed where a read lies (0.65 of the region's own area inside the read)",
     "Nor is a region of which 0.65 lies inside a read of either engine",
     "CrossEngine.RegionsMostlyInsideAReadAreDropped",
     "after every rule that drops reads of both engines' pass, so that a dropped read covers nothing",
     multiformat_ran, [](Merging& s) { drop_covered_regions(s.regions, s.barcodes); }},
    {"region duplicates (distinct over regions)",
     "joins one region listed by both engines (same content, 0.65 of the smaller outline)",
     "A region that both engines list",
     "CrossEngine.UnreadRegionsListProposalsWithoutReads, CrossEngine.RegionsMostlyInsideAReadAreDropped",
     "after the covered filter: the regions left are compared among themselves",
     multiformat_ran, [](Merging& s) { s.regions = distinct(std::move(s.regions)); }},
    {"linear duplicates and fragments (merge_fragments, kLinearIdentity)",
     "joins the duplicate reads of one linear symbol and its parallel bands whose bar pattern persists between them",
     "One report per symbol: reads of one linear format and text",
     "LinearDuplicates.DuplicateTable, LinearDuplicates.TwoBandsOfOneSymbolAreJoined, "
     "LinearDuplicates.FragmentGeometryAndGapTable",
     "every request (also without the multi-format pass); before the rune test and the join, on the reads that stay",
     nullptr, [](Merging& s) { s.barcodes = merge_fragments(std::move(s.barcodes), s.image); }},
    {"nested runes (drop_nested_runes)",
     "an Aztec rune read in the bullseye of a MaxiCode or Aztec or a finder-like spot of a QR Code",
     "A rune whose centre lies inside another symbol's outline",
     "CrossEngine.NestedRunesTable, Misreads.ReadsInsideAnotherSymbolGiveWay",
     "after the duplicates, which leave one outline per symbol to hold the rune's centre",
     nullptr, [](Merging& s) { drop_nested_runes(s.barcodes); }},
    {"same-symbol join (join_same_symbol, the retail bar fields)",
     "joins the reads of one linear symbol that the fragment merge leaves apart (glare, shade, a bend, a crease, reads "
     "crossing at a small angle, strips in one bar field)",
     "Reads of one symbol of any linear format that this leaves apart",
     "LinearDuplicates.JoinSameSymbolTable, LinearDuplicates.JoinedSymbolIsItsStrongestReadWithTheGroupsOutline, "
     "OneSymbol.BandsOfOneSymbolAreOneReadAndTwoSymbolsTwo",
     "after the fragment merge (its joins widen the outlines compared here), before the vote of texts at one place",
     nullptr, [](Merging& s) { s.barcodes = join_same_symbol(std::move(s.barcodes), s.fields, s.image); }},
    {"one place, one text (settle_places)",
     "two texts read at one place (outlines sharing more than half the smaller one; a UPC-E against an EAN-13 or "
     "UPC-A by their bar fields): a read stays only when its support exceeds its rivals' together",
     "One place, one text: the texts read at one place",
     "CrossEngine.OnePlaceOneTextAcrossFormats, CrossEngine.UpcEOverARetailReadsBarsLosesToItAtOnePlace, "
     "Misreads.OneTextPerPlaceOnFuzzedRenders, AcceptanceTables.EachVoteDecidesByItsCallersParameters",
     "last of the drops: every symbol is one read by now, so the vote weighs symbols, not their repeated reads",
     nullptr, [](Merging& s) { settle_places(s.barcodes); }},
    {"rank order (sort_by_support)",
     "orders the reads by support, highest first, equal supports in the order above",
     "The reads that stay are ranked by support",
     "Orchestration.RanksBySupportAndCutsToOneResult",
     "after every rule that drops or joins reads: the ranks and the single-result cut take this order",
     nullptr, [](Merging& s) { sort_by_support(s.barcodes); }},
    {"outlines held in the frame (hold_outlines_in_frame)",
     "an outline reaching beyond the frame: its corners are moved onto the frame edge",
     "Every outline lies in the frame: the merge steps compare the outlines as the engines drew them",
     "Mutation.MutatedLinearRendersReadRightOnceAndInPlace, Mutation.MutatedMatrixRendersReadRightOrNotAtAll",
     "after every place comparison, which compares the outlines as the engines drew them",
     nullptr, [](Merging& s) { hold_outlines_in_frame(s.barcodes, s.image.width, s.image.height); }},
}};

// The rows edit the caller's state in place and nothing is returned: the outcome is what remains
// in its barcodes and regions. The actions are lambdas at namespace scope with no locals to
// capture, so anything a rule needs, such as the policy, the image or the bar fields, has to be
// set in the state before this call. Several rows move the barcode list out and assign the result
// back, so a reference to a single read does not outlast a row.
void run_cross_engine_rules(CrossEngineState& state) { run_rules<CrossEngineState>(kCrossEngineRules, state); }

}  // namespace dravik::acceptance
