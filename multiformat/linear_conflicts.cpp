/*
 * Thins a list of detections where linear reads at one place contradict each other. One pass
 * weighs reads of the same format but different text by their support; the other drops a UPC-E
 * read whose digits are the left half of an EAN-13 or UPC-A read at the same place. Both mark
 * first and compact the list in place afterwards, so survivors keep their order.
 */
#include "multiformat/linear_conflicts.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/numeric.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::linear_conflicts {
namespace {

// Detections overlapping this much are one place (as for repeats of one text).
constexpr float kSamePlace = 0.65f;
// Formats are matched by exact name; a detection of another format is neither judged nor counted
// as a rival in settle.
constexpr std::array<std::string_view, 9> kLinearFormats = {"ITF",  "UPCA",   "EAN8",   "UPCE",   "EAN13",
                                                             "Code39", "Code93", "Code128", "Codabar"};

bool linear(const Detection& d) {
  return std::find(kLinearFormats.begin(), kLinearFormats.end(), d.format) != kLinearFormats.end();
}

struct Box {
  float x0, y0, x1, y1;
};

Box box(const Quad& q) {
  Box b{q[0].x, q[0].y, q[0].x, q[0].y};
  for (const Point& p : q) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

}  // namespace

void settle(std::vector<Detection>& detections) {
  // Candidates in order of their left edge: a rival must start before this one ends.
  std::vector<size_t> order;
  std::vector<Box> boxes(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    // The box of a skipped detection stays zero, but is never read, since the pair loops go
    // through order only.
    if (!linear(detections[i])) continue;
    boxes[i] = box(detections[i].polygon);
    order.push_back(i);
  }
  if (order.size() < 2) return;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });

  // Per detection: the summed and the largest support of its rivals.
  std::vector<uint64_t> rival_sum(detections.size(), 0), rival_max(detections.size(), 0);
  std::vector<bool> contested(detections.size(), false);
  for (size_t a = 0; a < order.size(); ++a) {
    const size_t i = order[a];
    // Boxes are sorted by left edge, so the first one starting beyond this right edge ends the
    // search: all later ones start at least as far right.
    for (size_t b = a + 1; b < order.size() && boxes[order[b]].x0 <= boxes[i].x1; ++b) {
      const size_t j = order[b];
      const Detection& di = detections[i];
      const Detection& dj = detections[j];
      if (di.format != dj.format || di.text == dj.text) continue;
      if (boxes[j].y0 > boxes[i].y1 || boxes[i].y0 > boxes[j].y1) continue;
      // The box tests above spare most distant pairs this polygon overlap. Written negated, the
      // test also rejects a NaN overlap.
      if (!(regions::overlap(di.polygon, dj.polygon) >= kSamePlace)) continue;
      contested[i] = contested[j] = true;
      rival_sum[i] = dravik::numeric::saturating_add(rival_sum[i], dj.support);
      rival_sum[j] = dravik::numeric::saturating_add(rival_sum[j], di.support);
      rival_max[i] = std::max(rival_max[i], dj.support);
      rival_max[j] = std::max(rival_max[j], di.support);
    }
  }

  // A contested detection stays only when it outweighs all its rivals together and
  // doubles the strongest; its rivals then fail the same test against it.
  size_t kept = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    const Detection& d = detections[i];
    // Support 10 against rivals of 4 and 3 stays: 10 > 7 and 10 >= 8. Against a single 6 it goes,
    // as 10 < 12, and so does the 6. Rivals that themselves fall still count, because the sums are
    // fixed before this loop.
    const bool stays = !contested[i] || (d.support > rival_sum[i] &&
                                         d.support >= dravik::numeric::saturating_mul(uint64_t{2}, rival_max[i]));
    if (!stays) continue;
    if (kept != i) detections[kept] = std::move(detections[i]);
    ++kept;
  }
  detections.resize(kept);
}

// The view points into text, so text must outlive it. EAN-13 skips its first digit, so
// 0036000291452 and the UPC-A 036000291452 both give 036000.
std::string_view left_half(std::string_view format, std::string_view text) {
  if (format == "EAN13" && text.size() == 13) return text.substr(1, 6);
  if (format == "UPCA" && text.size() == 12) return text.substr(0, 6);
  return {};
}

std::string_view upce_data_digits(std::string_view format, std::string_view text) {
  // Drops the first and last digit: 01234565 gives 123456.
  if (format == "UPCE" && text.size() == 8) return text.substr(1, 6);
  return {};
}

void drop_upce_fragments(std::vector<Detection>& detections) {
  // The whole reads by their left halves, so that each UPC-E meets only those with its digits.
  std::vector<std::pair<std::string_view, size_t>> wholes;
  for (size_t i = 0; i < detections.size(); ++i) {
    const std::string_view half = left_half(detections[i].format, detections[i].text);
    if (!half.empty()) wholes.emplace_back(half, i);
  }
  if (wholes.empty()) return;
  std::sort(wholes.begin(), wholes.end());
  std::vector<bool> fragment(detections.size(), false);
  for (size_t i = 0; i < detections.size(); ++i) {
    const Detection& u = detections[i];
    const std::string_view digits = upce_data_digits(u.format, u.text);
    if (digits.empty()) continue;
    // Index 0 sorts before any other, so the search lands on the first whole read with these
    // digits.
    auto it = std::lower_bound(wholes.begin(), wholes.end(), std::pair<std::string_view, size_t>{digits, 0});
    for (; it != wholes.end() && it->first == digits; ++it) {
      if (regions::overlap(u.polygon, detections[it->second].polygon) >= kSamePlace) {
        fragment[i] = true;
        break;
      }
    }
  }
  // Compaction waits until all marks are set, since wholes holds indices into the list and views
  // of its texts.
  size_t kept = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    if (fragment[i]) continue;
    if (kept != i) detections[kept] = std::move(detections[i]);
    ++kept;
  }
  detections.resize(kept);
}

}  // namespace barcode_multiformat::linear_conflicts
