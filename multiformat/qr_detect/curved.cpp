#include "multiformat/qr_detect/curved.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace barcode_multiformat::qr_detect::curved {

namespace {

constexpr float kPeaks[3] = {0.35f, 0.5f, 0.65f};

// The pixel under the bent centre of module coordinate (u, v), or kOutsideModule for
// a point that is not finite, negative or beyond the image.
uint8_t bent_pixel(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map, float u,
                   float v) {
  const Point p = map.map(u, v);
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < 0.0f || p.y < 0.0f) return qr::kOutsideModule;
  const int64_t x = floor_to_pixel(p.x), y = floor_to_pixel(p.y);
  if (static_cast<uint64_t>(x) >= width || static_cast<uint64_t>(y) >= height) return qr::kOutsideModule;
  return image[static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)];
}

// The bent module coordinate of (u, v) under a bend.
Point bend_point(float u, float v, float n, const BendCandidate& b) {
  if (b.axis == 0) return {u, v + displacement(u, n, b.amplitude, b.peak)};
  return {u + displacement(v, n, b.amplitude, b.peak), v};
}

// One timing module's terms that no bend changes: the tent factor of each peak (a bend's
// displacement is its amplitude times the factor, as `displacement` computes it) and the
// map's products of the module's fixed coordinate (u on axis 0, v on axis 1).
struct TimingModule {
  std::array<float, 3> factor{};
  float p0 = 0.0f, p3 = 0.0f, p6 = 0.0f;  // h0·u, h3·u, h6·u (axis 0); h1·v, h4·v, h7·v (axis 1)
  uint8_t expected = 0;
};

// The timing modules 8 … n − 9 of one axis.
void timing_modules(const Homography& map, uint64_t n, unsigned axis, std::vector<TimingModule>& out) {
  const float nf = static_cast<float>(n);
  const auto& h = map.h;
  out.clear();
  for (uint64_t i = 8; i + 9 <= n; ++i) {
    const float along = static_cast<float>(i) + 0.5f;
    TimingModule m;
    for (size_t k = 0; k < 3; ++k) {
      const float t = (along - 3.5f) / (nf - 7.0f);
      m.factor[k] = t < kPeaks[k] ? t / kPeaks[k] : (1.0f - t) / (1.0f - kPeaks[k]);
    }
    m.p0 = (axis == 0 ? h[0] : h[1]) * along;
    m.p3 = (axis == 0 ? h[3] : h[4]) * along;
    m.p6 = (axis == 0 ? h[6] : h[7]) * along;
    m.expected = i % 2 == 0 ? 1 : 0;
    out.push_back(m);
  }
}

// Timing modules of one axis that match under amplitude a and peak kPeaks[peak]: each
// module mapped and read as `bent_pixel` does. Once fewer than `need` can match, the
// count stops and is returned as it stands (below `need`).
uint64_t timing_matches(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Homography& map,
                        std::span<const TimingModule> modules, unsigned axis, float a, size_t peak,
                        uint64_t need = 0) {
  const auto& h = map.h;
  const size_t count = modules.size();
  uint64_t matches = 0;
  for (size_t k = 0; k < count; ++k) {
    if (matches + (count - k) < need) return matches;
    const TimingModule& m = modules[k];
    const float moving = 6.5f + a * m.factor[peak];
    float w = 0.0f, x = 0.0f, y = 0.0f;
    if (axis == 0) {
      w = m.p6 + h[7] * moving + 1.0f;
      x = (m.p0 + h[1] * moving + h[2]) / w;
      y = (m.p3 + h[4] * moving + h[5]) / w;
    } else {
      w = h[6] * moving + m.p6 + 1.0f;
      x = (h[0] * moving + m.p0 + h[2]) / w;
      y = (h[3] * moving + m.p3 + h[5]) / w;
    }
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0f || y < 0.0f) continue;
    const int64_t px = floor_to_pixel(x), py = floor_to_pixel(y);
    if (static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height) continue;
    matches += image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)] == m.expected ? 1 : 0;
  }
  return matches;
}

}  // namespace

float displacement(float w, float n, float amplitude, float peak) {
  const float t = (w - 3.5f) / (n - 7.0f);
  const float f = t < peak ? t / peak : (1.0f - t) / (1.0f - peak);
  return amplitude * f;
}

std::vector<BendCandidate> candidates(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                      const Homography& map, uint64_t n) {
  std::vector<BendCandidate> found;
  if (n < 17) return found;
  const uint64_t timing = n - 16;
  const int64_t reach = static_cast<int64_t>(n / 3);
  std::vector<TimingModule> modules;
  for (unsigned axis = 0; axis < 2; ++axis) {
    timing_modules(map, n, axis, modules);
    const uint64_t straight = timing_matches(image, width, height, map, modules, axis, 0.0f, 0);
    if (10 * straight >= 9 * timing) continue;
    // A bend is kept with at least `need` matches: two more than straight and 85 %.
    const uint64_t need = std::max(straight + 2, (85 * timing + 99) / 100);
    for (size_t peak = 0; peak < 3; ++peak) {
      const float p = kPeaks[peak];
      for (int64_t k = -reach; k <= reach; ++k) {
        if (k == 0) continue;
        const float a = 0.5f * static_cast<float>(k);
        const uint64_t m = timing_matches(image, width, height, map, modules, axis, a, peak, need);
        if (m >= straight + 2 && 100 * m >= 85 * timing) found.push_back({m, axis, a, p});
      }
    }
  }
  if (found.size() >= 2) {
    std::stable_sort(found.begin(), found.end(), [](const BendCandidate& x, const BendCandidate& y) {
      if (x.matches != y.matches) return x.matches > y.matches;
      return std::fabs(x.amplitude) < std::fabs(y.amplitude);
    });
  }
  return found;
}

std::optional<qr::Payload> recover(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   const Homography& map, uint64_t n, BendStats* stats) {
  const std::vector<BendCandidate> bends = candidates(image, width, height, map, n);
  if (stats) stats->candidates += bends.size();
  const float nf = static_cast<float>(n);
  std::vector<uint8_t> grid;
  for (size_t k = 0; k < bends.size() && k < kMaxTrials; ++k) {
    const BendCandidate& b = bends[k];
    if (stats) ++stats->gates;
    const bool plausible = qr::plausible_image_header(n, [&](unsigned x, unsigned y) {
      const Point q = bend_point(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, nf, b);
      return bent_pixel(image, width, height, map, q.x, q.y);
    });
    if (!plausible) continue;
    grid.resize(n * n);
    for (uint64_t r = 0; r < n; ++r) {
      for (uint64_t c = 0; c < n; ++c) {
        const Point q = bend_point(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f, nf, b);
        const uint8_t value = bent_pixel(image, width, height, map, q.x, q.y);
        if (value == qr::kOutsideModule) return std::nullopt;
        grid[r * n + c] = value;
      }
    }
    std::optional<qr::Payload> payload = qr::decode_matrix(grid, n);
    if (!payload) {
      std::vector<uint8_t> transposed(grid.size());
      for (size_t i = 0; i < grid.size(); ++i) transposed[i] = grid[(i % n) * n + i / n];
      payload = qr::decode_matrix(transposed, n);
    }
    if (payload) {
      if (stats) ++stats->reads;
      return payload;
    }
  }
  return std::nullopt;
}

}  // namespace barcode_multiformat::qr_detect::curved
