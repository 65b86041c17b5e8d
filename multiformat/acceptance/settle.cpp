#include "multiformat/acceptance/settle.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/acceptance.h"
#include "common/numeric.h"
#include "common/outline.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::acceptance {

namespace {

using dravik::outline::Box;
using dravik::outline::box_of;
using dravik::acceptance::in_set;
using dravik::acceptance::kLineFormats;
using dravik::acceptance::kSamePlaceF32;

}  // namespace

void settle(std::vector<Detection>& detections) {
  // Candidates in order of their left edge: a rival must start before this one ends.
  std::vector<size_t> order;
  std::vector<Box<float>> boxes(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    if (!in_set(kLineFormats, detections[i].format)) continue;
    boxes[i] = box_of(detections[i].polygon);
    order.push_back(i);
  }
  if (order.size() < 2) return;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });

  // Per detection: the summed and the largest support of its rivals.
  std::vector<uint64_t> rival_sum(detections.size(), 0), rival_max(detections.size(), 0);
  std::vector<bool> contested(detections.size(), false);
  for (size_t a = 0; a < order.size(); ++a) {
    const size_t i = order[a];
    for (size_t b = a + 1; b < order.size() && boxes[order[b]].x0 <= boxes[i].x1; ++b) {
      const size_t j = order[b];
      const Detection& di = detections[i];
      const Detection& dj = detections[j];
      if (di.format != dj.format || di.text == dj.text) continue;
      if (boxes[j].y0 > boxes[i].y1 || boxes[i].y0 > boxes[j].y1) continue;
      if (!(regions::overlap(di.polygon, dj.polygon) >= kSamePlaceF32)) continue;
      contested[i] = contested[j] = true;
      rival_sum[i] = dravik::numeric::saturating_add(rival_sum[i], dj.support);
      rival_sum[j] = dravik::numeric::saturating_add(rival_sum[j], di.support);
      rival_max[i] = std::max(rival_max[i], dj.support);
      rival_max[j] = std::max(rival_max[j], di.support);
    }
  }

  // A contested detection stays only when it outweighs all its rivals together and
  // doubles the strongest; its rivals then fail the same test against it.
  dravik::acceptance::drop_flagged(detections, [&](size_t i) {
    const Detection& d = detections[i];
    const bool stays = !contested[i] || (d.support > rival_sum[i] &&
                                         d.support >= dravik::numeric::saturating_mul(uint64_t{2}, rival_max[i]));
    return !stays;
  });
}

}  // namespace barcode_multiformat::acceptance
