#include "multiformat/acceptance/distinct.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/acceptance.h"
#include "common/hash.h"
#include "common/outline.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::acceptance {
namespace {

// The parallel-piece tests.
constexpr float kMinPieceLength = 20.0f;
constexpr float kParallelCosine = 0.995f;
constexpr float kAlongCoverage = 0.95f;
constexpr float kPieceOverlap = 0.4f;

using dravik::outline::dot;
using dravik::acceptance::in_set;
using dravik::acceptance::kLineFormats;
using dravik::acceptance::kSamePlaceF32;
using Vec = dravik::outline::Vec2f;

bool same_identity(const Detection& a, const Detection& b) {
  return dravik::acceptance::same_identity(a, b, dravik::acceptance::kEngineIdentity);
}

// A hash of the format and text, equal for detections of the same identity.
uint64_t identity_key(const Detection& d) { return dravik::hash::format_text(d.format, d.text); }

Vec along(const Quad& q) { return {q[1].x - q[0].x, q[1].y - q[0].y}; }

// How two reads lie on the kept one's axes: the common part of their extents along its
// axis (across the bars) and the longer of the two, and the gap between their extents
// across it (along the bars; below 0 where they overlap) and the taller of the two. Reads
// too short or not parallel give nothing.
struct LinedUp {
  float common = 0.0f;
  float longer = 0.0f;
  float gap = 0.0f;
  float taller = 0.0f;
};

std::optional<LinedUp> lined_up(const Detection& kept, const Detection& piece) {
  const Vec h = along(kept.polygon), b = along(piece.polygon);
  const float lh = std::hypot(h.x, h.y), lb = std::hypot(b.x, b.y);
  if (!(lh >= kMinPieceLength && lb >= kMinPieceLength)) return std::nullopt;
  if (!(std::fabs(dot(h, b)) >= kParallelCosine * lh * lb)) return std::nullopt;
  const Vec u{h.x / lh, h.y / lh};
  const Vec n{-u.y, u.x};
  auto interval = [](const Quad& q, Vec axis) {
    float lo = dot(axis, {q[0].x, q[0].y}), hi = lo;
    for (const Point& c : q) {
      const float a = dot(axis, {c.x, c.y});
      lo = std::min(lo, a);
      hi = std::max(hi, a);
    }
    return std::pair{lo, hi};
  };
  const auto [klo, khi] = interval(kept.polygon, u);
  const auto [plo, phi] = interval(piece.polygon, u);
  const auto [kn0, kn1] = interval(kept.polygon, n);
  const auto [pn0, pn1] = interval(piece.polygon, n);
  return LinedUp{std::min(khi, phi) - std::max(klo, plo), std::max(khi - klo, phi - plo),
                 std::max(kn0, pn0) - std::min(kn1, pn1), std::max(kn1 - kn0, pn1 - pn0)};
}

// Whether `piece` is a parallel piece of `kept` (same symbol read on lines above or below it).
bool parallel_piece(const Detection& kept, const Detection& piece) {
  const std::optional<LinedUp> l = lined_up(kept, piece);
  if (!l || !(l->common >= kAlongCoverage * l->longer)) return false;
  return regions::overlap(kept.polygon, piece.polygon) >= kPieceOverlap;
}

// Whether `piece` is the other part of a DataBar Expanded symbol that a band across its
// bars splits from `kept`: they span the same bars (kSamePlaceF32 of the longer extent) and
// lie one above the other, no further apart along the bars than the taller one is high.
// Each part reads whole on its own lines, so their outlines need not meet.
bool split_part(const Detection& kept, const Detection& piece) {
  if (piece.format != "DataBarExpanded") return false;
  const std::optional<LinedUp> l = lined_up(kept, piece);
  return l && l->common >= kSamePlaceF32 * l->longer && l->gap <= l->taller;
}

// The rectangle in the kept detection's along/normal frame that bounds both polygons.
Quad merged_bounds(const Quad& kept, const Quad& piece) {
  const Vec h = along(kept);
  const float lh = std::hypot(h.x, h.y);
  const Vec u{h.x / lh, h.y / lh};
  const Vec n{-u.y, u.x};
  float amin = dot(u, {kept[0].x, kept[0].y}), amax = amin;
  float pmin = dot(n, {kept[0].x, kept[0].y}), pmax = pmin;
  for (const Quad* q : {&kept, &piece}) {
    for (const Point& c : *q) {
      const float a = dot(u, {c.x, c.y}), p = dot(n, {c.x, c.y});
      amin = std::min(amin, a);
      amax = std::max(amax, a);
      pmin = std::min(pmin, p);
      pmax = std::max(pmax, p);
    }
  }
  auto map = [&](float a, float p) { return Point{a * u.x + p * n.x, a * u.y + p * n.y}; };
  return {map(amin, pmin), map(amax, pmin), map(amax, pmax), map(amin, pmax)};
}

}  // namespace

size_t distinct(std::vector<Detection>& detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.support > b.support; });
  std::vector<Detection> kept;
  kept.reserve(detections.size());
  // Only detections of one identity can repeat each other: the kept ones are indexed by
  // format and text, each list in kept order, so that the first match is the same as in a
  // walk over every kept detection.
  std::unordered_map<uint64_t, std::vector<size_t>> by_identity;
  for (Detection& d : detections) {
    const uint64_t key = identity_key(d);
    std::vector<size_t>& same = by_identity[key];
    const bool duplicate = std::any_of(same.begin(), same.end(), [&](size_t k) {
      return same_identity(kept[k], d) && regions::overlap(kept[k].polygon, d.polygon) >= kSamePlaceF32;
    });
    if (duplicate) continue;
    if (in_set(kLineFormats, d.format) || d.format == "DataBarExpanded") {
      auto host = std::find_if(same.begin(), same.end(), [&](size_t k) {
        return same_identity(kept[k], d) && (in_set(kLineFormats, d.format) ? parallel_piece(kept[k], d) : split_part(kept[k], d));
      });
      if (host != same.end()) {
        kept[*host].polygon = merged_bounds(kept[*host].polygon, d.polygon);
        continue;
      }
    }
    same.push_back(kept.size());
    kept.push_back(std::move(d));
  }
  detections = std::move(kept);
  return detections.size();
}

}  // namespace barcode_multiformat::acceptance
