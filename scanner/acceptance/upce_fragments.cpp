#include "scanner/acceptance/upce_fragments.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/acceptance.h"
#include "multiformat/acceptance/upce_fragments.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {

void drop_upce_fragments(std::vector<Read>& barcodes) {
  namespace lc = barcode_multiformat::acceptance;
  // The whole EAN-13 and UPC-A reads by their left halves, so that the digit test of each
  // UPC-E read meets only those with its digits.
  std::vector<std::pair<std::string_view, size_t>> wholes;
  std::vector<bool> whole(barcodes.size(), false), upce(barcodes.size(), false);
  for (size_t i = 0; i < barcodes.size(); ++i) {
    const std::string_view format = barcodes[i].format, text = barcodes[i].text;
    const std::string_view half = lc::left_half(format, text);
    if (!half.empty()) {
      wholes.emplace_back(half, i);
      whole[i] = true;
    }
    upce[i] = !lc::upce_data_digits(format, text).empty();
  }
  if (wholes.empty()) return;
  std::sort(wholes.begin(), wholes.end());
  std::vector<bool> fragment(barcodes.size(), false);
  for (size_t i = 0; i < barcodes.size(); ++i) {
    if (!upce[i]) continue;
    const std::string_view digits = lc::upce_data_digits(barcodes[i].format, barcodes[i].text);
    auto it = std::lower_bound(wholes.begin(), wholes.end(), std::pair<std::string_view, size_t>{digits, 0});
    for (; it != wholes.end() && it->first == digits; ++it) {
      const auto f = lc::bar_fields(engine_quad(barcodes[i].polygon), engine_quad(barcodes[it->second].polygon));
      if (lc::in_bar_field(f, lc::kCrossHalfAtPlace)) {
        fragment[i] = true;
        break;
      }
    }
  }
  // Whatever its digits, a UPC-E read lying in the bar field of a whole read is a piece of it.
  const Places places = places_of(barcodes);
  const std::vector<Quad>& quads = places.quads;
  const std::vector<outline::Box<double>>& boxes = places.boxes;
  const std::vector<bool>& usable = places.usable;
  auto test = [&](size_t u, size_t w) {
    if (!upce[u] || !whole[w] || fragment[u]) return;
    const auto f = lc::bar_fields(engine_quad(quads[u]), engine_quad(quads[w]));
    fragment[u] = lc::in_bar_field(f, lc::kCrossInField);
  };
  for_meeting_pairs(boxes, usable, [&](size_t i, size_t j) {
    test(i, j);
    test(j, i);
  });
  std::vector<Read> kept;
  kept.reserve(barcodes.size());
  for (size_t i = 0; i < barcodes.size(); ++i)
    if (!fragment[i]) kept.push_back(std::move(barcodes[i]));
  barcodes = std::move(kept);
}

}  // namespace dravik::acceptance
