#include "multiformat/regions.h"

#include <algorithm>
#include <cmath>

#include "common/outline.h"

namespace barcode_multiformat::regions {
namespace {

// Below this area a quad has no usable interior.
constexpr float kMinOverlapArea = 0.001f;
// Clipping a polygon by one half-plane at most doubles its vertices: 4 → 64 over four edges.
constexpr size_t kMaxClipVertices = 64;

float signed_area(std::span<const Point> p) { return dravik::outline::doubled_area(p, p.size()) * 0.5f; }

float cross(Point u, Point v) { return u.x * v.y - u.y * v.x; }

using dravik::outline::finite_quad;

struct Polygon {
  std::array<Point, kMaxClipVertices> v{};
  size_t n = 0;
  void push(Point p) {
    if (n < kMaxClipVertices) v[n++] = p;
  }
  std::span<const Point> points() const { return {v.data(), n}; }
};

// Sutherland–Hodgman clip of `a` by the four edges of `b`; returns the clipped polygon's area.
float intersection_area(const Quad& a, const Quad& b) {
  const float sigma = signed_area(b) >= 0.0f ? 1.0f : -1.0f;
  Polygon cur;
  for (const Point& p : a) cur.push(p);
  for (size_t e = 0; e < 4 && cur.n > 0; ++e) {
    const Point E = b[e];
    const Point F = b[(e + 1) % 4];
    const Point edge{F.x - E.x, F.y - E.y};
    auto measure = [&](Point k) { return sigma * cross(edge, Point{k.x - E.x, k.y - E.y}); };
    Polygon next;
    for (size_t i = 0; i < cur.n; ++i) {
      const Point K = cur.v[i];
      const Point R = cur.v[(i + 1) % cur.n];
      const float dK = measure(K);
      const float dR = measure(R);
      const bool k_in = dK >= 0.0f;
      const bool r_in = dR >= 0.0f;
      auto crossing = [&] {
        const float t = dK / (dK - dR);
        return Point{K.x + (R.x - K.x) * t, K.y + (R.y - K.y) * t};
      };
      if (k_in) {
        next.push(K);
        if (!r_in) next.push(crossing());
      } else if (r_in) {
        next.push(crossing());
      }
    }
    cur = next;
  }
  if (cur.n < 3) return 0.0f;
  return std::fabs(signed_area(cur.points()));
}

}  // namespace

float area(const Quad& q) { return std::fabs(signed_area(q)); }

float overlap(const Quad& a, const Quad& b) {
  // fmin takes the other area when one is NaN, and the smaller one when the clip is NaN.
  const float m = std::fmin(area(a), area(b));
  if (!(m >= kMinOverlapArea)) return 0.0f;
  const float r = std::fmin(intersection_area(a, b), m) / m;
  // Two unbounded quads give inf/inf: keep the result a ratio.
  return r >= 0.0f && r <= 1.0f ? r : 0.0f;
}

float region_coverage(const Quad& region, const Quad& detection) {
  if (!finite_quad(region) || !finite_quad(detection)) return 0.0f;
  const float ar = area(region);
  const float ad = area(detection);
  if (!(ar >= kMinOverlapArea && std::isfinite(ar) && ad >= kMinOverlapArea && std::isfinite(ad))) return 0.0f;
  return std::fmin(ad, ar) * overlap(detection, region) / ar;
}

void Regions::add(std::string_view format, const Quad& quad, uint64_t support, float score) {
  if (!finite_quad(quad) || area(quad) < kMinRegionArea) return;
  for (Region& existing : regions) {
    if (existing.format == format && overlap(existing.polygon, quad) >= kSamePlaceOverlap) {
      if (score > existing.localization_score) {
        existing = Region{std::string(format), std::string(), quad, score, support};
      }
      return;
    }
  }
  if (regions.size() >= kMaxRegions) {
    limited = true;
    return;
  }
  regions.push_back(Region{std::string(format), std::string(), quad, score, support});
}

}  // namespace barcode_multiformat::regions
