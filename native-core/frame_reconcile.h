// Frame reconciliation, written once for every engine: the detections of all candidates
// sorted by area, grouped by place, midline and gap tests, groups that disagree kept
// apart and dropped, groups overlapping unfinished regions held back, one barcode per
// clean group, all paid from what the region scan's budgets left. An engine (or a build)
// instantiates `reconcile_body` with a profile that names its records and its three
// differences:
//
//   struct SomeReconcile {
//     using Candidate = ...;  // observations, detections, work, candidate_index, coverage, error
//     using Frame = ...;      // candidates, barcodes, reconciliation (the counters), unfinished
//     using Work = ...;       // the work record handed to the identity test
//     using Options = ...;    // association budgets, max_barcodes, unbounded, identity_checks
//     // Conflicts between detections of other digits settled against the image before
//     // grouping (the research records only: every build's profile but the recovery
//     // engine's).
//     static constexpr bool kResolveConflicts = ...;
//     // The gap test passes over observations whose `invalid` marker is set.
//     static constexpr bool kSkipMarked = ...;
//     // The identity test, one per call: `same(image, line a, line b, budget, work,
//     // counters)` pays from budget.samples_left, adds continuity_samples and
//     // continuity_capped_links to work and a deferral to the counters; `finish(counters)`
//     // writes what it keeps for the report.
//     struct Identity;
//   };
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "native-core/experiment.h"
#include "native-core/experiment/assembly.h"
#include "native-core/frame.h"
#include "native-core/identity.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"

namespace barcode_research_core::frame {

namespace reconcile_detail {

inline constexpr double kMinMidline = 76.0;
inline constexpr double kMinLengthRatio = 0.9;
inline constexpr double kMinMidlineCosine = 0.9396926207859084;
inline constexpr double kMinCross = 1e-9;
inline constexpr double kCrossingSlack = 0.05;
inline constexpr double kMaxCrossingGap = 0.021052631578947368;
inline constexpr double kBandWidthShare = 0.4;

// An axis-aligned box; the whole plane when a coordinate is not finite.
struct Box {
  double min_x, min_y, max_x, max_y;
};

inline Box bounding_box(const Quad& q) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box b{inf, inf, -inf, -inf};
  for (const Point& p : q) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Box{-inf, -inf, inf, inf};
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

inline bool boxes_overlap(const Box& a, const Box& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// The bit pattern of a polygon's area: numeric order for numbers, NaN after +infinity.
inline uint64_t area_bits(const Quad& q) {
  const double a = std::fabs(area(q));
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  return bits;
}

inline Point mid(Point a, Point b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }
inline Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double norm(Point a) { return std::hypot(a.x, a.y); }

// The match tests of one reconciliation over its candidates, budget and work record.
template <class P>
class Reconciler {
 public:
  using Candidate = typename P::Candidate;
  using Work = typename P::Work;
  using Counters = decltype(std::declval<typename P::Frame&>().reconciliation);

  Reconciler(const std::vector<Candidate>& candidates, const sampling::ImageView& image, Counters& counters)
      : candidates_(candidates), image_(image), counters_(counters) {}

  identity::BudgetPair budget;
  Work work{};  // association_checks, association_truncated and the identity tests' samples
  typename P::Identity identities{};  // the identity test's state for the call

  const experiment::CandidateDetection& detection(const DetectionRef& r) const {
    return candidates_[r.candidate].detections[r.detection];
  }

  // One check of the budget: false, with association_truncated set, when none is left.
  bool take_check() {
    if (budget.checks_left == 0) {
      work.association_truncated = 1;
      return false;
    }
    budget.checks_left -= 1;
    dravik::numeric::saturating_increment(work.association_checks);
    return true;
  }

  // An identity test between two lines, counted in source_pairs and source_matches.
  bool identity_test(const identity::Line& a, const identity::Line& b) {
    dravik::numeric::saturating_increment(counters_.source_pairs);
    if (!identities.same(image_, a, b, budget, work, counters_)) return false;
    dravik::numeric::saturating_increment(counters_.source_matches);
    return true;
  }

  // Crossing midlines of equal digits that the image shows to be one pattern.
  bool midline_test(const experiment::CandidateDetection& d, const experiment::CandidateDetection& m) {
    if (d.digits != m.digits) return false;
    identity::Line a{mid(d.polygon[0], d.polygon[3]), mid(d.polygon[1], d.polygon[2])};
    identity::Line b{mid(m.polygon[0], m.polygon[3]), mid(m.polygon[1], m.polygon[2])};
    Point r = sub(a.end, a.start);
    Point u = sub(b.end, b.start);
    if (dot(r, u) < 0.0) {
      std::swap(b.start, b.end);
      u = sub(b.end, b.start);
    }
    const double la = norm(r);
    const double lb = norm(u);
    if (!(la >= kMinMidline && lb >= kMinMidline)) return false;
    if (!(std::min(la, lb) >= kMinLengthRatio * std::max(la, lb))) return false;
    if (!(dot(r, u) / (la * lb) >= kMinMidlineCosine)) return false;
    const double c = cross(r, u);
    if (!(std::fabs(c) >= kMinCross)) return false;
    const Point q = sub(b.start, a.start);
    const double t = cross(q, u) / c;
    const double s = cross(q, r) / c;
    const auto within = [](double v) { return v >= -kCrossingSlack && v <= 1.0 + kCrossingSlack; };
    if (!within(t) || !within(s) || !(std::fabs(t - s) <= kMaxCrossingGap)) return false;
    return identity_test(a, b);
  }

  // Two fragments of equal digits facing each other across a gap with no other read in it.
  bool gap_test(const DetectionRef& dr, const DetectionRef& mr, const Group& g) {
    const experiment::CandidateDetection& d = detection(dr);
    const experiment::CandidateDetection& m = detection(mr);
    const bool same_candidate = dr.candidate == mr.candidate;
    if (same_candidate && d.axis != m.axis) return false;
    if (d.digits != m.digits || g.conflict != 0) return false;
    const double shared = intersection(d.polygon, m.polygon);
    bool coverages_overlap = false;
    if (!same_candidate) {
      const double covered = intersection(candidates_[dr.candidate].coverage, candidates_[mr.candidate].coverage);
      if (shared <= 0.0 && covered <= 0.0) return false;
      coverages_overlap = covered > 0.0;
    }
    const identity::FacingEdges edges = identity::gap_edges(d.polygon, m.polygon);
    if (!edges.found) return false;

    const Point c = mid(edges.a.start, edges.a.end);
    const Point v = sub(mid(edges.b.start, edges.b.end), c);
    const double v2 = dot(v, v);
    const double vn = std::sqrt(v2);
    const double half_width = kBandWidthShare * norm(sub(edges.a.end, edges.a.start));
    bool band_hit = false;
    // Whether a candidate's observations leave the gap clear of other reads; an
    // examination cut by the check budget ends clear, with association_truncated set.
    const auto clear_of_reads = [&](uint64_t ci, uint64_t axis) {
      const Candidate& cand = candidates_[ci];
      const auto t = scan::transform(cand.coverage);
      if (!t) return false;
      for (const auto& o : cand.observations) {
        if constexpr (P::kSkipMarked) {
          if (o.invalid != 0) continue;
        }
        const bool blocking = o.kind != 0;
        if (blocking ? o.axis != axis : o.digits == d.digits) continue;
        if (!take_check()) return true;
        const double along = (o.start + o.end) / 2.0;
        const auto p = experiment::point(*t, o.axis, along, o.position);
        if (!p || vn == 0.0) continue;
        const Point w = sub(*p, c);
        const double tt = dot(w, v) / v2;
        const double dist = std::fabs(cross(w, v)) / vn;
        if (!(tt > 0.0 && tt < 1.0 && dist < half_width)) continue;
        if (!blocking) return false;
        band_hit = true;
      }
      return true;
    };
    bool clear = clear_of_reads(dr.candidate, d.axis);
    if (clear && work.association_truncated == 0 && !same_candidate) clear = clear_of_reads(mr.candidate, m.axis);
    if (!clear || work.association_truncated != 0) return false;
    if (shared > 0.0 || band_hit || coverages_overlap) return identity_test(edges.a, edges.b);
    return false;
  }

 private:
  const std::vector<Candidate>& candidates_;
  const sampling::ImageView& image_;
  Counters& counters_;
};

}  // namespace reconcile_detail

// Groups the detections of all candidates into frame barcodes under profile P (see the
// top of this file). Never fails; the frame takes the candidates over.
template <class P>
typename P::Frame reconcile_body(std::vector<typename P::Candidate> candidates, const sampling::ImageView& image,
                                 const typename P::Options& options) {
  using namespace reconcile_detail;
  using dravik::numeric::saturating_add;
  using dravik::numeric::saturating_increment;
  using dravik::numeric::saturating_sub;
  using Candidate = typename P::Candidate;
  using Barcode = typename decltype(std::declval<typename P::Frame&>().barcodes)::value_type;

  typename P::Frame frame;
  auto& r = frame.reconciliation;
  Reconciler<P> rec(candidates, image, r);

  if (options.unbounded) {
    rec.budget = {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()};
  } else {
    uint64_t checks = 0;
    uint64_t samples = 0;
    for (const Candidate& c : candidates) {
      checks = saturating_add(checks, c.work.association_checks);
      samples = saturating_add(samples, c.work.continuity_samples);
    }
    rec.budget = {saturating_sub(options.association_check_budget, checks),
                  saturating_sub(options.association_sample_budget, samples)};
  }

  // Candidates whose assembly was cut do not take part; their coverage holds back groups.
  std::vector<Box> coverage_boxes;
  std::vector<DetectionRef> list;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.work.association_truncated != 0 || c.work.retained_initial_detections != 0) {
      const uint64_t held = c.work.association_truncated != 0
                                ? std::max<uint64_t>(c.work.retained_initial_detections, c.detections.size())
                                : c.work.retained_initial_detections;
      saturating_increment(r.pending_observations, held);
      coverage_boxes.push_back(bounding_box(c.coverage));
      continue;
    }
    for (size_t d = 0; d < c.detections.size(); ++d) list.push_back(DetectionRef{i, d});
  }
  {
    // Sort by |area| bits, then candidate, then detection: a total order.
    std::vector<std::pair<uint64_t, DetectionRef>> keyed;
    keyed.reserve(list.size());
    for (const DetectionRef& ref : list) keyed.emplace_back(area_bits(rec.detection(ref).polygon), ref);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      if (a.second.candidate != b.second.candidate) return a.second.candidate < b.second.candidate;
      return a.second.detection < b.second.detection;
    });
    for (size_t k = 0; k < keyed.size(); ++k) list[k] = keyed[k].second;
  }

  if constexpr (P::kResolveConflicts) {
    drop_tied_reads(candidates, list, image, rec.budget, r);
    drop_strip_half_reads(candidates, list, image, rec.budget, r);
    if (!list.empty()) {
      const auto& first = rec.detection(list.front()).digits;
      const bool mixed = std::any_of(list.begin(), list.end(),
                                     [&](const DetectionRef& ref) { return rec.detection(ref).digits != first; });
      if (mixed) resolve_conflicts(candidates, list, image, rec.budget, r);
    }
  }

  std::vector<Group> groups;
  bool out_of_checks = false;
  struct Hit {
    bool hit = false;
    bool conflicting = false;
    bool all_matched = true;
  };
  std::vector<Hit> hits;
  for (const DetectionRef& ref : list) {
    const experiment::CandidateDetection& d = rec.detection(ref);
    if (groups.empty()) {
      groups.push_back(Group{{ref}, 0});
      continue;
    }
    hits.assign(groups.size(), Hit{});
    for (size_t gi = 0; gi < groups.size() && !out_of_checks; ++gi) {
      Group& g = groups[gi];
      Hit& h = hits[gi];
      bool other_digits = false;
      for (const DetectionRef& mref : g.members) {
        if (!rec.take_check()) {
          out_of_checks = true;
          break;
        }
        const experiment::CandidateDetection& m = rec.detection(mref);
        bool matched = same_space(d.polygon, m.polygon);
        if (!matched && options.identity_checks) {
          matched = rec.midline_test(d, m) || rec.gap_test(ref, mref, g);
        }
        if (matched) {
          h.hit = true;
          other_digits = other_digits || m.digits != d.digits;
        } else {
          h.all_matched = false;
        }
      }
      if (out_of_checks) break;
      if (h.hit && (g.conflict != 0 || other_digits)) {
        h.conflicting = true;
        g.conflict = 1;
      }
    }
    if (out_of_checks) break;

    size_t plain_hits = 0;
    size_t plain_group = 0;
    bool any_conflicting = false;
    bool plain_all_matched = true;
    for (size_t gi = 0; gi < hits.size(); ++gi) {
      if (!hits[gi].hit) continue;
      if (hits[gi].conflicting) {
        any_conflicting = true;
      } else {
        plain_hits += 1;
        plain_group = gi;
        plain_all_matched = hits[gi].all_matched;
      }
    }
    if (any_conflicting) {
      for (size_t gi = 0; gi < hits.size(); ++gi) {
        if (hits[gi].hit) groups[gi].conflict = 1;
      }
      groups.push_back(Group{{ref}, 1});
      saturating_increment(r.conflicting);
    } else if (plain_hits > 1 || (plain_hits == 1 && !plain_all_matched)) {
      saturating_increment(r.ambiguous);
    } else if (plain_hits == 1) {
      groups[plain_group].members.push_back(ref);
      saturating_increment(r.merged);
    } else {
      groups.push_back(Group{{ref}, 0});
    }
  }

  // What the work record counted; conflict resolution counts into the frame directly.
  saturating_increment(r.comparisons, rec.work.association_checks);
  saturating_increment(r.source_pixels, rec.work.continuity_samples);
  saturating_increment(r.source_capped, rec.work.continuity_capped_links);
  if (rec.work.association_truncated != 0) {
    groups.clear();
    saturating_increment(r.pending_observations, list.size());
    r.truncated = true;
  }

  for (const Group& g : groups) {
    if (g.conflict != 0) continue;
    bool quarantined = false;
    for (const DetectionRef& mref : g.members) {
      const Box b = bounding_box(rec.detection(mref).polygon);
      for (const Box& cover : coverage_boxes) {
        saturating_increment(r.pending_coverage_checks);
        if (boxes_overlap(b, cover)) {
          quarantined = true;
          break;
        }
      }
      if (quarantined) break;
    }
    if (quarantined) {
      saturating_increment(r.pending_quarantined, g.members.size());
      saturating_increment(r.pending_observations, g.members.size());
      continue;
    }
    size_t best = 0;
    for (size_t k = 1; k < g.members.size(); ++k) {
      if (rec.detection(g.members[k]).support >= rec.detection(g.members[best]).support) best = k;
    }
    const experiment::CandidateDetection& rep = rec.detection(g.members[best]);
    Barcode b;
    for (const DetectionRef& mref : g.members) b.candidate_indices.push_back(candidates[mref.candidate].candidate_index);
    std::sort(b.candidate_indices.begin(), b.candidate_indices.end());
    b.candidate_indices.erase(std::unique(b.candidate_indices.begin(), b.candidate_indices.end()),
                              b.candidate_indices.end());
    b.polygon = rep.polygon;
    b.support = rep.support;
    b.axis = rep.axis;
    b.digits = rep.digits;
    frame.barcodes.push_back(std::move(b));
  }

  if (frame.barcodes.size() > options.max_barcodes) {
    std::stable_sort(frame.barcodes.begin(), frame.barcodes.end(),
                     [](const Barcode& a, const Barcode& b) { return a.support > b.support; });
    frame.barcodes.resize(options.max_barcodes);
    r.truncated = true;
  }
  rec.identities.finish(r);

  bool unfinished = r.optional_identity_deferred > 0 || r.truncated || r.source_matches > 0 || r.ambiguous > 0 ||
                    r.conflicting > 0;
  for (const Candidate& c : candidates) {
    const auto& w = c.work;
    unfinished = unfinished || c.error != 0 || w.invalid_veto_intervals != 0 || w.association_truncated != 0 ||
                 w.retry_paths_pending != 0 || w.sampling_plan_capped != 0 || w.capped_paths != 0 ||
                 w.truncated_paths != 0;
  }
  frame.unfinished = unfinished;
  frame.candidates = std::move(candidates);
  return frame;
}

// The very-high build's profile: the research records, conflicts settled against the
// image, the identity test through the call's row cache (its hits reported as
// source_cache_hits), marked reads passed over by the gap test.
struct VeryHighReconcile {
  using Candidate = experiment::Candidate;
  using Frame = frame::Frame;
  using Work = experiment::WorkCounters;
  using Options = RegionScanOptions;
  static constexpr bool kResolveConflicts = true;
  static constexpr bool kSkipMarked = true;
  struct Identity {
    identity::IdentityCache cache;
    bool same(const sampling::ImageView& image, const identity::Line& a, const identity::Line& b,
              identity::BudgetPair& budget, Work& work, Reconciliation& counters) {
      return identity::counted_check(work, counters.optional_identity_deferred, [&](Work& own) {
        return identity::connected_cached(image, a, b, budget, own, cache);
      });
    }
    void finish(Reconciliation& counters) const { counters.source_cache_hits = cache.hits; }
  };
};

// The medium, high and low builds' profile: the research records, conflicts settled
// against the image as in the very-high build (without it two texts of one symbol, in
// strips of its bars, both stay, or the wrong one alone when the right groups meet it),
// the identity test `FreshIdentity` (rows sampled afresh on every call; the level files
// pass the recovery engine's), and with SkipMarked the gap test passing over the
// consensus-marked reads (the high build, whose consensus pass marks them).
template <class FreshIdentity, bool SkipMarked>
struct LevelReconcile {
  using Candidate = experiment::Candidate;
  using Frame = frame::Frame;
  using Work = experiment::WorkCounters;
  using Options = RegionScanOptions;
  static constexpr bool kResolveConflicts = true;
  static constexpr bool kSkipMarked = SkipMarked;
  using Identity = FreshIdentity;
};

}  // namespace barcode_research_core::frame
