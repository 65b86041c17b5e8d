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

constexpr std::array<FrameRule, 7> kFrameRules = {{
    {"stacked repeats", Frames::kLinear, Lists::kDetectors,
     [](FrameReads& r) { drop_stacked_repeats(r.expanded_stacked, r.lines); },
     "a stacked DataBar Expanded read of a one-row symbol that oblique lines crossed in pieces, outlined far "
     "beyond it, where the line reads hold the same text at that place",
     "A stacked DataBar Expanded read made from oblique lines across a one-row symbol gives way",
     "PhotoReads.OneRowExpandedKeepsItsOwnOutline",
     "before the join, while the stacked reads are still apart from the line reads; and before distinct, "
     "which would keep the stacked read where its support is higher"},
    {"distinct", Frames::kEvery, Lists::kFrame, [](FrameReads& r) { distinct(r.barcodes); },
     "repeats of one read (format, text, add-on, structured append and reader initialisation equal, at one "
     "place), parallel pieces of one linear symbol, and the parts of a DataBar Expanded that a band across its "
     "bars splits (over the same bars, one above the other), joined into one outline",
     "One report per symbol", "Distinct.DuplicatesAndParallelPieces",
     "first on the joined list: it orders the list by support, the order every later row and the result "
     "keep, and the rows after it meet each symbol once"},
    {"ITF fragments", Frames::kLinear, Lists::kFrame, [](FrameReads& r) { suppress_itf_fragments(r.barcodes); },
     "an ITF read whose text and place a longer ITF read contains: a piece of that symbol",
     "where a longer ITF read at the same place contains its text, whatever their supports",
     "ItfFragments.RemovedWhereverTheContainingReadLies",
     "after distinct, one read a symbol; before the continuation test, so that a longer read that test "
     "drops still removes its pieces"},
    {"continued bars", Frames::kLinear, Lists::kFrame,
     [](FrameReads& r) { drop_continued(r.barcodes, r.grey, r.width, r.height); },
     "an ITF or Code 39 read whose bars go on in the frame beyond one of its ends (or, for ITF, past a band "
     "to the rest of its symbol, or into a band from a stop pattern that is the start of the pair it cut): a "
     "piece read as a whole symbol",
     "An ITF or Code 39 read whose bars continue in the image", "Misreads.ReadsWhoseBarsContinueAreNotWholeSymbols",
     "a pixel test, after the list tests before it; before settle, so that a piece is no rival of its "
     "symbol's read there"},
    {"UPC-E pieces", Frames::kLinear, Lists::kFrame,
     [](FrameReads& r) { drop_upce_fragments(r.barcodes, r.grey, r.width, r.height); },
     "a UPC-E read that is the start guard, left half and centre guard of an EAN-13 or UPC-A: its digits "
     "are that read's left half at its place, it lies in that read's bar field, or lines across its bars "
     "show the right half going on",
     "A UPC-E read is also dropped where lines across its bars", "LinearConflicts.UpcEFragmentsOfLongerReads",
     "after distinct, which leaves one whole read a symbol to compare with; before settle, so that a piece "
     "is no rival of another UPC-E read at its place"},
    {"one text per place", Frames::kLinear, Lists::kFrame, [](FrameReads& r) { settle(r.barcodes); },
     "two texts of one linear format at one place: the read with more support than its rivals together "
     "and twice the strongest stays, else none of them",
     "Within the linear pass, reads of one format at one place", "Misreads.OneTextPerPlaceOnFuzzedRenders",
     "last of the read rows: it weighs only reads that the rows before found to be no repeat or piece"},
    {"covered regions", Frames::kEvery, Lists::kFrame,
     [](FrameReads& r) { remove_covered(*r.regions, r.barcodes); },
     "a located region that a read of its format covers by kCoveredFraction of the region: that symbol "
     "was read, not located only",
     "a located region that a read of its format covers (0.7 of the region) is not listed as unread",
     "RemoveCovered.SameFormatAtSeventyPercent",
     "after every read row: only the reads that stand cover a region, and a region under a dropped read "
     "stays a located symbol"},
}};

// The rows on the detectors' lists all come before those on the frame's list, which
// the runner joins once.
constexpr bool detector_rows_first() {
  bool frame = false;
  for (const FrameRule& rule : kFrameRules) {
    if (rule.lists == Lists::kFrame) frame = true;
    if (rule.lists == Lists::kDetectors && frame) return false;
  }
  return true;
}
static_assert(detector_rows_first());

void append(std::vector<Detection>& to, std::vector<Detection>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void join(FrameReads& reads) {
  reads.barcodes = std::move(reads.lines);
  append(reads.barcodes, std::move(reads.databar_stacked));
  append(reads.barcodes, std::move(reads.expanded_stacked));
  append(reads.barcodes, std::move(reads.matrix));
}

}  // namespace

std::span<const FrameRule> frame_rules() { return kFrameRules; }

void accept_frame(FrameReads& reads) {
  bool joined = false;
  for (const FrameRule& rule : kFrameRules) {
    if (rule.lists == Lists::kFrame && !joined) {
      join(reads);
      joined = true;
    }
    if (rule.frames == Frames::kLinear && !reads.linear) continue;
    rule.apply(reads);
  }
  if (!joined) join(reads);
}

}  // namespace barcode_multiformat::acceptance
