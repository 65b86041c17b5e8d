// UPC-E reads that are pieces of an EAN-13 or UPC-A: its start guard, left half and centre
// guard pass the UPC-E tests, so lines that miss the whole symbol read that piece.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/acceptance.h"
#include "common/place_vote.h"
#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// The six left-half digits of an EAN-13 ("EAN13", 13 digits) or UPC-A ("UPCA", 12 digits,
// the leading 0 of its EAN-13 form dropped) read, or empty for any other read.
std::string_view left_half(std::string_view format, std::string_view text);

// The six data digits of a UPC-E read (its 8 digits without number system and check), or
// empty for any other read: what a UPC-E fragment shares with the left half it came from.
std::string_view upce_data_digits(std::string_view format, std::string_view text);

// How the bar field of a UPC-E read meets that of an EAN-13 or UPC-A read, on the whole
// read's axes (corner 0 to 1 across its bars, 1 to 2 along them): the common part of
// their extents across the bars, over the UPC-E's own and over the smaller of the two,
// and of their extents along the bars, over the smaller; and the whole read's height
// square to its bars over the UPC-E's (at most 1). Outlines are compared so
// rather than by area because the engines draw them to other heights: the retail pass
// outlines about three quarters of the bars' height, the multi-format pass the bars'
// ends or the lines that read them. Non-finite or degenerate outlines give 0.
struct BarFields {
  float across_bars_in_upce = 0.0f;
  float across_bars_in_smaller = 0.0f;
  float along_bars_in_smaller = 0.0f;
  float whole_height_in_upce = 0.0f;
};
BarFields bar_fields(const Quad& upce, const Quad& whole);

// Where a UPC-E read lies in the bar field of an EAN-13 or UPC-A read for one step to take
// it as that read's piece, or as a read at its place: the share of the extent across the
// bars (over the UPC-E's own, or over the smaller of the two) and of the smaller extent
// along them that the two have in common, each reaching `share` (or passing it, where
// `passed`), and the least share of the UPC-E's height that the whole read spans square to
// its bars (0: any). Each step's parameters are below, side by side.
struct InBarField {
  bool across_over_upce;  // across the bars: over the UPC-E's extent, else over the smaller
  double share;
  bool passed;         // the shares must pass `share`, not only reach it
  float least_height;  // whole_height_in_upce at least this (0: not asked)
};
// Pieces within the multi-format engine: digits that are a whole read's left half at its
// place, or any digits inside its bar field.
inline constexpr InBarField kFrameHalfAtPlace{false, static_cast<double>(dravik::acceptance::kSamePlaceF32), false,
                                              0.0f};
inline constexpr InBarField kFrameInField{true, static_cast<double>(dravik::acceptance::kSamePlaceF32), false, 0.0f};
// Pieces across the engines: the same two, only where the whole read's outline spans a
// quarter of the UPC-E's height. The retail pass outlines about three quarters of the
// bars' height and the multi-format pass up to their ends, while a read on one or a few
// scan lines says nothing of where its bars end: a UPC-E whose bars those lines cross lies
// beside it, not in it.
inline constexpr InBarField kCrossHalfAtPlace{false, dravik::acceptance::kSamePlace, false, 0.25f};
inline constexpr InBarField kCrossInField{true, dravik::acceptance::kSamePlace, false, 0.25f};
// One place, one text (settle_places): a UPC-E and a whole read of other digits are at one
// place when they share more than half the smaller extent across and along the bars.
inline constexpr InBarField kOnePlaceInField{false, dravik::acceptance::kCrossEngineVote.same_place,
                                               dravik::acceptance::kCrossEngineVote.above_share, 0.0f};

// Whether the bar fields `f` of a UPC-E read and a whole read meet as `where` asks.
bool in_bar_field(const BarFields& f, const InBarField& where);

// A read as the UPC-E piece test sees it: format, text and outline in this engine's
// corners.
struct PieceRead {
  std::string_view format, text;
  Quad polygon;
};

// The UPC-E pieces among `reads`, for each read whether it is a UPC-E that is a piece of an
// EAN-13 or UPC-A among them: its six data digits are that read's left-half digits and
// their bar fields meet as `half_at_place` asks, or, whatever its digits, they meet as
// `in_field` asks and their boxes meet. One body for the multi-format engine's reads and
// for both engines' reads, each with its own parameters (`in_bar_field`).
std::vector<bool> upce_pieces(std::span<const PieceRead> reads, const InBarField& half_at_place,
                              const InBarField& in_field);

// Drops every UPC-E detection that is a piece of an EAN-13 or UPC-A detection: its six
// data digits are that symbol's left-half digits and their bar fields (`bar_fields`)
// share at least 0.65 of the smaller extent both across and along the bars, or, whatever
// its digits, at least 0.65 of its extent across the bars lies in that symbol's and they
// share 0.65 of the smaller extent along them (`in_bar_field`, kFrameHalfAtPlace and
// kFrameInField). An EAN-13 can pass the UPC-E tests on its start guard, left half and
// centre guard (the centre guard and the next bar as the end guard), so lines that miss
// the full symbol, or leave it through the bars' ends, read this fragment; where no whole
// read was made, the lines across the UPC-E's bars tell (`continued`). Other detections
// keep their order.
void drop_upce_fragments(std::vector<Detection>& detections);

}  // namespace barcode_multiformat::acceptance
