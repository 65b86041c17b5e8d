/*
 * Passes one frame's detections through an ordered table of filters and leaves the survivors in a
 * single list. Each row pairs a function with an optional condition, and the rows share one
 * FrameReads, so what one row drops or merges is gone for the next. The first row compares two
 * detector lists while they are still apart; the later ones go through frame(), which joins the
 * lists once and then hands back the same vector.
 */
#include "multiformat/acceptance/frame_rules.h"

#include <array>
#include <iterator>
#include <utility>

#include "multiformat/acceptance/continued.h"
#include "multiformat/acceptance/covered_regions.h"
#include "multiformat/acceptance/distinct.h"
#include "multiformat/acceptance/itf_fragments.h"
#include "multiformat/acceptance/settle.h"
#include "multiformat/acceptance/stacked_repeats.h"
#include "multiformat/acceptance/upce_fragments.h"

namespace barcode_multiformat::acceptance {
namespace {

// Condition of the five rows that deal with linear reads. With r.linear false they are skipped,
// which leaves distinct and the covered regions, whose condition is nullptr.
bool linear(const FrameReads& r) { return r.linear; }

// The array size must follow the rows: one row too many does not compile. The first row reads
// expanded_stacked and lines directly, so it must stay ahead of any row that calls frame(), which
// moves both lists away. The last row dereferences r.regions, so the caller has to set that
// pointer before accept_frame.
constexpr std::array<FrameRule, 7> kFrameRules = {{
    {"stacked repeats (drop_stacked_repeats)",
     "a stacked DataBar Expanded read of a one-row symbol that oblique lines crossed in pieces, outlined far "
     "beyond it, where the line reads hold the same text at that place",
     "A stacked DataBar Expanded read made from oblique lines across a one-row symbol gives way",
     "PhotoReads.OneRowExpandedKeepsItsOwnOutline",
     "on the detectors' lists, before the join, while the stacked reads are still apart from the line reads; "
     "and before distinct, which would keep the stacked read where its support is higher",
     linear, [](FrameReads& r) { drop_stacked_repeats(r.expanded_stacked, r.lines); }},
    {"distinct reads (distinct)",
     "repeats of one read (format, text, add-on, structured append and reader initialisation equal, at one "
     "place), parallel pieces of one linear symbol, and the parts of a DataBar Expanded that a band across its "
     "bars splits (over the same bars, one above the other), joined into one outline",
     "Within the multi-format engine, the repeats of one read", "Distinct.DuplicatesAndParallelPieces",
     "first on the joined list: it orders the list by support, the order every later row and the result "
     "keep, and the rows after it meet each symbol once",
     nullptr, [](FrameReads& r) { distinct(r.frame()); }},
    {"ITF fragments (drop_itf_fragments)",
     "an ITF read whose text and place a longer ITF read contains: a piece of that symbol",
     "An ITF read is dropped, too, where a longer ITF read at the same place contains its text",
     "ItfFragments.RemovedWhereverTheContainingReadLies",
     "after distinct, one read a symbol; before the continuation test, so that a longer read that test "
     "drops still removes its pieces",
     linear, [](FrameReads& r) { drop_itf_fragments(r.frame()); }},
    {"continued bars (drop_continued)",
     "an ITF or Code 39 read whose bars go on in the frame beyond one of its ends (or, for ITF, past a band "
     "to the rest of its symbol, or into a band from a stop pattern that is the start of the pair it cut): a "
     "piece read as a whole symbol; a UPC-E read whose bars go on past its end guard as the right half of an "
     "EAN-13 or UPC-A",
     "An ITF or Code 39 read whose bars continue in the image", "Misreads.ReadsWhoseBarsContinueAreNotWholeSymbols",
     "a pixel test, after the list tests before it; before settle, so that a piece is no rival of its "
     "symbol's read there",
     linear, [](FrameReads& r) { drop_continued(r.frame(), r.grey, r.width, r.height); }},
    {"UPC-E pieces (drop_upce_fragments)",
     "a UPC-E read that is the start guard, left half and centre guard of an EAN-13 or UPC-A read: its "
     "digits are that read's left half at its place, or it lies in that read's bar field",
     "It is dropped, too, when it lies in the bar field of an EAN-13 or UPC-A read", "UpcEFragments.PiecesOfLongerReads",
     "after distinct, which leaves one whole read a symbol to compare with; before settle, so that a piece "
     "is no rival of another UPC-E read at its place",
     linear, [](FrameReads& r) { drop_upce_fragments(r.frame()); }},
    {"one text per place (settle)",
     "two texts of one linear format at one place: the read with more support than its rivals together "
     "and twice the strongest stays, else none of them",
     "One place, one text: the texts read at one place",
     "Misreads.OneTextPerPlaceOnFuzzedRenders, AcceptanceTables.EachVoteDecidesByItsCallersParameters",
     "last of the read rows: it weighs only reads that the rows before found to be no repeat or piece",
     linear, [](FrameReads& r) { settle(r.frame()); }},
    {"covered regions (drop_covered_regions)",
     "a located region that a read of its format covers by kCoveredFraction of the region: that symbol "
     "was read, not located only",
     "With diagnostics, a located region that a read of its format covers (0.7 of the region) is not listed as unread",
     "CoveredRegions.SameFormatAtSeventyPercent",
     "after every read row: only the reads that stand cover a region, and a region under a dropped read "
     "stays a located symbol",
     nullptr, [](FrameReads& r) { drop_covered_regions(*r.regions, r.frame()); }},
}};

// The elements left in `from` are moved-from, so the caller must not read them afterwards.
void append(std::vector<Detection>& to, std::vector<Detection>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// The join order decides ties: distinct sorts stably by support, so of two repeats with support 4,
// one from `lines` comes before one from `expanded_stacked` and is the one kept.
std::vector<Detection>& FrameReads::frame() {
  if (!joined) {
    // Replaces whatever `barcodes` held, so nothing may be put there before the first call.
    barcodes = std::move(lines);
    append(barcodes, std::move(databar_stacked));
    append(barcodes, std::move(expanded_stacked));
    append(barcodes, std::move(matrix));
    // Without this flag the next call would overwrite `barcodes` with the emptied lists and lose
    // the reads.
    joined = true;
  }
  return barcodes;
}

// The span views a constant with static lifetime, so it stays valid for the whole run.
std::span<const FrameRule> frame_rules() { return kFrameRules; }

void accept_frame(FrameReads& reads) {
  dravik::acceptance::run_rules(frame_rules(), reads);
  // Joins the lists even if no row has asked for them; after an earlier join this changes nothing.
  reads.frame();
}

}  // namespace barcode_multiformat::acceptance
