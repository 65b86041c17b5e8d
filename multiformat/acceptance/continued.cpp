#include "multiformat/acceptance/continued.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "common/numeric.h"
#include "common/outline.h"
#include "multiformat/acceptance/frame_lines.h"
#include "multiformat/linear/itf.h"

namespace barcode_multiformat::acceptance {
namespace {

// The continuation test: a light gap of at most this many modules between the last bar's
// outer edge and a sample as dark as the read's bars makes the end a continued one. A
// whole symbol has a quiet zone there: ten modules where printed to the symbologies'
// rules, and at least the seven (ITF) or five (Code 39) narrow elements that the line
// readers require.
constexpr float kContinuedGap = 5.0f;
// The last bar's outer edge is looked for this many modules to either side of the polygon's
// end, which the scan places at the bars' edge within a pixel or so.
constexpr float kEdgeReach = 1.5f;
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
bool continues_at(const BilinearFrame& frame, float px, float py, float ux, float uy, float module, float level) {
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
// The runs between the gap and the last one are given by their grey widths: the share of
// ink (of paper, for a light run) between `lo` and `hi` that the samples from the middle of
// the run before to the middle of the run after hold. Cut at the middle grey, blur narrows
// the narrow elements of a symbol of 1.5 or 2 px a module by a quarter to two fifths, past
// the ratio of wide to narrow that a digit may have; the grey widths keep them.
bool resumes_past_gap(const BilinearFrame& frame, float px, float py, float ux, float uy, float module, float lo,
                      float hi, bool before_start) {
  const float level = 0.5f * (lo + hi);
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
      // Else that light run is a quiet zone, and the bar before it has its neighbour.
      if (!cut && count < runs.size()) runs[count++] = t - run_start;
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
  if (count >= 3 && hi > lo) {
    // Each sample's share of ink (of paper) goes to the dark (light) run it lies in, the
    // rest to the neighbour on its side of the run's middle; in the gap and the last run,
    // whose grey may be a band's or another print's, only within half the neighbour's
    // width of the edge.
    std::array<float, kMaxRestRuns> grey_widths{};
    size_t j = 0;
    float run_from = bar->edge;
    for (uint64_t k = 1; k <= steps; ++k) {
      const float t = bar->from + static_cast<float>(k) * kSampleStep;
      if (t < bar->edge) continue;
      while (j < count && t >= run_from + runs[j]) run_from += runs[j++];
      if (j >= count) break;
      const auto v = value(t);
      if (!v) break;
      const float dark_share = std::clamp((hi - *v) / (hi - lo), 0.0f, 1.0f);
      const float own = j % 2 == 1 ? dark_share : 1.0f - dark_share;
      grey_widths[j] += own * kSampleStep;
      const bool first_half = t < run_from + 0.5f * runs[j];
      if (j == 0) {
        if (t >= run_from + runs[0] - 0.5f * runs[1]) grey_widths[1] += (1.0f - own) * kSampleStep;
      } else if (j + 1 == count) {
        if (t < run_from + 0.5f * runs[j - 1]) grey_widths[j - 1] += (1.0f - own) * kSampleStep;
      } else {
        grey_widths[first_half ? j - 1 : j + 1] += (1.0f - own) * kSampleStep;
      }
    }
    for (size_t i = 1; i + 1 < count; ++i) runs[i] = grey_widths[i];
  }
  const std::span<const float> beyond(runs.data(), count);
  if (count < 2) return false;
  return before_start ? linear::itf_gap_in_symbol_reversed(beyond, 0, module, module, module)
                      : linear::itf_gap_in_symbol(beyond, 0, module, module, module, cut);
}

// Whether the read's own runs along the line from (sx, sy), `length` long along (ux, uy),
// end in a stop pattern that is the start of a digit pair a band cut
// (linear::itf_stop_begins_pair). The runs are those between the first and the last dark
// sample within kEdgeReach modules of the line's ends, their edges where the samples cross
// `level`.
bool stop_begins_pair(const BilinearFrame& frame, float sx, float sy, float ux, float uy, float length, float module,
                      float level) {
  std::array<float, kMaxRestRuns> runs{};
  size_t count = 0;
  const float reach = kEdgeReach * module;
  const uint64_t steps = dravik::numeric::to_index_saturating((length + 2.0f * reach) / kSampleStep);
  std::optional<float> previous, run_start;
  bool dark = false;
  size_t dark_count = 0;  // the runs up to the end of the last dark one
  for (uint64_t k = 0; k <= steps && count < runs.size(); ++k) {
    const float t = -reach + static_cast<float>(k) * kSampleStep;
    const auto v = frame.at(sx + t * ux, sy + t * uy);
    if (!v) return false;
    if ((*v < level) != dark) {
      const float crossing = previous ? t - kSampleStep * (level - *v) / (*previous - *v) : t;
      if (run_start) {
        runs[count++] = crossing - *run_start;
        if (dark) dark_count = count;
      }
      run_start = crossing;
      dark = !dark;
    }
    previous = v;
  }
  if (dark || dark_count == 0) return false;
  return linear::itf_stop_begins_pair(std::span<const float>(runs.data(), dark_count));
}

}  // namespace

bool continued(const Detection& d, std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  const float modules = nominal_modules(d.format, d.text);
  if (!(modules > 0.0f)) return false;
  const BilinearFrame frame(grey, width, height);
  if (!frame.usable()) return false;
  const Quad& q = d.polygon;
  if (!dravik::outline::finite_quad(q)) return false;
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
        (itf && resumes_past_gap(frame, sx, sy, -ux, -uy, module, lo, hi, true)))
      ++start_votes;
    if (continues_at(frame, ex, ey, ux, uy, module, mid) ||
        (itf && (resumes_past_gap(frame, ex, ey, ux, uy, module, lo, hi, false) ||
                 stop_begins_pair(frame, sx, sy, ux, uy, length, module, mid))))
      ++end_votes;
  }
  return start_votes >= kVotes || end_votes >= kVotes;
}

void drop_continued(std::vector<Detection>& detections, std::span<const uint8_t> grey, uint64_t width,
                    uint64_t height) {
  std::erase_if(detections, [&](const Detection& d) { return continued(d, grey, width, height); });
}

}  // namespace barcode_multiformat::acceptance
