// The very-high build's frame reconciliation: the detections of all candidates sorted by
// area, grouped by place, midline and gap tests, groups that disagree kept apart and
// dropped, groups overlapping unfinished regions held back, one barcode per clean group.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/numeric.h"
#include "native-core/frame.h"
#include "native-core/scan.h"

namespace barcode_research_core::frame {
namespace {

using dravik::numeric::saturating_add;
using dravik::numeric::saturating_increment;
using dravik::numeric::saturating_sub;
using experiment::Candidate;
using experiment::CandidateDetection;

constexpr double kMinMidline = 76.0;
constexpr double kMinLengthRatio = 0.9;
constexpr double kMinMidlineCosine = 0.9396926207859084;
constexpr double kMinCross = 1e-9;
constexpr double kCrossingSlack = 0.05;
constexpr double kMaxCrossingGap = 0.021052631578947368;
constexpr double kBandWidthShare = 0.4;

// An axis-aligned box; the whole plane when a coordinate is not finite.
struct Box {
  double min_x, min_y, max_x, max_y;
};

Box bounding_box(const Quad& q) {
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

bool boxes_overlap(const Box& a, const Box& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

uint64_t area_bits(const Quad& q) {
  const double a = std::fabs(area(q));
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  return bits;
}

Point mid(Point a, Point b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }
Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double norm(Point a) { return std::hypot(a.x, a.y); }

// One reconciliation's working state.
class Reconciler {
 public:
  Reconciler(const std::vector<Candidate>& candidates, const sampling::ImageView& image, Reconciliation& counters)
      : candidates_(candidates), image_(image), counters_(counters) {}

  identity::BudgetPair budget;
  identity::IdentityCache cache;
  bool deferred = false;  // a consistency scan ran out of checks

  const CandidateDetection& detection(const DetectionRef& r) const {
    return candidates_[r.candidate].detections[r.detection];
  }

  // An identity check between two lines, counted; true when the rows are connected.
  bool identity_connected(const identity::Line& a, const identity::Line& b) {
    experiment::WorkCounters scratch;
    const bool connected = identity::connected_cached(image_, a, b, budget, scratch, cache);
    saturating_increment(counters_.source_pairs);
    saturating_increment(counters_.source_pixels, scratch.continuity_samples);
    saturating_increment(counters_.source_capped, scratch.continuity_capped_links);
    if (scratch.association_truncated != 0) {
      saturating_increment(counters_.optional_identity_deferred);
      return false;
    }
    if (!connected) return false;
    saturating_increment(counters_.source_matches);
    return true;
  }

  // Crossing midlines of equal digits that the image shows to be one pattern.
  bool midline_test(const CandidateDetection& d, const CandidateDetection& m) {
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
    return identity_connected(a, b);
  }

  // Two fragments of equal digits facing each other across a gap with no other read in it.
  bool gap_test(const DetectionRef& dr, const DetectionRef& mr, const Group& g) {
    const CandidateDetection& d = detection(dr);
    const CandidateDetection& m = detection(mr);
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
    bool scan_deferred = false;
    const auto scan_candidate = [&](uint64_t ci, uint64_t axis) {
      const Candidate& cand = candidates_[ci];
      const auto t = scan::transform(cand.coverage);
      if (!t) return false;
      for (const experiment::Observation& o : cand.observations) {
        if (o.invalid != 0) continue;
        if (o.kind == 0 && o.digits == d.digits) continue;
        if (o.kind == 1 && o.axis != axis) continue;
        if (budget.checks_left == 0) {
          scan_deferred = true;
          return true;
        }
        budget.checks_left -= 1;
        saturating_increment(counters_.comparisons);
        const double along = (o.start + o.end) / 2.0;
        const auto p = experiment::point(*t, o.axis, along, o.position);
        if (!p || vn == 0.0) continue;
        const Point w = sub(*p, c);
        const double tt = dot(w, v) / v2;
        const double dist = std::fabs(cross(w, v)) / vn;
        if (!(tt > 0.0 && tt < 1.0 && dist < half_width)) continue;
        if (o.kind == 1) {
          band_hit = true;
        } else {
          return false;
        }
      }
      return true;
    };
    bool clear = scan_candidate(dr.candidate, d.axis);
    if (clear && !scan_deferred && !same_candidate) clear = scan_candidate(mr.candidate, m.axis);
    if (scan_deferred) {
      deferred = true;
      return false;
    }
    if (!clear) return false;
    if (shared > 0.0 || band_hit || coverages_overlap) return identity_connected(edges.a, edges.b);
    return false;
  }

 private:
  const std::vector<Candidate>& candidates_;
  const sampling::ImageView& image_;
  Reconciliation& counters_;
};

}  // namespace

Frame reconcile_image(std::vector<Candidate> candidates, const sampling::ImageView& image,
                      const RegionScanOptions& options) {
  Frame frame;
  Reconciliation& r = frame.reconciliation;
  Reconciler rec(candidates, image, r);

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

  if (!list.empty()) {
    const auto& first = rec.detection(list.front()).digits;
    const bool mixed = std::any_of(list.begin(), list.end(),
                                   [&](const DetectionRef& ref) { return rec.detection(ref).digits != first; });
    if (mixed) resolve_conflicts(candidates, list, image, rec.budget, r);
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
    const CandidateDetection& d = rec.detection(ref);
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
        if (rec.budget.checks_left == 0) {
          out_of_checks = true;
          break;
        }
        rec.budget.checks_left -= 1;
        saturating_increment(r.comparisons);
        const CandidateDetection& m = rec.detection(mref);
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

  if (out_of_checks || rec.deferred) {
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
    const CandidateDetection& rep = rec.detection(g.members[best]);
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
  r.source_cache_hits = rec.cache.hits;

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

}  // namespace barcode_research_core::frame
