#include "multiformat/acceptance/upce_fragments.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/acceptance.h"
#include "common/outline.h"

namespace barcode_multiformat::acceptance {
std::string_view left_half(std::string_view format, std::string_view text) {
  if (format == "EAN13" && text.size() == 13) return text.substr(1, 6);
  if (format == "UPCA" && text.size() == 12) return text.substr(0, 6);
  return {};
}

std::string_view upce_data_digits(std::string_view format, std::string_view text) {
  if (format == "UPCE" && text.size() == 8) return text.substr(1, 6);
  return {};
}

BarFields bar_fields(const Quad& upce, const Quad& whole) {
  BarFields out;
  // The whole read's axes: corner 0 to 1 across its bars, 1 to 2 along them.
  const float ax = whole[1].x - whole[0].x, ay = whole[1].y - whole[0].y;
  const float bx = whole[2].x - whole[1].x, by = whole[2].y - whole[1].y;
  const float la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  if (!(la > 0.0f && lb > 0.0f && std::isfinite(la) && std::isfinite(lb))) return out;
  struct Extent {
    float lo, hi;
  };
  auto extent = [](const Quad& q, float ux, float uy) {
    Extent e{q[0].x * ux + q[0].y * uy, q[0].x * ux + q[0].y * uy};
    for (const Point& p : q) {
      const float v = p.x * ux + p.y * uy;
      e.lo = std::min(e.lo, v);
      e.hi = std::max(e.hi, v);
    }
    return e;
  };
  // The share of the common part of two extents over the one of each given length; 0 for
  // an empty one.
  auto share = [](const Extent& a, const Extent& b, float over) {
    const float common = std::min(a.hi, b.hi) - std::max(a.lo, b.lo);
    if (!(over > 0.0f) || !(common > 0.0f)) return 0.0f;
    return std::min(1.0f, common / over);
  };
  const Extent upce_across = extent(upce, ax / la, ay / la), whole_across = extent(whole, ax / la, ay / la);
  const Extent upce_along = extent(upce, bx / lb, by / lb), whole_along = extent(whole, bx / lb, by / lb);
  const float upce_width = upce_across.hi - upce_across.lo, whole_width = whole_across.hi - whole_across.lo;
  const float upce_height = upce_along.hi - upce_along.lo, whole_height = whole_along.hi - whole_along.lo;
  out.across_bars_in_upce = share(upce_across, whole_across, upce_width);
  out.across_bars_in_smaller = share(upce_across, whole_across, std::min(upce_width, whole_width));
  out.along_bars_in_smaller = share(upce_along, whole_along, std::min(upce_height, whole_height));
  // Heights square to the bars (the whole read's corner 1 to 2 may lean along them).
  const Extent upce_square = extent(upce, -ay / la, ax / la), whole_square = extent(whole, -ay / la, ax / la);
  const float upce_tall = upce_square.hi - upce_square.lo, whole_tall = whole_square.hi - whole_square.lo;
  if (upce_tall > 0.0f) out.whole_height_in_upce = std::min(1.0f, whole_tall / upce_tall);
  return out;
}

bool in_bar_field(const BarFields& f, const InBarField& where) {
  const double across = where.across_over_upce ? f.across_bars_in_upce : f.across_bars_in_smaller;
  const double along = f.along_bars_in_smaller;
  const bool shares = where.passed ? across > where.share && along > where.share
                                   : across >= where.share && along >= where.share;
  return shares && (where.least_height <= 0.0f || f.whole_height_in_upce >= where.least_height);
}

std::vector<bool> upce_pieces(std::span<const PieceRead> reads, const InBarField& half_at_place,
                              const InBarField& in_field) {
  // The whole reads by their left halves, so that the digit test of each UPC-E meets only
  // those with its digits; and those of finite outlines by their left edges, so that the
  // place test meets only those whose boxes reach it.
  std::vector<std::pair<std::string_view, size_t>> halves;
  std::vector<size_t> by_left;
  std::vector<dravik::outline::Box<float>> boxes(reads.size());
  std::vector<bool> finite(reads.size(), false);
  for (size_t i = 0; i < reads.size(); ++i) {
    boxes[i] = dravik::outline::box_of(reads[i].polygon);
    finite[i] = dravik::outline::finite_quad(reads[i].polygon);
    const std::string_view half = left_half(reads[i].format, reads[i].text);
    if (half.empty()) continue;
    halves.emplace_back(half, i);
    if (finite[i]) by_left.push_back(i);
  }
  std::vector<bool> piece(reads.size(), false);
  if (halves.empty()) return piece;
  std::sort(halves.begin(), halves.end());
  std::stable_sort(by_left.begin(), by_left.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
  for (size_t i = 0; i < reads.size(); ++i) {
    const PieceRead& u = reads[i];
    const std::string_view digits = upce_data_digits(u.format, u.text);
    if (digits.empty()) continue;
    auto it = std::lower_bound(halves.begin(), halves.end(), std::pair<std::string_view, size_t>{digits, 0});
    for (; it != halves.end() && it->first == digits && !piece[i]; ++it)
      piece[i] = in_bar_field(bar_fields(u.polygon, reads[it->second].polygon), half_at_place);
    // Whatever its digits, a UPC-E lying in the bar field of a whole read is a piece of it.
    const auto& ub = boxes[i];
    for (size_t k = 0; k < by_left.size() && finite[i] && !piece[i] && boxes[by_left[k]].x0 <= ub.x1; ++k) {
      if (dravik::outline::boxes_apart(boxes[by_left[k]], ub)) continue;
      piece[i] = in_bar_field(bar_fields(u.polygon, reads[by_left[k]].polygon), in_field);
    }
  }
  return piece;
}

void drop_upce_fragments(std::vector<Detection>& detections) {
  std::vector<PieceRead> reads;
  reads.reserve(detections.size());
  for (const Detection& d : detections) reads.push_back({d.format, d.text, d.polygon});
  const std::vector<bool> piece = upce_pieces(reads, kFrameHalfAtPlace, kFrameInField);
  dravik::acceptance::drop_flagged(detections, [&](size_t i) { return piece[i]; });
}

}  // namespace barcode_multiformat::acceptance
