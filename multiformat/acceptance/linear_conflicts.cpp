#include "multiformat/acceptance/linear_conflicts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "common/numeric.h"
#include "multiformat/linear/ean_upc.h"
#include "multiformat/linear/itf.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::linear_conflicts {
namespace {

// Detections overlapping this much are one place (as for repeats of one text).
constexpr float kSamePlace = 0.65f;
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

// The continuation test: a light gap of at most this many modules between the last bar's
// outer edge and a sample as dark as the read's bars makes the end a continued one. A
// whole symbol has a quiet zone there: ten modules where printed to the symbologies'
// rules, and at least the seven (ITF) or five (Code 39) narrow elements that the line
// readers require.
constexpr float kContinuedGap = 5.0f;
// The last bar's outer edge is looked for this many modules to either side of the polygon's
// end, which the scan places at the bars' edge within a pixel or so.
constexpr float kEdgeReach = 1.5f;
// Along-line sample spacing in pixels (bilinear samples).
constexpr float kSampleStep = 0.5f;
// Lines whose samples inside the read span fewer grey levels show no bars to compare with.
constexpr float kMinContrast = 16.0f;
// Across positions of the three test lines (fractions of the read's height) and the votes
// an end needs.
constexpr std::array<float, 3> kLineFractions = {0.25f, 0.5f, 0.75f};
constexpr int kVotes = 2;
// How far (modules) the bars beyond an ITF read's end are followed for the rest of its
// symbol past a gap: the widest gap, a digit pair to find the pairs' alignment, the pairs
// of the longest symbol and its stop with the quiet zone; and the most runs held of that
// stretch (five a digit pair, and room for specks).
constexpr float kRestModules = 40.0f + 18.0f + 40.0f * 18.0f + 12.0f;
constexpr size_t kMaxRestRuns = 1024;
// The light (modules) between the last bar and the frame edge below which the frame cuts
// the bars there (the quiet zone the ITF reader asks for).
constexpr float kCutQuiet = 7.0f;

// Modules of a symbol of this text with wide elements three modules wide, or 0 for a
// format the continuation test does not cover.
float nominal_modules(std::string_view format, std::string_view text) {
  const auto n = static_cast<float>(text.size());
  if (format == "ITF") return 9.0f * n + 9.0f;  // start 4, 9 per digit, stop 5
  if (format == "Code39") return 16.0f * (n + 2.0f) - 1.0f;  // 15 per character with its start and stop, gaps of 1
  return 0.0f;
}

// The frame read bilinearly at (x, y), with pixel (i, j) at coordinates (i, j); nothing
// outside the area the four-pixel interpolation covers.
class Frame {
 public:
  Frame(std::span<const uint8_t> grey, uint64_t width, uint64_t height) : grey_(grey), width_(width), height_(height) {}

  bool usable() const {
    const auto pixels = dravik::numeric::checked_mul(width_, height_);
    return width_ >= 2 && height_ >= 2 && pixels && *pixels <= grey_.size();
  }

  std::optional<float> at(float x, float y) const {
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(width_ - 1) && y < static_cast<float>(height_ - 1))) {
      return std::nullopt;
    }
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const uint64_t x0 = dravik::numeric::to_index_saturating(fx0), y0 = dravik::numeric::to_index_saturating(fy0);
    const float fx = x - fx0, fy = y - fy0;
    const uint8_t* row = grey_.data() + y0 * width_ + x0;
    const float top = static_cast<float>(row[0]) * (1.0f - fx) + static_cast<float>(row[1]) * fx;
    const float bottom = static_cast<float>(row[width_]) * (1.0f - fx) + static_cast<float>(row[width_ + 1]) * fx;
    return top * (1.0f - fy) + bottom * fy;
  }

 private:
  std::span<const uint8_t> grey_;
  uint64_t width_, height_;
};

// Where the last bar at an end lies, outward from the end point along the test line: the
// last dark sample within kEdgeReach modules of the end (`from`, 0 when there is none) and
// the bar's outer edge, where the samples cross `level` (`edge`, `from` when there is no
// bar). Nothing when the frame ends at the last bar.
struct BarEdge {
  float from = 0.0f;
  float edge = 0.0f;
};

template <typename Value>
std::optional<BarEdge> last_bar_edge(const Value& value, float module, float level) {
  const float reach = kEdgeReach * module;
  const uint64_t edge_steps = dravik::numeric::to_index_saturating(2.0f * reach / kSampleStep);
  BarEdge out;
  std::optional<float> dark;
  for (uint64_t k = 0; k <= edge_steps; ++k) {
    const float t = -reach + static_cast<float>(k) * kSampleStep;
    const auto v = value(t);
    if (!v) {
      if (t > 0.0f) break;  // beyond the frame edge: nothing further out is seen
      continue;
    }
    if (*v < level) {
      out.from = t;
      dark = *v;
    }
  }
  out.edge = out.from;
  if (dark) {
    const auto next = value(out.from + kSampleStep);
    if (!next) return std::nullopt;
    // A sample that is still dark leaves the edge at the next sample.
    out.edge = *next >= level ? out.from + kSampleStep * (level - *dark) / (*next - *dark) : out.from + kSampleStep;
  }
  return out;
}

// Whether, from end point (px, py) outward along (ux, uy), bars continue: from the outer
// edge of the last dark sample within kEdgeReach modules of the end, the light gap up to
// the next dark sample is at most kContinuedGap modules. Samples below `level` are dark;
// both edges are placed where the samples cross it, so the gap is the light run's own
// width and not a multiple of the sample spacing.
bool continues_at(const Frame& frame, float px, float py, float ux, float uy, float module, float level) {
  auto value = [&](float t) { return frame.at(px + t * ux, py + t * uy); };
  const auto bar = last_bar_edge(value, module, level);
  if (!bar) return false;  // the frame ends at the last bar
  const float gap = kContinuedGap * module;
  const uint64_t steps = dravik::numeric::to_index_saturating((bar->edge - bar->from + gap) / kSampleStep) + 1;
  std::optional<float> light;  // the last light sample of the gap
  for (uint64_t k = 1; k <= steps; ++k) {
    const float t = bar->from + static_cast<float>(k) * kSampleStep;
    const auto v = value(t);
    if (!v) return false;
    if (*v < level) {
      const float crossing = light ? t - kSampleStep * (level - *v) / (*light - *v) : t;
      return crossing - bar->edge <= gap;
    }
    light = *v;
  }
  return false;
}

// Whether, from end point (px, py) outward along (ux, uy), the light run after the last
// bar is a gap inside one ITF symbol of this module: the runs of the samples beyond the
// bar's outer edge (light first, edges where the samples cross `level`), up to
// kRestModules modules out, are tested by linear::itf_gap_in_symbol (beyond the read's end)
// or linear::itf_gap_in_symbol_reversed (beyond its start, where they come in reverse
// order) with the module as the narrow width. A band or glare across a symbol leaves such
// a gap, with the rest of the symbol beyond it, beside a piece that reads as a whole symbol.
bool resumes_past_gap(const Frame& frame, float px, float py, float ux, float uy, float module, float level,
                      bool before_start) {
  auto value = [&](float t) { return frame.at(px + t * ux, py + t * uy); };
  const auto bar = last_bar_edge(value, module, level);
  if (!bar) return false;
  std::array<float, kMaxRestRuns> runs{};
  size_t count = 0;
  float run_start = bar->edge;
  bool dark = false;
  std::optional<float> previous;
  const float reach = kRestModules * module;
  const uint64_t steps = dravik::numeric::to_index_saturating((bar->edge - bar->from + reach) / kSampleStep);
  bool cut = false;  // the frame edge ends the runs
  for (uint64_t k = 1; k <= steps && count < runs.size(); ++k) {
    const float t = bar->from + static_cast<float>(k) * kSampleStep;
    const auto v = value(t);
    if (!v) {
      // Bars up to the frame edge: the last run is dark, or light narrower than a quiet zone.
      cut = dark || t - run_start < kCutQuiet * module;
      break;
    }
    if ((*v < level) != dark) {
      const float crossing =
          std::max(run_start, previous ? t - kSampleStep * (level - *v) / (*previous - *v) : t);
      runs[count++] = crossing - run_start;
      run_start = crossing;
      dark = !dark;
    }
    previous = v;
  }
  const std::span<const float> beyond(runs.data(), count);
  if (count < 2) return false;
  return before_start ? linear::itf_gap_in_symbol_reversed(beyond, 0, module, module, module)
                      : linear::itf_gap_in_symbol(beyond, 0, module, module, module, cut);
}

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
bool upce_piece_on_line(const Frame& frame, float sx, float sy, float ex, float ey, float longest,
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

bool continued(const Detection& d, std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  const float modules = nominal_modules(d.format, d.text);
  if (!(modules > 0.0f)) return false;
  const Frame frame(grey, width, height);
  if (!frame.usable()) return false;
  const Quad& q = d.polygon;
  for (const Point& p : q) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  // No read of the frame is longer than its perimeter; longer polygons are not measured.
  const float longest = 2.0f * (static_cast<float>(width) + static_cast<float>(height));
  int start_votes = 0, end_votes = 0;
  for (const float f : kLineFractions) {
    // The line from the start side (corner 0 to 3) to the end side (corner 1 to 2).
    const float sx = q[0].x + f * (q[3].x - q[0].x), sy = q[0].y + f * (q[3].y - q[0].y);
    const float ex = q[1].x + f * (q[2].x - q[1].x), ey = q[1].y + f * (q[2].y - q[1].y);
    const float length = std::hypot(ex - sx, ey - sy);
    if (!(length >= 1.0f && length <= longest)) continue;
    const float ux = (ex - sx) / length, uy = (ey - sy) / length;
    const float module = length / modules;
    // The read's own dark and light levels along this line.
    float lo = 255.0f, hi = 0.0f;
    const uint64_t steps = dravik::numeric::to_index_saturating(length / kSampleStep);
    for (uint64_t k = 0; k <= steps; ++k) {
      const float t = static_cast<float>(k) * kSampleStep;
      if (const auto v = frame.at(sx + t * ux, sy + t * uy)) {
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
      }
    }
    if (!(hi - lo >= kMinContrast)) continue;
    const float mid = 0.5f * (lo + hi);
    const bool itf = d.format == "ITF";
    if (continues_at(frame, sx, sy, -ux, -uy, module, mid) ||
        (itf && resumes_past_gap(frame, sx, sy, -ux, -uy, module, mid, true)))
      ++start_votes;
    if (continues_at(frame, ex, ey, ux, uy, module, mid) ||
        (itf && resumes_past_gap(frame, ex, ey, ux, uy, module, mid, false)))
      ++end_votes;
  }
  return start_votes >= kVotes || end_votes >= kVotes;
}

void drop_continued(std::vector<Detection>& detections, std::span<const uint8_t> grey, uint64_t width,
                    uint64_t height) {
  std::erase_if(detections, [&](const Detection& d) { return continued(d, grey, width, height); });
}

void settle(std::vector<Detection>& detections) {
  // Candidates in order of their left edge: a rival must start before this one ends.
  std::vector<size_t> order;
  std::vector<Box> boxes(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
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
    for (size_t b = a + 1; b < order.size() && boxes[order[b]].x0 <= boxes[i].x1; ++b) {
      const size_t j = order[b];
      const Detection& di = detections[i];
      const Detection& dj = detections[j];
      if (di.format != dj.format || di.text == dj.text) continue;
      if (boxes[j].y0 > boxes[i].y1 || boxes[i].y0 > boxes[j].y1) continue;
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
    const bool stays = !contested[i] || (d.support > rival_sum[i] &&
                                         d.support >= dravik::numeric::saturating_mul(uint64_t{2}, rival_max[i]));
    if (!stays) continue;
    if (kept != i) detections[kept] = std::move(detections[i]);
    ++kept;
  }
  detections.resize(kept);
}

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
  const Frame frame(grey, width, height);
  if (!frame.usable()) return false;
  const Quad& q = d.polygon;
  for (const Point& p : q) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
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
  return out;
}

void drop_upce_fragments(std::vector<Detection>& detections, std::span<const uint8_t> grey, uint64_t width,
                         uint64_t height) {
  // The whole reads by their left halves, so that the digit test of each UPC-E meets only
  // those with its digits; and by their left edges, so that the place test meets only
  // those whose boxes reach it.
  std::vector<std::pair<std::string_view, size_t>> halves;
  std::vector<size_t> by_left;
  std::vector<Box> boxes(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    boxes[i] = box(detections[i].polygon);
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
      fragment[i] = f.across_bars_in_smaller >= kSamePlace && f.along_bars_in_smaller >= kSamePlace;
    }
    // Whatever its digits, a UPC-E lying in the bar field of a whole read is a piece of it.
    const Box& ub = boxes[i];
    for (size_t k = 0; k < by_left.size() && !fragment[i] && boxes[by_left[k]].x0 <= ub.x1; ++k) {
      const Box& wb = boxes[by_left[k]];
      if (wb.x1 < ub.x0 || wb.y1 < ub.y0 || ub.y1 < wb.y0) continue;
      const BarFields f = bar_fields(u.polygon, detections[by_left[k]].polygon);
      fragment[i] = f.across_bars_in_upce >= kSamePlace && f.along_bars_in_smaller >= kSamePlace;
    }
    // Alone, a line across its bars shows the right half going on after its end guard.
    if (!fragment[i]) fragment[i] = upce_piece(u, grey, width, height);
  }
  size_t kept = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    if (fragment[i]) continue;
    if (kept != i) detections[kept] = std::move(detections[i]);
    ++kept;
  }
  detections.resize(kept);
}

}  // namespace barcode_multiformat::linear_conflicts
