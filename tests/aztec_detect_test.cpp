// Aztec detection: the template, ranking and trial caps on their own, the
// reference-grid stage, and whole frames of libzint symbols (turned, tilted,
// mirrored, inverted, blurred, noisy, barrel-distorted) through the detector's
// internal entry with its stage counters.
#include <zint.h>

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "multiformat/aztec.h"
#include "multiformat/aztec_detect/detect.h"
#include "multiformat/aztec_detect/reference_grid.h"
#include "multiformat/aztec_detect/reference_points.h"
#include "support/library.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

namespace mf = barcode_multiformat;
namespace ad = barcode_multiformat::aztec_detect;
using mf::qr_detect::Homography;
using dravik_test::Canvas;

struct Scanned {
  mf::Found found;
  ad::Hooks hooks;
  mf::regions::Regions regions;
};

Scanned scan(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height) {
  Scanned s;
  mf::binarization::Images images(grey, width, height);
  s.found = ad::detect_with_hooks(width, height, s.regions, images, &s.hooks);
  return s;
}

// A frame of the symbol drawn through `to_module`, which sends a pixel centre to module
// coordinates (outside the matrix: quiet zone, then the cluttered background).
struct Drawn {
  std::vector<uint8_t> grey;
  uint32_t width = 0, height = 0;
};
Drawn draw(const dravik_test::ModuleMatrix& m, uint32_t width, uint32_t height,
           const std::function<std::array<double, 2>(double, double)>& to_module, uint32_t seed = 3,
           double blur = 0.0, double noise = 0.0, bool inverted = false) {
  Canvas canvas(width, height, 200.0f);
  dravik_test::add_clutter(canvas, seed);
  const int ss = 3;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double sum = 0.0;
      int inside = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          const auto uv = to_module(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss);
          const double u = uv[0], v = uv[1];
          if (u < -4 || v < -4 || u >= m.cols + 4 || v >= m.rows + 4) continue;
          ++inside;
          const bool dark = u >= 0 && v >= 0 && u < m.cols && v < m.rows && m.at(int(v), int(u));
          sum += (dark != inverted) ? 25.0 : 230.0;
        }
      if (inside == ss * ss) canvas.at(x, y) = float(sum / (ss * ss));
    }
  }
  if (blur > 0) dravik_test::gaussian_blur(canvas, blur);
  if (noise > 0) dravik_test::add_noise(canvas, noise, seed + 7);
  return {dravik_test::to_grey_bytes(canvas), width, height};
}

// The placement of an n-module symbol at the frame centre: module size, turn, and a
// perspective tilt about the vertical axis (degrees).
std::function<std::array<double, 2>(double, double)> placed(const dravik_test::ModuleMatrix& m, uint32_t width,
                                                              uint32_t height, double px, double degrees,
                                                              double tilt = 0.0) {
  const dravik_test::Homography h =
      dravik_test::Homography::placed(m.cols, m.rows, px, degrees, width / 2.0, height / 2.0).inverse();
  const double t = std::tan(tilt * M_PI / 180.0) / (m.cols * px);
  const double cx = width / 2.0;
  return [=](double x, double y) {
    // A tilt: points right of the centre recede (drawn smaller), left ones come closer.
    const double w = 1.0 + t * (x - cx);
    const double xs = cx + (x - cx) * w, ys = height / 2.0 + (y - height / 2.0) * w;
    return h.map(xs, ys);
  };
}

dravik_test::ModuleMatrix matrix(const std::string& data, int size_code, dravik_test::ZintOptions o = {}) {
  o.option_2 = size_code;
  auto s = dravik_test::zint_encode(BARCODE_AZTEC, data, o);
  EXPECT_TRUE(s) << data;
  return s ? s->matrix : dravik_test::ModuleMatrix{};
}

// Whether the polygon's corners match the truth's in some cyclic order, either way round.
bool near_corners(const mf::Quad& polygon, const std::array<std::array<double, 2>, 4>& truth, double tolerance) {
  for (int reflect = 0; reflect < 2; ++reflect)
    for (int shift = 0; shift < 4; ++shift) {
      bool all = true;
      for (int k = 0; k < 4 && all; ++k) {
        const int t = reflect ? (shift + 4 - k) % 4 : (shift + k) % 4;
        all = std::hypot(polygon[k].x - truth[t][0], polygon[k].y - truth[t][1]) <= tolerance;
      }
      if (all) return true;
    }
  return false;
}

// The support a read should carry: the hits of the centre found in the first image
// searched that lies closest to the polygon's middle.
uint64_t centre_count(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height, const mf::Quad& polygon,
                      size_t image_index) {
  mf::binarization::Images images(grey, width, height);
  const auto image = images.get(image_index);
  const auto centres = ad::centers_with_rows(image, width, height, nullptr);
  const float mx = (polygon[0].x + polygon[1].x + polygon[2].x + polygon[3].x) / 4.0f;
  const float my = (polygon[0].y + polygon[1].y + polygon[2].y + polygon[3].y) / 4.0f;
  uint64_t best = 0;
  float distance = 1e30f;
  for (const auto& c : centres) {
    const float d = std::hypot(c.x - mx, c.y - my);
    if (d < distance) distance = d, best = c.count;
  }
  return best;
}

// The JSON document of barcode_scan_formats on a grey frame, for Aztec only (mask bit 12).
nlohmann::json scan_formats(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  uint64_t scanner = 0, result = 0;
  EXPECT_EQ(api.create(&scanner), 0u);
  EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), width, height, 1, width, 0, 1u << 12, &result), 0u);
  const std::string json = api.json(result);
  api.result_destroy(result);
  api.destroy(scanner);
  return nlohmann::json::parse(json);
}

// The multi_scan document of a grey frame, for Aztec only.
nlohmann::json multi_scan(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height) {
  const dravik_test::MultiApi api(dravik_test::very_high());
  MultiSession* session = api.create();
  EXPECT_EQ(api.prepare(session, width, height), 0u);
  std::copy(grey.begin(), grey.end(), api.input(session));
  EXPECT_EQ(api.scan(session, 1u << 12, 1), 0u);
  const std::string doc = api.document(session);
  api.free(session);
  return nlohmann::json::parse(doc);
}

// The library's read agrees with the internal entry's.
void expect_same_read(const nlohmann::json& doc, const mf::Detection& r) {
  const auto& barcodes = doc["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 1u) << doc.dump();
  const auto& b = barcodes[0];
  EXPECT_EQ(b["format"], "Aztec");
  EXPECT_EQ(b["text"], r.text);
  EXPECT_EQ(b["bytes"].get<std::vector<uint8_t>>(), *r.bytes);
  EXPECT_EQ(b["support"], r.support);
  EXPECT_EQ(b["error"].get<float>(), r.error);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(b["polygon"][k][0].get<float>(), r.polygon[k].x);
    EXPECT_EQ(b["polygon"][k][1].get<float>(), r.polygon[k].y);
  }
}

struct FrameCase {
  std::string name;
  int symbology = BARCODE_AZTEC;
  std::string data;
  int size_code = 0;
  uint32_t width = 640, height = 480;
  double px = 3.0, degrees = 0.0, tilt = 0.0;
  bool mirrored = false, inverted = false;
  double blur_modules = 0.0, noise = 0.0;
  size_t image = 0;  // where the read is expected first
};

std::vector<FrameCase> frame_cases() {
  const std::string hostile("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);
  std::string long_text;
  for (int i = 0; long_text.size() < 1400; ++i) long_text += "Aztec line " + std::to_string(i) + "; ";
  return {
      {"rune 7", BARCODE_AZRUNE, "7", 0, 640, 480, 4.0},
      {"compact 2 layers turned 15", BARCODE_AZTEC, "COMPACT TWO", 2, 640, 480, 4.0, 15.0},
      {"full 5 layers turned 40", BARCODE_AZTEC, "Full range, five layers: 0123456789", 9, 640, 480, 3.0, 40.0},
      {"full 15 layers", BARCODE_AZTEC, long_text.substr(0, 600), 19, 640, 480, 3.0, 4.0},
      {"full 32 layers", BARCODE_AZTEC, long_text, 36, 1280, 720, 3.0, 0.0},
      {"mirrored", BARCODE_AZTEC, "MIRROR image", 3, 640, 480, 4.0, 10.0, 0.0, true},
      {"inverted", BARCODE_AZTEC, "Inverted print", 3, 640, 480, 4.0, 5.0, 0.0, false, true, 0.0, 0.0, 2},
      {"tilted 15", BARCODE_AZTEC, "Tilted fifteen degrees", 6, 1280, 720, 4.0, 0.0, 15.0},
      {"blur 0.4 module", BARCODE_AZTEC, "Blurred symbol", 7, 640, 480, 4.0, 8.0, 0.0, false, false, 0.4},
      {"noise 4", BARCODE_AZTEC, "Noisy symbol", 7, 640, 480, 3.0, 20.0, 0.0, false, false, 0.0, 4.0},
      {"robustness", BARCODE_AZTEC, "robustness", 0, 640, 480, 3.0, 2.0},
      {"hostile bytes", BARCODE_AZTEC, hostile, 0, 640, 480, 3.0, -3.0},
  };
}

TEST(AztecDetect, FramesReadWithTextBytesSupportAndCorners) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    dravik_test::ZintOptions o;
    o.option_2 = c.size_code;
    const auto symbol = dravik_test::zint_encode(c.symbology, c.data, o);
    ASSERT_TRUE(symbol);
    const dravik_test::ModuleMatrix m = c.mirrored ? symbol->matrix.transposed() : symbol->matrix;
    const double blur_px = c.blur_modules * c.px;
    const auto d =
        draw(m, c.width, c.height, placed(m, c.width, c.height, c.px, c.degrees, c.tilt), 5, blur_px, c.noise,
             c.inverted);
    const auto s = scan(d.grey, d.width, d.height);
    ASSERT_EQ(s.found.detections.size(), 1u);
    const mf::Detection& r = s.found.detections[0];
    EXPECT_EQ(r.format, "Aztec");
    const std::string want = c.symbology == BARCODE_AZRUNE ? "007" : c.data;
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(std::string(r.bytes->begin(), r.bytes->end()), want);
    if (c.name != "hostile bytes") EXPECT_EQ(r.text, want);
    EXPECT_EQ(r.support, centre_count(d.grey, d.width, d.height, r.polygon, c.image));
    EXPECT_GE(r.support, 1u);
    if (c.degrees == 0.0 && c.tilt == 0.0 && c.blur_modules == 0.0 && c.noise == 0.0) EXPECT_EQ(r.error, 0.0f);
    EXPECT_EQ(r.error, std::floor(r.error));
    expect_same_read(scan_formats(d.grey, d.width, d.height), r);
    if (c.tilt == 0.0) {
      const auto truth = dravik_test::rendered_corners(
          m, dravik_test::Homography::placed(m.cols, m.rows, c.px, c.degrees, c.width / 2.0, c.height / 2.0));
      // Turned symbols are often read through the enclosing quad of a ring, a little larger.
      EXPECT_TRUE(near_corners(r.polygon, truth, std::fabs(c.degrees) <= 5.0 ? 2.0 : 3.0))
          << r.polygon[0].x << "," << r.polygon[0].y << " " << r.polygon[1].x << "," << r.polygon[1].y << " "
          << r.polygon[2].x << "," << r.polygon[2].y << " " << r.polygon[3].x << "," << r.polygon[3].y << " | "
          << truth[0][0] << "," << truth[0][1] << " " << truth[1][0] << "," << truth[1][1] << " " << truth[2][0]
          << "," << truth[2][1] << " " << truth[3][0] << "," << truth[3][1];
    }
  }
}

// A barrel distortion about the frame centre: a pixel at radius ρ shows the point of the
// undistorted symbol at ρ (1 + k (ρ / half)²).
std::function<std::array<double, 2>(double, double)> barrel(const dravik_test::ModuleMatrix& m, uint32_t width,
                                                              uint32_t height, double px, double k) {
  const auto flat = placed(m, width, height, px, 0.0);
  const double cx = width / 2.0, cy = height / 2.0, half = m.cols * px / 2.0;
  return [=](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    const double f = 1.0 + k * (dx * dx + dy * dy) / (half * half);
    return flat(cx + dx * f, cy + dy * f);
  };
}

std::string barrel_text() {
  std::string text;
  for (int i = 0; text.size() < 900; ++i) text += "Barrel " + std::to_string(i) + " ";
  return text;
}

TEST(AztecDetect, BarrelDistortionIsReadThroughTheReferenceGrid) {
  // 28 and 32 layers (127 and 151 modules) at 3 px, bulged by 1.5 %: no plain pose
  // decodes, the refined corners do.
  for (int layers : {28, 32}) {
    SCOPED_TRACE(layers);
    const auto m = matrix(barrel_text(), 4 + layers);
    const auto d = draw(m, 1280, 720, barrel(m, 1280, 720, 3.0, 0.015));
    const auto s = scan(d.grey, d.width, d.height);
    ASSERT_EQ(s.found.detections.size(), 1u);
    EXPECT_EQ(s.found.detections[0].text, barrel_text());
    EXPECT_EQ(s.hooks.refinements, 1u);
    EXPECT_EQ(s.hooks.refined_reads, 1u);
    EXPECT_GE(s.hooks.refined_candidates, 1u);
    EXPECT_LE(s.hooks.refined_candidates, ad::kMaxRefined);
    // The refined corners lie near the symbol's corners (which the bulge moves outwards).
    const auto truth = dravik_test::rendered_corners(
        m, dravik_test::Homography::placed(m.cols, m.rows, 3.0, 0.0, 640.0, 360.0));
    EXPECT_TRUE(near_corners(s.found.detections[0].polygon, truth, 0.02 * m.cols * 3.0));
    expect_same_read(scan_formats(d.grey, d.width, d.height), s.found.detections[0]);
    // Without the bulge the plain poses read it and the refinement never runs.
    const auto flat = draw(m, 1280, 720, placed(m, 1280, 720, 3.0, 0.0));
    const auto plain = scan(flat.grey, flat.width, flat.height);
    ASSERT_EQ(plain.found.detections.size(), 1u);
    EXPECT_EQ(plain.hooks.refinements, 0u);
  }
}

// A perfect 9 × 9 bullseye of 3-pixel modules with its centre module at (x0, y0).
std::vector<uint8_t> bullseye_image(uint64_t width, uint64_t height, int64_t x0, int64_t y0) {
  std::vector<uint8_t> px(width * height, 0);
  for (int64_t dy = -4; dy <= 4; ++dy)
    for (int64_t dx = -4; dx <= 4; ++dx)
      for (int64_t k = 0; k < 9; ++k) {
        const int64_t x = x0 + 3 * dx + k % 3, y = y0 + 3 * dy + k / 3;
        if (x >= 0 && y >= 0 && x < int64_t(width) && y < int64_t(height))
          px[y * width + x] = std::max(std::abs(dx), std::abs(dy)) % 2 == 0;
      }
  return px;
}

TEST(AztecDetectStages, TemplateErrorAndGridMaps) {
  const auto img = bullseye_image(60, 60, 30, 30);  // centre (31.5, 31.5)
  const auto map = ad::grid_map(ad::rotated_pose(31.5f, 31.5f, 3.0f, 0.0f), 4.5f);
  ASSERT_TRUE(map);
  EXPECT_EQ(ad::template_error(img, 60, 60, *map, 81), 0u);
  // The grid map puts the template's corner 4.5 modules up and left of the centre.
  EXPECT_FLOAT_EQ(map->map(0.0f, 0.0f).x, 18.0f);
  EXPECT_FLOAT_EQ(map->map(0.0f, 0.0f).y, 18.0f);
  // One module off: many mismatches; with a limit the count stops at limit + 1.
  const auto off = ad::grid_map(ad::rotated_pose(34.5f, 31.5f, 3.0f, 0.0f), 4.5f);
  EXPECT_GT(ad::template_error(img, 60, 60, *off, 81), 12u);
  EXPECT_EQ(ad::template_error(img, 60, 60, *off, 5), 6u);
  // A sample outside the image scores 81 at once, whatever the limit.
  const auto outside = ad::grid_map(ad::rotated_pose(11.0f, 31.5f, 3.0f, 0.0f), 4.5f);
  EXPECT_EQ(ad::template_error(img, 60, 60, *outside, 3), 81u);
  EXPECT_EQ(ad::template_error(img, 60, 60, *map, 3), 0u);
  Homography nan_map = *map;
  nan_map.h[2] = NAN;
  EXPECT_EQ(ad::template_error(img, 60, 60, nan_map, 81), 81u);
  EXPECT_EQ(ad::template_error({}, 60, 60, *map, 81), 81u);

  // The shift's denominator 1 − s (p6 + p7) = 0, or a non-finite map: no grid map.
  Homography projective = ad::rotated_pose(31.5f, 31.5f, 3.0f, 0.0f);
  projective.h[6] = 0.25f;
  projective.h[7] = 0.25f;
  EXPECT_FALSE(ad::grid_map(projective, 2.0f));
  EXPECT_TRUE(ad::grid_map(projective, 1.5f));
  projective.h[0] = INFINITY;
  EXPECT_FALSE(ad::grid_map(projective, 1.5f));
  EXPECT_FLOAT_EQ(ad::radians(180.0f), 3.1415925f);
}

// The template read cell by cell: 81 at the first cell outside, limit + 1 at the first
// mismatch past the limit.
uint64_t direct_template_error(const std::vector<uint8_t>& img, uint64_t width, uint64_t height, const Homography& map,
                               uint64_t limit) {
  uint64_t count = 0;
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      const mf::Point p = map.map(float(j) + 0.5f, float(i) + 0.5f);
      if (!(p.x >= 0.0f && p.y >= 0.0f && p.x < float(width) && p.y < float(height))) return 81;
      const bool want = std::max(std::abs(i - 4), std::abs(j - 4)) % 2 == 0;
      if ((img[uint64_t(p.y) * width + uint64_t(p.x)] != 0) != want && ++count > limit) return count;
    }
  }
  return count;
}

// On noise with bullseyes, over more centres than are kept: the template scores of the
// row-wise reading equal the cell-by-cell ones for every limit (also where a template
// leaves the image after passing its limit), and the ranking, which reads templates only
// as far as a centre can still be kept, keeps the centres and order of exact scores.
TEST(AztecDetectStages, TemplateReadingAndRankingMatchTheExactScores) {
  const uint64_t width = 160, height = 120;
  std::mt19937 rng(3);
  std::vector<uint8_t> img(width * height);
  for (uint8_t& v : img) v = rng() % 2;
  for (const auto& [x0, y0] : {std::pair<int64_t, int64_t>{40, 40}, {110, 70}, {150, 20}}) {
    const auto eye = bullseye_image(width, height, x0, y0);
    for (int64_t y = std::max<int64_t>(0, y0 - 14); y < std::min<int64_t>(height, y0 + 17); ++y)
      for (int64_t x = std::max<int64_t>(0, x0 - 14); x < std::min<int64_t>(width, x0 + 17); ++x)
        img[size_t(y) * width + size_t(x)] = eye[size_t(y) * width + size_t(x)];
  }
  std::uniform_real_distribution<float> px(-5.0f, 170.0f), module(1.5f, 4.0f), angle(0.0f, 1.6f);
  std::vector<ad::BullseyeCentre> centres;
  for (uint64_t k = 0; k < 200; ++k) centres.push_back({rng() % 6, px(rng), px(rng), module(rng)});
  for (const auto& [x, y] : {std::pair{41.5f, 41.5f}, {111.5f, 71.5f}, {151.5f, 21.5f}})
    for (uint64_t k = 0; k < 30; ++k) centres.push_back({rng() % 6, x + float(k % 3) - 1.0f, y, 3.0f});
  std::shuffle(centres.begin(), centres.end(), rng);

  for (const ad::BullseyeCentre& c : centres) {
    const auto map = ad::grid_map(ad::rotated_pose(c.x, c.y, c.module, angle(rng)), 4.5f);
    ASSERT_TRUE(map);
    for (uint64_t limit : {0u, 3u, 8u, 12u, 40u, 81u})
      ASSERT_EQ(ad::template_error(img, width, height, *map, limit), direct_template_error(img, width, height, *map, limit));
  }

  std::vector<uint64_t> score(centres.size(), 81);
  for (size_t i = 0; i < centres.size(); ++i) {
    for (float degrees : {0.0f, 15.0f, 30.0f, 45.0f, 60.0f, 75.0f}) {
      const float t = ad::radians(degrees);
      const float m = centres[i].module * std::max(std::fabs(std::cos(t)), std::fabs(std::sin(t)));
      const auto map = ad::grid_map(ad::rotated_pose(centres[i].x, centres[i].y, m, t), 4.5f);
      if (map) score[i] = std::min(score[i], direct_template_error(img, width, height, *map, 81));
    }
  }
  std::vector<size_t> order(centres.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return score[a] != score[b] ? score[a] < score[b] : centres[a].count > centres[b].count;
  });
  std::vector<ad::BullseyeCentre> ranked = centres;
  bool limited = false;
  ad::rank_centres(img, width, height, ranked, limited);
  EXPECT_TRUE(limited);
  ASSERT_EQ(ranked.size(), ad::kMaxCentres);
  for (size_t k = 0; k < ranked.size(); ++k) {
    const ad::BullseyeCentre& want = centres[order[k]];
    EXPECT_EQ(ranked[k].x, want.x) << k;
    EXPECT_EQ(ranked[k].y, want.y) << k;
    EXPECT_EQ(ranked[k].module, want.module) << k;
    EXPECT_EQ(ranked[k].count, want.count) << k;
  }
  // Ties at the last kept score exist, so the count order among them is exercised.
  EXPECT_EQ(score[order[ad::kMaxCentres - 1]], score[order[ad::kMaxCentres]]);
}

TEST(AztecDetectStages, RankingAndCaps) {
  const auto img = bullseye_image(120, 60, 30, 30);
  const ad::BullseyeCentre on{0, 31.5f, 31.5f, 3.0f}, away{0, 90.0f, 30.0f, 3.0f};
  std::vector<ad::BullseyeCentre> centres = {{1, on.x, on.y, 3.0f}, {9, away.x, away.y, 3.0f},
                                             {5, on.x, on.y, 3.0f}, {3, on.x, on.y, 3.0f}, {5, on.x, on.y, 3.0f}};
  centres[4].module = 3.01f;  // a second count-5 centre, later in the list
  bool limited = false;
  ad::rank_centres(img, 120, 60, centres, limited);
  EXPECT_FALSE(limited);
  ASSERT_EQ(centres.size(), 5u);
  EXPECT_EQ(centres[0].count, 5u);
  EXPECT_EQ(centres[0].module, 3.0f);
  EXPECT_EQ(centres[1].count, 5u);
  EXPECT_EQ(centres[1].module, 3.01f);
  EXPECT_EQ(centres[2].count, 3u);
  EXPECT_EQ(centres[3].count, 1u);
  EXPECT_EQ(centres[4].count, 9u);  // its template fits worst

  std::vector<ad::BullseyeCentre> many;
  for (uint64_t i = 0; i < 65; ++i) many.push_back({100 - i, on.x, on.y, 3.0f});
  ad::rank_centres(img, 120, 60, many, limited);
  EXPECT_TRUE(limited);
  ASSERT_EQ(many.size(), 64u);
  EXPECT_EQ(many.back().count, 37u);

  // Twelve trials leave the flag clear; a thirteenth sets it and is dropped after sorting.
  std::vector<ad::AngleTrial> twelve(12, ad::AngleTrial{3, 0.0f, 1.0f});
  bool flag = false;
  ad::keep_angle_trials(twelve, flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(twelve.size(), 12u);
  twelve.insert(twelve.begin(), {4, 7.0f, 1.0f});
  twelve.push_back({0, 9.0f, 1.0f});
  ad::keep_angle_trials(twelve, flag);
  EXPECT_TRUE(flag);
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve.front().angle, 9.0f);
  EXPECT_EQ(twelve.back().mismatches, 3u);  // the worst trial is the one not used
}

TEST(AztecReferenceGrid, PointsOfSize37) {
  const auto points = ad::reference_points::build(37);
  size_t core = 0, lines = 0;
  for (const auto& p : points) {
    const int dx = int(p.u - 0.5f) - 18, dy = int(p.v - 0.5f) - 18;
    const int d = std::max(std::abs(dx), std::abs(dy));
    ASSERT_TRUE(d < 5 || d >= 8) << dx << "," << dy;
    if (d < 5) {
      ++core;
      EXPECT_EQ(p.dark, d % 2 == 0);
      continue;
    }
    ++lines;
    ASSERT_TRUE(dx % 16 == 0 || dy % 16 == 0) << dx << "," << dy;
    if (dx % 16 == 0 && dy % 16 == 0) EXPECT_TRUE(p.dark) << "crossing " << dx << "," << dy;
    else if (dy % 16 == 0) EXPECT_EQ(p.dark, dx % 2 == 0);
    else EXPECT_EQ(p.dark, dy % 2 == 0);
  }
  EXPECT_EQ(core, 81u);
  EXPECT_EQ(lines, 22u + 74u + 20u + 68u);  // row 0, rows ±16, column 0, columns ±16
  // Built once and kept; sizes that are not full-range have no entry.
  const auto* first = ad::reference_points::points(37);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, ad::reference_points::points(37));
  EXPECT_EQ(first->size(), points.size());
  for (uint64_t n : {33u, 36u, 153u, 0u, 35u, 15u})
    EXPECT_FALSE(ad::reference_points::points(n)) << n;
  for (uint64_t n : {19u, 23u, 27u, 31u, 37u, 41u, 151u}) EXPECT_TRUE(ad::reference_points::is_full_range_size(n));
}

TEST(AztecReferenceGrid, MisfitCandidatesAndRefinementCaps) {
  // A clean upright 5-layer full-range symbol (37 modules) at 3 px.
  const auto m = matrix("Reference grid of thirty-seven modules", 9);
  ASSERT_EQ(m.cols, 37);
  const auto d = draw(m, 300, 300, placed(m, 300, 300, 3.0, 0.0), 1);
  mf::binarization::Images images(d.grey, d.width, d.height);
  const auto img = images.get(0);
  const auto h = dravik_test::Homography::placed(37, 37, 3.0, 0.0, 150, 150);
  Homography map;
  for (int i = 0; i < 8; ++i) map.h[i] = float(h.h[i]);
  const float fit = ad::reference_error(img, d.width, d.height, map, 37);
  EXPECT_LT(fit, 0.05f);
  Homography far = map;
  far.h[2] += 1000.0f;  // every point outside: misfit 1
  EXPECT_EQ(ad::reference_error(img, d.width, d.height, far, 37), 1.0f);
  Homography nan_map = map;
  nan_map.h[5] = NAN;
  EXPECT_EQ(ad::reference_error(img, d.width, d.height, nan_map, 37), 1.0f);
  for (uint64_t n : {33u, 36u, 153u}) EXPECT_EQ(ad::reference_error(img, d.width, d.height, map, n), 1.0f);

  std::vector<ad::ReferenceCandidate> candidates;
  ad::offer(img, d.width, d.height, map, 37, 0, false, candidates);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].error, fit);
  for (uint64_t n : {31u, 33u, 36u, 153u}) ad::offer(img, d.width, d.height, map, n, 0, false, candidates);
  ad::offer(img, d.width, d.height, far, 37, 0, false, candidates);
  EXPECT_EQ(candidates.size(), 1u);
  EXPECT_FALSE(ad::is_candidate(0.35f));
  EXPECT_TRUE(ad::is_candidate(std::nextafter(0.35f, 0.0f)));
  const float e = 0.25f, exactly = e + 0.0001f;
  EXPECT_FALSE(ad::improves(e, exactly));
  EXPECT_TRUE(ad::improves(e, std::nextafter(exactly, 1.0f)));

  // A map half a module off still refines back and reads; the polygon is the refined corners.
  Homography shifted = map;
  shifted.h[2] += 1.5f;
  shifted.h[5] -= 1.5f;
  std::vector<ad::ReferenceCandidate> one = {{shifted, 37, 0, 0.2f, false}};
  bool limited = false;
  uint64_t refined = 0;
  const auto read = ad::refine(img, d.width, d.height, one, 3.0f, limited, &refined);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->payload.text, "Reference grid of thirty-seven modules");
  EXPECT_EQ(refined, 1u);
  EXPECT_FALSE(limited);
  const auto truth = dravik_test::rendered_corners(m, h);
  EXPECT_TRUE(near_corners(read->corners, truth, 2.0));

  // Seven candidates on an empty frame: the flag, and only six refined.
  const std::vector<uint8_t> blank(img.size(), 0);
  std::vector<ad::ReferenceCandidate> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({map, 37, 0, 0.3f - 0.01f * i, false});
  refined = 0;
  EXPECT_FALSE(ad::refine(blank, d.width, d.height, seven, 3.0f, limited, &refined));
  EXPECT_TRUE(limited);
  EXPECT_EQ(refined, 6u);
  EXPECT_FLOAT_EQ(seven.front().error, 0.24f);  // refined best first
  EXPECT_FLOAT_EQ(seven.back().error, 0.3f);    // the seventh, never refined
}

// Randomises the data modules of a full-range symbol: everything outside the mode-message
// ring that is not on a reference line.
dravik_test::ModuleMatrix scrambled(dravik_test::ModuleMatrix m, uint32_t seed) {
  std::mt19937 rng(seed);
  const int c0 = m.cols / 2;
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) {
      const int dr = r - c0, dc = c - c0;
      if (std::max(std::abs(dr), std::abs(dc)) <= 7 || dr % 16 == 0 || dc % 16 == 0) continue;
      m.set(r, c, rng() & 1u);
    }
  return m;
}

TEST(AztecDetect, ScrambledDataIsOneRegion) {
  const auto m = scrambled(matrix("Scrambled data, intact mode message", 9), 11);
  const auto d = draw(m, 640, 480, placed(m, 640, 480, 4.0, 0.0));
  const auto s = scan(d.grey, d.width, d.height);
  EXPECT_TRUE(s.found.detections.empty());
  ASSERT_EQ(s.regions.regions.size(), 1u);
  const auto& region = s.regions.regions[0];
  EXPECT_EQ(region.format, "Aztec");
  EXPECT_EQ(region.localization_score, 1.0f);
  EXPECT_EQ(region.support, centre_count(d.grey, d.width, d.height, region.polygon, 0));
  EXPECT_GE(s.hooks.refinements, 1u);  // 37 modules: its readings are refined, in vain
  // Poses that sample the same modules again are not decoded again.
  EXPECT_GE(s.hooks.decodes_repeated, 1u);
  const auto doc = multi_scan(d.grey, d.width, d.height);
  EXPECT_TRUE(doc["barcodes"].empty()) << doc.dump();
  ASSERT_EQ(doc["regions"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["regions"][0]["format"], "Aztec");
  EXPECT_EQ(doc["regions"][0]["localizationScore"], 1.0);
  EXPECT_EQ(doc["regions"][0]["support"], region.support);
}

TEST(AztecDetect, ImagesSearchedAndCentresSkipped) {
  // A blank frame: images 0 and 1 agree, so only 0 and 2 are searched.
  const std::vector<uint8_t> white(320 * 240, 255);
  EXPECT_EQ(scan(white, 320, 240).hooks.images_searched, (std::vector<size_t>{0, 2}));
  // A symbol in clutter: all four images; its centre in image 1 lies at the decoded
  // symbol and is not processed again.
  const auto m = matrix("Found once", 2);
  const auto d = draw(m, 640, 480, placed(m, 640, 480, 4.0, 0.0));
  const auto s = scan(d.grey, d.width, d.height);
  EXPECT_EQ(s.hooks.images_searched, (std::vector<size_t>{0, 1, 2, 3}));
  ASSERT_EQ(s.found.detections.size(), 1u);
  EXPECT_GE(s.hooks.centres_skipped, 1u);
  EXPECT_EQ(scan({}, 0, 0).found.detections.size(), 0u);
}

// Whether every corner lies within the frame, give or take half a pixel.
bool within(const mf::Quad& q, uint32_t width, uint32_t height) {
  for (const auto& p : q)
    if (!(p.x >= -0.5f && p.x <= width + 0.5f && p.y >= -0.5f && p.y <= height + 0.5f)) return false;
  return true;
}

TEST(AztecDetect, RunesReadAloneAtThreeToEightPixelsAModule) {
  // libzint runes, turned, in clutter with their quiet zone: each reads as its value.
  for (int value : {0, 7, 128, 255}) {
    const auto rune = dravik_test::zint_encode(BARCODE_AZRUNE, std::to_string(value));
    ASSERT_TRUE(rune);
    for (double px : {3.0, 4.0, 5.0, 8.0}) {
      for (double degrees : {0.0, 30.0, 90.0, 200.0}) {
        SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(px) + " px, " + std::to_string(degrees) + "°");
        const auto d = draw(rune->matrix, 240, 240, placed(rune->matrix, 240, 240, px, degrees));
        const auto s = scan(d.grey, d.width, d.height);
        ASSERT_EQ(s.found.detections.size(), 1u);
        char text[4];
        std::snprintf(text, sizeof text, "%03d", value);
        EXPECT_EQ(s.found.detections[0].text, text);
        EXPECT_TRUE(within(s.found.detections[0].polygon, d.width, d.height));
      }
    }
  }
  // The same rune as the core of modules that carry data all around it (as a larger
  // symbol's core, or another symbol's modules, would): its ring reads, but no rune.
  const auto rune = dravik_test::zint_encode(BARCODE_AZRUNE, "77");
  ASSERT_TRUE(rune);
  dravik_test::ModuleMatrix framed;
  framed.rows = framed.cols = 15;
  framed.dark.assign(15 * 15, 0);
  std::mt19937 random(5);
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 15; ++c) {
      const bool core = r >= 2 && r < 13 && c >= 2 && c < 13;
      framed.set(r, c, core ? rune->matrix.at(r - 2, c - 2) : random() % 2 == 0);
    }
  const auto d = draw(framed, 240, 240, placed(framed, 240, 240, 5.0, 10.0));
  EXPECT_TRUE(scan(d.grey, d.width, d.height).found.detections.empty());
}

TEST(AztecDetect, RunesTouchingOtherPrintRead) {
  // Print touching a rune covers part of the ring just outside it: a bar along one side,
  // bars along two sides, an L around a corner, another symbol's modules along one side.
  // The two sides left clear show the rune is a symbol of its own, and it reads.
  // Positions (row, column) are the rune's modules, 0 … 10; print lies outside them.
  std::mt19937 random(9);
  std::vector<uint8_t> other(17 * 17);
  for (uint8_t& cell : other) cell = random() % 2;
  struct Print {
    const char* name;
    std::function<bool(int, int)> dark;
  };
  const Print prints[] = {
      {"a bar along one side", [](int r, int c) { return r < 0 && c < 13; }},
      {"bars along two adjacent sides", [](int r, int c) { return (r < 0 && c < 13) || (c > 10 && r < 13); }},
      {"bars along two opposite sides", [](int r, int) { return r < 0 || r > 10; }},
      {"an L around a corner", [](int r, int c) { return (r < 0 && c < 6) || (c < 0 && r < 6); }},
      {"another symbol's modules along one side",
       [&](int r, int c) { return c < 0 && other[size_t(r + 3) * 17 + size_t(c + 3)] != 0; }},
  };
  constexpr int kAround = 3;  // modules of print room on each side
  for (const Print& print : prints) {
    for (int value : {0, 42, 199, 255}) {
      const auto rune = dravik_test::zint_encode(BARCODE_AZRUNE, std::to_string(value));
      ASSERT_TRUE(rune);
      dravik_test::ModuleMatrix m;
      m.rows = m.cols = 11 + 2 * kAround;
      m.dark.assign(size_t(m.rows) * size_t(m.cols), 0);
      for (int r = -kAround; r < 11 + kAround; ++r)
        for (int c = -kAround; c < 11 + kAround; ++c) {
          const bool inside = r >= 0 && r < 11 && c >= 0 && c < 11;
          m.set(r + kAround, c + kAround, inside ? rune->matrix.at(r, c) : print.dark(r, c));
        }
      // Module sizes 3, 5, 8 px, each at 0°, 37° and 200°.
      for (size_t k = 0; k < 9; k += dravik_test::sanitized_stride(4)) {
        const double px = std::array{3.0, 5.0, 8.0}[k / 3], degrees = std::array{0.0, 37.0, 200.0}[k % 3];
        SCOPED_TRACE(std::string(print.name) + ", " + std::to_string(value) + " at " + std::to_string(px) + " px, " +
                     std::to_string(degrees) + "°");
        const auto d = draw(m, 320, 320, placed(m, 320, 320, px, degrees));
        const auto s = scan(d.grey, d.width, d.height);
        ASSERT_EQ(s.found.detections.size(), 1u);
        char text[4];
        std::snprintf(text, sizeof text, "%03d", value);
        EXPECT_EQ(s.found.detections[0].text, text);
      }
    }
  }
}

TEST(AztecDetect, OutlinesWithinTheFrameAndSymbolsCutByIt) {
  // Symbols without quiet zone in frames just large enough to hold them, turned: a read's
  // outline stays within the frame, where the grid corners of a pose a little too large
  // reached up to 3 pixels past it. Moved by two modules past the border, a symbol's
  // modules there are unknown: it is read only through a grid that stays inside (a turned
  // one may lose just a corner), and then with its own text.
  struct Case {
    int size_code;
    double px, degrees;
  };
  const Case cases[] = {{2, 4.0, 0.0}, {4, 5.68, 137.1}, {4, 4.97, 212.9}, {3, 6.43, 222.1},
                        {3, 5.66, 15.7}, {2, 4.15, 348.0}, {1, 3.6, 339.1}};
  size_t cut_read = 0;
  for (const Case& c : cases) {
    const std::string data = "Edge to edge " + std::to_string(c.size_code);
    const auto m = matrix(data, c.size_code);
    const double cs = std::fabs(std::cos(c.degrees * M_PI / 180.0)), sn = std::fabs(std::sin(c.degrees * M_PI / 180.0));
    const uint32_t width = uint32_t(std::ceil((m.cols * cs + m.rows * sn) * c.px + 1.0));
    const uint32_t height = uint32_t(std::ceil((m.cols * sn + m.rows * cs) * c.px + 1.0));
    for (double shift : {0.0, -2.0}) {
      SCOPED_TRACE(data + " at " + std::to_string(c.degrees) + "°, shifted by " + std::to_string(shift));
      dravik_test::Canvas canvas(width, height, 230.0f);
      const auto h = dravik_test::Homography::placed(m.cols, m.rows, c.px, c.degrees, width / 2.0 + shift * c.px,
                                                     height / 2.0);
      dravik_test::RenderStyle style;
      style.dark = 25.0f;
      style.light = 230.0f;
      dravik_test::render(canvas, m, h, style);
      const auto s = scan(dravik_test::to_grey_bytes(canvas), width, height);
      if (shift < 0.0) {
        for (const mf::Detection& d : s.found.detections) EXPECT_EQ(d.text, data);
        cut_read += s.found.detections.size();
        continue;
      }
      ASSERT_EQ(s.found.detections.size(), 1u);
      EXPECT_EQ(s.found.detections[0].text, data);
      EXPECT_TRUE(within(s.found.detections[0].polygon, width, height));
    }
  }
  EXPECT_LE(cut_read, 1u);
}

// A fixture of tests/fixtures/misreads.
struct Fixture {
  std::vector<uint8_t> grey;
  uint32_t width = 0, height = 0;
};
Fixture misread(const std::string& file) {
  const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + file;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  EXPECT_NE(px, nullptr) << path;
  if (!px) return {};
  Fixture f{std::vector<uint8_t>(px, px + size_t(w) * size_t(h)), uint32_t(w), uint32_t(h)};
  stbi_image_free(px);
  return f;
}

TEST(AztecScan, MisreadFixtures) {
  // Through each library: the format and text of every read, and the unfinished flag.
  struct Case {
    const char* file;
    uint32_t formats, options;
    std::vector<std::string> allowed;  // the Aztec texts that may be read (at most one)
    bool unfinished;
  };
  const Case cases[] = {
      // A QR Code (turned, scaled, banded) is no rune "005".
      {"qr-rune.png", 0x21E00, 2, {}, true},
      {"qr-rune.png", 0x1000, 0, {}, true},
      // Damaged real symbols give their text or nothing: no rune "117" read from a
      // blurred compact symbol's core, no ".4YXQADGCFMMYA" from a cut, sheared one whose
      // mode message and data both took miscorrections to read as one layer.
      {"aztec-rune.png", 0x21E00, 1, {"2HYJ8ODX136TF71"}, true},
      {"aztec-wrong-text.png", 0x21E00, 1, {"084344201816551993"}, true},
      // The core of a compact symbol cut by the frame edge, whose ring lies mostly outside
      // the frame and carries data where it is inside: no rune "195" corrected in two words.
      {"aztec-cut-rune.png", 0x1000, 1, {}, true},
      // A 1-pixel checkerboard: nothing, and the detectors stop at their work budgets.
      {"checkerboard-slow.png", 0x21E00, 0, {}, true},
  };
  for (const dravik_test::LibraryPath& lib : dravik_test::library_paths()) {
    const dravik_test::ScanApi api(dravik_test::loaded(lib));
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), 0u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + ", " + lib.name);
      const Fixture f = misread(c.file);
      uint64_t result = 0;
      ASSERT_EQ(api.scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, c.options,
                                 c.formats, &result),
                0u);
      barcode_info info{};
      api.result_info(result, &info);
      size_t aztec = 0;
      for (uint64_t k = 0; k < info.barcode_count; ++k) {
        barcode_record rec{};
        api.result_read(result, k, &rec);
        if (std::string(rec.format) != "Aztec") continue;
        ++aztec;
        const std::string text = api.text(result, k);
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), text), c.allowed.end()) << text;
      }
      EXPECT_LE(aztec, 1u);
      if (c.allowed.empty()) EXPECT_EQ(info.barcode_count, 0u);
      EXPECT_EQ(info.unfinished != 0, c.unfinished);
      api.result_destroy(result);
    }
    api.destroy(scanner);
  }
}

}  // namespace
