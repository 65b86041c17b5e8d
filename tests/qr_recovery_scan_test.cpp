// Read rates of the QR recoveries through barcode_scan_formats (very-high library, QR
// mask, effort 3) on cluttered frames: symbols with finders painted over, symbols cut by
// the frame border, and symbols bent along one axis.
#include <gtest/gtest.h>

#include <zint.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dravik.h"
#include "support/cut_renders.h"
#include "support/library.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

using dravik_test::ModuleMatrix;

constexpr uint32_t kQrMask = 1u << 9;
constexpr unsigned kTL = dravik_test::kQrTopLeft, kTR = dravik_test::kQrTopRight, kBL = dravik_test::kQrBottomLeft;

struct Host {
  const dravik_test::ScanApi api{dravik_test::very_high()};
  uint64_t scanner = 0;
  Host() { api.create(&scanner); }
  ~Host() { api.destroy(scanner); }

  // The texts of the QR reads of a grey frame.
  std::vector<std::string> scan(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h) const {
    uint64_t result = 0;
    EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, kQrMask, &result), 0u);
    const nlohmann::json doc = nlohmann::json::parse(api.json(result));
    api.result_destroy(result);
    std::vector<std::string> out;
    for (const auto& b : doc["scan"]["barcodes"])
      if (b["format"] == "QRCode") out.push_back(b["text"].get<std::string>());
    return out;
  }
};

const Host& host() {
  static const Host h;
  return h;
}

struct Case {
  int version;
  int level = 2;         // 1 L … 4 H
  unsigned painted = 0;  // finders painted over
  double px = 4.0;
  double degrees = 0.0;
  uint32_t width = 640, height = 480;
  double dx = 0, dy = 0;  // symbol centre offset from the frame centre, pixels
  int axis = 0;           // bend axis (0: rows displaced by column)
  double bend = 0.0;      // tent amplitude, modules
  double peak = 0.5;
};

std::string describe(const Case& c) {
  char s[160];
  std::snprintf(s, sizeof s, "v%d level %d painted %u %.0f px %.0f deg %ux%u offset (%.0f, %.0f) bend %.0f axis %d peak %.2f",
                c.version, c.level, c.painted, c.px, c.degrees, c.width, c.height, c.dx, c.dy, c.bend, c.axis, c.peak);
  return s;
}

// Draws the case's symbol (painted, placed, bent) into a cluttered frame, blurred by
// 0.3 module and noised by 4 grey levels.
std::vector<uint8_t> draw(const Case& c, const std::string& data) {
  dravik_test::ZintOptions o;
  o.option_1 = c.level;
  o.option_2 = c.version;
  const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, data, o);
  EXPECT_TRUE(symbol) << describe(c);
  if (!symbol) return {};
  const ModuleMatrix m = dravik_test::paint_finders(symbol->matrix, c.painted);
  dravik_test::Canvas canvas(c.width, c.height, 200.0f);
  dravik_test::add_clutter(canvas, uint32_t(c.version * 7 + c.painted));
  const auto to_flat =
      dravik_test::Homography::placed(m.cols, m.rows, c.px, c.degrees, c.width / 2.0 + c.dx, c.height / 2.0 + c.dy)
          .inverse();
  const double n = m.cols;
  auto tent = [&](double w) {
    const double t = (w - 3.5) / (n - 7);
    return t < c.peak ? t / c.peak : (1 - t) / (1 - c.peak);
  };
  dravik_test::RenderStyle style;
  style.quiet_zone = 6;
  style.supersample = 2;
  dravik_test::render_mapped(canvas, m, [&](double x, double y) {
    auto uv = to_flat.map(x, y);
    if (c.bend != 0) {
      if (c.axis == 0) uv[1] -= c.bend * tent(uv[0]);
      else uv[0] -= c.bend * tent(uv[1]);
    }
    return uv;
  }, style);
  dravik_test::gaussian_blur(canvas, 0.3 * c.px);
  dravik_test::add_noise(canvas, 4.0, uint32_t(c.version + 13 * c.painted));
  return dravik_test::to_grey_bytes(canvas);
}

struct Rate {
  size_t read = 0, total = 0, wrong = 0;
};

// Scans every case; a read must carry the symbol's text. Prints the rate and misses.
Rate run_table(const char* name, const std::vector<Case>& cases) {
  Rate rate;
  for (const Case& c : cases) {
    const std::string data = "RECOVERY V" + std::to_string(c.version) + " P" + std::to_string(c.painted);
    const std::vector<std::string> found = host().scan(draw(c, data), c.width, c.height);
    ++rate.total;
    for (const std::string& t : found) {
      if (t != data) ++rate.wrong;
    }
    if (found.size() == 1 && found[0] == data) ++rate.read;
    else std::printf("[ missed   ] %s: %zu reads\n", describe(c).c_str(), found.size());
  }
  std::printf("[ rate     ] %s: %zu / %zu read\n", name, rate.read, rate.total);
  return rate;
}

}  // namespace

TEST(QrRecoveryScan, CoveredFinders) {
  std::vector<Case> two, one;
  for (const unsigned painted : {kTL, kTR, kBL})
    for (const int v : {2, 5, 7, 20})
      for (const double deg : {0.0, 30.0}) {
        Case c{v};
        c.painted = painted, c.degrees = deg;
        if (v == 20) c.width = 1280, c.height = 720;
        two.push_back(c);
      }
  for (const unsigned painted : {kTL | kBL, kTL | kTR})
    for (const int v : {7, 15, 30})
      for (const double deg : {0.0, 30.0}) {
        Case c{v};
        c.painted = painted, c.degrees = deg;
        if (v > 7) c.width = 1280, c.height = 720;
        if (v == 30) c.px = deg == 0 ? 4.0 : 3.0;
        one.push_back(c);
      }
  // Under the sanitizers every third case: each covered finder, version and angle of the
  // two-finder recovery, and both angles of both one-finder recoveries.
  const Rate r2 = run_table("one finder covered (two-finder recovery)", dravik_test::sanitized_subset(two, 3));
  const Rate r1 = run_table("two finders covered (one-finder recovery)", dravik_test::sanitized_subset(one, 3));
  EXPECT_EQ(r2.wrong + r1.wrong, 0u);
  EXPECT_GE(r2.read, r2.total * 9 / 10);
  EXPECT_GE(r1.read, r1.total * 2 / 3);
}

TEST(QrRecoveryScan, AllThreeFindersCoveredGiveNoRead) {
  for (const int v : {2, 7}) {
    Case c{v};
    c.painted = kTL | kTR | kBL;
    EXPECT_TRUE(host().scan(draw(c, "NOTHING"), c.width, c.height).empty()) << v;
  }
}

TEST(QrRecoveryScan, SymbolsCutByTheBorder) {
  // Level-H symbols at 6 px turned 45° near the bottom edge and 315° near the right edge,
  // their bottom-right corner beyond the frame with up to about 15 % of their modules
  // outside it, and upright near the right edge with up to about 19 % of their columns
  // beyond it (the top-right finder and half of the second format copy with them).
  std::vector<Case> cases;
  for (const int v : {2, 4})
    for (const double share : {0.2, 0.3, 0.387}) {
      const double side = (4.0 * v + 17) * 6;
      Case c{v, 4};
      c.px = 6, c.degrees = 45, c.dy = 240 - side / std::sqrt(2.0) + share * side;
      cases.push_back(c);
      Case d{v, 4};
      d.px = 6, d.degrees = 315, d.dx = 320 - side / std::sqrt(2.0) + share * side;
      cases.push_back(d);
      Case e{v, 4};
      e.px = 6, e.dx = 320 - side / 2 + 0.5 * share * side;
      cases.push_back(e);
    }
  const Rate r = run_table("cut by the frame border", cases);
  EXPECT_EQ(r.wrong, 0u);
  EXPECT_GE(r.read, r.total * 8 / 10);
}

TEST(QrRecoveryScan, CutSymbolTable) {
  // Symbols cut by each frame edge (the left and top edges cut symbols turned half a
  // turn), read through the pair of finders left inside. Cut up to 4 modules, a version
  // 4-M at 4 px a module and a version 7-H at 6 px read their text, with the format copy
  // inside and the codewords beyond the edge restored by error correction; so does a
  // version 2-Q with half a module cut. A version 2-L (10 check codewords) cut 4 modules
  // reads with 8 codewords erased (its right-hand columns) and not with 10 (its rows).
  struct Row {
    int version, level;
    double px, depth;
    bool reads_columns, reads_rows;  // cut by the left or right edge; by the top or bottom
  };
  const Row rows[] = {{4, 2, 4, 1.0, true, true}, {4, 2, 4, 2.5, true, true}, {4, 2, 4, 4.0, true, true},
                      {7, 4, 6, 1.0, true, true}, {7, 4, 6, 2.5, true, true}, {7, 4, 6, 4.0, true, true},
                      {2, 3, 4, 0.5, true, true}, {2, 1, 4, 4.0, true, false}};
  std::vector<std::pair<dravik_test::CutCase, bool>> cases;  // the case, and whether it reads
  for (const dravik_test::CutSide side : {dravik_test::CutSide::kLeft, dravik_test::CutSide::kRight,
                                          dravik_test::CutSide::kTop, dravik_test::CutSide::kBottom}) {
    const bool columns = side == dravik_test::CutSide::kLeft || side == dravik_test::CutSide::kRight;
    for (const Row& r : rows) {
      dravik_test::CutCase c;
      c.version = r.version, c.level = r.level, c.scale = r.px, c.side = side, c.depth = r.depth;
      c.text = "CUT TABLE " + std::to_string(r.version);
      cases.emplace_back(c, columns ? r.reads_columns : r.reads_rows);
    }
  }
  const dravik_test::ScanApi api(dravik_test::very_high());
  // Under the sanitizers every third case: each side and each row still appears.
  for (const auto& [c, reads] : dravik_test::sanitized_subset(cases, 3)) {
    SCOPED_TRACE(dravik_test::cut_case_name(c));
    const dravik_test::CutFrame frame = dravik_test::cut_frame(c);
    ASSERT_FALSE(frame.grey.empty());
    const dravik_test::CutOutcome o = dravik_test::scan_cut(api, c, frame, kQrMask, 0);
    EXPECT_EQ(o.wrong, 0u);
    EXPECT_EQ(o.right, reads);
  }
}

TEST(QrRecoveryScan, BentSymbols) {
  std::vector<Case> cases;
  for (const double bend : {1.0, 2.0, 3.0, 4.0})
    for (const double peak : {0.35, 0.5, 0.65})
      for (const int axis : {0, 1}) {
        Case c{10};
        c.bend = bend, c.peak = peak, c.axis = axis;
        c.degrees = axis == 0 ? 0.0 : 30.0;
        cases.push_back(c);
      }
  // Under the sanitizers every fifth case: each bend, peak and axis still appears.
  const Rate r = run_table("bent along one axis (v10)", dravik_test::sanitized_subset(cases, 5));
  EXPECT_EQ(r.wrong, 0u);
  EXPECT_GE(r.read, r.total * 9 / 10);
}
