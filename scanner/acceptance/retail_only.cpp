// The retail-only table. Its rows run on the read records of the retail pass (after the
// region scan and the recovery call), in this order; every other request merges both
// engines' reads in cross_engine.cpp, whose rows of the same functions run over both.
#include "scanner/acceptance/retail_only.h"

#include <utility>

#include "scanner/acceptance/linear_duplicates.h"
#include "scanner/acceptance/outlines_in_frame.h"

namespace dravik::acceptance {

void select_one(std::vector<Read>& reads) {
  // Without this return, resize(1) below would turn an empty list into one blank read.
  if (reads.empty()) return;
  size_t best = 0;
  for (size_t i = 1; i < reads.size(); ++i) {
    // Strictly greater, so the earliest of equals wins: supports 5, 9, 9 pick index 1.
    if (reads[i].support > reads[best].support) best = i;
  }
  // The test avoids moving a read onto itself, which could leave its text and lists in an
  // unspecified state.
  if (best != 0) reads[0] = std::move(reads[best]);
  reads.resize(1);
}

namespace {

using Alone = RetailOnlyState;

// The condition of the single-result row, the one row here that has a condition.
bool one_result(const Alone& s) { return !s.multiple; }

}  // namespace

// Each row works on the list the row before it left in s.reads. The two joins move the list out
// and assign what comes back, so the caller's vector is refilled; the last two rows change it in
// place. A new row needs the count raised here and in the header's declaration, and its position
// chosen with care: joins compare outlines before the last row moves corners.
const std::array<RetailOnlyRule, 4> kRetailOnlyRules{{
    {"EAN-13 duplicates and fragments (merge_fragments, kLinearIdentity)",
     "joins the duplicate reads of one EAN-13 and its parallel bands whose bar pattern persists between them",
     "One report per symbol: reads of one linear format and text",
     "RetailOnly.FragmentMergeKeepsTheSurvivorsInOrder",
     "after the recovery call, whose reads may repeat the region scan's; first, as in the cross-engine table",
     nullptr, [](Alone& s) { s.reads = merge_fragments(std::move(s.reads), s.image); }},
    {"EAN-13 same-symbol join (join_same_symbol, the proposals as bar fields)",
     "joins the reads of one EAN-13 that the fragment merge leaves apart (glare, shade, a bend, strips in one bar "
     "field)",
     "Reads of one symbol of any linear format that this leaves apart",
     "RetailOnly.SameSymbolJoinKeepsTheStrongestRead",
     "after the fragment merge, whose joined outlines it compares",
     nullptr,
     [](Alone& s) { s.reads = join_same_symbol(std::move(s.reads), s.fields, s.image); }},
    {"single result (select_one)",
     "keeps the read of highest support, the earliest among equals, when one result is asked for",
     "When the retail pass runs alone (EAN-13 without add-ons asked for) and one result is asked for",
     "RetailOnly.SelectOneKeepsTheFirstOfTheHighestSupport",
     "after the joins: it picks among the symbols the rows above leave",
     one_result, [](Alone& s) { select_one(s.reads); }},
    {"outlines held in the frame (hold_outlines_in_frame)",
     "an outline reaching beyond the frame: its corners are moved onto the frame edge",
     "Every outline lies in the frame: the merge steps compare the outlines as the engines drew them",
     "Mutation.MutatedLinearRendersReadRightOnceAndInPlace",
     "last, after every place comparison, as in the cross-engine table",
     nullptr, [](Alone& s) { hold_outlines_in_frame(s.reads, s.image.width, s.image.height); }},
}};

// The outcome is left in the vector that state.reads refers to. The state only borrows its reads,
// fields and image, so they must outlive this call.
void run_retail_only_rules(RetailOnlyState& state) { run_rules<RetailOnlyState>(kRetailOnlyRules, state); }

}  // namespace dravik::acceptance
