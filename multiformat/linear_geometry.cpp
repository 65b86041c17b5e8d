#include "multiformat/linear_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "common/numeric.h"
#include "common/outline.h"

namespace barcode_multiformat::linear_geometry {
namespace {

constexpr float kPi = 3.14159265f;
// Reads shorter than this (pixels) keep their quad.
constexpr float kMinReadLength = 30.0f;
// Structure-tensor grid: points along and across the read.
constexpr int kTensorAlong = 64;
constexpr int kTensorAcross = 5;
constexpr double kMinGradientEnergy = 100.0;
constexpr double kMinCoherence = 0.5;
// The bar normal may be at most about 31.8° off the read.
constexpr float kMinAlignment = 0.85f;
constexpr int kMinSamples = 64;
constexpr int kMaxSamples = 256;
// Bar contrast: mean squared deviation of the centre profile at least this.
constexpr float kMinContrastPerSample = 36.0f;
constexpr float kStepPerLength = 1.0f / 400.0f;
constexpr float kMinStep = 1.0f;
constexpr float kMaxStep = 3.0f;
// The found extent across must cover this share of the read's width, and 2 pixels.
constexpr float kMinExtentShare = 0.75f;
constexpr float kMinExtent = 2.0f;
// Edge search: a line with less energy than this share of the centre's is a miss; a
// correlation above kAccept continues the bars, below kRetry the neighbouring shifts are
// tried too, up to a twelfth of the samples.
constexpr float kMissEnergy = 0.025f;
constexpr float kRetry = 0.8f;
constexpr float kAccept = 0.4f;
constexpr int kMaxShiftDivisor = 12;
// A line that continues the bars also shows their edges: the energy of its sample-to-
// sample differences must reach this share of the centre line's. Broad bands of shade or
// glare that run on beyond the symbol correlate with the centre line but hold few edges;
// the measure does not depend on where the edges lie, so bars that drift under perspective
// keep it.
constexpr float kMinEdgeShare = 0.1f;

using dravik::outline::dot;
using Vec = dravik::outline::Vec2f;

struct Frame {
  std::span<const uint8_t> grey;
  int64_t width;
  int64_t height;
  int pixel(int64_t x, int64_t y) const { return grey[static_cast<size_t>(y * width + x)]; }
};

// Axis frame of a refinement: along unit F, normal n, shear E about normal coordinate p0.
struct Axes {
  Vec F;
  Vec n;
  float E;
  float p0;
  Point at(float a, float p) const {
    const float s = a + (p - p0) * E;
    return {s * F.x + p * n.x, s * F.y + p * n.y};
  }
};

struct Profile {
  std::array<float, kMaxSamples> v{};
  float energy = 0.0f;
};

// Bilinear samples of the line at normal coordinate p, centred on their mean; false when
// a point leaves the frame.
bool sample_line(const Frame& fr, const Axes& ax, float p, float a0, float length, int count, Profile& out) {
  const float w1 = static_cast<float>(fr.width - 1);
  const float h1 = static_cast<float>(fr.height - 1);
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float a = a0 + (static_cast<float>(i) + 0.5f) * length / static_cast<float>(count);
    const Point q = ax.at(a, p);
    if (!(q.x >= 0.0f && q.y >= 0.0f && q.x < w1 && q.y < h1)) return false;
    const float fx0 = std::floor(q.x), fy0 = std::floor(q.y);
    const float fx = q.x - fx0, fy = q.y - fy0;
    const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
    const float p00 = static_cast<float>(fr.pixel(x0, y0));
    const float p10 = static_cast<float>(fr.pixel(x0 + 1, y0));
    const float p01 = static_cast<float>(fr.pixel(x0, y0 + 1));
    const float p11 = static_cast<float>(fr.pixel(x0 + 1, y0 + 1));
    const float v = (p11 * fx + p01 * (1.0f - fx)) * fy + (1.0f - fy) * (p10 * fx + p00 * (1.0f - fx));
    out.v[static_cast<size_t>(i)] = v;
    sum += v;
  }
  const float mean = sum / static_cast<float>(count);
  float energy = 0.0f;
  for (int i = 0; i < count; ++i) {
    float& v = out.v[static_cast<size_t>(i)];
    v -= mean;
    energy += v * v;
  }
  out.energy = energy;
  return true;
}

// Normalised correlation of the reference with the line shifted by m samples.
float correlation(const Profile& r, const Profile& v, int count, int m) {
  float cross = 0.0f, er = 0.0f, ev = 0.0f;
  for (int k = 0; k < count; ++k) {
    const int j = k + m;
    if (j < 0 || j >= count) continue;
    const float a = r.v[static_cast<size_t>(k)], b = v.v[static_cast<size_t>(j)];
    cross += a * b;
    er += a * a;
    ev += b * b;
  }
  const float ab = m == 0 ? r.energy * v.energy : er * ev;
  return cross / std::max(1.0f, std::sqrt(ab));
}

// The energy of the sample-to-sample differences of a profile: how much edge it holds.
float edge_energy(const Profile& p, int count) {
  float e = 0.0f;
  for (int k = 0; k + 1 < count; ++k) {
    const float d = p.v[static_cast<size_t>(k) + 1] - p.v[static_cast<size_t>(k)];
    e += d * d;
  }
  return e;
}

// Walks from the centre line in direction sigma while the lines still show the bars;
// returns the normal coordinate half a step beyond the last such line.
float edge_search(const Frame& fr, const Axes& ax, const Profile& ref, float a0, float length, int count, float step,
                  float sigma, Profile& line) {
  float last = ax.p0;
  int shift = 0;
  bool missed = false;
  const double diagonal = std::hypot(static_cast<double>(fr.width), static_cast<double>(fr.height));
  const uint64_t max_steps = dravik::numeric::to_index_saturating(std::ceil(diagonal / static_cast<double>(step)));
  const int max_shift = count / kMaxShiftDivisor;
  const float ref_edges = edge_energy(ref, count);
  for (uint64_t l = 1; l <= max_steps; ++l) {
    const float p = ax.p0 + sigma * static_cast<float>(l) * step;
    if (!sample_line(fr, ax, p, a0, length, count, line)) break;
    bool accepted = false;
    if (line.energy > kMissEnergy * ref.energy) {
      float best = correlation(ref, line, count, shift);
      int best_shift = shift;
      if (best < kRetry) {
        for (int m : {shift - 1, shift + 1}) {
          if (std::abs(m) > max_shift) continue;
          const float h = correlation(ref, line, count, m);
          if (h > best) {
            best = h;
            best_shift = m;
          }
        }
      }
      if (best > kAccept && edge_energy(line, count) >= kMinEdgeShare * ref_edges) {
        accepted = true;
        last = p;
        shift = best_shift;
      }
    }
    if (accepted) {
      missed = false;
    } else if (missed) {
      break;
    } else {
      missed = true;
    }
  }
  return last + sigma * step * 0.5f;
}

}  // namespace

Quad refine_axes(std::span<const uint8_t> grey, uint32_t width, uint32_t height, const Quad& quad, bool shear) {
  if (width <= 2 || height <= 2) return quad;
  const auto pixels = dravik::numeric::checked_mul<uint64_t>(width, height);
  if (!pixels || grey.size() < *pixels) return quad;
  const Frame fr{grey, width, height};

  const Point c0 = quad[0];
  const Vec g{quad[1].x - c0.x, quad[1].y - c0.y};
  const Vec f{quad[3].x - c0.x, quad[3].y - c0.y};
  const float lg = std::hypot(g.x, g.y);
  const float lf = std::hypot(f.x, f.y);
  if (!(lg >= kMinReadLength) || !std::isfinite(lg) || !std::isfinite(lf)) return quad;

  // Bar direction from the structure tensor over a 5 × 64 grid.
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int k = 0; k < kTensorAcross; ++k) {
    for (int j = 0; j < kTensorAlong; ++j) {
      const float tj = (static_cast<float>(j) + 0.5f) / static_cast<float>(kTensorAlong);
      const float tk = (static_cast<float>(k) + 0.5f) / static_cast<float>(kTensorAcross);
      const float px = std::round(c0.x + tj * g.x + tk * f.x);
      const float py = std::round(c0.y + tj * g.y + tk * f.y);
      if (!(px > 0.0f && py > 0.0f && px < static_cast<float>(width - 1) && py < static_cast<float>(height - 1)))
        continue;
      const int64_t x = static_cast<int64_t>(px), y = static_cast<int64_t>(py);
      const double gx = fr.pixel(x + 1, y) - fr.pixel(x - 1, y);
      const double gy = fr.pixel(x, y + 1) - fr.pixel(x, y - 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  const double t = sxx + syy;
  if (t < kMinGradientEnergy) return quad;
  const bool coherent = std::hypot(sxx - syy, 2.0 * sxy) >= kMinCoherence * t;
  if (!coherent && !shear) return quad;

  // The gradient direction, turned to point along the read. d is recomputed after the
  // turn, so that the alignment D below is never negative for a read crossing the bars.
  // A sheared outline whose grid shows no one direction keeps the read's: the grid of a
  // read on two or three lines reaches the bars' ends, whose gradient runs along them.
  Vec d{g.x / lg, g.y / lg};
  if (coherent) {
    float theta = static_cast<float>(std::atan2(2.0 * sxy, sxx - syy) / 2.0);
    d = {std::cos(theta), std::sin(theta)};
    if (dot(d, g) < 0.0f) {
      theta += kPi;
      d = {std::cos(theta), std::sin(theta)};
    }
  }
  const float alignment = coherent ? dot(d, g) / lg : 1.0f;
  if (!(alignment >= kMinAlignment)) return quad;

  Axes ax{};
  float length;
  if (shear) {
    ax.F = {g.x / lg, g.y / lg};
    ax.E = (d.x * ax.F.y - d.y * ax.F.x) / alignment;
    length = lg;
  } else {
    ax.F = d;
    ax.E = 0.0f;
    length = lg * alignment;
  }
  ax.n = {-ax.F.y, ax.F.x};
  Vec centre{0.0f, 0.0f};
  for (const Point& c : quad) {
    centre.x += 0.25f * c.x;
    centre.y += 0.25f * c.y;
  }
  ax.p0 = dot(ax.n, centre);

  const int count = static_cast<int>(std::clamp(std::ceil(length), static_cast<float>(kMinSamples),
                                                static_cast<float>(kMaxSamples)));
  const float a0 = dot(ax.F, centre) - 0.5f * length;
  Profile ref, line;
  if (!sample_line(fr, ax, ax.p0, a0, length, count, ref)) return quad;
  if (ref.energy < kMinContrastPerSample * static_cast<float>(count)) return quad;

  const float step = std::clamp(length * kStepPerLength, kMinStep, kMaxStep);
  const float p_minus = edge_search(fr, ax, ref, a0, length, count, step, -1.0f, line);
  const float p_plus = edge_search(fr, ax, ref, a0, length, count, step, 1.0f, line);
  const float extent = p_plus - p_minus;
  if (extent < kMinExtentShare * lf || extent < kMinExtent) return quad;

  return {ax.at(a0, p_minus), ax.at(a0 + length, p_minus), ax.at(a0 + length, p_plus), ax.at(a0, p_plus)};
}

Quad held_in_frame(const Quad& quad, uint32_t width, uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  Quad out = quad;
  for (Point& p : out) {
    p.x = std::clamp(p.x, 0.0f, w);
    p.y = std::clamp(p.y, 0.0f, h);
  }
  return out;
}

}  // namespace barcode_multiformat::linear_geometry
