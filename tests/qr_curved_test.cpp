// Bent QR symbols: a tent-shaped bend along one axis, found from the timing patterns.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/qr_detect/attempts.h"
#include "multiformat/qr_detect/curved.h"
#include "multiformat/qr_detect/driver.h"
#include "support/render.h"
#include "support/zint.h"

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;
using dravik_test::ModuleMatrix;

namespace {

ModuleMatrix qr(int version, const std::string& data) {
  dravik_test::ZintOptions o;
  o.option_1 = 2;
  o.option_2 = version;
  const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, data, o);
  EXPECT_TRUE(symbol);
  return symbol ? symbol->matrix : ModuleMatrix{};
}

struct Frame {
  std::vector<uint8_t> grey;
  uint32_t w = 640, h = 480;
  std::array<std::array<double, 2>, 4> truth;
};

// The symbol at 4 px a module, its rows displaced by amplitude · tent(column) (axis 0)
// or its columns by amplitude · tent(row) (axis 1).
Frame bent(const ModuleMatrix& m, int axis, double amplitude, double peak) {
  Frame f;
  dravik_test::Canvas canvas(f.w, f.h, 200.0f);
  dravik_test::add_clutter(canvas, 4);
  const auto to_px = dravik_test::Homography::placed(m.cols, m.rows, 4.0, 0.0, 320, 240);
  const auto to_flat = to_px.inverse();
  const double n = m.cols;
  auto tent = [&](double w) {
    const double t = (w - 3.5) / (n - 7);
    return t < peak ? t / peak : (1 - t) / (1 - peak);
  };
  dravik_test::RenderStyle style;
  style.quiet_zone = 6;
  style.supersample = 2;
  dravik_test::render_mapped(canvas, m, [&](double x, double y) {
    auto uv = to_flat.map(x, y);
    if (axis == 0) uv[1] -= amplitude * tent(uv[0]);
    else uv[0] -= amplitude * tent(uv[1]);
    return uv;
  }, style);
  dravik_test::gaussian_blur(canvas, 0.5);
  f.grey = dravik_test::to_grey_bytes(canvas);
  f.truth = dravik_test::rendered_corners(m, to_px);
  return f;
}

struct BentRun {
  std::vector<bm::Detection> detections;
  qd::DriverStats stats;
  bool limited = false;
};

BentRun detect(const Frame& f, bool bent_flag) {
  BentRun r;
  bm::binarization::Images images(f.grey, f.w, f.h);
  bm::regions::Regions regions;
  const bm::Found found = qd::detect(f.w, f.h, regions, images, 1, bent_flag, &r.stats);
  r.detections = found.detections;
  r.limited = found.limited;
  return r;
}

}  // namespace

TEST(QrCurved, TentBendIsReadOnlyByTheBentAttempt) {
  const ModuleMatrix m = qr(10, "BENT ALONG ONE AXIS");
  for (const int axis : {0, 1}) {
    const Frame f = bent(m, axis, 3.0, 0.5);
    const BentRun effort3 = detect(f, true);
    ASSERT_EQ(effort3.detections.size(), 1u) << axis;
    EXPECT_EQ(effort3.detections[0].text, "BENT ALONG ONE AXIS");
    EXPECT_GE(effort3.stats.bends.reads, 1u);
    // The polygon is the unbent map's square through the three finders.
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(effort3.detections[0].polygon[i].x, f.truth[i][0], 8.0) << axis << " corner " << i;
      EXPECT_NEAR(effort3.detections[0].polygon[i].y, f.truth[i][1], 8.0) << axis << " corner " << i;
    }
    const BentRun effort2 = detect(f, false);
    EXPECT_TRUE(effort2.detections.empty()) << axis;
    EXPECT_EQ(effort2.stats.bent_attempts, 0u);
  }
}

TEST(QrCurved, FlatSymbolMakesNoCandidate) {
  const Frame f = bent(qr(10, "FLAT"), 0, 0.0, 0.5);
  const BentRun r = detect(f, true);
  ASSERT_EQ(r.detections.size(), 1u);
  EXPECT_GE(r.stats.bent_attempts, 1u);
  EXPECT_EQ(r.stats.bends.candidates, 0u);
  EXPECT_EQ(r.stats.bends.gates, 0u);
}

TEST(QrCurved, Version2CandidateRules) {
  // n = 25: nine timing modules; |a| ≤ 4 modules; the tent is 0 at both finder centres.
  EXPECT_EQ(qd::curved::displacement(3.5f, 25.0f, 2.0f, 0.5f), 0.0f);
  EXPECT_EQ(qd::curved::displacement(21.5f, 25.0f, 2.0f, 0.5f), 0.0f);
  EXPECT_EQ(qd::curved::displacement(12.5f, 25.0f, 2.0f, 0.5f), 2.0f);
  EXPECT_FLOAT_EQ(qd::curved::displacement(0.5f, 25.0f, 2.0f, 0.5f), -2.0f / 3.0f);
  // A light frame: no axis is straight, nothing matches well enough, no candidate.
  std::vector<uint8_t> light(300 * 300, 0);
  qd::Homography h;
  h.h = {4, 0, 100, 0, 4, 100, 0, 0};
  EXPECT_TRUE(qd::curved::candidates(light, 300, 300, h, 25).empty());
}

namespace {

// The bend candidates computed the plain way: every timing module of every bend mapped
// through H and read in full, the same keep rule and order.
std::vector<qd::curved::BendCandidate> plain_candidates(const std::vector<uint8_t>& image, uint64_t w, uint64_t h,
                                                        const qd::Homography& map, uint64_t n) {
  constexpr float kPeaks[3] = {0.35f, 0.5f, 0.65f};
  const float nf = float(n);
  const uint64_t timing = n - 16;
  auto count = [&](unsigned axis, float a, float peak) {
    uint64_t matches = 0;
    for (uint64_t i = 8; i + 9 <= n; ++i) {
      const float along = float(i) + 0.5f, moving = 6.5f + qd::curved::displacement(along, nf, a, peak);
      const bm::Point p = axis == 0 ? map.map(along, moving) : map.map(moving, along);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < 0.0f || p.y < 0.0f) continue;
      const int64_t px = qd::floor_to_pixel(p.x), py = qd::floor_to_pixel(p.y);
      if (uint64_t(px) >= w || uint64_t(py) >= h) continue;
      matches += image[uint64_t(py) * w + uint64_t(px)] == (i % 2 == 0 ? 1 : 0) ? 1 : 0;
    }
    return matches;
  };
  std::vector<qd::curved::BendCandidate> found;
  for (unsigned axis = 0; axis < 2; ++axis) {
    const uint64_t straight = count(axis, 0.0f, kPeaks[0]);
    if (10 * straight >= 9 * timing) continue;
    for (const float p : kPeaks)
      for (int64_t k = -int64_t(n / 3); k <= int64_t(n / 3); ++k) {
        if (k == 0) continue;
        const float a = 0.5f * float(k);
        const uint64_t m = count(axis, a, p);
        if (m >= straight + 2 && 100 * m >= 85 * timing) found.push_back({m, axis, a, p});
      }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return x.matches != y.matches ? x.matches > y.matches : std::fabs(x.amplitude) < std::fabs(y.amplitude);
  });
  return found;
}

}  // namespace

TEST(QrCurved, CandidatesAsThePlainTimingCount) {
  // Binary frames whose bent timing band (along either axis) alternates and whose rest is
  // inverted, with noise, under random maps (rotated, scaled, slightly projective, partly
  // outside the frame), and pure noise frames: the same candidates as the plain count.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  constexpr uint64_t w = 320, h = 300;
  uint64_t found = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const uint64_t n = 25 + 4 * (rng() % 6);
    const float scale = 2.0f + 3.0f * unit(rng), angle = 0.6f * (unit(rng) - 0.5f);
    qd::Homography map;
    map.h = {scale * std::cos(angle), -scale * std::sin(angle), 20.0f + 60.0f * unit(rng),
             scale * std::sin(angle), scale * std::cos(angle), 20.0f + 60.0f * unit(rng),
             2e-4f * (unit(rng) - 0.5f), 2e-4f * (unit(rng) - 0.5f)};
    if (trial % 7 == 6) map.h[2] -= 150.0f;  // partly outside
    const unsigned axis = rng() % 2;
    const float amplitude = 0.5f * float(int(rng() % 9) - 4), peak = 0.35f + 0.15f * float(rng() % 3);
    // Module coordinates of each pixel through the affine part of the inverse map.
    const float det = map.h[0] * map.h[4] - map.h[1] * map.h[3];
    std::vector<uint8_t> image(w * h);
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = 0; x < w; ++x) {
        const float dx = float(x) + 0.5f - map.h[2], dy = float(y) + 0.5f - map.h[5];
        float u = (map.h[4] * dx - map.h[1] * dy) / det, v = (map.h[0] * dy - map.h[3] * dx) / det;
        if (axis == 1) std::swap(u, v);
        const bool band = std::floor(v - qd::curved::displacement(u, float(n), amplitude, peak)) == 6.0f;
        const bool dark = int(std::floor(u)) % 2 == 0;
        uint8_t value = trial % 5 == 4 ? uint8_t(rng() % 2) : uint8_t(dark == band ? 1 : 0);
        if (rng() % 30 == 0) value ^= 1;
        image[y * w + x] = value;
      }
    const auto expected = plain_candidates(image, w, h, map, n);
    const auto got = qd::curved::candidates(image, w, h, map, n);
    ASSERT_EQ(got.size(), expected.size()) << trial;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].matches, expected[k].matches) << trial;
      EXPECT_EQ(got[k].axis, expected[k].axis) << trial;
      EXPECT_EQ(got[k].amplitude, expected[k].amplitude) << trial;
      EXPECT_EQ(got[k].peak, expected[k].peak) << trial;
    }
    found += got.size();
  }
  EXPECT_GT(found, 60u);  // the comparison covers kept bends
}

namespace {

// One try of a version through the attempt stage, the finders at the symbol's true
// centres (4 px a module, symbol centred at (320, 240)), with `bent_before` bent attempts
// already made in the call.
qd::AttemptOutcome try_once(const Frame& f, unsigned version, uint64_t bent_before, qd::CallState& state) {
  const float n = float(4 * version + 17), near = 320.0f + (3.5f - n / 2) * 4, far = 320.0f + (n / 2 - 3.5f) * 4;
  const float top = near - 80.0f, bottom = far - 80.0f;  // the frame is 160 px wider than high
  qd::FinderCandidate corner, right, lower;
  for (auto [f_, x, y] : {std::tuple{&corner, near, top}, {&right, far, top}, {&lower, near, bottom}}) {
    f_->count = 3, f_->x = x, f_->y = y, f_->module = 4.0f;
  }
  const std::optional<qd::TripleGeometry> g = qd::triple_geometry(corner, right, lower);
  EXPECT_TRUE(g);
  if (!g) return qd::AttemptOutcome::NotDecoded;
  bm::binarization::Images images(f.grey, f.w, f.h);
  bm::regions::Regions regions;
  state.bent_attempts = bent_before;
  return qd::try_version(images.get(0), f.w, f.h, g->order, version, state, regions, true);
}

}  // namespace

TEST(QrCurved, TwentyFifthBentAttemptIsRefusedAndSetsTheFlag) {
  const Frame f = bent(qr(10, "BENT ALONG ONE AXIS"), 0, 3.0, 0.5);
  qd::CallState last;  // the 24th attempt still reads
  EXPECT_EQ(try_once(f, 10, qd::curved::kMaxBentAttempts - 1, last), qd::AttemptOutcome::Decoded);
  EXPECT_EQ(last.bent_attempts, qd::curved::kMaxBentAttempts);
  EXPECT_EQ(last.bends.reads, 1u);
  EXPECT_FALSE(last.limited);
  qd::CallState over;  // the 25th makes none: no candidate, no read, the flag set
  EXPECT_NE(try_once(f, 10, qd::curved::kMaxBentAttempts, over), qd::AttemptOutcome::Decoded);
  EXPECT_EQ(over.bent_attempts, qd::curved::kMaxBentAttempts);
  EXPECT_EQ(over.bends.candidates, 0u);
  EXPECT_TRUE(over.detections.empty());
  EXPECT_TRUE(over.limited);
}

TEST(QrCurved, Version1NeverGetsABentAttempt) {
  for (const unsigned version : {1u, 2u}) {
    const Frame f = bent(qr(int(version), "FLAT"), 0, 0.0, 0.5);
    qd::CallState state;
    EXPECT_EQ(try_once(f, version, 0, state), qd::AttemptOutcome::Decoded) << version;
    EXPECT_EQ(state.bent_attempts, version == 1 ? 0u : 1u) << version;
  }
}
