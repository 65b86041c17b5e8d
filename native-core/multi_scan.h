// Sampling plans of the retail scan policy: which further scan lines (or pieces of
// lines) to sample across a candidate region after its initial pass, spread over the
// region and split so that one piece takes about one sample per pixel, plus the
// geometry the planners and the verified-coverage step share (another region's quad
// in a candidate's unit square, the interval a line cuts from it, the scale a
// candidate's reads support). The planners are templates over the engine's candidate,
// detection and counter records; every engine that plans retry lines uses them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "native-core/experiment/assembly.h"
#include "native-core/sampling.h"

namespace barcode_research_core::multi_scan {

// One planned scan line (or piece of one) in a candidate's unit square.
struct Segment {
  uint64_t axis = 0;      // 0: along X at Y = position; 1: along Y at X = position
  double position = 0.0;  // where the line crosses the other unit coordinate
  double start = 0.0;     // first unit coordinate along the line (-0.15 for a full line)
  double end = 0.0;       // last unit coordinate along the line (1.15 for a full line)
  uint64_t samples = 0;   // samples over [start, end]
  uint8_t capped = 0;     // 1: the pixel length exceeds 4096, fewer than one sample per pixel
  uint8_t unresolved = 0; // 1: a probe over a part no detection covers
};

// A low and a high unit coordinate along a line.
using Interval = std::pair<double, double>;

// Ends of a full line and its span.
inline constexpr double kLineStart = -0.15;
inline constexpr double kLineEnd = 1.15;
inline constexpr double kLineSpan = 1.3;
// Lines per axis and pieces per line at most.
inline constexpr uint64_t kMaxLines = 128;
inline constexpr uint64_t kMaxPieces = 64;
// Sample counts of a Segment: a line takes 64 to 4096, a piece at least 512.
inline constexpr uint64_t kMinSamples = 64;
inline constexpr uint64_t kMinPieceSamples = 512;
inline constexpr uint64_t kMaxSamples = 4096;
// Line pitch without a scale hint and the shortest probe, in pixels.
inline constexpr double kPitch = 24.0;
inline constexpr double kMinGap = 76.0;
// Detections looked at per probe line.
inline constexpr size_t kMaxProbeDetections = 64;
// The plan caps of the density planner.
inline constexpr uint64_t kPlanCap = 128;
inline constexpr uint64_t kWidePlanCap = 256;

// Working lists of the planners, kept by the caller between calls.
struct PlanScratch {
  std::array<std::vector<uint64_t>, 2> order;
  std::array<std::vector<uint64_t>, 2> porder;
  std::vector<std::pair<uint64_t, uint64_t>> queue;
  std::vector<Segment> wide;
  // A list whose storage the next plan takes (left empty by it), so that a caller that
  // keeps the lists of earlier plans plans into them without allocating.
  std::vector<Segment> given;
};

// Two Segments are the same when axis, position, start and end are equal (f64 equality).
inline bool same_segment(const Segment& a, const Segment& b) {
  return a.axis == b.axis && a.position == b.position && a.start == b.start && a.end == b.end;
}

// Two quads are equal when all eight coordinates are (f64 equality).
inline bool same_quad(const Quad& a, const Quad& b) {
  for (size_t i = 0; i < 4; ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

// The numbers 0 .. n - 1 in breadth-first bisection order, so that any prefix of the
// lines is spread over the region. `queue` is working storage.
void spread_order(uint64_t n, std::vector<uint64_t>& out, std::vector<std::pair<uint64_t, uint64_t>>& queue);
std::vector<uint64_t> spread_order(uint64_t n);

// A pixel-space quad (another region's claim) mapped into the unit square of a
// transform, corner by corner; none when a corner has no finite unique solution.
std::optional<Quad> project_claim(const sampling::Transform& transform, const Quad& quad);

// The (low, high) stretch of the line at `position` of `axis` inside a unit-square quad;
// none unless the quad's boundary crosses the line exactly twice.
std::optional<Interval> projected_interval(const Quad& quad, double position, uint64_t axis);

// Sample count of a pixel length: ceil(length) clamped to [lo, 4096] before it is
// converted (not-a-number gives lo).
uint64_t sample_count(double length, uint64_t lo);

// The counters the scaled planner adds to, copied out of the engine's record.
struct PlanCounts {
  uint64_t retry_paths_pending = 0;
  uint64_t sampling_plan_capped = 0;
};

// The planner behind `scaled_plan_allowance`, over the two counters alone.
sampling::Result<std::vector<Segment>> scaled_plan_counts(const sampling::Transform& transform, uint64_t allowance,
                                                          PlanCounts& counts, std::optional<double> scale_hint,
                                                          bool dense, bool unconfirmed_scale, uint64_t plan_cap,
                                                          PlanScratch& scratch);

// The density planner behind `scaled_plan_density`, over the two counters alone.
sampling::Result<std::vector<Segment>> scaled_plan_density_counts(const sampling::Transform& transform,
                                                                  uint64_t allowance, PlanCounts& counts,
                                                                  std::optional<double> scale_hint, bool dense,
                                                                  bool unconfirmed_scale, PlanScratch& scratch);

// The retry plan of a candidate: lines spaced by a pixel pitch (from the scale hint or
// 24 px) on both axes, each as a full line and as overlapping pieces short enough for
// about one sample per pixel, at most `allowance` Segments in the order the scan
// policy samples them. Adds the planned paths to "retry_paths_pending" and each cut
// cap to "sampling_plan_capped". Geometry when a midline end does not map to pixels.
template <class Work>
sampling::Result<std::vector<Segment>> scaled_plan_allowance(const sampling::Transform& transform, uint64_t allowance,
                                                             Work& work, std::optional<double> scale_hint,
                                                             bool dense, bool unconfirmed_scale, uint64_t plan_cap,
                                                             PlanScratch& scratch) {
  PlanCounts counts{work.retry_paths_pending, work.sampling_plan_capped};
  auto plan = scaled_plan_counts(transform, allowance, counts, scale_hint, dense, unconfirmed_scale, plan_cap, scratch);
  work.retry_paths_pending = counts.retry_paths_pending;
  work.sampling_plan_capped = counts.sampling_plan_capped;
  return plan;
}
template <class Work>
sampling::Result<std::vector<Segment>> scaled_plan_allowance(const sampling::Transform& transform, uint64_t allowance,
                                                             Work& work, std::optional<double> scale_hint,
                                                             bool dense, bool unconfirmed_scale, uint64_t plan_cap) {
  PlanScratch scratch;
  return scaled_plan_allowance(transform, allowance, work, scale_hint, dense, unconfirmed_scale, plan_cap, scratch);
}

// The scaled plan at plan cap 128, widened by the plan at cap 256 (counted once) when a
// dense scan without a scale hint has an allowance above 128.
template <class Work>
sampling::Result<std::vector<Segment>> scaled_plan_density(const sampling::Transform& transform, uint64_t allowance,
                                                           Work& work, std::optional<double> scale_hint, bool dense,
                                                           bool unconfirmed_scale, PlanScratch& scratch) {
  PlanCounts counts{work.retry_paths_pending, work.sampling_plan_capped};
  auto plan = scaled_plan_density_counts(transform, allowance, counts, scale_hint, dense, unconfirmed_scale, scratch);
  work.retry_paths_pending = counts.retry_paths_pending;
  work.sampling_plan_capped = counts.sampling_plan_capped;
  return plan;
}
template <class Work>
sampling::Result<std::vector<Segment>> scaled_plan_density(const sampling::Transform& transform, uint64_t allowance,
                                                           Work& work, std::optional<double> scale_hint, bool dense,
                                                           bool unconfirmed_scale) {
  PlanScratch scratch;
  return scaled_plan_density(transform, allowance, work, scale_hint, dense, unconfirmed_scale, scratch);
}

namespace plan_detail {

// The pixel point of unit point (along, position) of a line of `axis`.
inline sampling::Result<Point> line_point(const sampling::Transform& t, uint64_t axis, double along, double position) {
  return experiment::point(t, axis, along, position);
}

// The pixel length of the across-midline of `axis` (its lines' spread), or Geometry.
sampling::Result<double> across_length(const sampling::Transform& t, uint64_t axis);

// Sorts intervals by their low end under the total order, equal keys kept in order
// (insertion sort: the lists are short and nothing is allocated).
void sort_by_low(std::span<Interval> intervals);

// The probe lines of unresolved_plan on one axis: the line count and whether the cap cut it.
std::pair<uint64_t, bool> probe_lines(double across);

// The cross product test of a point against a polygon within 2 px, either winding.
bool holds_within(const Quad& polygon, const Point& p);

}  // namespace plan_detail

// Probe lines over what the candidate's detections leave uncovered: lines at a 24 px
// pitch (5 to 128 per axis, spread order), each cut by the first 64 detections'
// polygons into gaps; a gap of at least 76 px becomes an unresolved Segment while the
// plan holds fewer than `allowance`. "retry_paths_pending" counts every such gap.
// Geometry when a midline or gap end does not map to pixels.
template <class Detection, class Work>
sampling::Result<std::vector<Segment>> unresolved_plan(const sampling::Transform& transform,
                                                       std::span<const Detection> detections, uint64_t allowance,
                                                       Work& work, PlanScratch& scratch) {
  using dravik::numeric::saturating_increment;
  std::array<uint64_t, 2> lines{};
  for (uint64_t a = 0; a < 2; ++a) {
    const auto across = plan_detail::across_length(transform, a);
    if (!across) return across.error();
    const auto [count, cut] = plan_detail::probe_lines(*across);
    lines[a] = count;
    if (cut) saturating_increment(work.sampling_plan_capped);
    spread_order(count, scratch.order[a], scratch.queue);
  }
  const size_t used = std::min(detections.size(), kMaxProbeDetections);
  std::array<std::optional<Quad>, kMaxProbeDetections> projected;
  for (size_t d = 0; d < used; ++d) projected[d] = project_claim(transform, detections[d].polygon);

  std::vector<Segment> plan;
  std::array<Interval, kMaxProbeDetections> intervals;
  for (uint64_t k = 0; k < kMaxLines; ++k) {
    for (uint64_t a = 0; a < 2; ++a) {
      if (k >= lines[a]) continue;
      const double position = (double(scratch.order[a][k]) + 0.5) / double(lines[a]);
      size_t count = 0;
      for (size_t d = 0; d < used; ++d) {
        if (!projected[d]) continue;
        if (const auto iv = projected_interval(*projected[d], position, a)) intervals[count++] = *iv;
      }
      plan_detail::sort_by_low({intervals.data(), count});
      const auto gap = [&](double s, double e) -> bool {
        const auto p0 = plan_detail::line_point(transform, a, s, position);
        const auto p1 = plan_detail::line_point(transform, a, e, position);
        if (!p0 || !p1) return false;
        const double length = std::hypot(p1->x - p0->x, p1->y - p0->y);
        if (length < kMinGap) return true;
        saturating_increment(work.retry_paths_pending);
        if (plan.size() < allowance) {
          plan.push_back(Segment{a, position, s, e, sample_count(length, kMinSamples),
                                 uint8_t(length > double(kMaxSamples) ? 1 : 0), 1});
        }
        return true;
      };
      double cursor = kLineStart;
      for (size_t i = 0; i < count; ++i) {
        const double l = std::min(std::max(intervals[i].first, kLineStart), kLineEnd);
        const double h = std::min(std::max(intervals[i].second, kLineStart), kLineEnd);
        if (l > cursor && !gap(cursor, l)) return sampling::Error::Geometry;
        cursor = std::max(cursor, h);
      }
      if (cursor < kLineEnd && !gap(cursor, kLineEnd)) return sampling::Error::Geometry;
    }
  }
  return plan;
}
template <class Detection, class Work>
sampling::Result<std::vector<Segment>> unresolved_plan(const sampling::Transform& transform,
                                                       std::span<const Detection> detections, uint64_t allowance,
                                                       Work& work) {
  PlanScratch scratch;
  return unresolved_plan(transform, detections, allowance, work, scratch);
}

// The scale a candidate's reads support, in pixels: the width of its shortest read.
// Without `strict` a width above 285 px stands alone; otherwise a detection with that
// read's axis and digits must hold both of its ends within 2 px.
template <class Candidate>
std::optional<double> supported_scale_width_checked(const sampling::Transform& transform, const Candidate& candidate,
                                                    bool strict) {
  constexpr double kStandAloneWidth = 285.0;
  if (candidate.observations.empty()) return std::nullopt;
  const typename decltype(candidate.observations)::value_type* selected = nullptr;
  double width = 0.0;
  Point e0{}, e1{};
  for (const auto& o : candidate.observations) {
    if (o.kind != 0) continue;
    const auto p0 = plan_detail::line_point(transform, o.axis, o.start, o.position);
    const auto p1 = plan_detail::line_point(transform, o.axis, o.end, o.position);
    if (!p0 || !p1) continue;
    const double w = std::hypot(p1->x - p0->x, p1->y - p0->y);
    if (!std::isfinite(w) || !(w > 0.0)) continue;
    if (selected == nullptr || w < width) {
      selected = &o;
      width = w;
      e0 = *p0;
      e1 = *p1;
    }
  }
  if (selected == nullptr) return std::nullopt;
  if (!strict && width > kStandAloneWidth) return width;
  for (const auto& d : candidate.detections) {
    if (d.axis != selected->axis || d.digits != selected->digits) continue;
    if (plan_detail::holds_within(d.polygon, e0) && plan_detail::holds_within(d.polygon, e1)) return width;
  }
  return std::nullopt;
}

}  // namespace barcode_research_core::multi_scan
