#include "multiformat/acceptance/continued.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/numeric.h"
#include "common/outline.h"
#include "multiformat/acceptance/frame_lines.h"
#include "multiformat/acceptance/upce_fragments.h"
#include "multiformat/linear/ean_upc.h"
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

// What the bars of a read go on as past one of its ends, by format, side by side: bars
// within kContinuedGap modules of either end (ITF, Code 39); for ITF also the rest of its
// symbol past a band, before its start or after its end, or a stop pattern that begins
// the pair a band cut; for a UPC-E the right half of an EAN-13 or UPC-A after its end
// guard (the start guard, left half and centre guard of that symbol read as a UPC-E).
struct GoesOn {
  std::string_view format;
  bool rest_past_band;  // resumes_past_gap and stop_begins_pair
  bool right_half;      // upce_right_half_on_line, instead of the gap test
};
constexpr std::array<GoesOn, 3> kGoesOn = {{
    {"ITF", true, false},
    {"Code39", false, false},
    {"UPCE", false, true},
}};

const GoesOn* goes_on_of(std::string_view format) {
  for (const GoesOn& g : kGoesOn)
    if (g.format == format) return &g;
  return nullptr;
}

// The six data digits of a UPC-E read, or false for a text of other characters.
bool upce_data(const Detection& d, std::array<uint8_t, 6>& data) {
  const std::string_view digits = upce_data_digits(d.format, d.text);
  if (digits.empty()) return false;
  for (size_t k = 0; k < data.size(); ++k) {
    if (digits[k] < '0' || digits[k] > '9') return false;
    data[k] = static_cast<uint8_t>(digits[k] - '0');
  }
  return true;
}

// A UPC-E spans 51 modules: start guard 3, six digits of 7, end guard 6.
constexpr float kUpcEModules = 51.0f;
// How far (modules) the lines across a UPC-E read are followed beyond each end of its
// outline: a right half's six digits and end guard, and room for an outline a few modules
// off the bars; and the most runs held of one line (a module a run, and room for specks).
constexpr float kUpcEReach = 42.0f + 3.0f + 5.0f;
constexpr size_t kMaxUpcERuns = 512;

// Whether line `l` across the bars of a UPC-E read, followed on beyond both ends, holds a
// UPC-E of these data digits, read either way, whose bars go on after the light past its
// end guard as the right half of a longer symbol (linear::upce_piece_at). The runs are
// those of the samples inside the frame, dark below `level` (the middle of the read's own
// dark and light levels along the line), each edge where the samples cross that level.
bool upce_right_half_on_line(const BilinearFrame& frame, const ReadLine& l, float level,
                             std::span<const uint8_t, 6> data) {
  auto value = [&](float t) { return frame.at(l.sx + t * l.ux, l.sy + t * l.uy); };
  const float reach = kUpcEReach * l.length / kUpcEModules;
  const uint64_t steps = dravik::numeric::to_index_saturating((l.length + 2.0f * reach) / kSampleStep);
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
  const GoesOn* goes_on = goes_on_of(d.format);
  if (goes_on == nullptr) return false;
  const float modules = goes_on->right_half ? 0.0f : nominal_modules(d.format, d.text);
  if (!goes_on->right_half && !(modules > 0.0f)) return false;
  std::array<uint8_t, 6> data{};
  if (goes_on->right_half && !upce_data(d, data)) return false;
  const BilinearFrame frame(grey, width, height);
  if (!frame.usable()) return false;
  const Quad& q = d.polygon;
  if (!dravik::outline::finite_quad(q)) return false;
  int start_votes = 0, end_votes = 0;
  for_each_read_line(frame, q, width, height, [&](const ReadLine& l) {
    const float mid = 0.5f * (l.lo + l.hi);
    if (goes_on->right_half) {
      // The line is read both ways, so the UPC-E's end guard may lie at either end.
      if (upce_right_half_on_line(frame, l, mid, data)) ++end_votes;
      return;
    }
    const float module = l.length / modules;
    if (continues_at(frame, l.sx, l.sy, -l.ux, -l.uy, module, mid) ||
        (goes_on->rest_past_band && resumes_past_gap(frame, l.sx, l.sy, -l.ux, -l.uy, module, l.lo, l.hi, true)))
      ++start_votes;
    if (continues_at(frame, l.ex, l.ey, l.ux, l.uy, module, mid) ||
        (goes_on->rest_past_band && (resumes_past_gap(frame, l.ex, l.ey, l.ux, l.uy, module, l.lo, l.hi, false) ||
                                     stop_begins_pair(frame, l.sx, l.sy, l.ux, l.uy, l.length, module, mid))))
      ++end_votes;
  });
  return start_votes >= kVotes || end_votes >= kVotes;
}

void drop_continued(std::vector<Detection>& detections, std::span<const uint8_t> grey, uint64_t width,
                    uint64_t height) {
  std::erase_if(detections, [&](const Detection& d) { return continued(d, grey, width, height); });
}

}  // namespace barcode_multiformat::acceptance
