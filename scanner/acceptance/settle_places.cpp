#include "scanner/acceptance/settle_places.h"

#include <string_view>
#include <vector>

#include "common/acceptance.h"
#include "common/place_vote.h"
#include "multiformat/acceptance/upce_fragments.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {
namespace {

// Whether two reads say the same: equal texts, or an "EAN13" text and the "UPCA" text it
// holds after its leading 0.
bool same_text(const Read& a, const Read& b) {
  const std::string_view ta = a.text, tb = b.text;
  if (ta == tb) return true;
  const std::string_view fa = a.format, fb = b.format;
  auto holds = [](std::string_view ean, std::string_view upc) {
    return ean.size() == upc.size() + 1 && ean.front() == '0' && ean.substr(1) == upc;
  };
  return (fa == "EAN13" && fb == "UPCA" && holds(ta, tb)) || (fa == "UPCA" && fb == "EAN13" && holds(tb, ta));
}

// Whether a read is a UPC-E and the other an EAN-13 or UPC-A read: such pairs compare
// their bar fields (barcode_multiformat::acceptance::bar_fields), not their outlines' areas.
bool upce_and_whole(const Read& upce, const Read& whole) {
  namespace lc = barcode_multiformat::acceptance;
  return !lc::upce_data_digits(upce.format, upce.text).empty() && !lc::left_half(whole.format, whole.text).empty();
}

}  // namespace

void settle_places(std::vector<Read>& barcodes) {
  if (barcodes.size() < 2) return;
  const PlaceVote& vote = kCrossEngineVote;
  const Places places = places_of(barcodes);
  const std::vector<Quad>& quads = places.quads;
  const std::vector<outline::Box<double>>& boxes = places.boxes;
  const std::vector<bool>& usable = places.usable;
  // Per read: its tally against the reads of another text there.
  std::vector<PlaceTally> tallies(barcodes.size());
  for_meeting_pairs(boxes, usable, [&](size_t i, size_t j) {
    if (same_text(barcodes[i], barcodes[j])) return;
    const bool upce_i = upce_and_whole(barcodes[i], barcodes[j]), upce_j = upce_and_whole(barcodes[j], barcodes[i]);
    if (upce_i || upce_j) {
      namespace lc = barcode_multiformat::acceptance;
      const auto f = upce_i ? lc::bar_fields(engine_quad(quads[i]), engine_quad(quads[j]))
                            : lc::bar_fields(engine_quad(quads[j]), engine_quad(quads[i]));
      if (!lc::in_bar_field(f, lc::kOnePlaceInField)) return;
    } else if (!at_one_place(vote, overlap(quads[i], quads[j]).over_smaller)) {
      return;
    }
    tallies[i].add_rival(barcodes[j].support);
    tallies[j].add_rival(barcodes[i].support);
  });
  drop_flagged(barcodes, [&](size_t i) {
    tallies[i].own = barcodes[i].support;
    return !holds_place(vote, tallies[i]);
  });
}

}  // namespace dravik::acceptance
