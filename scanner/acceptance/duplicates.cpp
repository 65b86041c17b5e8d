#include "scanner/acceptance/duplicates.h"

#include <unordered_map>
#include <utility>

#include "common/acceptance.h"
#include "common/hash.h"
#include "common/outline.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {

std::vector<Read> distinct(std::vector<Read> entries) {
  sort_by_support(entries);
  // Duplicates share text and format, so each entry is compared only with the kept
  // entries of its own text and format, in the order they were kept.
  // Finite quads whose bounding boxes do not meet share no area and are not clipped.
  struct Place {
    Quad quad;
    outline::Box<double> box;
    bool finite;
  };
  std::vector<Read> kept;
  std::vector<Place> places;
  kept.reserve(entries.size());
  places.reserve(entries.size());
  std::unordered_map<uint64_t, std::vector<size_t>> by_content;
  for (Read& entry : entries) {
    const Quad q = entry.polygon;
    const Place place{q, outline::box_of(q), outline::finite_quad(q)};
    std::vector<size_t>& same = by_content[hash::format_text(entry.format, entry.text)];
    bool duplicate = false;
    for (size_t k : same) {
      if (place.finite && places[k].finite && outline::boxes_apart(place.box, places[k].box)) continue;
      if (same_identity(kept[k], entry, kCrossEngineIdentity) && overlap(places[k].quad, q).over_smaller >= kSamePlace) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    same.push_back(kept.size());
    kept.push_back(std::move(entry));
    places.push_back(place);
  }
  return kept;
}

}  // namespace dravik::acceptance
