#include "multiformat/dm_detect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/numeric.h"

namespace barcode_multiformat::dm_detect {

namespace {

using dravik::numeric::total_cmp;

// (c − a) × (p − a), positive for a turn towards larger y on the image.
float cross(Point a, Point c, Point p) { return (c.x - a.x) * (p.y - a.y) - (c.y - a.y) * (p.x - a.x); }

// One edge line a·x + b·y = d, inside where a·x + b·y ≥ d.
struct Line {
  float a = 0.0f;
  float b = 0.0f;
  float d = 0.0f;
};

}  // namespace

std::vector<Point> hull(std::vector<Point> points) {
  std::stable_sort(points.begin(), points.end(), [](Point p, Point q) {
    const int cx = total_cmp(p.x, q.x);
    return cx != 0 ? cx < 0 : total_cmp(p.y, q.y) < 0;
  });
  points.erase(std::unique(points.begin(), points.end(), [](Point p, Point q) { return p.x == q.x && p.y == q.y; }),
               points.end());
  if (points.size() <= 3) return points;

  std::vector<Point> chain;
  chain.reserve(points.size() + 1);
  for (const Point p : points) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  const size_t first_chain = chain.size();
  for (size_t k = points.size() - 1; k-- > 0;) {
    const Point p = points[k];
    while (chain.size() > first_chain && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  chain.pop_back();
  return chain;
}

std::optional<Quad> quad(std::vector<Point> polygon) {
  if (polygon.size() < 4) return std::nullopt;
  while (polygon.size() > 4) {
    const size_t n = polygon.size();
    size_t weakest = 0;
    uint32_t weakest_bits = 0;
    for (size_t i = 0; i < n; ++i) {
      const Point prev = polygon[(i + n - 1) % n], cur = polygon[i], next = polygon[(i + 1) % n];
      const uint32_t bits = std::bit_cast<uint32_t>(std::fabs(cross(prev, next, cur)));
      if (i == 0 || bits < weakest_bits) {
        weakest = i;
        weakest_bits = bits;
      }
    }
    polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(weakest));
  }
  return Quad{polygon[0], polygon[1], polygon[2], polygon[3]};
}

std::optional<Quad> enclosing_quad(const std::vector<Point>& hull, bool& limited, float margin) {
  const size_t n = hull.size();
  if (n < 4) return std::nullopt;

  std::vector<size_t> edges(n);
  std::vector<float> lengths(n);
  for (size_t k = 0; k < n; ++k) {
    edges[k] = k;
    const Point p = hull[k], q = hull[(k + 1) % n];
    lengths[k] = std::hypot(q.x - p.x, q.y - p.y);
  }
  std::stable_sort(edges.begin(), edges.end(), [&](size_t i, size_t j) { return total_cmp(lengths[i], lengths[j]) > 0; });
  if (n > kEnclosingEdges) limited = true;
  const size_t count = std::min(n, kEnclosingEdges);
  edges.resize(count);
  std::sort(edges.begin(), edges.end());

  std::array<Line, kEnclosingEdges> lines{};
  for (size_t k = 0; k < count; ++k) {
    const Point p = hull[edges[k]], q = hull[(edges[k] + 1) % n];
    Line& line = lines[k];
    line.a = p.y - q.y;
    line.b = q.x - p.x;
    line.d = line.a * p.x + line.b * p.y - (std::fabs(line.a) + std::fabs(line.b)) * margin;
  }

  // Corner of every ordered pair of lines and the lines it lies outside of.
  struct Corner {
    Point at{};
    uint16_t violations = 0;
    bool exists = false;
  };
  std::array<std::array<Corner, kEnclosingEdges>, kEnclosingEdges> corners{};
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      if (i == j) continue;
      const Line& li = lines[i];
      const Line& lj = lines[j];
      const float det = lj.b * li.a - li.b * lj.a;
      if (std::fabs(det) < 1e-5f) continue;
      Corner& c = corners[i][j];
      c.at.x = (lj.b * li.d - lj.d * li.b) / det;
      c.at.y = (li.a * lj.d - li.d * lj.a) / det;
      c.exists = true;
      for (size_t k = 0; k < count; ++k) {
        if (lines[k].a * c.at.x + lines[k].b * c.at.y < lines[k].d - 0.02f) c.violations |= uint16_t(1u << k);
      }
    }
  }

  std::optional<Quad> best;
  float best_area = 0.0f;
  for (size_t p = 0; p < count; ++p) {
    for (size_t q = p + 1; q < count; ++q) {
      for (size_t r = q + 1; r < count; ++r) {
        for (size_t s = r + 1; s < count; ++s) {
          const uint16_t chosen = uint16_t((1u << p) | (1u << q) | (1u << r) | (1u << s));
          const Corner* cs[4] = {&corners[p][q], &corners[q][r], &corners[r][s], &corners[s][p]};
          bool ok = true;
          for (const Corner* c : cs) ok = ok && c->exists && (c->violations & chosen) == 0;
          if (!ok) continue;
          const Point c0 = cs[0]->at, c1 = cs[1]->at, c2 = cs[2]->at, c3 = cs[3]->at;
          const float area = 0.5f * ((c0.x * c1.y - c1.x * c0.y) + (c1.x * c2.y - c2.x * c1.y) +
                                     (c2.x * c3.y - c3.x * c2.y) + (c3.x * c0.y - c0.x * c3.y));
          if (area > 0.0f && (!best || area < best_area)) {
            best = Quad{c0, c1, c2, c3};
            best_area = area;
          }
        }
      }
    }
  }
  return best;
}

}  // namespace barcode_multiformat::dm_detect
