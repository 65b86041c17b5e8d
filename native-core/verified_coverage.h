// Verified coverage: reads that two or more lines support become claims, pixel
// quadrilaterals the scan treats as read, so that no further line is spent on their
// bars. A claim is a detection's polygon extended along its bars as far as the edge
// profile provably continues, kept only when no other evidence lies in it; planned
// lines are then cut by the claims. The claim steps are templates over the engine's
// candidate and counter records, with the engine differences as compile-time options.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "native-core/association.h"
#include "native-core/multi_scan.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"

namespace barcode_research_core::multi_scan::verified_coverage {

// Extension cache entries and image samples per scan policy call at most.
inline constexpr size_t kMaxCacheEntries = 128;
inline constexpr uint64_t kExtensionSampleBudget = 262144;
// Samples of one edge profile.
inline constexpr size_t kEdgeSamples = 192;

// The claim state of one scan policy call, shared by every claim step within it.
struct ClaimState {
  std::vector<std::pair<Quad, Quad>> extension_cache;  // (detection polygon, its claim)
  uint64_t claim_check_budget = 0;                     // conflict and Segment-claim tests left
  uint64_t extension_sample_budget = kExtensionSampleBudget;
};

// The retail engine's claim step: reads marked invalid stay out of the read segments,
// and a claim is vetted against every detection of every candidate.
struct RetailClaims {
  static constexpr bool skip_invalid_reads = true;
  static constexpr bool vet_all_detections = true;
};
// The recovery engine's: every read is a segment, a claim is vetted against the
// verified detections only.
struct RecoveryClaims {
  static constexpr bool skip_invalid_reads = false;
  static constexpr bool vet_all_detections = false;
};

// Axis-aligned box of a set of points.
struct Box {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

// A detection as the claim step sees it.
struct DetectionRef {
  const Quad* polygon = nullptr;
  const std::array<uint8_t, 13>* digits = nullptr;
  Box box;
};

// A read or blocking interval as a pixel segment.
struct ReadSegment {
  std::array<Point, 2> ends{};
  Box box;
  const std::array<uint8_t, 13>* digits = nullptr;
  uint8_t kind = 0;
};

// Working lists of the claim step, kept by the caller between calls.
struct ClaimScratch {
  std::vector<DetectionRef> all;
  std::vector<DetectionRef> verified;
  std::vector<ReadSegment> reads;
  std::array<double, kEdgeSamples> reference{};
  std::array<double, kEdgeSamples> samples{};
};

// Increments of the extension counters.
struct ExtensionCounts {
  uint64_t extension_samples = 0;
  uint64_t extension_claims = 0;
  uint64_t extension_capped = 0;
};

// The box of a set of points.
Box box_of(std::span<const Point> points);
// Closed boxes intersect on both axes.
bool boxes_intersect(const Box& a, const Box& b);

// A detection polygon extended along its bars: each of the edges p0p1 and p3p2 is moved
// outwards in half-pixel steps while its 192-sample profile correlates at least 0.98
// with the edge's own. Appends to the state's cache when the result is a usable quad.
// Returns the claim (the polygon itself when the edges are short or the result unusable).
Quad extend(const Quad& polygon, ClaimState& state, ExtensionCounts& counts, const sampling::ImageView& image,
            ClaimScratch& scratch);

// Whether claim c (with its box) overlaps the points (4 corners or 2 segment ends) of
// another piece of evidence; a failed overlap computation counts as overlap.
bool conflicts(const Quad& c, const Box& c_box, std::span<const Point> other, const Box& other_box);

// The claims of a scan: the well-supported detections of all candidates (support 2 or
// more, error clear, assembly not truncated), each extended along its bars and kept
// unless it overlaps a detection or read with other digits or a blocking interval. No
// claim is listed twice. An unusable read geometry, or the check budget running out,
// gives no claims at all.
template <class Options = RetailClaims, class Candidate, class Work>
std::vector<Quad> verified_claims(std::span<const Candidate> candidates, ClaimState& state, Work& counters,
                                  const sampling::ImageView& image, ClaimScratch& scratch) {
  using dravik::numeric::saturating_increment;
  scratch.all.clear();
  scratch.verified.clear();
  scratch.reads.clear();
  for (const Candidate& c : candidates) {
    const bool trusted = c.error == 0 && c.work.association_truncated == 0;
    for (const auto& d : c.detections) {
      const DetectionRef ref{&d.polygon, &d.digits, box_of(d.polygon)};
      if constexpr (Options::vet_all_detections) scratch.all.push_back(ref);
      if (trusted && d.support >= 2 && scan::transform(d.polygon)) scratch.verified.push_back(ref);
    }
  }
  for (const Candidate& c : candidates) {
    if (c.observations.empty()) continue;
    const auto t = scan::transform(c.coverage);
    if (!t) return {};
    for (const auto& o : c.observations) {
      if constexpr (Options::skip_invalid_reads) {
        if (o.invalid != 0) continue;
      }
      const auto p0 = experiment::point(*t, o.axis, o.start, o.position);
      const auto p1 = experiment::point(*t, o.axis, o.end, o.position);
      if (!p0 || !p1) return {};
      ReadSegment s;
      s.ends = {*p0, *p1};
      s.box = box_of(s.ends);
      s.digits = &o.digits;
      s.kind = o.kind;
      scratch.reads.push_back(s);
    }
  }
  const std::vector<DetectionRef>& others = Options::vet_all_detections ? scratch.all : scratch.verified;

  std::vector<Quad> claims;
  for (const DetectionRef& d : scratch.verified) {
    const Quad* cached = nullptr;
    for (const auto& entry : state.extension_cache) {
      if (same_quad(entry.first, *d.polygon)) {
        cached = &entry.second;
        break;
      }
    }
    Quad claim;
    if (cached != nullptr) {
      saturating_increment(counters.extension_cache_hits);
      claim = *cached;
    } else {
      ExtensionCounts ec;
      claim = extend(*d.polygon, state, ec, image, scratch);
      saturating_increment(counters.extension_samples, ec.extension_samples);
      saturating_increment(counters.extension_claims, ec.extension_claims);
      saturating_increment(counters.extension_capped, ec.extension_capped);
    }
    const Box claim_box = same_quad(claim, *d.polygon) ? d.box : box_of(claim);

    bool rejected = false;
    // One conflict test; false when the budget is gone (the whole step then gives nothing).
    const auto check = [&](std::span<const Point> points, const Box& box) -> bool {
      if (state.claim_check_budget == 0) {
        saturating_increment(counters.reuse_checks_capped);
        return false;
      }
      --state.claim_check_budget;
      saturating_increment(counters.reuse_checks);
      rejected = conflicts(claim, claim_box, points, box);
      return true;
    };
    for (const DetectionRef& o : others) {
      if (*o.digits == *d.digits) continue;
      if (!check(*o.polygon, o.box)) return {};
      if (rejected) break;
    }
    if (!rejected) {
      for (const ReadSegment& r : scratch.reads) {
        if (r.kind != 1 && *r.digits == *d.digits) continue;
        if (!check(r.ends, r.box)) return {};
        if (rejected) break;
      }
    }
    if (rejected) {
      saturating_increment(counters.reuse_claims_rejected);
      continue;
    }
    if (std::none_of(claims.begin(), claims.end(), [&](const Quad& q) { return same_quad(q, claim); })) {
      claims.push_back(claim);
    }
  }
  saturating_increment(counters.reuse_claims, claims.size());
  return claims;
}
template <class Options = RetailClaims, class Candidate, class Work>
std::vector<Quad> verified_claims(std::span<const Candidate> candidates, ClaimState& state, Work& counters,
                                  const sampling::ImageView& image) {
  ClaimScratch scratch;
  return verified_claims<Options>(candidates, state, counters, image, scratch);
}

// Working lists of `reuse_plan`, kept by the caller between calls.
struct ReuseScratch {
  std::vector<std::optional<Quad>> projected;
  std::vector<Interval> intervals;
  std::vector<Segment> pieces;
  std::vector<Segment> out;  // the cut plan, swapped with the caller's
};

// Counter increments of one Segment's cut.
struct CutCounts {
  uint64_t short_pieces = 0;
};

// The gaps of Segment s that the recorded intervals leave, as unresolved Segments of at
// least 76 px; false (nothing appended) when a gap end does not map to pixels.
bool cut_segment(const sampling::Transform& transform, const Segment& s, std::span<Interval> intervals,
                 std::vector<Segment>& pieces, CutCounts& counts);

// A candidate's plan cut by the claims: every Segment loses the stretches that a claim
// covers, leaving the gaps of at least 76 px as unresolved pieces. Every Segment-claim
// test spends a check; once the budget is gone the remaining Segments stay unchanged.
// The cut replaces `plan` in place: it is built in the scratch's list, which then
// takes the plan's storage, so that neither is allocated again once grown.
template <class Work>
void reuse_plan_in_place(const sampling::Transform& transform, std::vector<Segment>& plan,
                         std::span<const Quad> claims, ClaimState& state, Work& counters, ReuseScratch& scratch) {
  using dravik::numeric::saturating_add;
  using dravik::numeric::saturating_increment;
  using dravik::numeric::saturating_sub;
  if (claims.empty()) return;
  scratch.projected.clear();
  for (const Quad& c : claims) scratch.projected.push_back(project_claim(transform, c));

  std::vector<Segment>& out = scratch.out;
  out.clear();
  out.reserve(plan.size());
  for (const Segment& s : plan) {
    scratch.intervals.clear();
    bool capped = false;
    for (const auto& projection : scratch.projected) {
      if (state.claim_check_budget == 0) {
        saturating_increment(counters.reuse_checks_capped);
        capped = true;
        break;
      }
      --state.claim_check_budget;
      saturating_increment(counters.reuse_checks);
      if (!projection) continue;
      const auto iv = projected_interval(*projection, s.position, s.axis);
      if (!iv) continue;
      const double lo = iv->first > s.start ? iv->first : s.start;
      const double hi = iv->second < s.end ? iv->second : s.end;
      if (lo < hi) scratch.intervals.emplace_back(lo, hi);
    }
    uint64_t became = 1;
    bool unchanged = true;
    if (!capped && !scratch.intervals.empty()) {
      scratch.pieces.clear();
      CutCounts cc;
      if (cut_segment(transform, s, scratch.intervals, scratch.pieces, cc)) {
        unchanged = false;
        const uint64_t n = scratch.pieces.size();
        saturating_increment(counters.reuse_paths_changed);
        if (n == 0) saturating_increment(counters.reuse_paths_removed);
        if (n > 0) saturating_increment(counters.reuse_paths_split, n - 1);
        saturating_increment(counters.reuse_short_pieces, cc.short_pieces);
        became = n;
        out.insert(out.end(), scratch.pieces.begin(), scratch.pieces.end());
      }
    }
    if (unchanged) out.push_back(s);
    counters.retry_paths_pending = saturating_add(saturating_sub(counters.retry_paths_pending, 1), became);
  }
  plan.swap(out);
}
template <class Work>
std::vector<Segment> reuse_plan(const sampling::Transform& transform, std::vector<Segment> plan,
                                std::span<const Quad> claims, ClaimState& state, Work& counters,
                                ReuseScratch& scratch) {
  reuse_plan_in_place(transform, plan, claims, state, counters, scratch);
  return plan;
}
template <class Work>
std::vector<Segment> reuse_plan(const sampling::Transform& transform, std::vector<Segment> plan,
                                std::span<const Quad> claims, ClaimState& state, Work& counters) {
  ReuseScratch scratch;
  return reuse_plan(transform, std::move(plan), claims, state, counters, scratch);
}

}  // namespace barcode_research_core::multi_scan::verified_coverage
