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
bool resumes_past_gap(const BilinearFrame& frame, float px, float py, float ux, float uy, float module, float level,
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

}  // namespace barcode_multiformat::acceptance
