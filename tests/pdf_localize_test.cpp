// PDF417 at any orientation: strip lines, start–stop pairing, start-only proposals from
// row indicators, the work limits, rectified crops, and turned symbols read through their
// crops (directly and through barcode_scan_formats).
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "multiformat/pdf417.h"
#include "multiformat/pdf_localize.h"
#include "multiformat/row_threshold.h"
#include "support/library.h"
#include "support/pdf417_fixtures.h"
#include "support/sanitized.h"

namespace bm = barcode_multiformat;
namespace pdf = barcode_multiformat::pdf417;
namespace loc = barcode_multiformat::pdf_localize;

namespace {

loc::Strip strip(std::vector<std::pair<float, float>> points, float module, loc::Kind kind = loc::Kind::start) {
  loc::Strip s;
  s.points = std::move(points);
  s.module = module;
  s.kind = kind;
  return s;
}

loc::StripLine vertical(float intercept, float module, loc::Kind kind, bool reversed = false) {
  loc::StripLine l;
  l.count = 20;
  l.module = module;
  l.intercept = intercept;
  l.first = 10;
  l.last = 110;
  l.kind = kind;
  l.reversed = reversed;
  return l;
}

// Largest distance from a true corner to the nearest polygon corner.
float corner_error(const bm::Quad& polygon, const bm::Quad& truth) {
  float worst = 0;
  for (const bm::Point& t : truth) {
    float best = std::numeric_limits<float>::max();
    for (const bm::Point& p : polygon) best = std::min(best, std::hypot(p.x - t.x, p.y - t.y));
    worst = std::max(worst, best);
  }
  return worst;
}

struct Scan {
  std::vector<bm::Detection> detections;
  bool limited = false;
  pdf::Stages stages;           // during this scan
  loc::Stages located;          // during this scan
  bm::regions::Regions regions;
};

Scan scan(const dravik_test::PdfFrame& f) {
  Scan s;
  const pdf::Stages a = pdf::stages();
  const loc::Stages b = loc::stages();
  auto found = pdf::detect(f.grey, f.width, f.height, s.regions);
  s.detections = std::move(found.detections);
  s.limited = found.limited;
  s.stages = {pdf::stages().first_passes - a.first_passes, pdf::stages().dense_passes - a.dense_passes,
              pdf::stages().late_dense_passes - a.late_dense_passes, pdf::stages().crops - a.crops};
  s.located = {loc::stages().paired - b.paired, loc::stages().start_only - b.start_only};
  return s;
}

// A grey frame of `w` × `h` with one pattern row (modules of `px` pixels) repeated on
// `lines` image rows from `y`.
void draw_bars(std::vector<uint8_t>& grey, uint32_t w, uint32_t x, uint32_t y, uint32_t lines,
               const std::vector<int>& widths, uint32_t px) {
  for (uint32_t r = y; r < y + lines; ++r) {
    uint32_t at = x;
    bool bar = true;
    for (int m : widths) {
      for (uint32_t k = 0; k < uint32_t(m) * px; ++k, ++at)
        if (at < w) grey[size_t(r) * w + at] = bar ? 20 : 235;
      bar = !bar;
    }
  }
}

// A start pattern and the first bar of the codeword after it.
const std::vector<int> kStartWidths = {8, 1, 1, 1, 1, 1, 1, 3, 1};
const std::vector<int> kStopWidths = {7, 1, 1, 3, 1, 1, 1, 2, 1};

// Samples line k of `g` from a grey frame and checks each sample against the frame pixel
// nearest to its point (std::round), 255 outside; `inside` counts the samples inside the
// frame below row `below`.
void expect_nearest_pixels(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height,
                           const loc::Geometry& g, uint64_t k, std::vector<uint8_t>& line,
                           std::vector<int32_t>& scratch, float below, size_t& inside) {
  loc::sample_line(grey, width, height, g, k, line, scratch);
  const float v = g.vmin + float(k);
  for (size_t i = 0; i < line.size(); ++i) {
    const float u = g.umin + float(i);
    const float x = std::round(u * g.c - v * g.s), y = std::round(u * g.s + v * g.c);
    const bool in = x >= 0.0f && y >= 0.0f && x < float(width) && y < float(height);
    inside += in && y > below;
    ASSERT_EQ(line[i], in ? grey[size_t(y) * width + size_t(x)] : 255) << i << " " << k;
  }
}

}  // namespace

// ---- Strip lines and pairing ------------------------------------------------------------

TEST(PdfLocalize, StripLines) {
  // Four hits on a vertical line, two modules of extent: a line.
  const auto line = loc::fit(strip({{100, 0}, {100.5f, 2}, {100, 4}, {100.5f, 6}}, 2.0f));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->count, 4u);
  EXPECT_NEAR(line->slope, 0.05f, 1e-5f);
  EXPECT_NEAR(line->intercept, 100.1f, 0.01f);
  EXPECT_NEAR(line->module, 2.0f, 0.01f);
  EXPECT_EQ(line->first, 0.0f);
  EXPECT_EQ(line->last, 6.0f);
  // A slanted line measures its module across itself.
  const auto slanted = loc::fit(strip({{0, 0}, {10, 10}, {20, 20}, {30, 30}, {40, 40}}, 2.0f));
  ASSERT_TRUE(slanted);
  EXPECT_FLOAT_EQ(slanted->slope, 1.0f);
  EXPECT_NEAR(slanted->module, 2.0f / std::sqrt(2.0f), 1e-5f);
  // Three hits; hits spread over less than two modules; too steep; scattered.
  EXPECT_FALSE(loc::fit(strip({{100, 0}, {100, 4}, {100, 8}}, 2.0f)));
  EXPECT_FALSE(loc::fit(strip({{100, 0}, {100, 1}, {100, 2}, {100, 3.5f}}, 2.0f)));
  EXPECT_TRUE(loc::fit(strip({{100, 0}, {100, 1}, {100, 2}, {100, 4}}, 2.0f)));
  EXPECT_FALSE(loc::fit(strip({{0, 0}, {15, 10}, {30, 20}, {45, 30}}, 2.0f)));
  EXPECT_TRUE(loc::fit(strip({{0, 0}, {13.5f, 10}, {27, 20}, {40.5f, 30}}, 2.0f)));
  EXPECT_FALSE(loc::fit(strip({{100, 0}, {110, 4}, {100, 8}, {110, 12}}, 2.0f)));
  EXPECT_FALSE(loc::fit(strip({{100, 0}, {100, 0}, {100, 0}, {100, 0}}, 2.0f)));
}

TEST(PdfLocalize, StartAndStopLinesPairAtSymbolWidths) {
  const loc::Geometry g;
  for (float modules : {49.0f, 50.0f, 649.0f, 650.0f}) {
    const auto start = vertical(100, 2, loc::Kind::start);
    const auto stop = vertical(100 + modules * 2, 2, loc::Kind::stop);
    const auto quad = loc::pair(start, stop, g);
    EXPECT_EQ(quad.has_value(), modules == 50.0f || modules == 649.0f) << modules;
    if (modules == 50.0f) {
      ASSERT_TRUE(quad);
      // Two modules outside both lines, a line step beyond the strips' ends.
      EXPECT_FLOAT_EQ((*quad)[0].x, 96.0f);
      EXPECT_FLOAT_EQ((*quad)[0].y, 9.0f);
      EXPECT_FLOAT_EQ((*quad)[2].x, 204.0f);
      EXPECT_FLOAT_EQ((*quad)[2].y, 111.0f);
    }
  }
  // Read backwards the stop line lies before the start line.
  EXPECT_TRUE(loc::pair(vertical(300, 2, loc::Kind::start, true), vertical(100, 2, loc::Kind::stop, true), g));
  EXPECT_FALSE(loc::pair(vertical(100, 2, loc::Kind::start, true), vertical(300, 2, loc::Kind::stop, true), g));
  // Disagreeing modules or slopes, and strips that do not overlap along the lines.
  EXPECT_FALSE(loc::pair(vertical(100, 2, loc::Kind::start), vertical(300, 3, loc::Kind::stop), g));
  auto steep = vertical(300, 2, loc::Kind::stop);
  steep.slope = 0.13f;
  EXPECT_FALSE(loc::pair(vertical(100, 2, loc::Kind::start), steep, g));
  auto later = vertical(300, 2, loc::Kind::stop);
  later.first = 100, later.last = 200;
  EXPECT_FALSE(loc::pair(vertical(100, 2, loc::Kind::start), later, g));
  // A stop strip found over the upper half only: the outline's stop side ends with it, the
  // even outline's two sides both run over the extent of the two strips.
  auto upper = vertical(200, 2, loc::Kind::stop);
  upper.last = 60;
  const auto own = loc::pair(vertical(100, 2, loc::Kind::start), upper, g);
  const auto even = loc::pair(vertical(100, 2, loc::Kind::start), upper, g, true);
  ASSERT_TRUE(own && even);
  EXPECT_FLOAT_EQ((*own)[2].y, 61.0f);
  EXPECT_FLOAT_EQ((*own)[3].y, 111.0f);
  for (size_t i : {0, 1}) EXPECT_FLOAT_EQ((*even)[i].y, 9.0f) << i;
  for (size_t i : {2, 3}) EXPECT_FLOAT_EQ((*even)[i].y, 111.0f) << i;
  for (size_t i : {0, 1, 2, 3}) EXPECT_FLOAT_EQ((*even)[i].x, (*own)[i].x) << i;
}

// ---- Work limits ------------------------------------------------------------------------

TEST(PdfLocalize, StripAndStartLineLimits) {
  {  // Start patterns one line high, four lines apart: each is its own strip.
    constexpr uint32_t w = 640, h = 400;
    std::vector<uint8_t> grey(size_t(w) * h, 235);
    for (uint32_t y = 0; y + 1 < h; y += 5)
      for (uint32_t x = 4; x + 30 < w; x += 30) draw_bars(grey, w, x, y, 1, kStartWidths, 1);
    EXPECT_TRUE(loc::proposals(grey, w, h).limited);
  }
  {  // 80 start columns (no stop, no indicators) against 64 start-only attempts.
    constexpr uint32_t w = 640, h = 400;
    std::vector<uint8_t> grey(size_t(w) * h, 235);
    for (uint32_t y = 0; y + 20 < h; y += 50)
      for (uint32_t x = 4; x + 60 < w; x += 60) draw_bars(grey, w, x, y, 20, kStartWidths, 2);
    const auto p = loc::proposals(grey, w, h);
    EXPECT_TRUE(p.limited);
    EXPECT_TRUE(p.proposals.empty());
    // 20 of them, read by both binarisations, stay within the attempts.
    std::vector<uint8_t> fewer(size_t(w) * h, 235);
    for (uint32_t y = 0; y + 20 < h && y < 100; y += 50)
      for (uint32_t x = 4; x + 60 < w; x += 60) draw_bars(fewer, w, x, y, 20, kStartWidths, 2);
    EXPECT_FALSE(loc::proposals(fewer, w, h).limited);
  }
  {  // Nothing bar-like.
    std::vector<uint8_t> grey(64 * 48, 200);
    const auto p = loc::proposals(grey, 64, 48);
    EXPECT_FALSE(p.limited);
    EXPECT_TRUE(p.proposals.empty());
    EXPECT_TRUE(loc::proposals(grey, 65, 48).proposals.empty());  // too few bytes
    EXPECT_TRUE(loc::proposals({}, 0, 0).proposals.empty());
  }
}

// ---- Rectification ----------------------------------------------------------------------

// Scan lines of oblique angles take the frame pixel nearest to each line point, halves
// rounded away from zero, and 255 outside: checked against std::round on points of the
// localizer's angles and of angles and offsets that put points on exact halves.
TEST(PdfLocalize, SampledLinesTakeTheNearestPixel) {
  const uint64_t width = 37, height = 23;
  std::vector<uint8_t> grey(width * height);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7 % 251);
  struct Case {
    float c, s, umin, vmin;
  };
  const float d45 = std::cos(45.0f * 0.017453292f);
  const Case cases[] = {{std::cos(90.0f * 0.017453292f), std::sin(90.0f * 0.017453292f), -0.4f, -36.7f},
                        {d45, d45, -3.0f, -26.2f},
                        {d45, -d45, -20.5f, -3.0f},
                        {1.0f, 0.0f, -2.5f, -1.5f},   // every point on a half
                        {0.0f, 1.0f, -0.5f, -40.5f},  // the same, turned
                        {0.6f, 0.8f, -10.0f, -30.0f},
                        {-0.6f, 0.8f, -40.0f, -25.0f},  // columns falling along the line
                        {-d45, -d45, -60.0f, 5.0f}};
  std::vector<uint8_t> line(83);
  std::vector<int32_t> scratch;
  size_t inside = 0;
  for (const Case& c : cases) {
    loc::Geometry g;
    g.c = c.c;
    g.s = c.s;
    g.umin = c.umin;
    g.vmin = c.vmin;
    for (uint64_t k = 0; k < 70; ++k) {
      ASSERT_NO_FATAL_FAILURE(expect_nearest_pixels(grey, width, height, g, k, line, scratch, -1.0f, inside));
    }
  }
  EXPECT_GT(inside, 1000u);
  // A frame whose pixel indices pass 2^16 and 2^20, at the localizer's oblique angles.
  const uint64_t big_width = 1500, big_height = 1100;
  std::vector<uint8_t> big(big_width * big_height);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13 % 251);
  line.resize(1901);
  size_t big_inside = 0;
  for (float degrees : {45.0f, -45.0f, 90.0f}) {
    loc::Geometry g;
    g.c = std::cos(degrees * 0.017453292f);
    g.s = std::sin(degrees * 0.017453292f);
    g.umin = degrees < 0.0f ? 0.0f : -800.0f;
    g.vmin = degrees < 0.0f ? -1100.0f : -1400.0f;
    for (uint64_t k = 0; k < 2000; k += 97) {
      ASSERT_NO_FATAL_FAILURE(expect_nearest_pixels(big, big_width, big_height, g, k, line, scratch, 800.0f, big_inside))
          << degrees;
    }
  }
  EXPECT_GT(big_inside, 1000u);
}

// A line read as the run of its samples that are not 255 gets the edges and end colours
// of the whole line under both binarisations: runs at either end, in the middle, touching
// the ends or not, short and long, dark and bright.
TEST(PdfLocalize, LineEdgesFromTheRunInsideTheFrame) {
  std::mt19937 rng(11);
  std::vector<uint8_t> line, binary, scratch, padded;
  std::vector<uint64_t> whole, edges;
  for (int trial = 0; trial < 600; ++trial) {
    const uint64_t n = 1 + rng() % (trial < 300 ? 80 : 3000);
    const uint64_t lo = rng() % 3 == 0 ? 0 : rng() % n;
    const uint64_t len = 1 + rng() % (n - lo);
    line.assign(n, 255);
    const int style = int(rng() % 3);  // noise, bars, bright
    for (uint64_t i = lo; i < lo + len; ++i)
      line[i] = style == 0 ? uint8_t(rng()) : style == 1 ? ((i / 3) % 2 ? 240 : 20) : uint8_t(200 + rng() % 56);
    line[lo] = line[lo + len - 1] = uint8_t(rng() % 255);  // the run begins and ends below 255
    for (unsigned method : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(trial) + " method " + std::to_string(method));
      bm::threshold_into(line, method, binary);
      bm::transition_offsets_into(binary, whole);
      const std::span<const uint8_t> run(line.data() + lo, len);
      const loc::LineEnds ends = loc::line_edges(run, lo, n, method, scratch, padded, edges);
      ASSERT_EQ(edges, whole);
      EXPECT_EQ(ends.first_dark, binary.front() == 1);
      EXPECT_EQ(ends.last_dark, binary.back() == 1);
    }
  }
}

TEST(PdfLocalize, Rectify) {
  constexpr uint32_t w = 100, h = 80;
  std::vector<uint8_t> grey(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) grey[size_t(y) * w + x] = uint8_t(x + y);
  const auto rect = [](float x0, float y0, float x1, float y1) {
    return bm::Quad{bm::Point{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  };
  EXPECT_FALSE(loc::rectify(grey, w, h, rect(10, 10, 39, 30)));  // 29 wide
  EXPECT_FALSE(loc::rectify(grey, w, h, rect(10, 10, 50, 17)));  // 7 high
  const auto crop = loc::rectify(grey, w, h, rect(10, 10, 40, 30));
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width, 30u);
  EXPECT_EQ(crop->height, 20u);
  // Pixel (x, y) samples the frame at (10 + x + 0.5, 10 + y + 0.5): between four pixels.
  EXPECT_EQ(crop->grey[0], 21);
  EXPECT_EQ(crop->grey[5 * 30 + 7], 33);
  const bm::Point back = crop->map.map(0, 0);
  EXPECT_NEAR(back.x, 10.0f, 1e-4f);
  EXPECT_NEAR(back.y, 10.0f, 1e-4f);
  // Half outside the frame: the outside part is white.
  const auto half = loc::rectify(grey, w, h, rect(-30, 10, 30, 30));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->grey[0], 255);
  EXPECT_EQ(half->grey[28], 255);
  EXPECT_NE(half->grey[40], 255);
  // At the size cap and one over; non-finite and huge corners.
  EXPECT_TRUE(loc::rectify(grey, w, h, rect(0, 0, 4096, 2048)));
  EXPECT_FALSE(loc::rectify(grey, w, h, rect(0, 0, 4097, 2048)));
  EXPECT_FALSE(loc::rectify(grey, w, h, rect(0, 0, 1e30f, 1e30f)));
  EXPECT_FALSE(loc::rectify(grey, w, h, rect(0, 0, 3e9f, 10)));
  auto bad = rect(10, 10, 50, 30);
  bad[2].x = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(loc::rectify(grey, w, h, bad));
  bad[2].x = std::nanf("");
  EXPECT_FALSE(loc::rectify(grey, w, h, bad));
  // A degenerate quadrilateral has no map.
  EXPECT_FALSE(loc::rectify(grey, w, h, bm::Quad{bm::Point{0, 0}, {40, 0}, {40, 0}, {0, 10}}));
}

// ---- Turned symbols ---------------------------------------------------------------------

TEST(PdfLocalize, TurnedSymbolsAreReadThroughTheirCrops) {
  const std::string text = "PDF417 TEST 0123456789";
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, text, 5, 4);
  ASSERT_TRUE(m);
  struct Case {
    double degrees, tilt;
  };
  for (const Case c : {Case{30, 0}, Case{45, 0}, Case{-20, 0}, Case{60, 0}, Case{135, 0}, Case{30, 10}}) {
    dravik_test::PdfStyle style;
    style.px_per_module = 2, style.degrees = c.degrees, style.tilt = c.tilt;
    const auto frame = dravik_test::pdf417_frame(*m, style);
    const Scan s = scan(frame);
    ASSERT_EQ(s.detections.size(), 1u) << c.degrees << " tilt " << c.tilt;
    EXPECT_EQ(s.detections[0].text, text);
    EXPECT_GE(s.stages.crops, 1u);
    EXPECT_GE(s.located.paired, 1u);
    // Across the rows the polygon ends at the outermost lines of the crop that read a row.
    EXPECT_LE(corner_error(s.detections[0].polygon, frame.truth), 4.0f) << c.degrees << " tilt " << c.tilt;
  }
  // Upright: the axis scan reads it, and its proposal is skipped.
  dravik_test::PdfStyle upright;
  upright.px_per_module = 2;
  const Scan s = scan(dravik_test::pdf417_frame(*m, upright));
  ASSERT_EQ(s.detections.size(), 1u);
  EXPECT_GE(s.located.paired, 1u);
  EXPECT_EQ(s.stages.crops, 0u);
}

TEST(PdfLocalize, TruncatedSymbolThroughItsStartLine) {
  const std::string text = "Truncated at thirty degrees";
  auto m = dravik_test::pdf417_matrix(BARCODE_PDF417COMP, text, 2, 3);
  ASSERT_TRUE(m);
  dravik_test::PdfStyle style;
  style.degrees = 30;
  const Scan s = scan(dravik_test::pdf417_frame(*m, style));
  ASSERT_EQ(s.detections.size(), 1u);
  EXPECT_EQ(s.detections[0].text, text);
  EXPECT_GE(s.located.start_only, 1u);
  EXPECT_GE(s.stages.crops, 1u);
  // Left indicators that disagree (every row's replaced by another value of its
  // cluster) give no proposal.
  for (int r = 0; r < m->rows; ++r) {
    const uint32_t p = pdf::PDF417_CLUSTER_PATTERNS[r % 3][(r * 37 + 11) % 929];
    for (int k = 0; k < 17; ++k) m->set(r, 17 + k, (p >> (16 - k)) & 1u);
  }
  const auto frame = dravik_test::pdf417_frame(*m, style);
  const loc::Stages before = loc::stages();
  EXPECT_TRUE(loc::proposals(frame.grey, frame.width, frame.height).proposals.empty());
  EXPECT_EQ(loc::stages().start_only, before.start_only);
}

TEST(PdfLocalize, ProposalsAndTheDetectorEntry) {
  // An upright symbol seen at several angles gives one paired proposal.
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Seen at every angle", 3, 5);
  ASSERT_TRUE(m);
  dravik_test::PdfStyle style;
  const auto upright = dravik_test::pdf417_frame(*m, style);
  const auto p = loc::proposals(upright.grey, upright.width, upright.height);
  EXPECT_FALSE(p.limited);
  ASSERT_EQ(p.proposals.size(), 1u);
  EXPECT_GE(bm::regions::overlap(p.proposals[0].polygon, upright.truth), 0.8f);

  // A slightly turned symbol read by the first pass and again in its crop: once.
  style.degrees = 4;
  const Scan both = scan(dravik_test::pdf417_frame(*m, style));
  EXPECT_EQ(both.detections.size(), 1u);

  // Two equal texts at different angles are both reported.
  dravik_test::PdfStyle a, b;
  a.width = b.width = 1280, a.height = b.height = 720;
  a.cx = 330, a.degrees = 25, b.cx = 950, b.degrees = -70;
  const Scan twins = scan(dravik_test::pdf417_frame({{*m, a}, {*m, b}}));
  ASSERT_EQ(twins.detections.size(), 2u);
  EXPECT_EQ(twins.detections[0].text, twins.detections[1].text);

  // No PDF417 at all: nothing, no limit, no dense pass.
  dravik_test::PdfFrame empty = upright;
  std::mt19937 rng(3);
  for (auto& v : empty.grey) v = uint8_t(100 + rng() % 40);
  const Scan none = scan(empty);
  EXPECT_TRUE(none.detections.empty());
  EXPECT_FALSE(none.limited);
  EXPECT_EQ(none.stages.dense_passes + none.stages.late_dense_passes, 0u);
}

TEST(PdfLocalize, ScratchKeepsOnlyLinesOfUsualFrames) {
  // Each buffer of a line the reused scratch holds after a call, in elements.
  auto longest = [](const loc::ProposalScratch& s) {
    size_t most = std::max({s.run.capacity(), s.previous.capacity(), s.probe.capacity(), s.indices.capacity(),
                            s.hits.capacity()});
    for (const loc::MethodState& ms : s.methods) {
      most = std::max({most, ms.binary.capacity(), ms.edges.capacity(), ms.widths.capacity(), ms.padded.capacity()});
    }
    return most;
  };
  loc::ProposalScratch scratch;
  // A frame of noise 4 pixels wide and 100,000 high: its lines along the long side are
  // released, and the proposals are those of a fresh scratch.
  std::vector<uint8_t> tall(4 * 100'000);
  std::mt19937 rng(5);
  for (auto& v : tall) v = uint8_t(rng() % 256);
  const auto kept = loc::proposals(tall, 4, 100'000, scratch);
  EXPECT_LE(longest(scratch), loc::kKeptLineSamples);
  const auto fresh = loc::proposals(tall, 4, 100'000);
  EXPECT_EQ(kept.limited, fresh.limited);
  EXPECT_EQ(kept.proposals.size(), fresh.proposals.size());

  // An upright symbol's frame keeps its lines for the next call, which finds the same.
  const auto m = dravik_test::pdf417_matrix(BARCODE_PDF417, "Kept lines", 3, 5);
  ASSERT_TRUE(m);
  const auto upright = dravik_test::pdf417_frame(*m, dravik_test::PdfStyle{});
  const auto first = loc::proposals(upright.grey, upright.width, upright.height, scratch);
  EXPECT_GE(longest(scratch), upright.width);
  const auto again = loc::proposals(upright.grey, upright.width, upright.height, scratch);
  ASSERT_EQ(first.proposals.size(), 1u);
  ASSERT_EQ(again.proposals.size(), 1u);
  for (size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(first.proposals[0].polygon[c].x, again.proposals[0].polygon[c].x);
    EXPECT_EQ(first.proposals[0].polygon[c].y, again.proposals[0].polygon[c].y);
  }
}

TEST(PdfLocalize, ProposalTooLowToRectifyIsARegionAndALimit) {
  // Start and stop patterns 60 modules apart at one pixel a module, six lines high: a
  // proposal only a few pixels high, which no crop can be made of.
  constexpr uint32_t w = 320, h = 120;
  std::vector<uint8_t> grey(size_t(w) * h, 235);
  draw_bars(grey, w, 100, 50, 6, kStartWidths, 1);
  draw_bars(grey, w, 100 + 17 + 43, 50, 6, kStopWidths, 1);
  const auto p = loc::proposals(grey, w, h);
  ASSERT_EQ(p.proposals.size(), 1u);
  const dravik_test::MultiApi multi(dravik_test::very_high());
  MultiSession* s = multi.create();
  ASSERT_EQ(multi.prepare(s, w, h), 0u);
  std::copy(grey.begin(), grey.end(), multi.input(s));
  ASSERT_EQ(multi.scan(s, 1u << 11, 0), 0u);
  const auto doc = nlohmann::json::parse(multi.document(s));
  multi.free(s);
  EXPECT_TRUE(doc["barcodes"].empty());
  EXPECT_EQ(doc["unfinished"], true);
  ASSERT_EQ(doc["regions"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["regions"][0]["format"], "PDF417");
}

// ---- Through the scanning interface -----------------------------------------------------

TEST(PdfLocalize, ReadRatesOverEveryTurn) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  uint64_t scanner = 0;
  api.create(&scanner);
  std::mt19937 rng(7);
  int read = 0, total = 0;
  std::string misses;
  // Sanitizer builds turn in steps of 45°.
  for (int turn = 0; turn < 360; turn += 15 * int(dravik_test::sanitized_stride(3))) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool truncated = variant % 2 == 1;
      const double px = variant < 2 ? 2.0 : 3.0;
      const int cols = variant < 2 ? 3 + int(rng() % 12) : 3 + int(rng() % 6);
      std::string data;
      // Rows enough for strips that fix the symbol's angle: at least about six.
      const int len = 12 * cols + int(rng() % 20);
      for (int i = 0; i < len; ++i) data += char(variant == 3 ? rng() % 256 : 'A' + rng() % 58);
      dravik_test::PdfStyle style;
      const bool wide = variant >= 2;
      style.width = wide ? 1280 : 640, style.height = wide ? 720 : 480;
      style.px_per_module = px, style.degrees = turn;
      style.blur = 0.1 * double(rng() % 5);
      style.tilt = turn % 45 == 0 ? 10.0 : 0.0;
      style.seed = rng();
      const int level = int(rng() % 6);
      // The widest symbol of up to `cols` columns that fits the frame whole.
      dravik_test::PdfFrame f;
      for (int c = cols; c >= 1; --c) {
        const auto m = dravik_test::pdf417_matrix(truncated ? BARCODE_PDF417COMP : BARCODE_PDF417, data, level, c);
        ASSERT_TRUE(m);
        f = dravik_test::pdf417_frame(*m, style);
        const float margin = 6.0f * float(px);
        if (std::all_of(f.truth.begin(), f.truth.end(), [&](const bm::Point& q) {
              return q.x >= margin && q.y >= margin && q.x <= f.width - margin && q.y <= f.height - margin;
            }))
          break;
      }
      uint64_t result = 0;
      ASSERT_EQ(api.scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, 0, 1u << 11,
                                 &result),
                0u);
      const auto doc = nlohmann::json::parse(api.json(result));
      api.result_destroy(result);
      const auto& barcodes = doc["scan"]["barcodes"];
      ++total;
      bool ok = false;
      for (const auto& b : barcodes) {
        std::vector<uint8_t> bytes;
        for (const auto& v : b["bytes"]) bytes.push_back(v.get<uint8_t>());
        EXPECT_EQ(bytes, std::vector<uint8_t>(data.begin(), data.end())) << turn << " " << variant;
        EXPECT_EQ(b["text"], dravik_test::latin1(data));
        ok = true;
      }
      read += ok;
      if (!ok) {
        misses += ' ';
        misses += std::to_string(turn);
        misses += '/';
        misses += std::to_string(variant);
      }
    }
  }
  api.destroy(scanner);
  std::printf("PDF417 at every turn: %d / %d read; missed (turn/variant):%s\n", read, total, misses.c_str());
  EXPECT_GE(read, total * 9 / 10);
}
