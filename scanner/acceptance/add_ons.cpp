/*
 * Evens out add-ons between reads of one symbol, then enforces the policy that requires them.
 * Reads that carry an add-on act as donors to reads of equal format and text at the same place.
 * The copying must come before the dropping, because a read that has just gained its add-on then
 * survives the requirement.
 */
#include "scanner/acceptance/add_ons.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/acceptance.h"
#include "common/hash.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {

void apply_supplement_policy(std::vector<Read>& barcodes, std::vector<Read>& regions, uint8_t policy,
                             bool diagnostics) {
  // Add-ons found by one engine are copied onto the same read of the other.
  std::vector<size_t> donors;
  // Indices are kept rather than copies; they stay valid because the list is neither resized nor
  // reordered until the final assignment.
  for (size_t i = 0; i < barcodes.size(); ++i)
    if (barcodes[i].ean_add_on) donors.push_back(i);
  if (!donors.empty()) {
    // Reads only gain add-ons here, so the donors stay as they were taken.
    std::unordered_map<uint64_t, std::vector<size_t>> by_content;
    for (size_t i = 0; i < barcodes.size(); ++i)
      if (!barcodes[i].ean_add_on) by_content[hash::format_text(barcodes[i].format, barcodes[i].text)].push_back(i);
    // Donors are taken in list order and a read that has its add-on is skipped from then on, so
    // the earliest matching donor wins.
    for (size_t d : donors) {
      const Read& donor = barcodes[d];
      auto it = by_content.find(hash::format_text(donor.format, donor.text));
      if (it == by_content.end()) continue;
      for (size_t i : it->second) {
        Read& read = barcodes[i];
        // The map is keyed by a hash alone, so format and text are compared again in case two
        // contents share a bucket.
        if (read.ean_add_on || read.format != donor.format || read.text != donor.text) continue;
        // The shared area is measured against the smaller outline, so a thin read lying inside a
        // tall one still matches.
        if (overlap(read.polygon, donor.polygon).over_smaller >= kSamePlace) read.ean_add_on = donor.ean_add_on;
      }
    }
  }
  if (policy != kRequireAddOns) return;
  std::vector<Read> kept;
  kept.reserve(barcodes.size());
  for (Read& read : barcodes) {
    // A read is dropped by not being moved into kept; its region is built first, while the read is
    // still intact.
    if (lacks_required_add_on(true, read.format, read.ean_add_on.has_value())) {
      if (diagnostics) regions.push_back(region_at(read.format, read));
      continue;
    }
    kept.push_back(std::move(read));
  }
  barcodes = std::move(kept);
}

}  // namespace dravik::acceptance
