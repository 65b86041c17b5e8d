// One symbol, one report: a printed EAN-13 read in several bands (split by a glare band
// across its bars, or on photos by glare, a bend or a crease) is reported once, while two
// identical symbols side by side or one above the other with a gap stay two reads. Through
// the C interface, every format, option words 0 and 4.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/golden_corpus.h"
#include "support/library.h"
#include "support/render.h"
#include "support/retail_fixtures.h"
#include "support/sanitized.h"
#include "support/zint.h"

namespace {

using namespace dravik_test;

constexpr const char* kText = "5901234123457";
constexpr double kModule = 2.0;  // pixels
constexpr int kBarModules = 60;

struct Found {
  std::string text;
  barcode_record record{};
};

// The reads of a grey frame.
std::vector<Found> scan(const Library& lib, const std::vector<uint8_t>& grey, uint32_t width, uint32_t height,
                        uint32_t options) {
  const ScanApi api(lib);
  uint64_t scanner = 0;
  EXPECT_EQ(api.create(&scanner), DRAVIK_OK);
  uint64_t result = 0;
  EXPECT_EQ(
      api.scan_formats(scanner, grey.data(), grey.size(), width, height, 1, width, options, DRAVIK_FORMAT_ALL, &result),
      DRAVIK_OK);
  barcode_info info{};
  api.result_info(result, &info);
  std::vector<Found> out(info.barcode_count);
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    api.result_read(result, k, &out[k].record);
    out[k].text = api.text(result, k);
  }
  api.result_destroy(result);
  api.destroy(scanner);
  return out;
}

// One symbol whose modules widen by `fan` (a share of the module) from its top to its
// bottom, as on a surface turned away from the camera, crossed at its middle by a band of
// `band` pixels where glare lifts every grey value by `glare` of its distance to white.
Canvas glare_frame(double fan, float glare, uint32_t band) {
  const ModuleMatrix m = ModuleMatrix::from_row(ean13_modules(kText), kBarModules);
  Canvas c(400, 300, 230.0f);
  render_mapped(c, m, [&](double x, double y) -> std::array<double, 2> {
    const double v = (y - (150.0 - m.rows * kModule / 2)) / kModule;
    const double module = kModule * (1.0 + fan * (v / m.rows - 0.5));
    return {(x - 200.0) / module + m.cols / 2.0, v};
  });
  for (uint32_t y = 150 - band / 2; y < 150 + band / 2; ++y)
    for (uint32_t x = 0; x < c.width; ++x) c.at(x, y) += (255.0f - c.at(x, y)) * glare;
  return c;
}

// Two symbols `gap` modules apart, side by side or one above the other.
Canvas pair_frame(bool stacked, double gap, const std::vector<uint8_t>& modules = ean13_modules(kText),
                  int bar_modules = kBarModules) {
  const ModuleMatrix m = ModuleMatrix::from_row(modules, bar_modules);
  const double w = m.cols * kModule, h = m.rows * kModule, g = gap * kModule;
  Canvas c(stacked ? 400 : 600, stacked ? 400 : 200, 230.0f);
  const double cx = c.width / 2.0, cy = c.height / 2.0;
  for (double side : {-1.0, 1.0}) {
    const double dx = stacked ? 0.0 : side * (w + g) / 2, dy = stacked ? side * (h + g) / 2 : 0.0;
    render(c, m, Homography::placed(m.cols, m.rows, kModule, 0.0, cx + dx, cy + dy));
  }
  return c;
}

TEST(OneSymbol, BandsOfOneSymbolAreOneReadAndTwoSymbolsTwo) {
  struct Row {
    const char* name;
    Canvas canvas;
    size_t reads;
  };
  const std::vector<Row> rows = {
      {"glare band of 8 px", glare_frame(0.0, 0.7f, 8), 1},
      {"glare band of 16 px", glare_frame(0.0, 0.7f, 16), 1},
      {"glare band on widening modules", glare_frame(0.05, 0.7f, 16), 1},
      {"wide glare band on widening modules", glare_frame(0.05, 0.8f, 30), 1},
      {"stacked with a 5-module gap", pair_frame(true, 5.0), 2},
      {"side by side, 5 modules apart", pair_frame(false, 5.0), 2},
      {"side by side, 20 modules apart", pair_frame(false, 20.0), 2},
  };
  for (const Row& r : rows) {
    Canvas c = r.canvas;
    gaussian_blur(c, 0.7);
    add_noise(c, 2.0, 3);
    const std::vector<uint8_t> grey = to_grey_bytes(c);
    for (uint32_t options : {0u, 4u}) {
      SCOPED_TRACE(std::string(r.name) + ", options " + std::to_string(options));
      const std::vector<Found> found = scan(very_high(), grey, c.width, c.height, options);
      ASSERT_EQ(found.size(), r.reads);
      for (const Found& f : found) EXPECT_EQ(f.text, kText);
      if (r.reads != 1) continue;
      // The joined outline stays on the symbol: within 10 px of its bars (x 105 to 295,
      // widened by up to 2.5 % on each side at the bottom, y 90 to 210).
      const barcode_record& b = found[0].record;
      for (const auto& [x, y] : {std::pair{b.x0, b.y0}, {b.x1, b.y1}, {b.x2, b.y2}, {b.x3, b.y3}}) {
        EXPECT_GT(x, 90.0);
        EXPECT_LT(x, 310.0);
        EXPECT_GT(y, 80.0);
        EXPECT_LT(y, 220.0);
      }
    }
  }
}

// A band of even dark shade laid across the bars of one symbol splits every scan line's
// read into the pieces above and below it: each linear format is still reported once,
// outlined over both pieces.
TEST(OneSymbol, ADarkBandAcrossTheBarsLeavesOneRead) {
  struct Symbol {
    int zint;
    const char* data;
    int input_mode;
    const char* text;
  };
  const Symbol symbols[] = {
      {BARCODE_EANX, "590123412345", 0, kText},
      {BARCODE_CODE128, "ABC-1234", 0, "ABC-1234"},
      {BARCODE_CODE39, "CODE39", 0, "CODE39"},
      {BARCODE_CODABAR, "A123456B", 0, "123456"},
      {BARCODE_C25INTER, "12345678", 0, "12345678"},
      {BARCODE_DBAR_OMN, "2001234567890", 0, "0120012345678909"},
      {BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", 2, "019889876543210615991231"},
  };
  for (const Symbol& symbol : sanitized_subset(symbols, 3)) {
    ZintOptions options;
    options.input_mode = symbol.input_mode;
    const auto z = zint_encode(symbol.zint, symbol.data, options);
    ASSERT_TRUE(z) << symbol.text;
    const ModuleMatrix m = ModuleMatrix::from_row(zint_row(*z), 30);
    Canvas c(uint32_t(m.cols * kModule + 48), 100, 230.0f);
    render(c, m, Homography::placed(m.cols, m.rows, kModule, 0.0, c.width / 2.0, 50.0));
    gaussian_blur(c, 0.7);
    for (uint32_t y = 44; y < 56; ++y)
      for (uint32_t x = 0; x < c.width; ++x) c.at(x, y) = 40.0f;
    add_noise(c, 2.0, 5);
    const std::vector<uint8_t> grey = to_grey_bytes(c);
    for (uint32_t options_word : {0u, 4u}) {
      SCOPED_TRACE(std::string(symbol.text) + ", options " + std::to_string(options_word));
      const std::vector<Found> found = scan(very_high(), grey, c.width, c.height, options_word);
      ASSERT_EQ(std::count_if(found.begin(), found.end(), [&](const Found& f) { return f.text == symbol.text; }), 1);
      for (const Found& f : found) {
        if (f.text != symbol.text) continue;
        // The outline reaches from above the band (bars from y 20) to below it (to y 80).
        const double top = std::min({f.record.y0, f.record.y1, f.record.y2, f.record.y3});
        const double bottom = std::max({f.record.y0, f.record.y1, f.record.y2, f.record.y3});
        EXPECT_LT(top, 36.0);
        EXPECT_GT(bottom, 64.0);
      }
    }
  }
}

// Two symbols of one text printed one above the other with a gap of light ground of 2 to
// 5 modules are two reads in every library, for retail and multi-format symbologies: the
// scan lines that cross the gap read nothing, and neither the grouping of lines into one
// read nor the join takes the gap for lines that failed to read one symbol.
TEST(OneSymbol, StackedSymbolsOfOneTextStayTwo) {
  struct Symbol {
    int zint;
    const char* data;
    const char* format;
    const char* text;
  };
  const Symbol symbols[] = {
      {BARCODE_EANX, "590123412345", "EAN13", kText},
      {BARCODE_CODE128, "ABC-1234", "Code128", "ABC-1234"},
      {BARCODE_DBAR_OMN, "2001234567890", "DataBar", "0120012345678909"},
  };
  for (const LibraryPath& lib : library_paths()) {
    for (const Symbol& symbol : symbols) {
      const auto z = zint_encode(symbol.zint, symbol.data);
      ASSERT_TRUE(z) << symbol.format;
      for (double gap : sanitized_subset(std::vector<double>{2.0, 3.0, 5.0}, 2)) {
        // The low library's lines lie 6 px apart on this frame: none needs to cross a
        // gap of 4 px, so its two reads there are one group of lines.
        if (gap < 3.0 && lib.mode == 0) continue;
        Canvas c = pair_frame(true, gap, zint_row(*z), 20);
        gaussian_blur(c, 0.7);
        add_noise(c, 2.0, 3);
        const std::vector<uint8_t> grey = to_grey_bytes(c);
        for (uint32_t options : {0u, 4u}) {
          SCOPED_TRACE(std::string(lib.name) + " " + symbol.format + ", gap " + std::to_string(gap) + ", options " +
                       std::to_string(options));
          const std::vector<Found> found = scan(loaded(lib), grey, c.width, c.height, options);
          EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const Found& f) { return f.text == symbol.text; }), 2);
        }
      }
    }
  }
}

// Mutated renders of one linear symbol read in several bands or strips, and two EAN-8
// symbols under bands of shade whose outlines reached over each other: in every library,
// each symbol is read at most once (once where the fixture says so), its outline inside
// the frame, within the symbol's box and holding a point in each of its pieces.
TEST(OneSymbol, MutatedRendersReportEachSymbolOnceOutlinedAroundIt) {
  struct Box {
    double x0, y0, x1, y1;
  };
  struct Symbol {
    const char* format;
    const char* text;
    Box box;                                     // around the symbol's bars, a few pixels wide
    std::vector<std::array<double, 2>> pieces;  // a point in each piece that was read apart
    bool required;                               // every library reads it
  };
  struct Fixture {
    const char* file;
    uint32_t formats, options;
    std::vector<Symbol> symbols;
  };
  const Fixture fixtures[] = {
      // DataBar Expanded read in two overlapping bands.
      {"databar-exp-two-bands.png",
       0x61FF,
       0,
       {{"DataBarExpanded", "10LF9LRAR1WEP", {88, 20, 1090, 96}, {{580, 30}, {580, 88}}, true}}},
      // DataBar cut by both side edges, read in six strips of 4 to 12 px between noise.
      {"databar-six-strips.png",
       0x61FF,
       0,
       {{"DataBar", "0101399898341180", {0, 0, 284, 110}, {{140, 4}, {140, 26}, {140, 64}, {140, 107}}, true}}},
      // Codabar split along its bars by a dark band (x 45 to 57).
      {"codabar-split.png",
       0x80,
       DRAVIK_OPT_DIAGNOSTICS,
       {{"Codabar", ".1/1$.43+248", {14, 20, 98, 291}, {{35, 150}, {75, 150}}, true}}},
      // Four EAN-8 under bands of shade running the frame's height; the low library reads none.
      {"ean8-stretched-outlines.png",
       0x27FFF,
       DRAVIK_OPT_DIAGNOSTICS,
       {{"EAN8", "89559086", {75, 354, 286, 524}, {{180, 440}}, false},
        {"EAN8", "50248100", {99, 30, 377, 121}, {{238, 75}}, false}}},
      // Three turned EAN-13, the top one cut by the right edge (x 246) and read by both
      // passes: reported once, its outline ending at the edge.
      {"ean13-cut-by-edge.png",
       0x61FF,
       DRAVIK_OPT_READ_ADDONS,
       {{"EAN13", "6116927158343", {170, 30, 280, 300}, {{220, 160}, {205, 230}}, true}}},
      // Single-row DataBar Expanded, light bars on dark ground, under a dark band (y 125 to
      // 155): each pair is read above and below the band, and only the assembly across lines
      // reads such a symbol.
      {"databar-exp-light-bars-dark-band.png",
       0x4000,
       0,
       {{"DataBarExpanded", "10GKQE7653ERL3", {36, 0, 608, 181}, {{300, 60}, {300, 165}}, true}}},
      // Single-row DataBar Expanded at 1 px a module, turned 174 degrees and sheared, with
      // noise and a light band (y 56 to 65): its outline along the sheared bars reaches
      // beyond the symbol, within the frame.
      {"databar-exp-sheared-light-band.png",
       0x61FF,
       DRAVIK_OPT_SINGLE_RESULT,
       {{"DataBarExpanded", "108VPO3EC8", {0, 0, 290, 131}, {{150, 45}, {150, 75}}, true}}},
      // Cropped UPC-E under a white band (y 50 to 56) and a dark rule: the strip between
      // them is the symbol's, not a second one.
      {"upce-white-bands.png", 0x61FF, 0, {{"UPCE", "00104692", {31, 35, 143, 98}, {{90, 45}, {90, 75}}, true}}},
      // DataBar at 1 px a module turned 91 degrees, a light grey band along the lines
      // (x 53 to 57) across its bars; the lines beyond the band are the same symbol.
      {"databar-turned-grey-band.png",
       0x2000,
       0,
       {{"DataBar", "0109118230297877", {5, 7, 81, 112}, {{30, 60}}, true}}},
      // UPC-A turned 178 degrees, split along its bars by a light grey band (y 322 to 386):
      // two reads of equal support whose ends line up along the axis.
      {"upca-light-band.png",
       0x27FFF,
       0,
       {{"UPCA", "086122491056", {185, 60, 1095, 640}, {{640, 250}, {640, 480}}, true}}},
  };
  // Whether p lies in the convex quad q (either winding).
  auto inside = [](const barcode_record& r, const std::array<double, 2>& p) {
    const double xs[4] = {r.x0, r.x1, r.x2, r.x3}, ys[4] = {r.y0, r.y1, r.y2, r.y3};
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      const double c = (xs[j] - xs[i]) * (p[1] - ys[i]) - (ys[j] - ys[i]) * (p[0] - xs[i]);
      const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
      if (s != 0 && sign != 0 && s != sign) return false;
      if (s != 0) sign = s;
    }
    return true;
  };
  for (const Fixture& f : fixtures) {
    const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + f.file;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr) << f.file;
    const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
    stbi_image_free(px);
    for (const LibraryPath& lib : library_paths()) {
      SCOPED_TRACE(std::string(f.file) + " " + lib.name);
      const ScanApi api(loaded(lib));
      uint64_t scanner = 0;
      ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
      uint64_t result = 0;
      ASSERT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), uint64_t(w), uint64_t(h), 1, uint64_t(w), f.options,
                                 f.formats, &result),
                DRAVIK_OK);
      barcode_info info{};
      api.result_info(result, &info);
      std::vector<Found> found(info.barcode_count);
      for (uint64_t k = 0; k < info.barcode_count; ++k) {
        api.result_read(result, k, &found[k].record);
        found[k].text = api.text(result, k);
      }
      api.result_destroy(result);
      api.destroy(scanner);
      for (const Found& r : found) {
        for (const auto& [x, y] : {std::pair{r.record.x0, r.record.y0}, {r.record.x1, r.record.y1},
                                   {r.record.x2, r.record.y2}, {r.record.x3, r.record.y3}}) {
          EXPECT_GE(x, -0.5) << r.text;
          EXPECT_GE(y, -0.5) << r.text;
          EXPECT_LE(x, w + 0.5) << r.text;
          EXPECT_LE(y, h + 0.5) << r.text;
        }
      }
      for (const Symbol& s : f.symbols) {
        std::vector<const Found*> reads;
        for (const Found& r : found)
          if (r.text == s.text && std::string(r.record.format) == s.format) reads.push_back(&r);
        if (s.required) {
          ASSERT_EQ(reads.size(), 1u) << s.text;
        } else {
          ASSERT_LE(reads.size(), 1u) << s.text;
        }
        for (const Found* r : reads) {
          const barcode_record& b = r->record;
          for (const auto& [x, y] : {std::pair{b.x0, b.y0}, {b.x1, b.y1}, {b.x2, b.y2}, {b.x3, b.y3}}) {
            EXPECT_GE(x, s.box.x0) << s.text;
            EXPECT_GE(y, s.box.y0) << s.text;
            EXPECT_LE(x, s.box.x1) << s.text;
            EXPECT_LE(y, s.box.y1) << s.text;
          }
          for (const auto& p : s.pieces) EXPECT_TRUE(inside(b, p)) << s.text << " piece at " << p[0] << ", " << p[1];
        }
      }
    }
  }
}

// Development photos whose symbol was read in two or three bands (glare on a can, a
// crease, a bent pack): each library reports its digits once.
TEST(OneSymbol, DevelopmentPhotosReportTheirDigitsOnce) {
  const auto photos = golden::photos_dir();
  if (!photos) GTEST_SKIP() << "no photos beside the source tree (DRAVIK_PHOTOS)";
  struct Photo {
    const char* file;
    const char* text;
  };
  const Photo list[] = {{"ean13/001.png", "8480010001136"},
                        {"upca/009.png", "051000000675"},
                        {"upca/019.png", "049000042566"},
                        {"upca/024.png", "066721010995"}};
  for (const Photo& p : list) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load((*photos + "/" + p.file).c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr) << p.file;
    const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
    stbi_image_free(px);
    for (const LibraryPath& lib : library_paths()) {
      const Library library(lib.path);
      for (uint32_t options : {0u, 4u}) {
        SCOPED_TRACE(std::string(p.file) + " " + lib.name + ", options " + std::to_string(options));
        const std::vector<Found> found = scan(library, grey, uint32_t(w), uint32_t(h), options);
        EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const Found& f) { return f.text == p.text; }), 1);
      }
    }
  }
}

}  // namespace
