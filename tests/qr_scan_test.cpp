// QR Code read from whole frames by hosts: barcode_scan_formats on the very-high
// library (mask bit 9, effort 3) and the multi-format session.
#include <gtest/gtest.h>

#include <zint.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dravik_stages.h"
#include "multiformat/qr_layout.h"
#include "support/library.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

constexpr uint32_t kQrMask = 1u << 9;

struct Read {
  std::string text;
  std::vector<uint8_t> bytes;
  double error = -1;
  std::array<std::array<double, 2>, 4> polygon{};
};

struct Host {
  const dravik_test::ScanApi api{dravik_test::very_high()};
  uint64_t scanner = 0;
  Host() { api.create(&scanner); }
  ~Host() { api.destroy(scanner); }

  // The QR reads of a grey frame, and the document's unfinished flag.
  std::vector<Read> scan(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h, bool* unfinished = nullptr) const {
    uint64_t result = 0;
    EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, kQrMask, &result), 0u);
    const nlohmann::json doc = nlohmann::json::parse(api.json(result));
    api.result_destroy(result);
    std::vector<Read> out;
    if (unfinished) *unfinished = doc["scan"]["unfinished"].get<bool>();
    for (const auto& b : doc["scan"]["barcodes"]) {
      if (b["format"] != "QRCode") continue;
      Read r;
      r.text = b["text"].get<std::string>();
      if (b.contains("bytes")) r.bytes = b["bytes"].get<std::vector<uint8_t>>();
      r.error = b["error"].get<double>();
      for (size_t i = 0; i < 4; ++i) r.polygon[i] = {b["polygon"][i][0].get<double>(), b["polygon"][i][1].get<double>()};
      out.push_back(std::move(r));
    }
    return out;
  }
};

const Host& host() {
  static const Host h;
  return h;
}

dravik_test::ZintOptions qr_options(int version, int level) {
  dravik_test::ZintOptions o;
  o.option_1 = level;
  o.option_2 = version;
  return o;
}

// Mixed-case text that fills most of a version at a level (libzint picks the modes).
std::string payload(int version, int level, uint32_t seed) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 abcdefghij-./:";
  for (size_t length = size_t(version) * size_t(version) * 4 + 40; length > 0; length = length * 9 / 10) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s.push_back(kAlphabet[(i * 7 + seed + i / 13) % 51]);
    if (dravik_test::zint_encode(BARCODE_QRCODE, s, qr_options(version, level))) return s;
  }
  return "X";
}

// Whether the symbol with a 4-module margin fits the frame at its rotation.
bool fits(int version, double px, double degrees, uint32_t width, uint32_t height) {
  const double a = degrees * M_PI / 180.0;
  const double side = (4.0 * version + 17 + 8) * px * (std::fabs(std::cos(a)) + std::fabs(std::sin(a)));
  return side <= std::min(width, height);
}

struct Case {
  int version;
  int level;  // 1 L … 4 H
  double px;
  double degrees;
  uint32_t width = 640, height = 480;
  double tilt = 0, blur_modules = 0.15, noise = 3;
  bool inverted = false, mirrored = false;
};

// Whether a case reads once with the right text and bytes, a clean error count, and the
// polygon at the truth (corner 0 at the top-left finder's outer corner).
bool reads(const Case& c, std::string* why) {
  dravik_test::FrameStyle style;
  style.width = c.width, style.height = c.height, style.px_per_module = c.px, style.degrees = c.degrees;
  style.tilt = c.tilt, style.blur = c.blur_modules * c.px, style.noise = c.noise;
  style.inverted = c.inverted, style.mirrored = c.mirrored;
  style.seed = uint32_t(c.version * 31 + int(c.degrees) + c.level);
  const std::string data = payload(c.version, c.level, style.seed);
  const auto frame = dravik_test::symbol_frame(BARCODE_QRCODE, data, style, qr_options(c.version, c.level));
  if (!frame) return *why = "no render", false;
  const std::vector<Read> found = host().scan(frame->grey, frame->width, frame->height);
  if (found.size() != 1) return *why = std::to_string(found.size()) + " reads", false;
  const Read& r = found[0];
  if (r.text != data || r.bytes != std::vector<uint8_t>(data.begin(), data.end())) return *why = "text", false;
  const bool square = std::fmod(c.degrees, 90.0) == 0 && c.tilt == 0;
  // Symbols with a version block may be read from one finder first (before finder
  // triples): their map comes from that finder's core, so the far corners lie within
  // about a module, more codewords are corrected, and a symbol read through its
  // bottom-left finder has corners 1 and 3 exchanged.
  const bool one_finder = c.version >= 7;
  if (square && !one_finder && c.blur_modules <= 0.15 && c.noise <= 3 && r.error != 0)
    return *why = "error " + std::to_string(r.error), false;
  // Untilted axis-aligned symbols within 2 px; turned ones within half a module (the
  // finder centres are measured along rows and columns); tilted ones within 2 modules.
  const double limit = c.tilt != 0 ? 2.0 * c.px
                       : one_finder ? std::max(2.0, 1.25 * c.px)
                       : square     ? 2.0
                                    : std::max(2.0, 0.5 * c.px);
  auto off = [&](size_t k, size_t i) {
    return std::hypot(r.polygon[k][0] - frame->truth[i].x, r.polygon[k][1] - frame->truth[i].y);
  };
  for (size_t i = 0; i < 4; ++i) {
    const size_t k = one_finder && (i == 1 || i == 3) && off(4 - i, i) < off(i, i) ? 4 - i : i;
    if (off(k, i) > limit) return *why = "corner " + std::to_string(i) + " off by " + std::to_string(off(k, i)), false;
  }
  return true;
}

}  // namespace

// Runs a table, prints its read rate, and returns the cases that failed.
std::vector<std::string> run_table(const char* name, const std::vector<Case>& cases) {
  std::vector<std::string> failed;
  for (const Case& c : cases) {
    std::string why;
    if (reads(c, &why)) continue;
    char line[160];
    std::snprintf(line, sizeof line, "v%d level %d %.1f px %.0f deg tilt %.0f blur %.2f noise %.0f%s%s %ux%u: %s",
                  c.version, c.level, c.px, c.degrees, c.tilt, c.blur_modules, c.noise, c.inverted ? " inverted" : "",
                  c.mirrored ? " mirrored" : "", c.width, c.height, why.c_str());
    failed.push_back(line);
  }
  std::printf("[ rate     ] %s: %zu / %zu read\n", name, cases.size() - failed.size(), cases.size());
  for (const std::string& f : failed) std::printf("[ missed   ] %s\n", f.c_str());
  return failed;
}

TEST(QrScan, VersionsScalesRotationsAndLevels) {
  const double rotations[] = {0.0, 20.0, 45.0, 90.0, 180.0};
  std::vector<Case> cases;
  int k = 0;
  for (int v : {1, 2, 7, 10, 25})
    for (double px : {3.0, 4.0, 6.0})
      for (int r = 0; r < 2; ++r, ++k) {
        const double deg = rotations[(k * 2 + r * 3) % 5];
        if (fits(v, px, deg, 640, 480)) cases.push_back({v, 1 + k % 4, px, deg});
        else if (fits(v, px, deg, 1280, 720)) cases.push_back({v, 1 + k % 4, px, deg, 1280, 720});
      }
  // Under the sanitizers every third of these, and both of the largest version.
  cases = dravik_test::sanitized_subset(cases, 3);
  for (double px : {3.0, 3.5}) cases.push_back({40, 1, px, 0, 1280, 720});
  EXPECT_TRUE(run_table("versions, scales, rotations, levels", cases).empty());
}

TEST(QrScan, TiltBlurNoiseInversionMirror) {
  std::vector<Case> cases;
  for (int v : {2, 7, 10}) {
    cases.push_back({v, 2, 4.0, 0, 640, 480, 15.0});
    cases.push_back({v, 3, 4.0, 20, 640, 480, 15.0});
    cases.push_back({v, 2, 4.0, 0, 640, 480, 0, 0.5, 3});
    cases.push_back({v, 4, 5.0, 45, 640, 480, 0, 0.3, 4});
    cases.push_back({v, 1, 4.0, 0, 640, 480, 0, 0.15, 4});
    cases.push_back({v, 2, 4.0, 0, 640, 480, 0, 0.15, 3, true});
    cases.push_back({v, 2, 4.0, 90, 640, 480, 0, 0.15, 3, false, true});
    cases.push_back({v, 3, 4.0, 20, 640, 480, 0, 0.15, 3, true, true});
  }
  // Under the sanitizers every third case: each of the eight kinds once.
  EXPECT_TRUE(run_table("tilt, blur, noise, inverted, mirrored", dravik_test::sanitized_subset(cases, 3)).empty());
}

TEST(QrScan, FourSymbolsInOneFrame) {
  constexpr uint32_t w = 1600, h = 1200;
  std::vector<uint8_t> grey(size_t(w) * h, 255);
  const struct {
    int version;
    double x, y;
  } placed[] = {{1, -500, -350}, {5, 300, -300}, {10, -350, 250}, {25, 350, 250}};
  std::vector<std::string> texts;
  for (const auto& p : placed) {
    dravik_test::FrameStyle style;
    style.width = w, style.height = h, style.px_per_module = 4, style.offset_x = p.x, style.offset_y = p.y;
    style.clutter = false, style.blur = 0.6, style.noise = 0;
    texts.push_back(payload(p.version, 2, uint32_t(p.version)));
    const auto frame = dravik_test::symbol_frame(BARCODE_QRCODE, texts.back(), style, qr_options(p.version, 2));
    ASSERT_TRUE(frame);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = std::min(grey[i], frame->grey[i]);
  }
  const std::vector<Read> found = host().scan(grey, w, h);
  std::vector<std::string> got;
  for (const Read& r : found) got.push_back(r.text);
  std::sort(got.begin(), got.end());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(got, texts);
}

TEST(QrScan, RobustnessSymbolsReadWithTheirBytes) {
  const std::string hostile("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);
  const struct {
    std::string data;
    int input_mode, eci, structapp_count;
    bool bytes_are_data;
  } cases[] = {
      {"robustness", DATA_MODE, 0, 0, true},
      {hostile, DATA_MODE, 0, 0, true},
      {"\xc3\xa9\"\\ \xe6\xbc\xa2\xe5\xad\x97", UNICODE_MODE, 26, 0, true},
      {"\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa", UNICODE_MODE, 0, 0, false},
      {hostile, DATA_MODE, 899, 0, true},
      {"part one", DATA_MODE, 0, 2, true},
  };
  for (const auto& c : cases) {
    dravik_test::ZintOptions options;
    options.input_mode = c.input_mode;
    options.eci = c.eci;
    if (c.structapp_count) options.structapp_index = 1, options.structapp_count = c.structapp_count;
    dravik_test::FrameStyle style;
    style.px_per_module = 4;
    const auto frame = dravik_test::symbol_frame(BARCODE_QRCODE, c.data, style, options);
    ASSERT_TRUE(frame);
    const std::vector<Read> found = host().scan(frame->grey, frame->width, frame->height);
    ASSERT_EQ(found.size(), 1u) << c.data;
    if (c.bytes_are_data) EXPECT_EQ(found[0].bytes, std::vector<uint8_t>(c.data.begin(), c.data.end())) << c.data;
    if (c.eci != 899 && c.input_mode == UNICODE_MODE) EXPECT_EQ(found[0].text, c.data);
  }
}

namespace {

const dravik_test::MultiApi& multi() {
  static const dravik_test::MultiApi a(dravik_test::very_high());
  return a;
}

// The session's document after a QR scan of a grey frame at an effort.
nlohmann::json multi_scan(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h, uint64_t effort) {
  MultiSession* s = multi().create();
  EXPECT_EQ(multi().prepare(s, w, h), 0u);
  std::copy(grey.begin(), grey.end(), multi().input(s));
  EXPECT_EQ(multi().scan(s, kQrMask, effort), 0u);
  nlohmann::json doc = nlohmann::json::parse(multi().document(s));
  multi().free(s);
  return doc;
}

}  // namespace

// A symbol that fills the frame without a quiet zone (drawn anti-aliased, or with whole
// pixels per sample as a nearest-neighbour scaling makes it): its outline stays inside the
// frame within half a pixel, though the finder centres measured on whole pixels put the
// grid's corners up to a pixel beyond.
TEST(QrScan, OutlineOfASymbolFillingTheFrameStaysInIt) {
  struct Row {
    int version;
    uint32_t side;  // frame side in pixels
    int supersample;
  };
  std::vector<Row> rows;
  for (int version : {1, 2, 3, 4})
    for (uint32_t side : {98u, 117u, 122u, 128u, 130u, 136u, 155u, 188u})
      for (int supersample : {1, 4}) rows.push_back({version, side, supersample});
  int read = 0;
  for (const Row& r : dravik_test::sanitized_subset(rows, 5)) {
    const std::string data = payload(r.version, 2, r.side);
    const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, data, qr_options(r.version, 2));
    ASSERT_TRUE(symbol.has_value());
    const dravik_test::ModuleMatrix& m = symbol->matrix;
    dravik_test::Canvas canvas(r.side, r.side, 235.0f);
    dravik_test::RenderStyle style;
    style.supersample = r.supersample;
    const double module = double(r.side) / m.cols;
    dravik_test::render(
        canvas, m, dravik_test::Homography::placed(m.cols, m.rows, module, 0.0, r.side / 2.0, r.side / 2.0), style);
    const std::vector<Read> found = host().scan(dravik_test::to_grey_bytes(canvas), r.side, r.side);
    if (found.empty()) continue;
    ++read;
    SCOPED_TRACE("version " + std::to_string(r.version) + ", " + std::to_string(r.side) + " px, supersample " +
                 std::to_string(r.supersample));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, data);
    for (const auto& [x, y] : found[0].polygon) {
      EXPECT_GE(x, -0.5);
      EXPECT_GE(y, -0.5);
      EXPECT_LE(x, r.side + 0.5);
      EXPECT_LE(y, r.side + 0.5);
    }
  }
  EXPECT_GE(read, int(dravik_test::sanitized_subset(rows, 5).size()) * 9 / 10);
}

TEST(QrSession, ScrambledDataLeavesALocatedRegion) {
  auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, "SCRAMBLED DATA", qr_options(2, 1));
  ASSERT_TRUE(symbol);
  dravik_test::ModuleMatrix m = symbol->matrix;
  uint32_t state = 7;
  for (const auto& cell : barcode_multiformat::qr::layout(2)) {
    state = state * 1664525u + 1013904223u;
    if (state >> 31) m.dark[cell.position] ^= 1;
  }
  dravik_test::Canvas canvas(640, 480, 200.0f);
  dravik_test::add_clutter(canvas, 3);
  dravik_test::RenderStyle render;
  render.quiet_zone = 6;
  dravik_test::render(canvas, m, dravik_test::Homography::placed(m.cols, m.rows, 5.0, 10.0, 320, 240), render);
  dravik_test::gaussian_blur(canvas, 0.8);
  const nlohmann::json doc = multi_scan(dravik_test::to_grey_bytes(canvas), 640, 480, 1);
  EXPECT_TRUE(doc["barcodes"].empty());
  size_t qr_regions = 0;
  for (const auto& r : doc["regions"]) {
    if (r["format"] != "QRCode") continue;
    ++qr_regions;
    EXPECT_GE(r["localizationScore"].get<double>(), 0.8);
  }
  EXPECT_EQ(qr_regions, 1u) << doc.dump();
}

TEST(QrSession, SymbolReadInBothPassesIsReportedOnce) {
  dravik_test::FrameStyle style;
  style.px_per_module = 4;
  const auto frame = dravik_test::symbol_frame(BARCODE_QRCODE, "BOTH PASSES", style, qr_options(3, 2));
  ASSERT_TRUE(frame);
  for (uint64_t effort : {1u, 2u, 3u}) {
    const nlohmann::json doc = multi_scan(frame->grey, frame->width, frame->height, effort);
    ASSERT_EQ(doc["barcodes"].size(), 1u) << effort;
    EXPECT_EQ(doc["barcodes"][0]["text"], "BOTH PASSES");
    EXPECT_EQ(doc["barcodes"][0]["format"], "QRCode");
  }
}
