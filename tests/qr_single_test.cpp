// One-finder recovery: symbols of versions 7 to 40 read through the version block
// beside the only finder found.
#include <gtest/gtest.h>

#include <zint.h>

#include <cmath>
#include <string>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/qr_detect/driver.h"
#include "multiformat/qr_detect/finders.h"
#include "multiformat/qr_detect/single.h"
#include "support/render.h"
#include "support/zint.h"

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;
using dravik_test::ModuleMatrix;

namespace {

// Bit k of a paint() mask picks entry k of its origins table, so the two must keep the same order:
// kBottomLeft = 4 is bit 2, the square at row n - 7, column 0.
enum Finder : unsigned { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4 };

ModuleMatrix qr(int version, const std::string& data) {
  dravik_test::ZintOptions o;
  o.option_1 = 2;
  o.option_2 = version;
  const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, data, o);
  // A failed encode is recorded here without stopping the test, and the caller goes on with an
  // empty matrix.
  EXPECT_TRUE(symbol);
  return symbol ? symbol->matrix : ModuleMatrix{};
}

// The matrix with the finders of `mask` painted over (their 7 × 7 modules light).
ModuleMatrix paint(ModuleMatrix m, unsigned mask) {
  // The matrix came by value, so the caller's copy keeps its finders. The version blocks start at
  // column or row n - 11 and end before n - 8, so painting the 7 × 7 squares leaves them whole.
  const int n = m.cols;
  const int origins[3][2] = {{0, 0}, {0, n - 7}, {n - 7, 0}};  // (row, column)
  for (unsigned k = 0; k < 3; ++k) {
    if (!(mask & (1u << k))) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) m.set(origins[k][0] + r, origins[k][1] + c, false);
  }
  return m;
}

struct Frame {
  std::vector<uint8_t> grey;
  uint32_t w, h;
  std::array<std::array<double, 2>, 4> truth;
};

Frame draw(const ModuleMatrix& m, double px, double degrees, uint32_t w, uint32_t h) {
  dravik_test::Canvas canvas(w, h, 200.0f);
  dravik_test::add_clutter(canvas, 5);
  dravik_test::RenderStyle style;
  style.quiet_zone = 6;
  // One mapping both draws the symbol and gives the true corners, so the two cannot disagree.
  const auto to_px = dravik_test::Homography::placed(m.cols, m.rows, px, degrees, w / 2.0, h / 2.0);
  dravik_test::render(canvas, m, to_px, style);
  // Noise goes on after the blur; the other way round the blur would smooth it away.
  dravik_test::gaussian_blur(canvas, 0.5);
  dravik_test::add_noise(canvas, 2.0, 9);
  return {dravik_test::to_grey_bytes(canvas), w, h, dravik_test::rendered_corners(m, to_px)};
}

std::vector<bm::Detection> detect(const Frame& f) {
  bm::binarization::Images images(f.grey, f.w, f.h);
  bm::regions::Regions regions;
  return qd::detect(f.w, f.h, regions, images, 0, false, nullptr).detections;
}

}  // namespace

TEST(QrSingle, ReadsThroughTheOnlyFinderWithAVersionBlock) {
  struct Case {
    int version;
    unsigned painted;
    bool read;
  };
  // The version block lies beside the top-right and the bottom-left finder, never beside the
  // top-left one, and exists from version 7 on. So version 7 with just its top-left finder left is
  // not read, nor is version 6 through either of the others.
  const Case cases[] = {
      {7, kTopLeft | kBottomLeft, true},  {20, kTopLeft | kBottomLeft, true}, {7, kTopLeft | kTopRight, true},
      {20, kTopLeft | kTopRight, true},   {7, kTopRight | kBottomLeft, false}, {6, kTopLeft | kBottomLeft, false},
      {6, kTopLeft | kTopRight, false},
  };
  for (const Case& c : cases) {
    const std::string data = "ONE FINDER V" + std::to_string(c.version);
    const ModuleMatrix m = paint(qr(c.version, data), c.painted);
    for (double degrees : {0.0, 30.0}) {
      // Version 20 has 97 modules, 388 px at 4 px each. Turned by 30 degrees it spans 388 × 1.366
      // = 530 px, which fits a height of 720 but not 480.
      const Frame f = draw(m, 4.0, degrees, 1280, 720);
      const auto found = detect(f);
      // Has to be an ASSERT: found[0] is used below and does not exist when the count is wrong.
      ASSERT_EQ(found.size(), c.read ? 1u : 0u) << c.version << " painted " << c.painted << " at " << degrees;
      if (!c.read) continue;
      EXPECT_EQ(found[0].text, data);
      // The polygon covers the whole symbol, corner 0 at the top-left corner; a symbol
      // read transposed (through the bottom-left finder) runs the other way round. The
      // map comes from one finder, so the far corners are within about a module.
      for (size_t i = 0; i < 4; ++i) {
        // Taking the nearest polygon corner accepts either direction round the symbol; corner 0 is
        // pinned separately after the loop.
        double nearest = 1e9;
        for (size_t k = 0; k < 4; ++k)
          nearest = std::min(nearest, std::hypot(found[0].polygon[k].x - f.truth[i][0], found[0].polygon[k].y - f.truth[i][1]));
        EXPECT_LT(nearest, 1.25 * 4.0) << c.version << " corner " << i << " at " << degrees;
      }
      EXPECT_LT(std::hypot(found[0].polygon[0].x - f.truth[0][0], found[0].polygon[0].y - f.truth[0][1]), 5.0);
    }
  }
}

TEST(QrSingle, OneWrongVersionModuleIsRefused) {
  for (const bool damaged : {false, true}) {
    ModuleMatrix m = paint(qr(7, "VERSION BLOCK"), kTopLeft | kBottomLeft);
    // Version 7 has 45 columns, so this flips row 0, column 34. The undamaged pass is the control:
    // it shows that the same frame reads when this one module is right.
    if (damaged) m.set(0, m.cols - 11, !m.at(0, m.cols - 11));  // bit 0 of the top-right block
    const auto found = detect(draw(m, 4.0, 0.0, 640, 480));
    EXPECT_EQ(found.size(), damaged ? 0u : 1u) << damaged;
  }
}

TEST(QrSingle, CapReachedOnEntryRefusesTheFirstDecode) {
  // Version 7 gets as far as wanting a decode and is stopped by the cap, so recover() returns
  // true. Version 6 has no version block to lead to a decode, so the cap is not what ends it.
  for (const auto& [version, limited] : {std::pair{7, true}, std::pair{6, false}}) {
    const Frame f = draw(paint(qr(version, "CAP"), kTopLeft | kBottomLeft), 4.0, 0.0, 640, 480);
    bm::binarization::Images images(f.grey, f.w, f.h);
    const auto image = images.get(0);
    const qd::FinderSearch search = qd::finders_with_rows(image, f.w, f.h, nullptr);
    // Without a candidate, the false expected for version 6 would prove nothing.
    ASSERT_FALSE(search.candidates.empty());
    std::vector<bm::Detection> detections;
    std::vector<qd::FinderCandidate> used;
    uint64_t attempts = qd::single::kMaxAttempts, refinements = 0;
    EXPECT_EQ(qd::single::recover(image, image.size(), f.w, f.h, search.candidates, detections, used, attempts,
                                  refinements),
              limited)
        << version;
    EXPECT_TRUE(detections.empty());
    // A refused decode must not be counted, so the counter stays exactly at the cap.
    EXPECT_EQ(attempts, qd::single::kMaxAttempts);
  }
}

TEST(QrSingle, FrameOfAQuad) {
  const bm::Quad q = {bm::Point{0, 0}, bm::Point{6, 0}, bm::Point{6, 6}, bm::Point{0, 6}};
  const qd::FinderFrame f = qd::single::frame_of_quad(q, 0, 0, 3.0f);
  // The side is divided by the last argument: (6 - 0) / 3 = 2 along each axis, and c is the middle
  // of the quad.
  EXPECT_EQ(f.u.x, 2.0f);
  EXPECT_EQ(f.u.y, 0.0f);
  EXPECT_EQ(f.v.y, 2.0f);
  EXPECT_EQ(f.c.x, 3.0f);
  const qd::FinderFrame g = qd::single::frame_of_quad(q, 1, 1, 3.0f);  // origin (6, 0), axes swapped
  // From (6, 0) the first axis now runs to (0, 0), giving -6 / 3 = -2, and the second to (6, 6),
  // giving 6 / 3 = 2.
  EXPECT_EQ(g.u.x, -2.0f);
  EXPECT_EQ(g.v.y, 2.0f);
}
