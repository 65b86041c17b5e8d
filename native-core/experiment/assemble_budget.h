// The budgeted assembly of a candidate's observations into detections, written once for
// every engine: a template over the engine's observation, detection, counter and budget
// records, with the invalid-read consensus pre-pass as a compile-time switch (only
// records that carry the `invalid` marker can have it on). Included by the files that
// instantiate it; everyone else calls those instances.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "native-core/experiment/assembly.h"
#include "native-core/scan.h"

namespace barcode_research_core::experiment {

namespace budget_detail {

inline constexpr double kPositionScale = 1e12;
inline constexpr float kSharpCost = 0.08f;
inline constexpr float kSharpMargin = 0.08f;
inline constexpr float kStrongCost = 0.06f;
inline constexpr float kStrongMargin = 0.1f;
inline constexpr double kModules = 95.0;
inline constexpr double kMinModulePixels = 2.0;
inline constexpr double kMaxModulePixels = 12.0;
inline constexpr double kSpanSlack = 1e-6;
inline constexpr double kStrongReach = 2.0;
inline constexpr double kInsideTolerance = 1e-6;
inline constexpr double kMinLineGap = 0.999999;
inline constexpr size_t kSpacedLines = 3;

inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

inline Point minus(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }

// The region's extent across the lines of an axis, in pixels (the unit square's edges
// always project through a region's transform).
inline double cross_extent(const sampling::Transform& t, uint64_t axis) {
  const Point a = assembly_detail::sampled_point(t, axis, 0.5, 0.0);
  const Point b = assembly_detail::sampled_point(t, axis, 0.5, 1.0);
  return std::hypot(a.x - b.x, a.y - b.y);
}

template <class Group, class Observation>
void record_read(Group& g, const std::vector<Observation>& accepted, size_t index) {
  const Observation& o = accepted[index];
  g.last = index;
  g.reads += 1;
  if (o.short_quiet == 0) g.normal_quiet += 1;
  if (o.cost <= kSharpCost && o.margin >= kSharpMargin) g.sharp = true;
  if (o.short_quiet == 0 && o.cost <= kStrongCost && o.margin >= kStrongMargin &&
      (!g.has_strong || o.cost < accepted[g.strong].cost)) {
    g.has_strong = true;
    g.strong = index;
  }
}

// Sort order of an axis list: position, then start, in the total order of f64.
template <class Observation>
bool line_order(const Observation& a, const Observation& b) {
  const int p = dravik::numeric::total_cmp(a.position, b.position);
  if (p != 0) return p < 0;
  return dravik::numeric::total_less(a.start, b.start);
}

// The observations of one axis as given, sorted by position (total order), for the
// strong-read veto's search across the lines. An observation whose position is not a
// number lies within reach of nothing and is left out.
template <class Observation>
void build_given(std::span<const Observation> observations, uint64_t axis, AssemblyScratch<Observation>& scratch) {
  std::vector<Observation>& given = scratch.given;
  given.clear();
  for (const Observation& o : observations) {
    if (o.axis == axis && !std::isnan(o.position)) given.push_back(o);
  }
  stable_sort_with(given, scratch.given_buffer, [](const Observation& a, const Observation& b) {
    return dravik::numeric::total_less(a.position, b.position);
  });
}

// The detection of one finished track, if it makes one. `observations` is the call's
// input, searched (positions as given) by the strong-read veto; its sorted copy for the
// axis is built once, on the axis's first strong-read test.
template <class Detection, class Observation, class Work, class Group>
std::optional<Detection> finalise(const sampling::Transform& t, uint64_t axis, const Group& g,
                                  std::span<const Observation> observations, bool pixel_span, bool strong_read,
                                  Work& work, AssemblyScratch<Observation>& scratch, bool& given_ready) {
  using dravik::numeric::saturating_increment;
  const std::vector<Observation>& accepted = scratch.accepted;
  const Observation& first = accepted[g.first];
  const Observation& last = accepted[g.last];
  const bool weak = g.reads == 1 || (g.normal_quiet <= 1 && g.reads < 4);
  double min_span = assembly_detail::kMinSpan;
  double extent = 0.0;
  if (pixel_span || strong_read) extent = cross_extent(t, axis);
  if (pixel_span) {
    double numerator = 1.0;
    if (!g.sharp) {
      // A read end that does not project leaves the track without a length: no detection.
      const auto a = point(t, axis, first.start, first.position);
      const auto b = point(t, axis, first.end, first.position);
      if (!a || !b) return std::nullopt;
      numerator = std::clamp(std::hypot(a->x - b->x, a->y - b->y) / kModules, kMinModulePixels, kMaxModulePixels);
    }
    min_span = numerator / std::max(extent, 1.0) - kSpanSlack;
  }
  if (!weak && last.position - first.position >= min_span) {
    const std::optional<Quad> q = track_polygon(t, axis, first, last);
    if (!q) return std::nullopt;
    Detection d{};
    d.polygon = *q;
    d.support = g.reads;
    d.axis = axis;
    d.digits = first.digits;
    return d;
  }
  if (!strong_read || !g.has_strong) return std::nullopt;

  const Observation& s = accepted[g.strong];
  if (!given_ready) {
    build_given(observations, axis, scratch);
    given_ready = true;
  }
  // Only observations within reach across the lines can veto: search that stretch of
  // the position-sorted list (the reach widened past the test's rounding).
  const std::vector<Observation>& given = scratch.given;
  auto lo = given.begin();
  auto hi = given.end();
  if (extent > 0.0) {
    const double reach = kStrongReach / extent * (1.0 + 1e-9) + 1e-12;
    lo = std::lower_bound(given.begin(), given.end(), s.position - reach,
                          [](const Observation& o, double p) { return o.position < p; });
    hi = std::upper_bound(lo, given.end(), s.position + reach,
                          [](double p, const Observation& o) { return p < o.position; });
  }
  for (auto it = lo; it != hi; ++it) {
    const Observation& o2 = *it;
    if (o2.kind != 1 && o2.digits == s.digits) continue;
    if (std::fabs(o2.position - s.position) * extent <= kStrongReach && overlaps_most(o2, s)) {
      saturating_increment(work.conflicts);
      return std::nullopt;
    }
  }
  const double half = 0.5 / std::max(extent, 1.0);
  const std::array<std::array<double, 2>, 4> corners{{{s.start, s.position - half},
                                                      {s.end, s.position - half},
                                                      {s.end, s.position + half},
                                                      {s.start, s.position + half}}};
  Quad q;
  for (size_t i = 0; i < 4; ++i) {
    const auto p = point(t, axis, corners[i][0], corners[i][1]);
    if (!p) return std::nullopt;
    q[i] = *p;
  }
  if (!scan::transform(q)) return std::nullopt;
  Detection d{};
  d.polygon = q;
  d.support = 1;
  d.axis = axis;
  d.digits = s.digits;
  return d;
}

}  // namespace budget_detail

// The segment of invalid read v inside detection d (same axis and digits, both ends
// projecting inside d's polygon within 1e-6), or nothing.
template <class Detection, class Observation>
std::optional<std::pair<Point, Point>> invalid_interval(const sampling::Transform& t, const Detection& d,
                                                        const Observation& v) {
  using budget_detail::cross;
  using budget_detail::minus;
  if (v.axis != d.axis || v.digits != d.digits) return std::nullopt;
  const auto p0 = point(t, v.axis, v.start, v.position);
  const auto p1 = point(t, v.axis, v.end, v.position);
  if (!p0 || !p1) return std::nullopt;
  const auto inside = [&](Point p) {
    bool above = false;
    bool below = false;
    for (size_t k = 0; k < 4; ++k) {
      const Point a = d.polygon[k];
      const Point b = d.polygon[(k + 1) % 4];
      const double c = cross(minus(b, a), minus(p, a));
      above = above || c > budget_detail::kInsideTolerance;
      below = below || c < -budget_detail::kInsideTolerance;
    }
    return !(above && below);
  };
  if (!inside(*p0) || !inside(*p1)) return std::nullopt;
  return std::pair<Point, Point>{*p0, *p1};
}

// Whether at least three of the invalid reads inside d lie on well-spaced lines (each
// more than 0.999999 pixel from the others' lines). Spends checks.
template <class Detection, class Observation, class Budget, class Work>
bool invalid_track_spaced(const sampling::Transform& t, const Detection& d, std::span<const Observation> invalid,
                          Budget& budget, Work& work, AssemblyScratch<Observation>& scratch) {
  using budget_detail::cross;
  using budget_detail::minus;
  using Segment = typename AssemblyScratch<Observation>::Segment;
  if (d.support < budget_detail::kSpacedLines) return false;
  std::vector<Segment>& entries = scratch.segments;
  entries.clear();
  for (const Observation& v : invalid) {
    if (!spend_check(budget, work)) return false;
    if (const auto seg = invalid_interval(t, d, v)) entries.push_back(Segment{seg->first, v.position, seg->second});
  }
  stable_sort_with(entries, scratch.segment_buffer, [](const Segment& a, const Segment& b) {
    return dravik::numeric::total_less(a.position, b.position);
  });
  std::vector<Segment>& accepted = scratch.spaced;
  accepted.clear();
  for (const Segment& e : entries) {
    bool rejected = false;
    for (const Segment& a : accepted) {
      if (!spend_check(budget, work)) return false;
      const Point dir = minus(a.p1, a.p0);
      const double length = std::hypot(dir.x, dir.y);
      if (!(length > 0.0)) {
        rejected = true;
        break;
      }
      if (std::fabs(cross(minus(e.p0, a.p0), dir)) / length < budget_detail::kMinLineGap ||
          std::fabs(cross(minus(e.p1, a.p1), dir)) / length < budget_detail::kMinLineGap) {
        rejected = true;
        break;
      }
    }
    if (rejected) continue;
    accepted.push_back(e);
    if (accepted.size() >= budget_detail::kSpacedLines) return true;
  }
  return false;
}

// The budgeted assembly: per axis (axis 0 first), same-line conflicts knocked out,
// duplicates merged, reads chained from line to line through the connectivity test,
// chains finalised into pixel polygons. Every comparison spends a check of the shared
// budget; when it runs out the assembly keeps what it has and marks
// association_truncated. `pixel_span` measures a chain's minimum span in pixels;
// `strong_read` lets the cheapest strong read of a rejected chain stand alone. With
// Consensus, invalid reads first pass the consensus pre-pass.
template <bool Consensus, class Detection, class Observation, class Work, class Budget>
std::vector<Detection> assemble_budget(const sampling::ImageView& image, const sampling::Transform& t,
                                       std::span<const Observation> observations, Work& work, bool pixel_span,
                                       Budget& budget, bool strong_read, AssemblyScratch<Observation>& scratch);

namespace budget_detail {

// The invalid-read consensus: invalid reads assembled among themselves; those inside a
// detection resting on three well-spaced lines become blocking intervals; the rest are
// left out of the assembly. Neither list it assembles holds an invalid read, so both
// assemblies run without the pre-pass.
template <class Detection, class Observation, class Work, class Budget>
std::vector<Detection> consensus_pre_pass(const sampling::ImageView& image, const sampling::Transform& t,
                                          std::span<const Observation> observations, Work& work, bool pixel_span,
                                          Budget& budget, bool strong_read, AssemblyScratch<Observation>& scratch) {
  using dravik::numeric::saturating_increment;
  std::vector<Observation>& v = scratch.invalid;
  std::vector<Observation>& w = scratch.valid;
  v.clear();
  w.clear();
  for (const Observation& o : observations) {
    if (o.invalid == 1) {
      Observation copy = o;
      copy.invalid = 0;
      copy.kind = 0;
      v.push_back(copy);
    } else {
      w.push_back(o);
    }
  }
  const std::vector<Detection> d = assemble_budget<false, Detection, Observation>(
      image, t, std::span<const Observation>(v), work, pixel_span, budget, false, scratch);
  std::vector<const Detection*> confirmed;
  for (const Detection& det : d) {
    if (invalid_track_spaced(t, det, std::span<const Observation>(v), budget, work, scratch)) {
      confirmed.push_back(&det);
    }
  }
  if (!confirmed.empty()) {
    bool exhausted = false;
    for (const Observation& inv : v) {
      for (const Detection* det : confirmed) {
        if (!spend_check(budget, work)) {
          exhausted = true;
          break;
        }
        if (invalid_interval(t, *det, inv)) {
          Observation block = inv;
          block.kind = 1;
          block.invalid = 0;
          w.push_back(block);
          saturating_increment(work.invalid_consensus_blocks);
          break;
        }
      }
      if (exhausted || work.association_truncated != 0) break;
    }
  }
  return assemble_budget<false, Detection, Observation>(image, t, std::span<const Observation>(w), work, pixel_span,
                                                        budget, strong_read, scratch);
}

}  // namespace budget_detail

template <bool Consensus, class Detection, class Observation, class Work, class Budget>
std::vector<Detection> assemble_budget(const sampling::ImageView& image, const sampling::Transform& t,
                                       std::span<const Observation> observations, Work& work, bool pixel_span,
                                       Budget& budget, bool strong_read, AssemblyScratch<Observation>& scratch) {
  using dravik::numeric::saturating_increment;
  using Group = typename AssemblyScratch<Observation>::Group;
  if constexpr (Consensus) {
    if (std::any_of(observations.begin(), observations.end(), [](const Observation& o) { return o.invalid == 1; })) {
      return budget_detail::consensus_pre_pass<Detection>(image, t, observations, work, pixel_span, budget,
                                                          strong_read, scratch);
    }
  }
  std::vector<Detection> detections;
  scratch.cache.clear();
  std::vector<Observation>& list = scratch.axis;
  std::vector<uint8_t>& keep = scratch.keep;
  std::vector<size_t>& blocked = scratch.blocked;
  std::vector<Observation>& accepted = scratch.accepted;
  std::vector<Group>& groups = scratch.groups;

  for (uint64_t axis = 0; axis < 2; ++axis) {
    list.clear();
    for (const Observation& o : observations) {
      if (o.axis != axis) continue;
      Observation copy = o;
      copy.position = std::round(o.position * budget_detail::kPositionScale) / budget_detail::kPositionScale;
      list.push_back(copy);
    }
    stable_sort_with(list, scratch.sort_buffer, budget_detail::line_order<Observation>);
    const size_t count = list.size();

    // Same-line conflicts.
    keep.assign(count, 0);
    for (size_t i = 0; i < count; ++i) keep[i] = list[i].kind == 0 ? 1 : 0;
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = i + 1; j < count && list[j].position == list[i].position; ++j) {
        if (!spend_check(budget, work)) return detections;
        if (intersect(list[i], list[j]) && (list[i].kind == 1 || list[j].kind == 1 || list[i].digits != list[j].digits)) {
          keep[i] = 0;
          keep[j] = 0;
          saturating_increment(work.conflicts);
        }
      }
    }
    blocked.clear();
    for (size_t i = 0; i < count; ++i) {
      if (keep[i] == 0) blocked.push_back(i);
    }

    // Deduplication.
    accepted.clear();
    for (size_t i = 0; i < count; ++i) {
      if (keep[i] == 0) continue;
      const Observation& o = list[i];
      bool duplicate = false;
      for (size_t k = accepted.size(); k > 0 && accepted[k - 1].position == o.position; --k) {
        if (!spend_check(budget, work)) return detections;
        Observation& u = accepted[k - 1];
        if (u.digits == o.digits && overlaps_most(u, o)) {
          if ((o.short_quiet == 0 && u.short_quiet == 1) || (o.short_quiet == u.short_quiet && o.cost < u.cost)) u = o;
          duplicate = true;
          break;
        }
      }
      if (!duplicate) accepted.push_back(o);
    }

    // Tracking, line by line.
    groups.clear();
    for (size_t begin = 0; begin < accepted.size();) {
      size_t end = begin + 1;
      while (end < accepted.size() && accepted[end].position == accepted[begin].position) ++end;
      const double line_position = accepted[begin].position;

      bool exhausted = false;
      for (Group& g : groups) {
        if (!spend_check(budget, work)) {
          exhausted = true;
          break;
        }
        if (!g.active) continue;
        const Observation& last = accepted[g.last];
        for (const size_t b : blocked) {
          if (!spend_check(budget, work)) {
            exhausted = true;
            break;
          }
          const Observation& block = list[b];
          if (last.position < block.position && block.position <= line_position && intersect(block, last)) {
            g.active = false;
            break;
          }
        }
        if (exhausted) break;
        for (size_t k = begin; k < end; ++k) {
          if (!spend_check(budget, work)) {
            exhausted = true;
            break;
          }
          if (accepted[k].digits != last.digits && overlaps_most(accepted[k], last)) {
            g.active = false;
            break;
          }
        }
        if (exhausted) break;
      }
      if (exhausted) break;

      const size_t existing = groups.size();
      scratch.group_links.assign(existing, 0);
      scratch.read_links.assign(end - begin, 0);
      scratch.read_group.assign(end - begin, 0);
      for (size_t k = begin; k < end && !exhausted; ++k) {
        const Observation& o = accepted[k];
        for (size_t gi = 0; gi < existing; ++gi) {
          if (!spend_check(budget, work)) {
            exhausted = true;
            break;
          }
          Group& g = groups[gi];
          if (g.active) {
            const Observation& last = accepted[g.last];
            if (last.digits == o.digits && overlaps_most(o, last) &&
                connected_budget(image, t, last, o, work, &budget, scratch.cache)) {
              if (scratch.read_links[k - begin] == 0) scratch.read_group[k - begin] = gi;
              scratch.read_links[k - begin] += 1;
              scratch.group_links[gi] += 1;
            }
          }
          if (work.association_truncated != 0) {
            exhausted = true;
            break;
          }
        }
      }
      if (exhausted) break;

      for (size_t k = begin; k < end; ++k) {
        const size_t gi = scratch.read_group[k - begin];
        if (scratch.read_links[k - begin] == 1 && scratch.group_links[gi] == 1) {
          budget_detail::record_read(groups[gi], accepted, k);
        } else {
          Group g;
          g.first = k;
          budget_detail::record_read(g, accepted, k);
          groups.push_back(g);
        }
      }
      begin = end;
    }

    bool given_ready = false;
    for (const Group& g : groups) {
      if (auto d = budget_detail::finalise<Detection>(t, axis, g, observations, pixel_span, strong_read, work,
                                                      scratch, given_ready)) {
        detections.push_back(*d);
      }
    }
  }
  return detections;
}

}  // namespace barcode_research_core::experiment
