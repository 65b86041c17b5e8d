/*
 * Labels bands in two passes over one list of representatives. Final bands go first, in index
 * order: a band joins the one representative it matches, or becomes a representative itself when
 * it matches none or several. The remaining bands then join in the same way or keep their own
 * index. Both passes draw on one budget of continuity checks.
 */
#include "native-core/band_association.h"

#include <optional>

#include "common/reserve.h"

namespace barcode_research_core::band_association {

sampling::Result<std::span<const uint64_t>> Associator::associate(const sampling::ImageView& image,
                                                                 std::span<const AssociationBand> bands) {
  const uint64_t n = bands.size();
  if (n > kMaxBands) return sampling::Error::Parameters;
  labels.clear();
  representatives.clear();
  if (!dravik::try_reserve(labels, n) || !dravik::try_reserve(representatives, n)) return sampling::Error::Allocation;
  for (uint64_t i = 0; i < n; ++i) labels.push_back(i);
  checks = errors = 0;

  // Walks the representatives for band i: the single match, or nothing when it matched
  // none or several; `stopped` when the check budget ran out on a key-matching one.
  struct Walk {
    std::optional<uint64_t> match;
    bool ambiguous = false;
    bool stopped = false;
  };
  auto walk = [&](uint64_t i) {
    Walk w;
    for (uint64_t r : representatives) {
      if (bands[r].key != bands[i].key) continue;
      if (checks >= kMaxChecks) {
        w.stopped = true;
        return w;
      }
      ++checks;
      const auto v = continuity.check(image, bands[r].corners, bands[i].corners);
      if (v.verdict == continuity::kError) {
        ++errors;
      } else if (v.verdict == continuity::kContinuous) {
        if (w.match) w.ambiguous = true;
        else w.match = r;
      }
    }
    return w;
  };
  for (uint64_t i = 0; i < n; ++i) {
    if (!bands[i].final) continue;
    const Walk w = walk(i);
    // A match found before the budget ran out is dropped too, since an unchecked representative
    // might have matched as well and made it ambiguous.
    if (!w.stopped && w.match && !w.ambiguous) labels[i] = *w.match;
    else representatives.push_back(i);
  }
  // Needs the finished list of representatives: band 0, when not final, can still join final band
  // 5.
  for (uint64_t i = 0; i < n; ++i) {
    if (bands[i].final) continue;
    const Walk w = walk(i);
    if (!w.stopped && w.match && !w.ambiguous) labels[i] = *w.match;
  }
  return std::span<const uint64_t>(labels);
}

}  // namespace barcode_research_core::band_association
