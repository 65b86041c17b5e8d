// One place, one text: the vote that settles which of the texts read at one place holds it,
// and each caller's parameters of it side by side. Four places hold the vote, each over
// the data it has: the scan-line engine over the lines of its groups (Engine::outvoted of
// multiformat/scan_lines.cpp, for Code 39 and EAN-8), the stacked DataBar Expanded
// detector over its readings of one symbol (settle_readings of
// multiformat/expanded_stacked.cpp), the multi-format engine over its linear detections
// (acceptance::settle of multiformat/acceptance/settle.cpp) and the scanner over the reads
// of both engines (acceptance::settle_places of scanner/acceptance/settle_places.cpp). Each
// finds the texts at one place its own way and tallies them here; the vote itself is
// holds_place.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/acceptance.h"
#include "common/numeric.h"

namespace dravik::acceptance {

// One caller's parameters of the vote.
struct PlaceVote {
  std::string_view file;                      // where the caller is, from the tree's root
  std::string_view caller;                    // the function that holds the vote, defined in `file`
  std::span<const std::string_view> formats;  // the formats whose reads vote (empty: every format)
  std::string_view place;                     // how the caller finds two reads at one place
  double same_place;                          // the share of that measure two reads at one place reach
  bool above_share;                           // the share must be exceeded, not only reached
  std::string_view support;                   // what a text's support counts
  std::string_view rivals;                    // which other texts at the place are its rivals
  std::string_view one_rival;                 // the unit the strongest rival is counted in
  uint64_t times_strongest;                   // the winner's support at least this many times the
                                              // strongest rival's (0: no such test)
};

inline constexpr std::array<std::string_view, 1> kCode39Format{"Code39"};
inline constexpr std::array<std::string_view, 1> kEan8Format{"EAN8"};
inline constexpr std::array<std::string_view, 1> kStackedExpandedFormat{"DataBarExpanded"};

// The lines of the scan-line engine's Code 39 groups. The share is f32 (kSamePlaceF32),
// compared in f32.
inline constexpr PlaceVote kCode39LinesVote{
    "multiformat/scan_lines.cpp", "Engine::outvoted", kCode39Format,
    "decoded groups of one angle whose spans overlap by the share of the shorter one, their lines within the "
    "group's own widened by three line steps",
    kSamePlaceF32, false, "the lines of the groups of its text there", "every other text there",
    "one text: the lines of its groups together", 2};
// The lines of the scan-line engine's EAN-8 groups: the place reaches over the bars of the
// group's outline, and a rival is a text that a bar gain turns its text into or a group of
// another text that would be reported.
inline constexpr PlaceVote kEan8LinesVote{
    "multiformat/scan_lines.cpp", "Engine::outvoted", kEan8Format,
    "decoded groups of one angle whose spans overlap by the share of the shorter one, their lines within the "
    "group's own widened by three line steps or within its outline's bars",
    kSamePlaceF32, false, "the lines of the groups of its text there",
    "the texts its 1s and 7s, or 2s and 8s, turned into each other give, and the groups of other texts of two "
    "lines or more not dropped for their error",
    "one group: a reported read's support is one group's lines", 2};
// The multi-format engine's linear detections, one format at a time. f32, as kCode39LinesVote.
inline constexpr PlaceVote kLinearDetectionsVote{
    "multiformat/acceptance/settle.cpp", "settle", kLineFormats,
    "detections of one format whose outlines overlap by the share of the smaller one",
    kSamePlaceF32, false, "the detection's support", "every other text of its format there", "one detection", 2};
// The stacked DataBar Expanded detector's readings of one symbol: detections of one first
// pair (the symbol's start) whose outlines overlap by the share. f32.
inline constexpr PlaceVote kStackedExpandedVote{
    "multiformat/expanded_stacked.cpp", "settle_readings", kStackedExpandedFormat,
    "readings of one first pair whose outlines overlap by the share of the smaller one", 0.2f, false,
    "the lines of the reading", "every other text of its first pair there", "one reading", 2};
// The reads of both engines, of any format. f64.
inline constexpr PlaceVote kCrossEngineVote{
    "scanner/acceptance/settle_places.cpp", "settle_places", {},
    "reads whose outlines overlap by more than the share of the smaller one; a UPC-E and an EAN-13 or UPC-A "
    "read whose bar fields share more than it of the smaller extent across and along the bars",
    0.5, true, "the read's support",
    "every other text there (an EAN-13 text and the UPC-A text it holds after its leading 0 are one)", "one read",
    0};

// Every caller's parameters, which a test holds to the tree.
inline constexpr std::array<const PlaceVote*, 5> kPlaceVotes{
    &kCode39LinesVote, &kEan8LinesVote, &kLinearDetectionsVote, &kStackedExpandedVote, &kCrossEngineVote};

// Whether a read of this format takes part in the vote.
constexpr bool votes(const PlaceVote& vote, std::string_view format) {
  for (const std::string_view f : vote.formats)
    if (f == format) return true;
  return vote.formats.empty();
}

// Whether a share (of the caller's own measure, in its own float type) puts two reads at
// one place. The f32 callers hold an f32 share, which the cast gives back exactly.
template <class F>
constexpr bool at_one_place(const PlaceVote& vote, F share) {
  const F least = static_cast<F>(vote.same_place);
  return vote.above_share ? share > least : share >= least;
}

// The same, for a measure of `part` out of `whole` taken as part against the share of whole.
template <class F>
constexpr bool at_one_place(const PlaceVote& vote, F part, F whole) {
  const F least = static_cast<F>(vote.same_place) * whole;
  return vote.above_share ? part > least : part >= least;
}

// One text's tally at its place: its own support, its rivals' together and the strongest
// rival's (in the caller's unit of one rival).
struct PlaceTally {
  uint64_t own = 0;
  uint64_t rivals = 0;
  uint64_t strongest = 0;
  bool contested = false;  // a rival was met

  constexpr void add_rival(uint64_t support) {
    contested = true;
    rivals = numeric::saturating_add(rivals, support);
    strongest = std::max(strongest, support);
  }
};

// The vote: an uncontested text holds its place; a contested one only when its support
// exceeds its rivals' together and is at least times_strongest the strongest rival's. When
// no text at a place has that, none holds it: the library cannot tell which is right.
constexpr bool holds_place(const PlaceVote& vote, const PlaceTally& tally) {
  return !tally.contested ||
         (tally.own > tally.rivals &&
          tally.own >= numeric::saturating_mul(vote.times_strongest, tally.strongest));
}

}  // namespace dravik::acceptance
