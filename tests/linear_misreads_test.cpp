// Wrong texts of the ITF, Code 128 and Code 39 readers on mutated renders: a piece of an
// ITF symbol cut by a grey band read as a whole symbol, an ITF digit whose split into
// narrow and wide elements a light or dark band made a toss-up, runs of QR Code modules and a
// column of Data Matrix modules read as ITF, the tail of a Code 128 symbol read from a data character taken for a start
// character, Code 128 characters each fitted at a module of its own, a Code 128 text read
// from random greys 3 px thin, and a Code 39 character with an element measured far off
// its class. Every library must give a drawn text at its own symbol, or nothing.
#include <gtest/gtest.h>
#include <zint.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "multiformat/acceptance/continued.h"
#include "support/library.h"
#include "support/linear_fixtures.h"

namespace {

using namespace dravik_test;

struct Box {
  double x0, y0, x1, y1;
};

// A symbol drawn in a fixture: what a read of it carries and where it lies.
struct Drawn {
  const char* format;
  const char* text;
  Box box;
};

struct Fixture {
  const char* file;
  uint32_t formats;
  uint32_t options;
  std::vector<Drawn> drawn;  // the symbols whose texts are known
  bool one_read;             // the image must give exactly one read (one of `drawn`)
};

std::vector<uint8_t> load(const char* file, uint64_t& width, uint64_t& height) {
  const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + file;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  EXPECT_NE(px, nullptr) << path;
  if (!px) return {};
  std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
  stbi_image_free(px);
  width = uint64_t(w);
  height = uint64_t(h);
  return grey;
}

TEST(LinearMisreads, FixturesGiveDrawnTextsOrNothingInEveryLibrary) {
  const std::string dm_big =
      "921145715270998149503375040476804431771558296222872309399772249702236062368925059992507404";
  const Fixture fixtures[] = {
      // ITF "31405923715339231892" with a grey band across it after "3140" and the bars of
      // the next pair that begin like a stop pattern: the band read as a quiet zone.
      {"itf-first-digits.png",
       DRAVIK_FORMAT_ITF,
       DRAVIK_OPT_SINGLE_RESULT,
       {{"ITF", "31405923715339231892", {110, 40, 1030, 200}}, {"ITF", "909389500778785864", {1140, 40, 1810, 120}}},
       false},
      // ITF "15177033505668" with a light band 15 modules wide across it after "1517":
      // the pairs after the band, whose first bars are narrow like a start pattern, read as
      // ITF "505668" (support 36).
      {"itf-band-right-half.png",
       DRAVIK_FORMAT_ALL,
       0,
       {{"ITF", "15177033505668", {10, 0, 300, 92}}},
       false},
      // ITF "12005502679068961600", turned 3 degrees, blurred, a light band 15 modules wide
      // across it after "120055" and its right part cut off by the frame edge: the digits
      // before the band read as ITF "120055" (support 5).
      {"itf-cropped-band-first-digits.png",
       DRAVIK_FORMAT_ALL,
       0,
       {{"ITF", "12005502679068961600", {0, 0, 303, 114}}},
       false},
      // ITF "79252650523097", turned 3 degrees, blurred, at 1.5 pixels a module, a light
      // band 2 modules wide across it: the band took all but a module of the ninth digit's
      // first wide bar, whose ink is then a narrow bar's, and most lines read the second
      // bar wide ("79252650623097", support 5).
      {"itf-band-digit-changed.png", 0x27FFF, 0, {{"ITF", "79252650523097", {10, 0, 235, 82}}}, false},
      // ITF-14 "88381548437113" at 2.5 pixels a module, wide ratio 2, a light band 2
      // modules wide that left a third of the ink over the left of the ninth digit's wide
      // bar: its space before grew past any width of the symbol and the bar's remnant is
      // half a narrow bar, and every library read the narrow bar on the space's other side
      // wide ("88381548237113", support 4).
      {"itf14-band2-2.5px-digit-changed.png", 0x27FFF, 0, {{"ITF", "88381548437113", {50, 25, 325, 135}}}, false},
      // ITF-14 "46158682828473" at 1.5 pixels a module, blurred, a light band 8 modules
      // wide across its fifth pair: the four pairs before the band, whose cut pair begins
      // like a stop pattern, read as ITF "46158682" (support 30); two pairs follow the band.
      {"itf14-band8-1.5px-cut-by-band.png", 0x27FFF, 0, {{"ITF", "46158682828473", {20, 5, 210, 90}}}, false},
      // ITF "2225043296" and "7545909063" at 3 pixels a module, each with a light band
      // that took the wide bar of a pair beginning with a narrow bar and a narrow space
      // but for a sliver: the three fit a stop pattern of ratio 2, and the digits before
      // the band read as ITF "22250432" and "7545" (support 2, very-high and high).
      {"itf10-light-band3-3px-fragment.png", 0x27FFF, 0, {{"ITF", "2225043296", {40, 10, 320, 130}}}, false},
      {"itf10-band8-3px-fragment.png", 0x27FFF, 0, {{"ITF", "7545909063", {30, 10, 340, 130}}}, false},
      // ITF-14 "08693814378155" at 2.5 pixels a module, wide ratio 2.5, a dark band 2
      // modules wide at 0.7 of the ink over the wide space after the fifth pair's narrow
      // last bar: that bar's run grew to 7.5 px and its grey width to 6.1, past the 5.95 of
      // the pair's first wide bar, and every library read "08693814288155" (support 20).
      {"itf14-dark-band2-2.5px-pair-changed.png", 0x27FFF, 0, {{"ITF", "08693814378155", {30, 0, 350, 115}}}, false},
      // ITF "1797214936" at 3 pixels a module, wide ratio 2, a light band 2 modules wide
      // over the last pair's first wide bar: its space after grew from 3 to 8.5 px and
      // held the band's grey, the space digit's split a toss-up that the grey widths took
      // with that space wide; very-high and high read "1797214993" (support 2).
      {"itf10-light-band2-3px-pair-changed.png", 0x27FFF, 0, {{"ITF", "1797214936", {30, 0, 300, 138}}}, false},
      // ITF-14 "36827734727219" at 3 pixels a module, a light band 4 modules wide over the
      // first pair's narrow third bar: the pair's last four runs, all narrow, after 7
      // modules of light read as a start pattern, and every library read the twelve digits
      // after it as ITF "827734727219" (support 27).
      {"itf14-light-band4-3px-first-pair-cut.png", 0x27FFF, 0, {{"ITF", "36827734727219", {40, 0, 460, 138}}}, false},
      // A QR Code cut by the frame's top edge: runs of its modules, 1 to 4 modules wide,
      // split into narrow and wide where two of them were equally wide, read as ITF "4926"
      // (support 2) in three libraries.
      {"qr-cut-top-as-itf.png", 0x27FFF, 0, {{"QRCode", "MJLENF9P9DTMLMF", {0, 0, 244, 208}}}, false},
      // Three Data Matrix: a column of modules through two of them read as ITF "7213"
      // (support 2), which outranked them and took the place of the one it crossed.
      {"datamatrix-as-itf.png",
       DRAVIK_FORMAT_ALL,
       DRAVIK_OPT_SINGLE_RESULT,
       {{"DataMatrix", dm_big.c_str(), {39, 31, 295, 287}},
        {"DataMatrix", "&cMsvvjn7J,$hr*Z58ouRBbZxnWDjNgEF25kf3", {31, 316, 227, 512}},
        {"DataMatrix", "65851995186622", {340, 14, 452, 126}}},
       true},
      // Five Code 128, turned, blurred, banded (two of them too damaged for any library):
      // a data character one module off START C began "687037635734728142764920".
      {"code128-tiled-wrong.png",
       DRAVIK_FORMAT_CODE128,
       0,
       {{"Code128", "H8qD4tD51V,dfE_YBhqJlQ4", {345, 595, 775, 1450}},
        {"Code128", "Be_;)8??7&k6<GwGzCl", {195, 775, 515, 1490}},
        {"Code128", "HZX+I(F", {270, 310, 460, 600}}},
       false},
      // Code 128 "1845" (START C), 3 px a module, bars 0.45 module thin, blurred, turned 8
      // degrees: blur took three of its one-module bars, and the widths after the start,
      // each fitted at a module of its own half as wide again as the start's, read "72"
      // (support 2).
      {"code128-gain-loss0.45-turned8-as-72.png",
       DRAVIK_FORMAT_ALL,
       0,
       {{"Code128", "1845", {40, 15, 230, 140}}},
       false},
      // Random greys 100 x 3 px: the one row line across them read Code 128 "508055".
      {"noise_100x3_code128.png", DRAVIK_FORMAT_ALL, 0, {}, false},
      // An upright Code 39 "C20" under a grey band along its bars: through the band a
      // narrow bar of the "2" shrank to a third and its narrow space grew as wide as the
      // wide one, and "CB0" was read beside the right read.
      // A DataBar Expanded "10GKQE7653ERL3" with a light grey band across its bars: the
      // parts above and below the band each read whole (supports 61 and 11), one above
      // the other over the same bars, and are one symbol.
      {"lin_2001_1150_crop_reinverted.png",
       DRAVIK_FORMAT_DATABAR_EXPANDED,
       0,
       {{"DataBarExpanded", "10GKQE7653ERL3", {38, 4, 609, 178}}},
       true},
      {"code39-band-digit-as-letter.png",
       0x27FFF,
       DRAVIK_OPT_READ_ADDONS,
       {{"Code39", "C20", {44, 77, 68, 378}}},
       true},
  };
  for (const LibraryPath& lp : library_paths()) {
    const Library lib(lp.path);
    const ScanApi api(lib);
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    for (const Fixture& f : fixtures) {
      SCOPED_TRACE(std::string(lp.name) + " " + f.file);
      uint64_t width = 0, height = 0;
      const std::vector<uint8_t> grey = load(f.file, width, height);
      ASSERT_FALSE(grey.empty());
      uint64_t result = 0;
      ASSERT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), width, height, 1, width, f.options, f.formats,
                                 &result),
                DRAVIK_OK);
      barcode_info info{};
      api.result_info(result, &info);
      if (f.one_read) EXPECT_EQ(info.barcode_count, 1u);
      for (uint64_t k = 0; k < info.barcode_count; ++k) {
        barcode_record r{};
        api.result_read(result, k, &r);
        const std::string text = api.text(result, k);
        const double cx = (r.x0 + r.x1 + r.x2 + r.x3) / 4, cy = (r.y0 + r.y1 + r.y2 + r.y3) / 4;
        bool drawn = false;
        for (const Drawn& d : f.drawn) {
          drawn = drawn || (d.format == std::string(r.format) && d.text == text && cx >= d.box.x0 &&
                            cx <= d.box.x1 && cy >= d.box.y0 && cy <= d.box.y1);
        }
        EXPECT_TRUE(drawn) << r.format << " \"" << text << "\" (support " << r.support << ") at (" << cx << ", "
                           << cy << ")";
      }
      api.result_destroy(result);
    }
    api.destroy(scanner);
  }
}

// A band across an ITF symbol that reads as light leaves the piece before it with a stop
// pattern (the first three elements of the next pair) and a quiet zone: the bars that go on
// beyond the band, as digit pairs of the same module up to the symbol's stop, show it is a
// piece; so do, before a piece after a band, digit pairs on the piece's pair grid back to the
// symbol's start pattern; and so does a stop pattern whose wide bar is a sliver of a pair's
// wide bar after its first narrow bar and space. A symbol of its own beyond a gap begins
// with its start pattern (or ends with its stop pattern), its pairs on that pattern's grid,
// and leaves the read whole. Crisp bars (but one frame blurred), 2 pixels a module, 30
// pixels tall, 12 light modules round the drawing.
TEST(LinearMisreads, ItfPieceBeforeABandIsContinued) {
  namespace mf = barcode_multiformat;
  constexpr int kModule = 2, kMargin = 12, kTop = 10, kHeight = 30;
  constexpr uint8_t kLight = 220, kDark = 30, kBand = 170;
  struct Frame {
    std::vector<uint8_t> grey;
    uint64_t width = 0, height = 0;
    std::vector<std::vector<int>> edges;  // per symbol, x of its runs, one per run edge
  };
  // Module runs of symbols one after another (a gap of `gap` light modules between them),
  // with a band of kBand grey over modules [band_from, band_to) of the drawing.
  auto draw = [&](const std::vector<std::vector<int>>& symbols, int gap, int band_from, int band_to) {
    std::vector<uint8_t> modules;
    Frame f;
    for (size_t s = 0; s < symbols.size(); ++s) {
      if (s > 0) modules.insert(modules.end(), size_t(gap), 0);
      bool dark = true;
      f.edges.emplace_back();
      for (int run : symbols[s]) {
        f.edges.back().push_back((kMargin + int(modules.size())) * kModule);
        modules.insert(modules.end(), size_t(run), dark ? 1 : 0);
        dark = !dark;
      }
      f.edges.back().push_back((kMargin + int(modules.size())) * kModule);
    }
    const int total = int(modules.size()) + 2 * kMargin;
    f.width = uint64_t(total * kModule);
    f.height = kHeight + 2 * kTop;
    f.grey.assign(f.width * f.height, kLight);
    for (uint64_t y = kTop; y < uint64_t(kTop + kHeight); ++y) {
      for (uint64_t x = 0; x < f.width; ++x) {
        const int m = int(x) / kModule - kMargin;
        if (m >= 0 && m < int(modules.size()) && modules[size_t(m)]) f.grey[y * f.width + x] = kDark;
      }
    }
    for (uint64_t y = 0; y < f.height; ++y) {
      for (int x = (kMargin + band_from) * kModule; x < (kMargin + band_to) * kModule; ++x)
        f.grey[y * f.width + uint64_t(x)] = kBand;
    }
    return f;
  };
  // The frame cut `modules` modules short on the right.
  auto cut = [&](const Frame& f, int modules) {
    Frame c = f;
    c.width = f.width - uint64_t(modules * kModule);
    c.grey.clear();
    for (uint64_t y = 0; y < f.height; ++y)
      c.grey.insert(c.grey.end(), f.grey.begin() + long(y * f.width), f.grey.begin() + long(y * f.width + c.width));
    return c;
  };
  // The frame blurred along its rows (a Gaussian of `sigma` pixels).
  auto blurred = [&](const Frame& f, float sigma) {
    Frame b = f;
    const int reach = int(std::ceil(3.0f * sigma));
    std::vector<float> kernel;
    float total = 0.0f;
    for (int k = -reach; k <= reach; ++k) total += kernel.emplace_back(std::exp(-0.5f * float(k * k) / (sigma * sigma)));
    for (uint64_t y = 0; y < f.height; ++y) {
      for (uint64_t x = 0; x < f.width; ++x) {
        float sum = 0.0f;
        for (int k = -reach; k <= reach; ++k) {
          const int64_t xx = std::clamp(int64_t(x) + k, int64_t(0), int64_t(f.width) - 1);
          sum += kernel[size_t(k + reach)] * float(f.grey[y * f.width + uint64_t(xx)]);
        }
        b.grey[y * f.width + x] = uint8_t(std::lround(sum / total));
      }
    }
    return b;
  };
  // A read of runs [from, to) of one symbol: its polygon from the left edge of its first bar
  // to the right edge of its last run, or to `end` modules into the drawing when given.
  auto continued = [&](const Frame& f, const char* format, const char* text, size_t symbol, size_t from,
                       size_t to, int end) {
    mf::Detection d;
    d.format = format;
    d.text = text;
    const auto x0 = float(f.edges[symbol][from]);
    const auto x1 = end >= 0 ? float((kMargin + end) * kModule) : float(f.edges[symbol][to]);
    const auto y0 = float(kTop), y1 = float(kTop + kHeight);
    d.polygon = {mf::Point{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    return mf::acceptance::continued(d, f.grey, f.width, f.height);
  };
  const std::vector<int> itf = zint_module_runs(BARCODE_C25INTER, "31405923715339231892");
  const std::vector<int> other_itf = zint_module_runs(BARCODE_C25INTER, "123456");
  const std::vector<int> code128 = zint_module_runs(BARCODE_CODE128, "ABC123");
  ASSERT_FALSE(itf.empty());
  // The piece: the start pattern, the pairs "31" and "40" and the next pair's wide bar,
  // narrow space and narrow bar ("59" begins like a stop pattern), the band over the rest
  // of that pair from its next space on.
  const size_t piece = 4 + 2 * 10 + 3;
  int band_from = 0;
  for (size_t i = 0; i < piece; ++i) band_from += itf[i];
  int symbol = 0;
  for (int run : itf) symbol += run;
  // Where the band ends: at the first edge at least `at` modules into the symbol before a
  // wide bar (or, with `narrow`, before a bar that begins four narrow runs, which look like
  // a start pattern after the band, where a symbol of its own might begin).
  auto band_end = [&](int at, bool narrow) {
    int edge = 0;
    for (size_t i = 0; i + 4 < itf.size(); edge += itf[i], ++i) {
      if (edge < at || i % 2 != 0) continue;
      const bool four_narrow = itf[i] == 1 && itf[i + 1] == 1 && itf[i + 2] == 1 && itf[i + 3] == 1;
      if (narrow ? four_narrow : itf[i] > 1) return edge;
    }
    return symbol;
  };
  // The piece after a band: from the last four runs of the fourth pair, all narrow ("36":
  // both digits end in two narrow elements), read as a start pattern, to the symbol's end;
  // a band from within the third pair up to there, so that the start pattern and two whole
  // pairs lie before it.
  const std::vector<int> banded = zint_module_runs(BARCODE_C25INTER, "12345636789012");
  ASSERT_EQ(banded.size(), 4u + 7u * 10u + 3u);
  const size_t after = 4 + 3 * 10 + 6;
  int after_edge = 0, head_end = 0;
  for (size_t i = 0; i < after; ++i) after_edge += banded[i];
  for (size_t i = 0; i < 4 + 2 * 10; ++i) head_end += banded[i];
  head_end += 1;
  ASSERT_EQ(banded[after] + banded[after + 1] + banded[after + 2] + banded[after + 3], 4);
  // The same from the last four runs of the third pair ("56"), a band from within the
  // second pair: one whole pair and the start before it.
  const size_t third = 4 + 2 * 10 + 6;
  int third_edge = 0, one_pair_end = 1;
  for (size_t i = 0; i < third; ++i) third_edge += banded[i];
  for (size_t i = 0; i < 4 + 10; ++i) one_pair_end += banded[i];
  ASSERT_EQ(banded[third] + banded[third + 1] + banded[third + 2] + banded[third + 3], 4);
  // A piece whose cut pair begins with a narrow bar and a narrow space ("96"): a band from
  // one module into the pair's wide bar to the pair's last three runs leaves a sliver that
  // ends the read like a stop pattern, and too little of the pair after the band for a rest.
  // "59" begins like a stop pattern and "53" ends in four narrow runs: a band from the
  // one to them.
  const std::vector<int> own_start = zint_module_runs(BARCODE_C25INTER, "314059532371");
  ASSERT_EQ(own_start.size(), 4u + 6u * 10u + 3u);
  int own_from = 0, own_to = 0;
  for (size_t i = 0; i < 4 + 2 * 10 + 3; ++i) own_from += own_start[i];
  for (size_t i = 0; i < 4 + 3 * 10 + 6; ++i) own_to += own_start[i];
  const std::vector<int> sliver = zint_module_runs(BARCODE_C25INTER, "123496");
  ASSERT_EQ(sliver.size(), 4u + 3u * 10u + 3u);
  int sliver_end = 0;
  for (size_t i = 0; i < 4 + 2 * 10 + 2; ++i) sliver_end += sliver[i];
  sliver_end += 1;
  // A piece after a band that took the middle of the first pair ("36"): the start pattern
  // and the pair's first three runs before the band, the pair's last four runs, all narrow,
  // read as a start pattern after it.
  const std::vector<int> first_cut = zint_module_runs(BARCODE_C25INTER, "3612345678");
  ASSERT_EQ(first_cut.size(), 4u + 5u * 10u + 3u);
  int cut_from = 0, cut_to = 0;
  for (size_t i = 0; i < 4 + 3; ++i) cut_from += first_cut[i];
  for (size_t i = 0; i < 4 + 6; ++i) cut_to += first_cut[i];
  struct Case {
    const char* what;
    Frame frame;
    size_t symbol, from, to;
    const char* text;
    bool continued;
    int end = -1;  // where the read ends (modules into the drawing), when not at a run's edge
  };
  const Case cases[] = {
      {"piece before a band 20 modules wide", draw({itf}, 0, band_from + 1, band_end(band_from + 20, false)), 0, 0,
       piece, "3140", true},
      {"piece before a band, the rest cut by the frame edge after four pairs",
       cut(draw({itf}, 0, band_from + 1, band_end(band_from + 20, false)),
           kMargin + symbol - band_end(band_from + 20, false) - 4 * 18 - 9),
       0, 0, piece, "3140", true},
      {"whole symbol, a symbol of its own cut by the frame edge 12 modules after it",
       cut(draw({itf, other_itf}, 12, 0, 0), kMargin + 20), 0, 0, itf.size(), "31405923715339231892", false},
      {"piece before a band 60 modules wide", draw({itf}, 0, band_from + 1, band_end(band_from + 60, false)), 0, 0,
       piece, "3140", false},
      // Four narrow runs after the band look like a start pattern; within a pair, the
      // pairs after them begin off their grid and are the symbol's own.
      {"piece before a band that ends before four narrow runs within a pair",
       draw({itf}, 0, band_from + 1, band_end(band_from + 15, true)), 0, 0, piece, "3140", true},
      // The last four runs of a pair ("53") after the band, and whole pairs after them: a
      // symbol of its own may begin there.
      {"piece before a band that ends before the last four runs of a pair",
       draw({own_start}, 0, own_from + 1, own_to), 0, 0, 4 + 2 * 10 + 3, "3140", false},
      {"piece after a band, two pairs and the start before it", draw({banded}, 0, head_end, after_edge), 0, after,
       banded.size(), "789012", true},
      {"piece after a band, one pair and the start before it", draw({banded}, 0, one_pair_end, third_edge), 0,
       third, banded.size(), "36789012", true},
      {"piece after a band, the start and the first pair's first three runs before it",
       draw({first_cut}, 0, cut_from, cut_to), 0, 4 + 6, first_cut.size(), "12345678", true},
      // Blurred by 0.65 module, the narrow elements beyond the band, cut at the middle
      // grey, narrow past the digits' ratio; their grey widths keep them.
      {"piece before a band 20 modules wide, blurred",
       blurred(draw({itf}, 0, band_from + 1, band_end(band_from + 20, false)), 1.3f), 0, 0, piece, "3140", true},
      {"piece ending in a narrow bar, a narrow space and a sliver",
       draw({sliver}, 0, sliver_end, sliver_end + 11), 0, 0, 0, "1234", true, sliver_end},
      {"whole symbol", draw({itf}, 0, 0, 0), 0, 0, itf.size(), "31405923715339231892", false},
      {"whole symbol, ITF 12 modules after it", draw({itf, other_itf}, 12, 0, 0), 0, 0, itf.size(),
       "31405923715339231892", false},
      {"whole symbol, ITF 12 modules before it", draw({other_itf, itf}, 12, 0, 0), 1, 0, itf.size(),
       "31405923715339231892", false},
      {"whole symbol, Code 128 12 modules after it", draw({itf, code128}, 12, 0, 0), 0, 0, itf.size(),
       "31405923715339231892", false},
      {"whole symbol, Code 128 12 modules before it", draw({code128, itf}, 12, 0, 0), 1, 0, itf.size(),
       "31405923715339231892", false},
      {"whole symbol, grey band over its quiet zone and a neighbour", draw({itf, other_itf}, 12, symbol, symbol + 12),
       0, 0, itf.size(), "31405923715339231892", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(continued(c.frame, "ITF", c.text, c.symbol, c.from, c.to, c.end), c.continued) << c.what;
  }
}

}  // namespace
