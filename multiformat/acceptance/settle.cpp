/*
 * Compares candidates in a sweep from left to right, so polygon overlap is computed just for pairs
 * of one format whose texts differ and whose bounding boxes meet. Each clash is entered in both
 * tallies. Removal waits until the sweep is over, so a read that will be dropped still counts
 * against its rivals.
 */
#include "multiformat/acceptance/settle.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/acceptance.h"
#include "common/outline.h"
#include "common/place_vote.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::acceptance {

namespace {

using dravik::outline::Box;
using dravik::outline::box_of;
using dravik::acceptance::PlaceTally;

}  // namespace

void settle(std::vector<Detection>& detections) {
  const dravik::acceptance::PlaceVote& vote = dravik::acceptance::kLinearDetectionsVote;
  // Candidates in order of their left edge: a rival must start before this one ends.
  std::vector<size_t> order;
  std::vector<Box<float>> boxes(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    if (!dravik::acceptance::votes(vote, detections[i].format)) continue;
    boxes[i] = box_of(detections[i].polygon);
    order.push_back(i);
  }
  if (order.size() < 2) return;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });

  // Per detection: its tally against the detections of its format and another text there.
  std::vector<PlaceTally> tallies(detections.size());
  for (size_t a = 0; a < order.size(); ++a) {
    const size_t i = order[a];
    // The order by left edge lets the scan stop at the first box that starts right of this one,
    // since the later ones start no further left.
    for (size_t b = a + 1; b < order.size() && boxes[order[b]].x0 <= boxes[i].x1; ++b) {
      const size_t j = order[b];
      const Detection& di = detections[i];
      const Detection& dj = detections[j];
      if (di.format != dj.format || di.text == dj.text) continue;
      if (boxes[j].y0 > boxes[i].y1 || boxes[i].y0 > boxes[j].y1) continue;
      if (!dravik::acceptance::at_one_place(vote, regions::overlap(di.polygon, dj.polygon))) continue;
      tallies[i].add_rival(dj.support);
      tallies[j].add_rival(di.support);
    }
  }

  // With supports 5 and 3, 5 is less than twice 3, so both go; with 6 and 3 the first stays.
  dravik::acceptance::drop_flagged(detections, [&](size_t i) {
    tallies[i].own = detections[i].support;
    return !dravik::acceptance::holds_place(vote, tallies[i]);
  });
}

}  // namespace barcode_multiformat::acceptance
