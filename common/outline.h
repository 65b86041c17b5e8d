// Points and outlines in either engine's precision: a point is any type with members x
// and y (f32 in the multi-format engine, f64 in the retail engine and the scanner), a quad
// any array of four such points. Each helper computes in the coordinates' own type, so a
// rule keeps the arithmetic of its engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace dravik::outline {

// The coordinate type of a point type.
template <class P>
using Coordinate = std::remove_cvref_t<decltype(std::declval<P>().x)>;

// ---- Points ----
// A difference of two points in f32 (the multi-format engine's vectors).
struct Vec2f {
  float x = 0.0f;
  float y = 0.0f;
};

template <class P>
P minus(const P& a, const P& b) {
  return P{a.x - b.x, a.y - b.y};
}

template <class P>
auto dot(const P& a, const P& b) {
  return a.x * b.x + a.y * b.y;
}

template <class P>
auto length(const P& a) {
  return std::hypot(a.x, a.y);
}

// The point on the segment from a to b at t.
template <class P, class T>
P along(const P& a, const P& b, T t) {
  return P{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// (a + b) / 2 without overflow for huge finite values.
template <class T>
T mid(T a, T b) {
  constexpr T kHalfMax = std::numeric_limits<T>::max() / T(2);
  if (std::fabs(a) > kHalfMax || std::fabs(b) > kHalfMax) return a / T(2) + b / T(2);
  return (a + b) / T(2);
}

template <class P>
P mid_point(const P& a, const P& b) {
  return P{mid(a.x, b.x), mid(a.y, b.y)};
}

template <class P>
bool finite_point(const P& p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// ---- Quads and polygons ----
// Whether every coordinate of a quad is finite.
template <class Quad>
bool finite_quad(const Quad& q) {
  for (const auto& p : q)
    if (!finite_point(p)) return false;
  return true;
}

// The mean of a quad's four corners.
template <class Quad>
auto centre_of(const Quad& q) {
  using P = std::remove_cvref_t<decltype(q[0])>;
  using T = Coordinate<P>;
  return P{(q[0].x + q[1].x + q[2].x + q[3].x) / T(4), (q[0].y + q[1].y + q[2].y + q[3].y) / T(4)};
}

// Twice the signed area of the polygon of the first n points (the shoelace sum).
template <class Points>
auto doubled_area(const Points& p, size_t n) {
  using T = Coordinate<decltype(p[0])>;
  T sum = T(0);
  for (size_t i = 0; i < n; ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// The bounding box of a quad, in its coordinates' precision; two quads whose boxes do
// not meet share no area.
template <class T>
struct Box {
  T x0, y0, x1, y1;
};

template <class Quad>
auto box_of(const Quad& q) {
  using T = Coordinate<decltype(q[0])>;
  Box<T> b{q[0].x, q[0].y, q[0].x, q[0].y};
  for (const auto& p : q) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

template <class T>
bool boxes_apart(const Box<T>& a, const Box<T>& b) {
  return a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0;
}

// True when the point lies inside the quad or on its edge (either winding), within 1e-6 of
// each edge line; false for a degenerate quad (doubled area within 1e-6 of 0) or any
// non-finite coordinate.
template <class P, class Quad>
bool contains_point(const P& point, const Quad& quad) {
  using T = Coordinate<P>;
  constexpr T kTolerance = T(1e-6);
  if (!finite_point(point) || !finite_quad(quad)) return false;
  if (!(std::fabs(doubled_area(quad, 4)) > kTolerance)) return false;
  bool any_above = false, any_below = false;
  for (size_t i = 0; i < 4; ++i) {
    const auto& a = quad[i];
    const auto& b = quad[(i + 1) % 4];
    const T e = (b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x);
    if (e > kTolerance) any_above = true;
    if (e < -kTolerance) any_below = true;
  }
  return !any_above || !any_below;
}

}  // namespace dravik::outline
