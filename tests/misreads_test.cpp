// One place, one text: clean renders that the line readers also read as other texts of
// the same format at the same place. Through the very-high library's C interface, every
// image must give at most one text of the symbol's format, and never a wrong one alone.
#include <gtest/gtest.h>
#include <zint.h>

#include <stb/stb_image.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "multiformat/acceptance/continued.h"
#include "support/image.h"
#include "support/library.h"
#include "support/render.h"
#include "support/zint.h"

namespace {

using namespace dravik_test;

// The texts of `format` read from a grey frame, over option words 0 and 4.
std::set<std::string> texts(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height,
                            const std::string& format) {
  const ScanApi api(very_high());
  uint64_t scanner = 0;
  EXPECT_EQ(api.create(&scanner), DRAVIK_OK);
  std::set<std::string> out;
  for (uint32_t options : {0u, 4u}) {
    uint64_t result = 0;
    EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), width, height, 1, width, options,
                               DRAVIK_FORMAT_ALL, &result),
              DRAVIK_OK);
    barcode_info info{};
    api.result_info(result, &info);
    for (uint64_t k = 0; k < info.barcode_count; ++k) {
      barcode_record rec{};
      api.result_read(result, k, &rec);
      if (format == rec.format) out.insert(api.text(result, k));
    }
    api.result_destroy(result);
  }
  api.destroy(scanner);
  return out;
}

// At most one text, and when there is one it is the drawn one.
void expect_one_place_one_text(const std::set<std::string>& got, const std::string& drawn) {
  EXPECT_LE(got.size(), 1u);
  for (const std::string& t : got) EXPECT_EQ(t, drawn);
}

struct Case {
  const char* file;
  const char* format;
  const char* drawn;
};

TEST(Misreads, OneTextPerPlaceOnFuzzedRenders) {
  const Case cases[] = {
      {"upce-small.png", "UPCE", "00220008"},   // two texts of equal support: neither is reported
      {"upce.png", "UPCE", "07824124"},         // the drawn text far outweighs four others
      {"itf.png", "ITF", "80009610064792"},
      {"code39.png", "Code39", "LX"},
      // Pieces of a longer symbol, read whole on a few lines: the right text is missed,
      // and the piece must not be reported either.
      {"itf-small.png", "ITF", "00000000647929"},
      {"code39-small.png", "Code39", "P.$LP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + c.file;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr);
    const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
    stbi_image_free(px);
    expect_one_place_one_text(texts(grey, uint64_t(w), uint64_t(h), c.format), c.drawn);
  }
}

TEST(Misreads, OneTextPerPlaceOnRenderedVariants) {
  struct Symbol {
    int zint;
    const char* data;
    const char* format;
    const char* drawn;
  };
  const Symbol symbols[] = {
      {BARCODE_UPCE, "0022000", "UPCE", "00220008"},
      {BARCODE_UPCE, "0782412", "UPCE", "07824124"},
      {BARCODE_C25INTER, "80009610064792", "ITF", "80009610064792"},
      {BARCODE_CODE39, "LX", "Code39", "LX"},
      {BARCODE_C25INTER, "00000000647929", "ITF", "00000000647929"},
      {BARCODE_CODE39, "P.$LP", "Code39", "P.$LP"},
  };
  for (const Symbol& s : symbols) {
    auto sym = zint_encode(s.zint, s.data);
    ASSERT_TRUE(sym.has_value()) << s.data;
    const std::vector<uint8_t> row = zint_row(*sym);
    int read = 0;  // variants that give the drawn text: the table is not vacuous
    for (double module : {2.0, 2.5, 3.0, 3.32, 4.0}) {
      for (int height : {10, 20, 40}) {
        SCOPED_TRACE(std::string(s.data) + " module " + std::to_string(module) + " height " + std::to_string(height));
        const ModuleMatrix m = ModuleMatrix::from_row(row, 1);
        const double cols = m.cols;
        const auto wpx = static_cast<uint32_t>(std::ceil((cols + 24) * module));
        const auto hpx = static_cast<uint32_t>(height + 20);
        Canvas canvas(wpx, hpx, 235.0f);
        Homography map;
        map.h = {module, 0, 12 * module, 0, double(height), 10, 0, 0, 1};
        render(canvas, m, map);
        const auto got = texts(to_grey_bytes(canvas), wpx, hpx, s.format);
        expect_one_place_one_text(got, s.drawn);
        read += got.count(s.drawn) ? 1 : 0;
      }
    }
    EXPECT_GE(read, 10) << s.data;
  }
}

// Reads inside another symbol give way to it: the bullseye of a MaxiCode read as an Aztec
// rune (also with single result, where the rune outranked the MaxiCode), and a Data Matrix
// read inside a QR Code. Formats QR Code, Data Matrix, PDF417, Aztec and MaxiCode.
TEST(Misreads, ReadsInsideAnotherSymbolGiveWay) {
  struct Fixture {
    const char* file;
    uint32_t options;
    std::vector<std::pair<std::string, std::string>> reads;  // format and text, in rank order
  };
  const Fixture fixtures[] = {
      {"maxicode-rune.png", 0, {{"MaxiCode", "05632493908759954067460391506013939011904694308167"}}},
      {"maxicode-rune.png",
       DRAVIK_OPT_DIAGNOSTICS,
       {{"MaxiCode", "05632493908759954067460391506013939011904694308167"}}},
      {"maxicode-rune-single.png", DRAVIK_OPT_SINGLE_RESULT, {{"MaxiCode", "9G6OSSV1"}}},
      {"datamatrix-in-qr.png",
       0,
       {{"QRCode", ")bXWHT:;HJa<>@J4w)( 8LbE/8"},
        {"QRCode", "W9TOKHE1"},
        {"QRCode", "LDxXNP=ewc$Fp)d,"},
        {"QRCode", "6B1V2ZQRCH3GB7ECW8"}}},
  };
  const ScanApi api(very_high());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(std::string(f.file) + ", options " + std::to_string(f.options));
    const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + f.file;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr);
    const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
    stbi_image_free(px);
    uint64_t result = 0;
    ASSERT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), uint64_t(w), uint64_t(h), 1, uint64_t(w), f.options,
                               0x21E00, &result),
              DRAVIK_OK);
    barcode_info info{};
    api.result_info(result, &info);
    std::vector<std::pair<std::string, std::string>> got;
    for (uint64_t k = 0; k < info.barcode_count; ++k) {
      barcode_record rec{};
      api.result_read(result, k, &rec);
      got.emplace_back(rec.format, api.text(result, k));
    }
    api.result_destroy(result);
    EXPECT_EQ(got, f.reads);
  }
  api.destroy(scanner);
}

// A read whose bars continue beyond one of its ends is a piece of a longer symbol. Bars of
// 2-pixel modules drawn crisply, 30 pixels tall with 12 light modules to either side;
// polygons put at bar edges as the scan places them.
TEST(Misreads, ReadsWhoseBarsContinueAreNotWholeSymbols) {
  namespace mf = barcode_multiformat;
  constexpr int kModule = 2, kMargin = 12, kTop = 10, kHeight = 30;
  struct Drawn {
    std::vector<uint8_t> grey;
    uint64_t width = 0, height = 0;
    std::vector<int> bars;  // x of each bar's first and one past its last pixel, in pairs
  };
  // The symbol drawn with `extra` a 1-module bar `beyond` modules after its last bar (0:
  // none), in a frame cut `cut` modules after the symbol (0: the full margin).
  auto draw = [&](int zint, const char* data, int beyond, int cut) {
    auto sym = zint_encode(zint, data);
    EXPECT_TRUE(sym.has_value());
    const std::vector<uint8_t> row = zint_row(*sym);
    Drawn d;
    const int modules = int(row.size()) + kMargin + (cut ? cut : kMargin);
    d.width = uint64_t(modules * kModule);
    d.height = kHeight + 2 * kTop;
    d.grey.assign(d.width * d.height, 220);
    auto bar = [&](int m0, int m1) {
      for (uint64_t y = kTop; y < uint64_t(kTop + kHeight); ++y)
        for (int x = m0 * kModule; x < m1 * kModule && x < int(d.width); ++x) d.grey[y * d.width + uint64_t(x)] = 30;
    };
    for (int m = 0; m < int(row.size());) {
      if (!row[size_t(m)]) { ++m; continue; }
      int e = m;
      while (e < int(row.size()) && row[size_t(e)]) ++e;
      bar(kMargin + m, kMargin + e);
      d.bars.push_back((kMargin + m) * kModule);
      d.bars.push_back((kMargin + e) * kModule);
      m = e;
    }
    if (beyond) bar(kMargin + int(row.size()) + beyond, kMargin + int(row.size()) + beyond + 1);
    return d;
  };
  auto read = [&](const Drawn& d, const char* format, const char* text, size_t first_bar, size_t last_bar) {
    mf::Detection r;
    r.format = format;
    r.text = text;
    const float x0 = float(d.bars[2 * first_bar]), x1 = float(d.bars[2 * last_bar + 1]);
    r.polygon = {mf::Point{x0, float(kTop)}, {x1, float(kTop)}, {x1, float(kTop + kHeight)}, {x0, float(kTop + kHeight)}};
    return mf::acceptance::continued(r, d.grey, d.width, d.height);
  };
  // Code 39 "P.$LP": 7 characters of 5 bars; ITF "00000000647929": 2 start bars, 5 per pair, 2 stop bars.
  const Drawn code39 = draw(BARCODE_CODE39, "P.$LP", 0, 0);
  const Drawn itf = draw(BARCODE_C25INTER, "00000000647929", 0, 0);
  const size_t c39_last = code39.bars.size() / 2 - 1, itf_last = itf.bars.size() / 2 - 1;
  EXPECT_FALSE(read(code39, "Code39", "P.$LP", 0, c39_last));
  EXPECT_FALSE(read(itf, "ITF", "00000000647929", 0, itf_last));
  // Pieces: the middle characters of the Code 39 symbol, the last four pairs of the ITF.
  EXPECT_TRUE(read(code39, "Code39", ".$L", 10, 24));
  EXPECT_TRUE(read(itf, "ITF", "00647929", 17, itf_last));
  EXPECT_TRUE(read(itf, "ITF", "0000", 0, 11));
  // A bar 3 modules after the symbol continues it; 7 modules after, the quiet zone holds.
  EXPECT_TRUE(read(draw(BARCODE_CODE39, "P.$LP", 3, 0), "Code39", "P.$LP", 0, c39_last));
  EXPECT_FALSE(read(draw(BARCODE_CODE39, "P.$LP", 7, 0), "Code39", "P.$LP", 0, c39_last));
  // The frame cut 2 modules after the symbol: nothing is seen beyond, the read stays whole.
  EXPECT_FALSE(read(draw(BARCODE_CODE39, "P.$LP", 0, 2), "Code39", "P.$LP", 0, c39_last));
  // Formats with check characters are not tested.
  EXPECT_FALSE(read(code39, "Code128", ".$L", 10, 24));
}

}  // namespace
