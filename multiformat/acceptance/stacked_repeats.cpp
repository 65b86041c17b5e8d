/*
 * Looks up each stacked read's text in a sorted index of the single-row reads and compares
 * polygons only within the run of equal texts; the single-row reads stay unchanged.
 */
#include "multiformat/acceptance/stacked_repeats.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "common/acceptance.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::acceptance {
void drop_stacked_repeats(std::vector<Detection>& stacked, const std::vector<Detection>& single) {
  if (stacked.empty()) return;
  // The single-row reads of the stacked reads' format, by text.
  std::vector<std::pair<std::string_view, size_t>> rows;
  for (size_t i = 0; i < single.size(); ++i)
    if (single[i].format == stacked.front().format) rows.emplace_back(single[i].text, i);
  std::sort(rows.begin(), rows.end());
  std::erase_if(stacked, [&](const Detection& d) {
    // Index 0 is the lowest partner a text can have, so the search lands on the first of its equal
    // entries.
    auto it = std::lower_bound(rows.begin(), rows.end(), std::pair<std::string_view, size_t>{d.text, 0});
    for (; it != rows.end() && it->first == d.text; ++it) {
      const Detection& r = single[it->second];
      if (r.format == d.format && regions::overlap(r.polygon, d.polygon) >= dravik::acceptance::kSamePlaceF32) return true;
    }
    return false;
  });
}

}  // namespace barcode_multiformat::acceptance
