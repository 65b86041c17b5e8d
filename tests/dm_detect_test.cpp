// Data Matrix candidate search (labellings, filters, candidate kinds and caps), the
// finder-border counts and grid hypotheses, and detection of rendered symbols through
// the multi-format scan, the multi_* session and barcode_scan_formats.
#include <gtest/gtest.h>
#include <zint.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "include/dravik_stages.h"
#include "multiformat/binarization.h"
#include "multiformat/datamatrix.h"
#include "multiformat/detectors.h"
#include "multiformat/dm_detect.h"
#include "multiformat/scan.h"
#include "support/library.h"
#include "support/render.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

namespace bm = barcode_multiformat;
namespace dd = barcode_multiformat::dm_detect;
namespace dm = barcode_multiformat::datamatrix;
using Bytes = std::vector<uint8_t>;

// ---- Binary test images ----------------------------------------------------------------

struct Binary {
  size_t width = 0, height = 0;
  Bytes px;
  Binary(size_t w, size_t h) : width(w), height(h), px(w * h, 0) {}
  void set(size_t x, size_t y, uint8_t v = 1) { px[y * width + x] = v; }
  void rect(size_t x0, size_t y0, size_t w, size_t h, uint8_t v = 1) {
    for (size_t y = y0; y < y0 + h; ++y)
      for (size_t x = x0; x < x0 + w; ++x) set(x, y, v);
  }
  // A one- or more-pixel outline of the rectangle.
  void frame(size_t x0, size_t y0, size_t w, size_t h, size_t t = 1) {
    rect(x0, y0, w, h);
    rect(x0 + t, y0 + t, w - 2 * t, h - 2 * t, 0);
  }
  dd::CandidateList candidates(dd::Labelling l = dd::Labelling::Automatic) const {
    dd::CandidateSearch s;
    return s.run(px, width, height, l);
  }
};

bool same(const bm::Quad& a, const bm::Quad& b) {
  for (size_t i = 0; i < 4; ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  return true;
}

// ---- Candidate search ------------------------------------------------------------------

// A filled square is a blob, not a symbol; its outline keeps the four fits (minimum
// rectangle on pixel centres, bounding box on pixel edges) and no completion.
TEST(DataMatrixCandidates, FilledSquareDroppedHollowFrameKept) {
  Binary filled(40, 40);
  filled.rect(10, 10, 20, 20);
  const auto none = filled.candidates();
  EXPECT_TRUE(none.quads.empty());
  EXPECT_FALSE(none.cut);

  Binary hollow(40, 40);
  hollow.frame(10, 10, 20, 20, 2);
  const auto list = hollow.candidates();
  EXPECT_FALSE(list.cut);
  ASSERT_EQ(list.quads.size(), 4u);
  const bm::Quad box = {bm::Point{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  EXPECT_TRUE(same(list.quads[3], box));
  for (const bm::Point p : list.quads[0]) {
    EXPECT_TRUE(p.x == 10.5f || p.x == 29.5f) << p.x;
    EXPECT_TRUE(p.y == 10.5f || p.y == 29.5f) << p.y;
  }
}

// The size filter: at least 9 wide, 7 high and 30 pixels.
TEST(DataMatrixCandidates, SizeFilter) {
  struct Case {
    const char* name;
    size_t w, h, removed;
    bool kept;
  };
  const Case cases[] = {
      {"8 wide", 8, 10, 0, false},  {"6 high", 12, 6, 0, false},    {"29 pixels", 10, 8, 3, false},
      {"30 pixels", 10, 8, 2, true}, {"9 x 7 with 30", 9, 7, 0, true},
  };
  for (const Case& c : cases) {
    Binary b(30, 30);
    b.frame(5, 5, c.w, c.h);
    for (size_t k = 0; k < c.removed; ++k) b.set(7 + k, 5 + c.h - 1, 0);  // a gap in the bottom side
    if (c.w == 9 && c.h == 7) b.set(6, 6), b.set(12, 10);                    // 28 + 2 inside
    size_t pixels = 0;
    for (uint8_t v : b.px) pixels += v;
    dd::CandidateSearch s;
    const auto list = s.run(b.px, b.width, b.height);
    ASSERT_EQ(s.components().size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) EXPECT_TRUE(list.quads.empty()) << c.name;
    if (c.kept) EXPECT_EQ(s.components()[0].pixels, pixels) << c.name;
  }
}

// Both labellings find 8-connected components with the same records; a span in column
// 0 joins the rows above and below it (a scan start computed without sign would skip them).
TEST(DataMatrixCandidates, LabellingsAgreeOnConnectivityAndColumnZero) {
  Binary corner(50, 50);
  corner.frame(5, 5, 10, 10);
  corner.frame(15, 15, 10, 10);  // touches the first only at (14, 14)–(15, 15)
  Binary edge(40, 40);
  edge.rect(0, 3, 1, 20);  // column 0
  edge.rect(0, 3, 14, 1);
  edge.rect(0, 22, 14, 1);
  for (const Binary* b : {&corner, &edge}) {
    for (auto l : {dd::Labelling::Runs, dd::Labelling::FloodFill}) {
      dd::CandidateSearch s;
      s.run(b->px, b->width, b->height, l);
      ASSERT_EQ(s.components().size(), 1u);
      size_t pixels = 0;
      for (uint8_t v : b->px) pixels += v;
      const dd::Component& c = s.components()[0];
      EXPECT_EQ(c.pixels, pixels);
      EXPECT_EQ(c.max_y - c.min_y + 1, c.spans.size());
      EXPECT_EQ(s.used_flood_fill(), l == dd::Labelling::FloodFill);
    }
  }
}

// Fine noise over the run cap falls back to the flood fill, which yields the candidates
// of an uncapped run-based labelling.
TEST(DataMatrixCandidates, NoiseOverTheRunCapUsesTheFloodFill) {
  Binary b(420, 400);
  std::mt19937 rng(7);
  for (uint8_t& v : b.px) v = (rng() % 100) < 45 ? 1 : 0;
  for (int k = 0; k < 6; ++k) b.frame(20 + 60 * k, 20, 40, 30, 3);
  dd::CandidateSearch automatic;
  const auto fill = automatic.run(b.px, b.width, b.height);
  EXPECT_TRUE(automatic.used_flood_fill());
  dd::CandidateSearch runs;
  const auto forced = runs.run(b.px, b.width, b.height, dd::Labelling::Runs);
  EXPECT_FALSE(runs.used_flood_fill());
  ASSERT_FALSE(fill.quads.empty());
  ASSERT_EQ(fill.quads.size(), forced.quads.size());
  for (size_t i = 0; i < fill.quads.size(); ++i) EXPECT_TRUE(same(fill.quads[i], forced.quads[i])) << i;
  EXPECT_EQ(fill.cut, forced.cut);
  ASSERT_EQ(automatic.components().size(), runs.components().size());

  // A frame of few runs stays with the run-based labelling.
  Binary quiet(420, 400);
  quiet.frame(20, 20, 40, 30, 3);
  dd::CandidateSearch q;
  q.run(quiet.px, quiet.width, quiet.height);
  EXPECT_FALSE(q.used_flood_fill());
}

// The automatic labelling keeps the runs up to the run cap (a sixteenth of the pixels,
// here 16384) and up to 5/4 of the cap's share after a quarter and after half of the
// rows; one run more at any of these checks sends it to the flood fill.
TEST(DataMatrixCandidates, RunCapBoundaries) {
  struct Case {
    size_t rows_used;      // rows from the top that hold runs
    size_t runs_per_row;   // single dark pixels, four columns apart
    size_t extra_runs;     // runs on the row below the others
    bool flood;
  };
  const Case cases[] = {
      {1024, 16, 0, false},  // exactly the cap, spread evenly
      {1023, 16, 17, true},  // one past the cap
      {256, 20, 0, false},   // exactly 5/4 of the first quarter's share
      {255, 20, 21, true},   // one past it, still in the first quarter
      {512, 20, 0, false},   // exactly 5/4 of the first half's share
      {511, 20, 21, true},
  };
  for (const Case& c : cases) {
    Binary b(256, 1024);
    for (size_t y = 0; y < c.rows_used; ++y)
      for (size_t k = 0; k < c.runs_per_row; ++k) b.set(4 * k, y);
    for (size_t k = 0; k < c.extra_runs; ++k) b.set(4 * k, c.rows_used);
    dd::CandidateSearch search;
    search.run(b.px, b.width, b.height);
    EXPECT_EQ(search.used_flood_fill(), c.flood) << c.rows_used << " rows of " << c.runs_per_row;
  }
}

// The flood fill and the run-based labelling find the same components on random images
// of every density, on widths around the 64-pixel words of the fill's mask and on
// single-column and single-row images.
TEST(DataMatrixCandidates, FloodFillMatchesRunsOnRandomImages) {
  struct Case {
    size_t width, height;
    unsigned dark_percent;
  };
  const Case cases[] = {{1, 300, 70},  {300, 1, 70},  {9, 40, 55},    {63, 50, 45},  {64, 50, 45},
                        {65, 50, 45},  {128, 40, 60}, {129, 41, 30},  {200, 120, 45}, {191, 90, 80}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    Binary b(c.width, c.height);
    for (uint8_t& v : b.px) v = (rng() % 100) < c.dark_percent ? 1 : 0;
    if (c.width >= 40 && c.height >= 30) b.frame(2, 3, c.width - 4, c.height - 6, 2);
    dd::CandidateSearch runs, flood;
    runs.run(b.px, b.width, b.height, dd::Labelling::Runs);
    flood.run(b.px, b.width, b.height, dd::Labelling::FloodFill);
    auto sorted = [](std::vector<dd::Component> v) {
      std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first_pixel < b.first_pixel; });
      return v;
    };
    const auto r = sorted(runs.components()), f = sorted(flood.components());
    ASSERT_EQ(r.size(), f.size()) << c.width << "x" << c.height;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].first_pixel, f[i].first_pixel);
      EXPECT_EQ(r[i].pixels, f[i].pixels);
      const auto box = [](const dd::Component& k) { return std::array<size_t, 4>{k.min_x, k.max_x, k.min_y, k.max_y}; };
      EXPECT_EQ(box(r[i]), box(f[i]));
      ASSERT_EQ(r[i].spans.size(), f[i].spans.size());
      for (size_t k = 0; k < r[i].spans.size(); ++k) {
        EXPECT_EQ(r[i].spans[k].row, f[i].spans[k].row);
        EXPECT_EQ(r[i].spans[k].start, f[i].spans[k].start);
        EXPECT_EQ(r[i].spans[k].end, f[i].spans[k].end);
      }
    }
  }
}

// The work cap stops after the survivor that takes the counted candidates past 100;
// the list never holds more than 200.
TEST(DataMatrixCandidates, WorkCapAndTruncation) {
  auto frames = [](size_t count) {
    Binary b(400, 400);
    for (size_t k = 0; k < count; ++k) b.frame(5 + 20 * (k % 19), 5 + 20 * (k / 19), 14, 14 - k % 3);
    return b;
  };
  const auto hundred = frames(25).candidates();  // 25 survivors × 4 candidates
  EXPECT_EQ(hundred.quads.size(), 100u);
  EXPECT_FALSE(hundred.cut);
  const auto cut = frames(40).candidates();
  EXPECT_EQ(cut.quads.size(), 104u);
  EXPECT_TRUE(cut.cut);

  // Trapezoid outlines add four completions each: 26 survivors give 208, cut to 200.
  Binary t(500, 500);
  for (size_t k = 0; k < 30; ++k) {
    const size_t x0 = 5 + 24 * (k % 20), y0 = 5 + 30 * (k / 20);
    for (size_t r = 0; r < 20; ++r) {
      const size_t inset = (20 - r) / 4;
      t.set(x0 + inset, y0 + r);
      t.set(x0 + 20 - inset, y0 + r);
      if (r == 0 || r == 19)
        for (size_t x = x0 + inset; x <= x0 + 20 - inset; ++x) t.set(x, y0 + r);
    }
  }
  const auto many = t.candidates();
  EXPECT_EQ(many.quads.size(), 200u);
  EXPECT_TRUE(many.cut);

  Binary empty(0, 10);
  const auto none = empty.candidates();
  EXPECT_TRUE(none.quads.empty());
  EXPECT_FALSE(none.cut);
}

// One sweep over both colours gives for each the candidates and the labelling choice that
// `run` gives on the image and on its inverse: on noise over the run cap (the flood fill),
// on sparse and dense noise within it, around the mask's 64-pixel words.
TEST(DataMatrixCandidates, BothColoursMatchTheImageAndItsInverse) {
  struct Case {
    size_t width, height;
    unsigned dark_percent;
    bool six_frames;  // the noise of NoiseOverTheRunCapUsesTheFloodFill, over the run cap
  };
  const Case cases[] = {{420, 400, 45, true}, {420, 400, 45, false}, {63, 50, 8, false}, {64, 50, 92, false},
                        {65, 50, 30, false},  {200, 120, 3, false},  {129, 41, 97, false}};
  size_t floods = 0, quads = 0;
  for (const Case& c : cases) {
    Binary b(c.width, c.height);
    std::mt19937 rng(c.six_frames ? 7 : 5);
    for (uint8_t& v : b.px) v = (rng() % 100) < c.dark_percent ? 1 : 0;
    if (c.six_frames) {
      for (int k = 0; k < 6; ++k) b.frame(20 + 60 * k, 20, 40, 30, 3);
    } else {
      b.frame(2, 3, c.width / 2, c.height / 2, 2);
      b.frame(c.width / 2 + 1, 4, c.width / 2 - 3, c.height - 8, 1);
    }
    std::vector<uint8_t> inverse(b.px.size());
    for (size_t i = 0; i < b.px.size(); ++i) inverse[i] = b.px[i] ^ 1;
    dd::CandidateSearch both, dark, light;
    dd::CandidateList d, l;
    both.run_both(b.px, b.width, b.height, d, l);
    const dd::CandidateList want_dark = dark.run(b.px, b.width, b.height);
    const dd::CandidateList want_light = light.run(inverse, b.width, b.height);
    EXPECT_EQ(both.used_flood_fill(), light.used_flood_fill()) << c.width << "x" << c.height;
    EXPECT_EQ(both.components().size(), light.components().size());
    floods += (dark.used_flood_fill() || light.used_flood_fill()) ? 1 : 0;
    quads += d.quads.size() + l.quads.size();
    for (const auto& [got, want] : {std::pair{&d, &want_dark}, std::pair{&l, &want_light}}) {
      ASSERT_EQ(got->quads.size(), want->quads.size()) << c.width << "x" << c.height;
      for (size_t i = 0; i < got->quads.size(); ++i) EXPECT_TRUE(same(got->quads[i], want->quads[i])) << i;
      EXPECT_EQ(got->cut, want->cut);
    }
  }
  // Both labellings are taken, and the lists are not empty.
  EXPECT_GT(floods, 0u);
  EXPECT_LT(floods, std::size(cases));
  EXPECT_GT(quads, 0u);
}

// ---- Finder border and hypotheses --------------------------------------------------------

// An axis-aligned libzint symbol drawn at `px` pixels a module, `margin` pixels in,
// as a binary image, with its corners TL, TR, BR, BL.
struct Drawn {
  Binary image{0, 0};
  bm::Quad corners{};
  dravik_test::ModuleMatrix matrix;
};

Drawn draw(const dravik_test::ModuleMatrix& m, size_t px, size_t margin) {
  Drawn d;
  d.matrix = m;
  d.image = Binary(m.cols * px + 2 * margin, m.rows * px + 2 * margin);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c)
      if (m.at(r, c)) d.image.rect(margin + c * px, margin + r * px, px, px);
  const float x0 = float(margin), y0 = float(margin), x1 = float(margin + m.cols * px), y1 = float(margin + m.rows * px);
  d.corners = {bm::Point{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return d;
}

dravik_test::ModuleMatrix dm_matrix(const std::string& data, int option_2 = 0) {
  dravik_test::ZintOptions o;
  o.option_2 = option_2;
  const auto s = dravik_test::zint_encode(BARCODE_DATAMATRIX, data, o);
  EXPECT_TRUE(s);
  return s ? s->matrix : dravik_test::ModuleMatrix{};
}

TEST(DataMatrixBorder, EdgeCountsAndAdjacentSolidEdges) {
  const Drawn d = draw(dm_matrix("123456", 1), 8, 10);
  const auto e = dd::l_border_edges(d.image.px, d.image.width, d.image.height, d.corners);
  // Top and right are clock tracks, bottom and left the solid finder.
  EXPECT_LT(e[0], 18u);
  EXPECT_LT(e[1], 18u);
  EXPECT_EQ(e[2], 18u);
  EXPECT_EQ(e[3], 18u);
  // A quad smaller than the insets' reach counts nothing.
  const bm::Quad tiny = {bm::Point{10, 10}, {11, 10}, {11, 11}, {10, 11}};
  EXPECT_EQ(dd::l_border_edges(d.image.px, d.image.width, d.image.height, tiny), (std::array<uint32_t, 4>{}));
  // Outside the image every sample is light.
  const bm::Quad away = {bm::Point{-500, -500}, {-400, -500}, {-400, -400}, {-500, -400}};
  EXPECT_EQ(dd::l_border_edges(d.image.px, d.image.width, d.image.height, away), (std::array<uint32_t, 4>{}));

  struct Case {
    std::array<uint32_t, 4> edges;
    bool goes_on;
  };
  const Case cases[] = {{{18, 0, 18, 0}, false}, {{0, 18, 18, 0}, true}, {{18, 0, 0, 18}, true},
                        {{17, 18, 17, 18}, false}, {{18, 18, 18, 18}, true}};
  for (const Case& c : cases) EXPECT_EQ(dd::adjacent_solid_edges(c.edges), c.goes_on);
}

// With the finder on edges 0 and 1, corner 1 is the finder corner: only hand 0 in
// rotation 2 and hand 1 in rotation 0 make hypotheses, the true reading first.
TEST(DataMatrixBorder, HypothesesFollowTheFinderCorner) {
  const Drawn d = draw(dm_matrix("HYPOTHESES"), 6, 12);
  const bm::Quad& t = d.corners;
  const bm::Quad q = {t[2], t[3], t[0], t[1]};  // BR, BL, TL, TR: edges 0 and 1 are the finder
  std::vector<dd::Hypothesis> hyps;
  dd::hypotheses(d.image.px, d.image.width, d.image.height, q, {18, 18, 0, 0}, hyps);
  ASSERT_FALSE(hyps.empty());
  for (const dd::Hypothesis& h : hyps)
    EXPECT_TRUE((h.hand == 0 && h.rotation == 2) || (h.hand == 1 && h.rotation == 0)) << int(h.hand) << int(h.rotation);
  EXPECT_EQ(hyps[0].hand, 0);
  EXPECT_EQ(hyps[0].size->rows, uint32_t(d.matrix.rows));
  EXPECT_EQ(hyps[0].ratio, 0.0f);
  for (size_t i = 1; i < hyps.size(); ++i) EXPECT_LE(hyps[i - 1].ratio, hyps[i].ratio);
  // The polygon runs (0, 0), (C, 0), (C, R), (0, R): the finder corner last.
  EXPECT_EQ(hyps[0].polygon[3].x, t[3].x);
  EXPECT_EQ(hyps[0].polygon[3].y, t[3].y);
  // Edges too weak at the finder corner make none.
  dd::hypotheses(d.image.px, d.image.width, d.image.height, q, {14, 18, 18, 18}, hyps);
  for (const dd::Hypothesis& h : hyps) EXPECT_FALSE(h.hand == 0 && h.rotation == 2);
}

// The grids of `hypotheses` computed the direct way: the closed-form map, every module
// centre mapped on its own, the border read track by track (top, right, bottom, left).
std::vector<dd::Hypothesis> direct_hypotheses(const Binary& img, const bm::Quad& q, const std::array<uint32_t, 4>& edges) {
  auto square_map = [](bm::Point p0, bm::Point p1, bm::Point p2, bm::Point p3) -> std::optional<dd::SquareMap> {
    const float det = (p1.x - p2.x) * (p3.y - p2.y) - (p3.x - p2.x) * (p1.y - p2.y);
    if (!(std::fabs(det) >= 1e-7f)) return std::nullopt;
    const float sx = p0.x - p1.x + p2.x - p3.x, sy = p0.y - p1.y + p2.y - p3.y;
    const float g = (sx * (p3.y - p2.y) - (p3.x - p2.x) * sy) / det;
    const float h = ((p1.x - p2.x) * sy - sx * (p1.y - p2.y)) / det;
    return dd::SquareMap{p1.x - p0.x + g * p1.x, p3.x - p0.x + h * p3.x, p0.x, p1.y - p0.y + g * p1.y,
                         p3.y - p0.y + h * p3.y, p0.y, g, h};
  };
  auto border = [&](const dd::SquareMap& m, uint32_t cols, uint32_t rows) -> std::optional<uint32_t> {
    const uint32_t limit = 2 * (rows + cols) / 5;
    uint32_t wrong = 0;
    auto check = [&](uint32_t col, uint32_t row, bool dark) {
      const float s = (float(col) + 0.5f) / float(cols), t = (float(row) + 0.5f) / float(rows);
      const float w = m.g * s + m.h * t + 1.0f;
      const float x = (m.a * s + m.b * t + m.c) / w, y = (m.d * s + m.e * t + m.f) / w;
      if (!(x >= 0.0f) || !(y >= 0.0f) || !(x < float(img.width)) || !(y < float(img.height))) return false;
      if ((img.px[size_t(y) * img.width + size_t(x)] == 1) != dark) ++wrong;
      return wrong <= limit;
    };
    for (uint32_t c = 0; c < cols; ++c)
      if (!check(c, 0, c % 2 == 0)) return std::nullopt;
    for (uint32_t r = 0; r < rows; ++r)
      if (!check(cols - 1, r, r % 2 == 1)) return std::nullopt;
    for (uint32_t c = 0; c < cols; ++c)
      if (!check(c, rows - 1, true)) return std::nullopt;
    for (uint32_t r = 0; r < rows; ++r)
      if (!check(0, r, true)) return std::nullopt;
    return wrong;
  };
  std::vector<dd::Hypothesis> out;
  for (uint8_t hand = 0; hand < 2; ++hand) {
    for (uint8_t r = 0; r < 4; ++r) {
      const bm::Point m = q[r], b = hand == 0 ? q[(r + 1) % 4] : q[(r + 3) % 4], o = q[(r + 2) % 4],
                      d = hand == 0 ? q[(r + 3) % 4] : q[(r + 1) % 4];
      const uint32_t edge_dm = hand == 0 ? edges[(r + 3) % 4] : edges[r];
      const uint32_t edge_do = hand == 0 ? edges[(r + 2) % 4] : edges[(r + 1) % 4];
      if (edge_dm < 15 || edge_do < 15) continue;
      const float len1 = std::hypot(b.x - m.x, b.y - m.y), len2 = std::hypot(d.x - m.x, d.y - m.y);
      const bm::Point u{((b.x - m.x) + (o.x - d.x)) / 4.0f, ((b.y - m.y) + (o.y - d.y)) / 4.0f};
      const bm::Point v{((d.x - m.x) + (o.x - b.x)) / 4.0f, ((d.y - m.y) + (o.y - b.y)) / 4.0f};
      for (const dm::SymbolSize& size : dm::DM_SYMBOL_SIZES) {
        if (!dd::plausible_size(len1, len2, size)) continue;
        for (const float expansion : {0.0f, 0.25f, 0.5f, 1.0f}) {
          const float ex = (1.0f + 2.0f * expansion / float(size.cols)) - 1.0f;
          const float ey = (1.0f + 2.0f * expansion / float(size.rows)) - 1.0f;
          const bm::Point m2{m.x - ex * u.x - ey * v.x, m.y - ex * u.y - ey * v.y};
          const bm::Point b2{b.x + ex * u.x - ey * v.x, b.y + ex * u.y - ey * v.y};
          const bm::Point o2{o.x + ex * u.x + ey * v.x, o.y + ex * u.y + ey * v.y};
          const bm::Point d2{d.x - ex * u.x + ey * v.x, d.y - ex * u.y + ey * v.y};
          const auto map = square_map(m2, b2, o2, d2);
          if (!map) continue;
          const auto wrong = border(*map, size.cols, size.rows);
          if (!wrong) continue;
          const float ratio = float(*wrong) / float(2 * (size.rows + size.cols));
          if (!(ratio <= 0.2f)) continue;
          out.push_back(dd::Hypothesis{*map, &size, ratio, bm::Quad{m2, b2, o2, d2}, hand, r});
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ratio < b.ratio; });
  return out;
}

// The border of every grid is read a chunk of module centres at a time and in another
// order than track by track; the grids, their ratios and their order stay those of the
// direct reading, on symbols with damaged borders, shifted and tilted quads, quads
// reaching out of the image and noise.
TEST(DataMatrixBorder, HypothesesMatchTheDirectReading) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
  std::vector<Binary> images;
  for (const char* data : {"654321", "HYPOTHESES AND MORE", "0123456789012345678901234567890123456789"}) {
    Drawn d = draw(dm_matrix(data), 4, 6);
    for (size_t k = 0; k < d.image.px.size() / 12; ++k) d.image.px[rng() % d.image.px.size()] ^= 1;
    images.push_back(d.image);
  }
  Binary noise(90, 70);
  for (uint8_t& v : noise.px) v = rng() % 2;
  images.push_back(noise);
  size_t grids = 0;
  for (const Binary& img : images) {
    const float w = float(img.width), h = float(img.height);
    for (int trial = 0; trial < 40; ++trial) {
      // Near the image's own corners (some reaching out), with jittered corners.
      const float in = trial % 4 == 0 ? -4.0f : 6.0f;
      bm::Quad q = {bm::Point{in, in}, {w - in, in}, {w - in, h - in}, {in, h - in}};
      for (bm::Point& p : q) p = bm::Point{p.x + jitter(rng), p.y + jitter(rng)};
      const std::array<uint32_t, 4> edges = {18, 18, 18, 18};
      std::vector<dd::Hypothesis> fast;
      dd::hypotheses(img.px, img.width, img.height, q, edges, fast);
      const auto direct = direct_hypotheses(img, q, edges);
      ASSERT_EQ(fast.size(), direct.size());
      grids += fast.size();
      for (size_t i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(fast[i].size, direct[i].size);
        EXPECT_EQ(fast[i].ratio, direct[i].ratio);
        EXPECT_EQ(fast[i].hand, direct[i].hand);
        EXPECT_EQ(fast[i].rotation, direct[i].rotation);
        EXPECT_TRUE(same(fast[i].polygon, direct[i].polygon));
        EXPECT_EQ(fast[i].map.a, direct[i].map.a);
        EXPECT_EQ(fast[i].map.h, direct[i].map.h);
      }
    }
  }
  EXPECT_GT(grids, 100u);
}

TEST(DataMatrixBorder, SizePlausibility) {
  const dm::SymbolSize& s64 = *dm::find_size(64, 64);
  const dm::SymbolSize& s48 = *dm::find_size(48, 48);
  const dm::SymbolSize& s8x18 = *dm::find_size(8, 18);
  EXPECT_FALSE(dd::plausible_size(50, 50, s64));  // 0.78 px a module
  EXPECT_TRUE(dd::plausible_size(50, 50, s48));
  EXPECT_TRUE(dd::plausible_size(40, 20, s8x18));   // the long side spans the 18 columns
  EXPECT_FALSE(dd::plausible_size(20, 40, s8x18));  // aspect 0.22
}

// A border with exactly a fifth of its modules wrong still makes a hypothesis; one
// more mismatch does not.
TEST(DataMatrixBorder, BorderRatioLimit) {
  for (size_t wrong : {8u, 9u}) {
    dravik_test::ModuleMatrix m = dm_matrix("654321", 1);  // 10 × 10: 40 border samples
    // Light clock modules made dark: top row odd columns, right column even rows.
    size_t flipped = 0;
    for (int c = 1; c < 9 && flipped < wrong; c += 2, ++flipped) m.set(0, c, true);
    for (int r = 2; r < 9 && flipped < wrong; r += 2, ++flipped) m.set(r, 9, true);
    if (flipped < wrong) m.set(9, 4, false), ++flipped;  // a light module in the finder
    ASSERT_EQ(flipped, wrong);
    const Drawn d = draw(m, 8, 12);
    const bm::Quad q = {d.corners[2], d.corners[3], d.corners[0], d.corners[1]};
    std::vector<dd::Hypothesis> hyps;
    dd::hypotheses(d.image.px, d.image.width, d.image.height, q, {18, 18, 0, 0}, hyps);
    const bool found = std::any_of(hyps.begin(), hyps.end(), [](const dd::Hypothesis& h) {
      return h.hand == 0 && h.rotation == 2 && h.size->rows == 10 && h.polygon[0].x == 12.0f;
    });
    EXPECT_EQ(found, wrong == 8) << wrong;
    if (found) {
      for (const auto& h : hyps)
        if (h.hand == 0 && h.rotation == 2 && h.size->rows == 10 && h.polygon[0].x == 12.0f) EXPECT_EQ(h.ratio, 0.2f);
    }
  }
}

// ---- Frames ------------------------------------------------------------------------------

struct DmStyle {
  uint32_t width = 640, height = 480;
  double px = 3.0;
  double degrees = 0.0;
  double tilt = 0.0;          // perspective tilt about the vertical axis, degrees
  double blur_modules = 0.1;  // Gaussian sigma in modules
  double noise = 4.0;
  bool invert = false;
  uint32_t seed = 1;
  double cx = -1, cy = -1;  // centre; the frame's centre by default
};

struct Frame {
  std::vector<uint8_t> grey;
  uint32_t width = 0, height = 0;
  std::vector<bm::Quad> truths;  // per symbol: module corners TL, TR, BR, BL (finder last)
};

// Places the symbols (matrix, style) on one cluttered canvas.
Frame dm_frame(const std::vector<std::pair<dravik_test::ModuleMatrix, DmStyle>>& symbols) {
  const DmStyle& first = symbols.front().second;
  dravik_test::Canvas canvas(first.width, first.height, 200.0f);
  dravik_test::add_clutter(canvas, first.seed);
  Frame f;
  f.width = first.width;
  f.height = first.height;
  for (const auto& [m, s] : symbols) {
    const double cx = s.cx < 0 ? s.width / 2.0 : s.cx, cy = s.cy < 0 ? s.height / 2.0 : s.cy;
    dravik_test::Homography h = dravik_test::Homography::placed(m.cols, m.rows, s.px, s.degrees, cx, cy);
    if (s.tilt != 0.0) {
      auto c = dravik_test::rendered_corners(m, h);
      // The near side grows and the far side shrinks, the width foreshortens.
      const double k = std::sin(s.tilt * M_PI / 180.0) * 0.5, fore = std::cos(s.tilt * M_PI / 180.0);
      const double mx = (c[0][0] + c[1][0] + c[2][0] + c[3][0]) / 4, my = (c[0][1] + c[1][1] + c[2][1] + c[3][1]) / 4;
      for (auto& p : c) p = {mx + (p[0] - mx) * fore, p[1]};
      auto scale_side = [&](int a, int b, double factor) {
        const double sx = (c[a][0] + c[b][0]) / 2, sy = (c[a][1] + c[b][1]) / 2;
        for (int i : {a, b}) c[i] = {sx + (c[i][0] - sx) * factor, sy + (c[i][1] - sy) * factor};
      };
      scale_side(0, 3, 1 + k);
      scale_side(1, 2, 1 - k);
      (void)my;
      h = dravik_test::Homography::rect_to_quad(m.cols, m.rows, c);
    }
    dravik_test::RenderStyle rs;
    rs.quiet_zone = 4;
    rs.supersample = 2;
    if (s.invert) std::swap(rs.dark, rs.light);
    dravik_test::render(canvas, m, h, rs);
    const auto c = dravik_test::rendered_corners(m, h);
    bm::Quad t;
    for (size_t i = 0; i < 4; ++i) t[i] = {float(c[i][0]), float(c[i][1])};
    f.truths.push_back(t);
  }
  if (first.blur_modules > 0) dravik_test::gaussian_blur(canvas, first.blur_modules * first.px);
  if (first.noise > 0) dravik_test::add_noise(canvas, first.noise, first.seed + 1);
  f.grey = dravik_test::to_grey_bytes(canvas);
  return f;
}

bm::Scan scan_dm(const Frame& f) {
  return bm::scan(f.grey, f.width, f.height, bm::format_bits::kDataMatrix, bm::kMaxEffort);
}

// The frame through barcode_scan_formats of the very-high library (mask bit 10): the
// records' format, polygon, support and text, with bytes and error from the document.
std::vector<bm::Detection> scan_library(const Frame& f) {
  static const dravik_test::ScanApi api(dravik_test::very_high());
  static const uint64_t scanner = [] {
    uint64_t s = 0;
    api.create(&s);
    return s;
  }();
  std::vector<bm::Detection> out;
  uint64_t result = 0;
  EXPECT_EQ(api.scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, 0, 1u << 10,
                             &result),
            0u);
  barcode_info info{};
  EXPECT_EQ(api.result_info(result, &info), 0u);
  const nlohmann::json doc = nlohmann::json::parse(api.json(result));
  const nlohmann::json& list = doc["scan"]["barcodes"];
  EXPECT_EQ(list.size(), info.barcode_count);
  for (uint64_t i = 0; i < info.barcode_count && i < list.size(); ++i) {
    barcode_record r{};
    api.result_read(result, i, &r);
    bm::Detection d;
    d.format = r.format;
    d.polygon = {bm::Point{float(r.x0), float(r.y0)}, {float(r.x1), float(r.y1)}, {float(r.x2), float(r.y2)},
                 {float(r.x3), float(r.y3)}};
    d.support = r.support;
    d.text = api.text(result, i);
    if (list[i].contains("bytes")) d.bytes = list[i]["bytes"].get<Bytes>();
    d.error = list[i]["error"].get<float>();
    d.gs1 = list[i].value("gs1", false);
    out.push_back(std::move(d));
  }
  api.result_destroy(result);
  return out;
}

// Whether a detection reads the symbol right and lies on it: text, bytes, support 1,
// error at most 0.2, each corner within 1.5 modules and the last at the finder corner.
bool reads(const bm::Detection& d, const std::string& data, const Bytes& bytes, const bm::Quad& truth,
           double px, std::string* why = nullptr) {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  if (d.format != "DataMatrix") return fail("format");
  if (d.text != data) return fail("text '" + d.text + "'");
  if (!d.bytes || *d.bytes != bytes) return fail("bytes");
  if (d.support != 1) return fail("support");
  if (!(d.error >= 0.0f && d.error <= 0.2f)) return fail("error");
  for (size_t i = 0; i < 4; ++i) {
    const double e = std::hypot(d.polygon[i].x - truth[i].x, d.polygon[i].y - truth[i].y);
    if (e > 1.5 * px) return fail("corner " + std::to_string(i) + " off by " + std::to_string(e));
  }
  return true;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A payload of about `fraction` of the size's data capacity.
std::string payload_for(const dm::SymbolSize& s, double fraction) {
  const char alphabet[] = "Data Matrix 0123456789 abcdefghij-ABCDEFGHIJ/";
  std::string out;
  const size_t n = std::max<size_t>(1, size_t(s.data_codewords * fraction));
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[(i * 7 + s.cols) % (sizeof(alphabet) - 1)]);
  return out;
}

struct SizeCase {
  const char* name;
  int option_2;
};
const SizeCase kSizes[] = {
    {"10x10", 1},   {"16x16", 4},   {"24x24", 8},  {"32x32", 10}, {"64x64", 16},     {"144x144", 24},
    {"8x18", 25},   {"12x36", 28},  {"16x48", 30}, {"8x48", 31},  {"26x64", 48},
};

// Read rates over sizes, scales and rotations in 640 × 480 and 1280 × 720 frames, every
// read right and on the symbol. Cases whose symbol does not fit the frame are skipped.
TEST(DataMatrixScan, ReadRatesOverSizesScalesAndRotations) {
  size_t total_cases = 0, total_reads = 0;
  for (const SizeCase& sc : dravik_test::sanitized_subset(kSizes, 3)) {
    dravik_test::ZintOptions o;
    o.option_2 = sc.option_2;
    const auto probe = dravik_test::zint_encode(BARCODE_DATAMATRIX, "1", o);
    ASSERT_TRUE(probe);
    const dm::SymbolSize& size = *dm::find_size(probe->matrix.rows, probe->matrix.cols);
    const std::string data = payload_for(size, 0.5);
    const auto symbol = dravik_test::zint_encode(BARCODE_DATAMATRIX, data, o);
    ASSERT_TRUE(symbol) << sc.name;
    size_t cases = 0, read = 0;
    for (const auto& [w, h] : {std::pair{640u, 480u}, std::pair{1280u, 720u}}) {
      for (double px : {2.0, 3.0, 4.0, 6.0}) {
        for (double deg : {0.0, 30.0, 45.0, 90.0, 180.0}) {
          if (w == 1280 && !(px == 3.0 || px == 6.0)) continue;
          if (w == 1280 && !(deg == 0.0 || deg == 45.0)) continue;
          const double diagonal = std::hypot(size.rows + 8.0, size.cols + 8.0) * px;
          if (diagonal > h - 8) continue;
          DmStyle st;
          st.width = w;
          st.height = h;
          st.px = px;
          st.degrees = deg;
          st.seed = uint32_t(px * 10 + deg);
          const Frame f = dm_frame({{symbol->matrix, st}});
          const std::vector<bm::Detection> found = scan_library(f);
          ++cases;
          for (const bm::Detection& d : found) {
            std::string why;
            EXPECT_TRUE(reads(d, data, bytes_of(data), f.truths[0], px, &why))
                << sc.name << " " << px << "px " << deg << "deg " << w << ": " << why;
          }
          EXPECT_LE(found.size(), 1u) << sc.name << " " << px << "px " << deg << "deg";
          read += found.size() == 1;
        }
      }
    }
    std::printf("read rate %-8s %zu/%zu\n", sc.name, read, cases);
    EXPECT_GE(read * 10, cases * 8) << sc.name << ": " << read << "/" << cases;
    total_cases += cases;
    total_reads += read;
  }
  std::printf("read rate overall %zu/%zu\n", total_reads, total_cases);
}

// Perspective tilt, blur up to 0.4 module, noise and inverted print.
TEST(DataMatrixScan, TiltBlurNoiseAndInversion) {
  struct Case {
    const char* name;
    double tilt, blur, noise;
    bool invert;
  };
  const Case cases[] = {
      {"tilt 20", 20, 0.1, 4, false}, {"blur 0.4", 0, 0.4, 4, false}, {"noise 4", 0, 0.2, 4, false},
      {"inverted", 0, 0.1, 4, true},  {"inverted tilt", 20, 0.2, 4, true},
  };
  for (const SizeCase& sc : dravik_test::sanitized_subset(std::array{kSizes[2], kSizes[3], kSizes[8], kSizes[9]}, 2)) {
    dravik_test::ZintOptions o;
    o.option_2 = sc.option_2;
    const auto probe = dravik_test::zint_encode(BARCODE_DATAMATRIX, "1", o);
    const dm::SymbolSize& size = *dm::find_size(probe->matrix.rows, probe->matrix.cols);
    const std::string data = payload_for(size, 0.5);
    const auto symbol = dravik_test::zint_encode(BARCODE_DATAMATRIX, data, o);
    ASSERT_TRUE(symbol);
    for (const Case& c : cases) {
      size_t read = 0, tried = 0;
      for (double px : {3.0, 4.0}) {
        for (double deg : {0.0, 30.0}) {
          DmStyle st;
          st.px = px;
          st.degrees = deg;
          st.tilt = c.tilt;
          st.blur_modules = c.blur;
          st.noise = c.noise;
          st.invert = c.invert;
          st.seed = uint32_t(7 + px + deg);
          const Frame f = dm_frame({{symbol->matrix, st}});
          const std::vector<bm::Detection> found = scan_library(f);
          ++tried;
          for (const bm::Detection& d : found) {
            std::string why;
            EXPECT_TRUE(reads(d, data, bytes_of(data), f.truths[0], px, &why)) << sc.name << " " << c.name << ": " << why;
          }
          read += found.size() == 1;
        }
      }
      std::printf("read rate %-8s %-14s %zu/%zu\n", sc.name, c.name, read, tried);
      EXPECT_GE(read * 2, tried) << sc.name << " " << c.name;
    }
  }
}

// Two symbols in one frame give two detections; the robustness table's hostile bytes
// and GS1 data read with their exact bytes.
TEST(DataMatrixScan, TwoSymbolsAndExactBytes) {
  DmStyle left, right;
  left.cx = 180;
  right.cx = 460;
  right.degrees = 30;
  const Frame two = dm_frame({{dm_matrix("LEFT SYMBOL"), left}, {dm_matrix("right symbol 2"), right}});
  const std::vector<bm::Detection> s = scan_library(two);
  ASSERT_EQ(s.size(), 2u);
  std::vector<std::string> texts = {s[0].text, s[1].text};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"LEFT SYMBOL", "right symbol 2"}));

  const std::string hostile("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);
  struct Case {
    std::string data;
    int input_mode;
    Bytes bytes;
    bool gs1;
  };
  const Case cases[] = {
      {hostile, DATA_MODE, bytes_of(hostile), false},
      {"[01]09501101530003[17]140704[10]AB-123", GS1_MODE, bytes_of("01095011015300031714070410AB-123"), true},
  };
  for (const Case& c : cases) {
    dravik_test::ZintOptions o;
    o.input_mode = c.input_mode;
    const auto symbol = dravik_test::zint_encode(BARCODE_DATAMATRIX, c.data, o);
    ASSERT_TRUE(symbol);
    DmStyle st;
    const Frame f = dm_frame({{symbol->matrix, st}});
    const std::vector<bm::Detection> r = scan_library(f);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].bytes, c.bytes);
    EXPECT_EQ(r[0].gs1, c.gs1);
  }
}

// Symbols wholly inside small images, up to the edges and blurred: the grid's corners,
// placed by an outward expansion, reached up to a pixel and a half beyond the image; the
// reported outline stays inside it.
TEST(DataMatrixScan, OutlineOfASymbolInsideTheImageStaysInside) {
  struct Case {
    int option_2;  // 3: 14 × 14, 8: 24 × 24, 10: 32 × 32
    double px, degrees;
    uint32_t width, height;
  };
  const Case cases[] = {
      {3, 6.8, 316, 136, 136}, {8, 5.2, 0, 127, 126}, {3, 2.8, 0, 42, 40},
      {8, 6.9, 35, 232, 234},  {10, 5.2, 229, 237, 239}, {10, 4.7, 288, 190, 190},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.option_2) + " at " + std::to_string(c.px) + " px, " + std::to_string(c.degrees));
    const dravik_test::ModuleMatrix m = dm_matrix("EDGE", c.option_2);
    dravik_test::Canvas canvas(c.width, c.height, 235.0f);
    const auto h = dravik_test::Homography::placed(m.cols, m.rows, c.px, c.degrees, c.width / 2.0, c.height / 2.0);
    dravik_test::render(canvas, m, h);
    for (const auto& corner : dravik_test::rendered_corners(m, h)) {
      ASSERT_GE(corner[0], 0.0);
      ASSERT_GE(corner[1], 0.0);
      ASSERT_LE(corner[0], c.width);
      ASSERT_LE(corner[1], c.height);
    }
    dravik_test::gaussian_blur(canvas, 0.4 * c.px);
    Frame f;
    f.grey = dravik_test::to_grey_bytes(canvas);
    f.width = c.width, f.height = c.height;
    const std::vector<bm::Detection> r = scan_library(f);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "EDGE");
    for (const bm::Point& p : r[0].polygon) {
      EXPECT_GE(p.x, -0.5f);
      EXPECT_GE(p.y, -0.5f);
      EXPECT_LE(p.x, float(c.width) + 0.5f);
      EXPECT_LE(p.y, float(c.height) + 0.5f);
    }
  }
}

// ---- The detector's limits and stages ------------------------------------------------------

// Runs the in-process multi_* session over a grey frame and returns its document.
nlohmann::json multi_document(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h) {
  MultiSession* s = multi_new();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(multi_prepare(s, w, h), 0u);
  std::copy(grey.begin(), grey.end(), multi_input(s));
  EXPECT_EQ(multi_scan(s, 1u << 10, 3), 0u);
  const std::string text(reinterpret_cast<const char*>(multi_output(s)), multi_output_len(s));
  multi_free(s);
  return nlohmann::json::parse(text);
}

// A symbol whose data modules are scrambled inside an intact border.
dravik_test::ModuleMatrix scrambled(dravik_test::ModuleMatrix m, uint32_t seed, size_t wrong_border) {
  std::mt19937 rng(seed);
  for (int r = 1; r < m.rows - 1; ++r)
    for (int c = 1; c < m.cols - 1; ++c) m.set(r, c, rng() & 1u);
  // Wrong border modules: light clock modules of the top row made dark.
  for (size_t k = 0; k < wrong_border; ++k) m.set(0, int(1 + 2 * k), true);
  return m;
}

TEST(DataMatrixDetect, ScrambledSymbolLeavesARegion) {
  const dravik_test::ModuleMatrix m = dm_matrix("SCRAMBLED DATA 1234567890", 8);  // 24 × 24: 96 border modules
  for (size_t wrong : {0u, 10u}) {
    DmStyle st;
    st.px = 4;
    const Frame f = dm_frame({{scrambled(m, 3, wrong), st}});
    const nlohmann::json doc = multi_document(f.grey, f.width, f.height);
    ASSERT_TRUE(doc.contains("barcodes")) << doc.dump();
    EXPECT_TRUE(doc["barcodes"].empty()) << doc.dump();
    size_t regions = 0;
    for (const auto& r : doc["regions"]) {
      if (r["format"] != "DataMatrix") continue;
      ++regions;
      EXPECT_GE(r["localizationScore"].get<double>(), 0.92);
    }
    EXPECT_EQ(regions, wrong == 0 ? 1u : 0u) << doc.dump();
  }
}

TEST(DataMatrixDetect, NearbyCandidatesAndIdenticalImagesAreNotScannedAgain) {
  DmStyle st;
  const Frame f = dm_frame({{dm_matrix("ONCE ONLY"), st}});
  dd::Stages stages;
  dd::stage_counter = &stages;
  const bm::Scan s = scan_dm(f);
  dd::stage_counter = nullptr;
  ASSERT_EQ(s.barcodes.size(), 1u);
  EXPECT_GE(stages.near_skips, 1u);
  EXPECT_EQ(stages.images, (std::vector<size_t>{0, 1, 2, 3}));

  // A uniform frame binarises to the same image both ways.
  const std::vector<uint8_t> flat(320 * 240, 200);
  dd::Stages flat_stages;
  dd::stage_counter = &flat_stages;
  bm::scan(flat, 320, 240, bm::format_bits::kDataMatrix, bm::kMaxEffort);
  dd::stage_counter = nullptr;
  EXPECT_EQ(flat_stages.images, (std::vector<size_t>{0, 2}));
}

// Many undecodable symbols: the 801st try is not made and the limit flag is set.
TEST(DataMatrixDetect, TryCapSetsTheLimit) {
  const dravik_test::ModuleMatrix m = dm_matrix("800800", 1);
  std::vector<std::pair<dravik_test::ModuleMatrix, DmStyle>> symbols;
  for (int k = 0; k < 48; ++k) {
    DmStyle st;
    st.px = 5;
    st.cx = 40 + 75 * (k % 8);
    st.cy = 40 + 75 * (k / 8);
    symbols.emplace_back(scrambled(m, uint32_t(k), 0), st);
  }
  const Frame f = dm_frame(symbols);
  bm::regions::Regions regions;
  bm::binarization::Images images(f.grey, f.width, f.height);
  dd::Stages stages;
  dd::stage_counter = &stages;
  const bm::Found found = dd::detect(f.width, f.height, regions, images);
  dd::stage_counter = nullptr;
  EXPECT_TRUE(found.limited);
  EXPECT_EQ(stages.tries, 800u);
  EXPECT_TRUE(found.detections.empty());
}

// Degenerate input gives nothing and reads nothing outside the image.
TEST(DataMatrixDetect, DegenerateInput) {
  bm::regions::Regions regions;
  const std::vector<uint8_t> none;
  bm::binarization::Images images(none, 0, 0);
  const bm::Found found = dd::detect(0, 0, regions, images);
  EXPECT_TRUE(found.detections.empty());
  EXPECT_FALSE(found.limited);
  Binary b(20, 20);
  const bm::Quad nan = {bm::Point{NAN, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(dd::l_border_edges(b.px, b.width, b.height, nan), (std::array<uint32_t, 4>{}));
  std::vector<dd::Hypothesis> hyps;
  dd::hypotheses(b.px, b.width, b.height, nan, {18, 18, 18, 18}, hyps);
  EXPECT_TRUE(hyps.empty());
  const bm::Quad line = {bm::Point{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  dd::hypotheses(b.px, b.width, b.height, line, {18, 18, 18, 18}, hyps);
  EXPECT_TRUE(hyps.empty());
}

// ---- Through barcode_scan_formats -------------------------------------------------------

TEST(DataMatrixDetect, ThroughTheScanningInterface) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), 0u);
  for (const SizeCase& sc : {kSizes[0], kSizes[2], kSizes[6], kSizes[9]}) {
    dravik_test::ZintOptions o;
    o.option_2 = sc.option_2;
    const auto symbol = dravik_test::zint_encode(BARCODE_DATAMATRIX, "4242", o);
    ASSERT_TRUE(symbol);
    DmStyle st;
    st.degrees = 30;
    const Frame f = dm_frame({{symbol->matrix, st}});
    uint64_t result = 0;
    ASSERT_EQ(api.scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, 0, 1u << 10,
                               &result),
              0u);
    barcode_info info{};
    ASSERT_EQ(api.result_info(result, &info), 0u);
    ASSERT_EQ(info.barcode_count, 1u) << sc.name << api.json(result);
    barcode_record r{};
    ASSERT_EQ(api.result_read(result, 0, &r), 0u);
    EXPECT_STREQ(r.format, "DataMatrix");
    EXPECT_EQ(r.support, 1u);
    EXPECT_LT(std::hypot(r.x3 - f.truths[0][3].x, r.y3 - f.truths[0][3].y), 1.5 * st.px) << sc.name;
    const nlohmann::json doc = nlohmann::json::parse(api.json(result));
    const nlohmann::json& b = doc["scan"]["barcodes"][0];
    EXPECT_EQ(b["text"], "4242") << doc.dump();
    EXPECT_EQ(b["bytes"], nlohmann::json::array({'4', '2', '4', '2'})) << doc.dump();
    api.result_destroy(result);
  }
  api.destroy(scanner);
}

}  // namespace
