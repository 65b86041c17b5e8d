#include "multiformat/acceptance/upce_fragments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "common/acceptance.h"
#include "common/numeric.h"
#include "common/outline.h"
#include "multiformat/acceptance/frame_lines.h"
#include "multiformat/linear/ean_upc.h"

namespace barcode_multiformat::acceptance {
namespace {

using dravik::outline::finite_quad;

// A UPC-E spans 51 modules: start guard 3, six digits of 7, end guard 6.
constexpr float kUpcEModules = 51.0f;
// How far (modules) the lines across a UPC-E read are followed beyond each end of its
// outline: a right half's six digits and end guard, and room for an outline a few modules
// off the bars; and the most runs held of one line (a module a run, and room for specks).
constexpr float kUpcEReach = 42.0f + 3.0f + 5.0f;
constexpr size_t kMaxUpcERuns = 512;

// Whether the line from (sx, sy) to (ex, ey) across the bars of a UPC-E read, followed on
// beyond both ends, holds a UPC-E of these data digits, read either way, whose bars go on
// after the light past its end guard as the right half of a longer symbol
// (linear::upce_piece_at). The runs are those of the samples inside the frame, dark
// below the middle of the read's own dark and light levels along [s, e], each edge where
// the samples cross that level.
bool upce_piece_on_line(const BilinearFrame& frame, float sx, float sy, float ex, float ey, float longest,
                        std::span<const uint8_t, 6> data) {
  const float length = std::hypot(ex - sx, ey - sy);
  if (!(length >= 1.0f && length <= longest)) return false;
  const float ux = (ex - sx) / length, uy = (ey - sy) / length;
  auto value = [&](float t) { return frame.at(sx + t * ux, sy + t * uy); };
  float lo = 255.0f, hi = 0.0f;
  const uint64_t inside = dravik::numeric::to_index_saturating(length / kSampleStep);
  for (uint64_t k = 0; k <= inside; ++k) {
    if (const auto v = value(static_cast<float>(k) * kSampleStep)) {
      lo = std::min(lo, *v);
      hi = std::max(hi, *v);
    }
  }
  if (!(hi - lo >= kMinContrast)) return false;
  const float level = 0.5f * (lo + hi);

  const float reach = kUpcEReach * length / kUpcEModules;
  const uint64_t steps = dravik::numeric::to_index_saturating((length + 2.0f * reach) / kSampleStep);
  std::array<float, kMaxUpcERuns> runs{};
  size_t count = 0;
  bool first_dark = false, dark = false;
  float run_start = 0.0f, last = 0.0f;
  std::optional<float> previous;
  for (uint64_t k = 0; k <= steps; ++k) {
    const float t = -reach + static_cast<float>(k) * kSampleStep;
    const auto v = value(t);
    if (!v) {
      if (previous) break;  // the frame's edge ends the line
      continue;
    }
    if (!previous) {
      first_dark = dark = *v < level;
      run_start = t;
    } else if ((*v < level) != dark) {
      if (count + 1 >= runs.size()) return false;  // more runs than bars of this module give
      const float crossing = std::max(run_start, t - kSampleStep * (level - *v) / (*previous - *v));
      runs[count++] = crossing - run_start;
      run_start = crossing;
      dark = !dark;
    }
    previous = v;
    last = t;
  }
  if (!previous) return false;
  runs[count++] = last - run_start;

  // The same runs read from the other end, for a symbol the line crosses end guard first.
  std::array<float, kMaxUpcERuns> reversed{};
  std::reverse_copy(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(count), reversed.begin());
  const bool last_dark = (count % 2 == 1) == first_dark;
  for (const bool backwards : {false, true}) {
    const std::span<const float> line(backwards ? reversed.data() : runs.data(), count);
    for (size_t i = (backwards ? last_dark : first_dark) ? 0 : 1; i < count; i += 2)
      if (linear::upce_piece_at(line, i, data)) return true;
  }
  return false;
}

}  // namespace

std::string_view left_half(std::string_view format, std::string_view text) {
  if (format == "EAN13" && text.size() == 13) return text.substr(1, 6);
  if (format == "UPCA" && text.size() == 12) return text.substr(0, 6);
  return {};
}

std::string_view upce_data_digits(std::string_view format, std::string_view text) {
  if (format == "UPCE" && text.size() == 8) return text.substr(1, 6);
  return {};
}

bool upce_piece(const Detection& d, std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  const std::string_view digits = upce_data_digits(d.format, d.text);
  if (digits.empty()) return false;
  std::array<uint8_t, 6> data{};
  for (size_t k = 0; k < data.size(); ++k) {
    if (digits[k] < '0' || digits[k] > '9') return false;
    data[k] = static_cast<uint8_t>(digits[k] - '0');
  }
  const BilinearFrame frame(grey, width, height);
  if (!frame.usable()) return false;
  const Quad& q = d.polygon;
  if (!finite_quad(q)) return false;
  const float longest = 2.0f * (static_cast<float>(width) + static_cast<float>(height));
  int votes = 0;
  for (const float f : kLineFractions) {
    const float sx = q[0].x + f * (q[3].x - q[0].x), sy = q[0].y + f * (q[3].y - q[0].y);
    const float ex = q[1].x + f * (q[2].x - q[1].x), ey = q[1].y + f * (q[2].y - q[1].y);
    if (upce_piece_on_line(frame, sx, sy, ex, ey, longest, data)) ++votes;
  }
  return votes >= kVotes;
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

void drop_upce_fragments(std::vector<Detection>& detections, std::span<const uint8_t> grey, uint64_t width,
                         uint64_t height) {
  // The whole reads by their left halves, so that the digit test of each UPC-E meets only
  // those with its digits; and by their left edges, so that the place test meets only
  // those whose boxes reach it.
  std::vector<std::pair<std::string_view, size_t>> halves;
  std::vector<size_t> by_left;
  std::vector<dravik::outline::Box<float>> boxes(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    boxes[i] = dravik::outline::box_of(detections[i].polygon);
    const std::string_view half = left_half(detections[i].format, detections[i].text);
    if (half.empty()) continue;
    halves.emplace_back(half, i);
    by_left.push_back(i);
  }
  std::sort(halves.begin(), halves.end());
  std::stable_sort(by_left.begin(), by_left.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
  std::vector<bool> fragment(detections.size(), false);
  for (size_t i = 0; i < detections.size(); ++i) {
    const Detection& u = detections[i];
    const std::string_view digits = upce_data_digits(u.format, u.text);
    if (digits.empty()) continue;
    auto it = std::lower_bound(halves.begin(), halves.end(), std::pair<std::string_view, size_t>{digits, 0});
    for (; it != halves.end() && it->first == digits && !fragment[i]; ++it) {
      const BarFields f = bar_fields(u.polygon, detections[it->second].polygon);
      fragment[i] = in_bar_field(f, kFrameHalfAtPlace);
    }
    // Whatever its digits, a UPC-E lying in the bar field of a whole read is a piece of it.
    const auto& ub = boxes[i];
    for (size_t k = 0; k < by_left.size() && !fragment[i] && boxes[by_left[k]].x0 <= ub.x1; ++k) {
      const auto& wb = boxes[by_left[k]];
      if (wb.x1 < ub.x0 || wb.y1 < ub.y0 || ub.y1 < wb.y0) continue;
      const BarFields f = bar_fields(u.polygon, detections[by_left[k]].polygon);
      fragment[i] = in_bar_field(f, kFrameInField);
    }
    // Alone, a line across its bars shows the right half going on after its end guard.
    if (!fragment[i]) fragment[i] = upce_piece(u, grey, width, height);
  }
  dravik::acceptance::drop_flagged(detections, [&](size_t i) { return fragment[i]; });
}

}  // namespace barcode_multiformat::acceptance
