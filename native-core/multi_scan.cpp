#include "native-core/multi_scan.h"

#include <bitset>

namespace barcode_research_core::multi_scan {

using dravik::numeric::saturate_cast;
using dravik::numeric::saturating_add;
using dravik::numeric::saturating_increment;
using dravik::numeric::saturating_mul;

void spread_order(uint64_t n, std::vector<uint64_t>& out, std::vector<std::pair<uint64_t, uint64_t>>& queue) {
  out.clear();
  queue.clear();
  queue.emplace_back(0, n);
  for (size_t head = 0; head < queue.size(); ++head) {
    const auto [low, high] = queue[head];
    if (!(low < high)) continue;
    const uint64_t m = low + (high - low) / 2;
    out.push_back(m);
    queue.emplace_back(low, m);
    queue.emplace_back(m + 1, high);
  }
}

std::vector<uint64_t> spread_order(uint64_t n) {
  std::vector<uint64_t> out;
  std::vector<std::pair<uint64_t, uint64_t>> queue;
  spread_order(n, out, queue);
  return out;
}

std::optional<Quad> project_claim(const sampling::Transform& transform, const Quad& quad) {
  const auto& h = transform.h;
  Quad unit{};
  for (size_t i = 0; i < 4; ++i) {
    const double px = quad[i].x + 0.5;
    const double py = quad[i].y + 0.5;
    const double a11 = h[0] - px * h[6];
    const double a12 = h[1] - px * h[7];
    const double b1 = px * h[8] - h[2];
    const double a21 = h[3] - py * h[6];
    const double a22 = h[4] - py * h[7];
    const double b2 = py * h[8] - h[5];
    const double det = a11 * a22 - a12 * a21;
    if (!std::isfinite(det) || !(std::fabs(det) >= 1e-12)) return std::nullopt;
    const double X = (b1 * a22 - a12 * b2) / det;
    const double Y = (a11 * b2 - b1 * a21) / det;
    if (!std::isfinite(X) || !std::isfinite(Y)) return std::nullopt;
    unit[i] = Point{X, Y};
  }
  return unit;
}

std::optional<Interval> projected_interval(const Quad& quad, double position, uint64_t axis) {
  const auto fixed = [axis](const Point& p) { return axis == 0 ? p.y : p.x; };
  const auto free = [axis](const Point& p) { return axis == 0 ? p.x : p.y; };
  std::array<double, 4> crossings{};
  size_t count = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Point& A = quad[i];
    const Point& B = quad[(i + 1) % 4];
    const double cA = fixed(A), cB = fixed(B);
    if (!((cA <= position && position < cB) || (cB <= position && position < cA))) continue;
    const double uA = free(A), uB = free(B);
    crossings[count++] = uA + (position - cA) * (uB - uA) / (cB - cA);
  }
  if (count != 2) return std::nullopt;
  if (dravik::numeric::total_less(crossings[1], crossings[0])) return Interval{crossings[1], crossings[0]};
  return Interval{crossings[0], crossings[1]};
}

uint64_t sample_count(double length, uint64_t lo) {
  // Clamped in floating point before the conversion; not-a-number takes the low bound.
  const double up = std::ceil(length);
  const double low = double(lo);
  const double high = double(kMaxSamples);
  const double clamped = up >= low ? (up <= high ? up : high) : low;
  return saturate_cast<uint64_t>(clamped);
}

namespace plan_detail {

// The pixel lengths of the along- and across-midlines of `axis`, or Geometry.
static sampling::Result<std::pair<double, double>> midlines(const sampling::Transform& t, uint64_t axis) {
  // Unit points on a line of `axis`: (along, position).
  const auto a0 = line_point(t, axis, 0.0, 0.5);
  const auto a1 = line_point(t, axis, 1.0, 0.5);
  const auto c0 = line_point(t, axis, 0.5, 0.0);
  const auto c1 = line_point(t, axis, 0.5, 1.0);
  if (!a0 || !a1 || !c0 || !c1) return sampling::Error::Geometry;
  return std::pair{std::hypot(a1->x - a0->x, a1->y - a0->y), std::hypot(c1->x - c0->x, c1->y - c0->y)};
}

sampling::Result<double> across_length(const sampling::Transform& t, uint64_t axis) {
  const auto m = midlines(t, axis);
  if (!m) return m.error();
  return m->second;
}

void sort_by_low(std::span<Interval> intervals) {
  for (size_t i = 1; i < intervals.size(); ++i) {
    const Interval v = intervals[i];
    size_t j = i;
    while (j > 0 && dravik::numeric::total_less(v.first, intervals[j - 1].first)) {
      intervals[j] = intervals[j - 1];
      --j;
    }
    intervals[j] = v;
  }
}

// ceil(across / pitch), at least `minimum` (a not-a-number counts as the minimum), saturated.
static uint64_t wanted_lines(double across, double pitch, uint64_t minimum) {
  double c = std::ceil(across / pitch);
  if (!(c >= double(minimum))) c = double(minimum);
  return saturate_cast<uint64_t>(c);
}

std::pair<uint64_t, bool> probe_lines(double across) {
  const uint64_t wanted = wanted_lines(across, kPitch, 5);
  return {std::min(wanted, kMaxLines), wanted > kMaxLines};
}

bool holds_within(const Quad& polygon, const Point& p) {
  constexpr double kTolerance = 2.0;
  bool above = false, below = false;
  for (size_t i = 0; i < 4; ++i) {
    const Point& A = polygon[i];
    const Point& B = polygon[(i + 1) % 4];
    const double len = std::hypot(B.x - A.x, B.y - A.y);
    const double cross = (p.y - A.y) * (B.x - A.x) - (p.x - A.x) * (B.y - A.y);
    if (cross > kTolerance * len) above = true;
    if (cross < -kTolerance * len) below = true;
  }
  return !above || !below;
}

}  // namespace plan_detail

namespace {

// What one axis of a scaled plan needs to build its Segments.
struct AxisPlan {
  uint64_t lines = 0;
  uint64_t pieces = 0;
  double along = 0.0;
  double span = 0.0;  // f: the unit length of one piece
};

Segment full_line(const AxisPlan& ap, uint64_t axis, double position) {
  const double length = ap.along * kLineSpan;
  return Segment{axis, position, kLineStart, kLineEnd, sample_count(length, kMinSamples),
                 uint8_t(length > double(kMaxSamples) ? 1 : 0), 0};
}

// Piece k (0-based) of a line: starts step evenly from -0.15 until the last ends at 1.15.
Segment piece(const AxisPlan& ap, uint64_t axis, double position, uint64_t k) {
  const double step_den = double(ap.pieces >= 2 ? ap.pieces - 1 : 1);
  const double start = kLineStart + double(k) * (kLineSpan - ap.span) / step_den;
  const double length = ap.along * ap.span;
  return Segment{axis, position, start, start + ap.span, sample_count(length, kMinPieceSamples),
                 uint8_t(length > double(kMaxSamples) ? 1 : 0), 0};
}

}  // namespace

sampling::Result<std::vector<Segment>> scaled_plan_counts(const sampling::Transform& transform, uint64_t allowance,
                                                          PlanCounts& counts, std::optional<double> scale_hint,
                                                          bool dense, bool unconfirmed_scale, uint64_t plan_cap,
                                                          PlanScratch& scratch) {
  double target = double(kMinPieceSamples);
  double pitch = kPitch;
  if (scale_hint) {
    target = std::max(1.3 * *scale_hint, double(kMinPieceSamples));
    pitch = std::max(*scale_hint / 12.0, kPitch);
  } else if (dense) {
    allowance = std::min(allowance, plan_cap);
  }
  const uint64_t minimum = (unconfirmed_scale || (dense && !scale_hint)) ? 21 : 5;

  std::array<AxisPlan, 2> ap{};
  for (uint64_t a = 0; a < 2; ++a) {
    const auto m = plan_detail::midlines(transform, a);
    if (!m) return m.error();
    const auto [along, across] = *m;
    const uint64_t wanted = plan_detail::wanted_lines(across, pitch, minimum);
    ap[a].lines = std::min(wanted, kMaxLines);
    ap[a].along = along;
    ap[a].span = std::min(target / std::max(along, 1.0), kLineSpan);
    uint64_t wanted_pieces = 0;
    if (!(ap[a].span >= kLineSpan)) {
      wanted_pieces =
          saturating_add(saturate_cast<uint64_t>(std::ceil((kLineSpan - ap[a].span) / (0.5 * ap[a].span))), 1);
    }
    ap[a].pieces = std::min(wanted_pieces, kMaxPieces);
    saturating_increment(counts.retry_paths_pending, saturating_mul(ap[a].lines, ap[a].pieces + 1));
    if (wanted > kMaxLines) saturating_increment(counts.sampling_plan_capped);
    if (wanted_pieces > kMaxPieces) saturating_increment(counts.sampling_plan_capped);
  }
  for (uint64_t a = 0; a < 2; ++a) {
    if (dense) {
      spread_order(ap[a].lines, scratch.order[a], scratch.queue);
    } else {
      scratch.order[a].resize(ap[a].lines);
      for (uint64_t i = 0; i < ap[a].lines; ++i) scratch.order[a][i] = i;
    }
    spread_order(ap[a].pieces, scratch.porder[a], scratch.queue);
  }
  const auto position = [&](uint64_t a, uint64_t i) {
    return (double(scratch.order[a][i]) + 0.5) / double(ap[a].lines);
  };

  // The loops below pass over indices up to the caps, skipping those past an axis's own
  // line or piece count; past both axes' counts nothing is left to add.
  const uint64_t line_end = std::max(ap[0].lines, ap[1].lines);
  const uint64_t piece_end = std::max(ap[0].pieces, ap[1].pieces);

  // Each line's full line and pieces enter the plan at most once.
  uint64_t most = 0;
  for (uint64_t a = 0; a < 2; ++a) most = saturating_add(most, saturating_mul(ap[a].lines, ap[a].pieces + 1));
  std::vector<Segment> plan = std::move(scratch.given);
  scratch.given.clear();
  plan.clear();
  plan.reserve(size_t(std::min(allowance, most)));
  if (!dense || scale_hint) {
    // All full lines first, the axes interleaved, then the first piece of every line...
    for (uint64_t p = 0; p <= piece_end; ++p) {
      for (uint64_t i = 0; i < line_end; ++i) {
        for (uint64_t a = 0; a < 2; ++a) {
          if (i >= ap[a].lines || p > ap[a].pieces) continue;
          if (plan.size() >= allowance) return plan;
          plan.push_back(p == 0 ? full_line(ap[a], a, position(a, i)) : piece(ap[a], a, position(a, i), p - 1));
        }
      }
    }
    return plan;
  }

  // Each line index gives its full line on both axes, then one piece per axis cycling
  // through the spread piece order; full lines and pieces each hold half the cap.
  // planned[a][i] marks the pieces (by start index) already in the plan.
  std::array<std::array<std::bitset<kMaxPieces>, kMaxLines>, 2> planned{};
  const uint64_t half = plan_cap / 2;
  uint64_t fulls = 0, pieces = 0;
  for (uint64_t r = 0; r < line_end; ++r) {
    for (int kind = 0; kind < 2; ++kind) {
      for (uint64_t a = 0; a < 2; ++a) {
        if (r >= ap[a].lines) continue;
        if (kind == 1 && ap[a].pieces == 0) continue;
        if (plan.size() >= allowance) return plan;
        if (kind == 0) {
          if (fulls + 1 > half) continue;
          plan.push_back(full_line(ap[a], a, position(a, r)));
          ++fulls;
        } else {
          if (pieces + 1 > half) continue;
          const uint64_t k = scratch.porder[a][r % ap[a].pieces];
          plan.push_back(piece(ap[a], a, position(a, r), k));
          planned[a][r].set(k);
          ++pieces;
        }
      }
    }
  }
  // Completion: every line with all its pieces, the most spread-out pieces first. A
  // piece Segment is the same Segment as a planned one exactly when its line and start
  // index agree (positions differ by line, starts by index).
  for (uint64_t j = 0; j < piece_end; ++j) {
    for (uint64_t i = 0; i < line_end; ++i) {
      for (uint64_t a = 0; a < 2; ++a) {
        if (j >= ap[a].pieces || i >= ap[a].lines) continue;
        if (plan.size() >= allowance) return plan;
        const uint64_t k = scratch.porder[a][j];
        if (planned[a][i].test(k)) continue;
        plan.push_back(piece(ap[a], a, position(a, i), k));
        planned[a][i].set(k);
      }
    }
  }
  return plan;
}

sampling::Result<std::vector<Segment>> scaled_plan_density_counts(const sampling::Transform& transform,
                                                                  uint64_t allowance, PlanCounts& counts,
                                                                  std::optional<double> scale_hint, bool dense,
                                                                  bool unconfirmed_scale, PlanScratch& scratch) {
  auto first = scaled_plan_counts(transform, allowance, counts, scale_hint, dense, unconfirmed_scale, kPlanCap, scratch);
  if (!first) return first;
  if (scale_hint || !dense || allowance < kPlanCap + 1) return first;
  PlanCounts unused;
  // The wide plan is built in the scratch's own list and handed back to it after the merge.
  scratch.given = std::move(scratch.wide);
  auto wide = scaled_plan_counts(transform, allowance, unused, std::nullopt, true, unconfirmed_scale, kWidePlanCap,
                                 scratch);
  if (!wide) return wide.error();
  std::vector<Segment>& plan = first.value();
  const uint64_t limit = std::min(allowance, kWidePlanCap);
  plan.reserve(size_t(std::min<uint64_t>(limit, plan.size() + wide->size())));
  for (const Segment& s : *wide) {
    if (plan.size() >= limit) break;
    const bool present = std::any_of(plan.begin(), plan.end(), [&](const Segment& p) { return same_segment(p, s); });
    if (!present) plan.push_back(s);
  }
  scratch.wide = std::move(wide.value());
  return first;
}

}  // namespace barcode_research_core::multi_scan
