// Window evidence tests: the bilinear luma sampler, transition counts through a quad,
// the retry mask, and whether a point belongs to an already read symbol.
#include "scanner/detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "common/error.h"
#include "support/image.h"
#include "support/retail_fixtures.h"

namespace dt = dravik_test;
namespace detail = dravik::detail;
using barcode_research_core::Point;
using barcode_research_core::Proposal;
using barcode_research_core::Quad;
using barcode_research_core::sampling::ImageView;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ImageView view_of(const dt::Image& image) {
  return ImageView{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, image.stride};
}

// A grey image whose pixel (x, y) is shade(x, y).
dt::Image painted(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)>& shade,
                  uint32_t channels = 1) {
  dt::Image image = dt::make_image(w, h, channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) image.at(x, y, c) = shade(x, y);
  return image;
}

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Vertical bars of an EAN-13 symbol at 2 px per module from x = 105, on light ground.
uint8_t bars(uint32_t x) {
  static const std::vector<uint8_t> modules = dt::ean13_modules("4006381333931");
  if (x < 105 || x >= 105 + 2 * modules.size()) return 220;
  return modules[(x - 105) / 2] ? 30 : 220;
}

}  // namespace

TEST(DetailSample, BilinearLumaClampedToTheImage) {
  // Colour pixels: luma (77 R + 150 G + 29 B) / 256 of bytes 0, 1, 2; byte 3 ignored.
  dt::Image image = dt::make_image(2, 2, 4);
  const uint8_t px[4][4] = {{10, 20, 30, 99}, {50, 60, 70, 0}, {100, 110, 120, 7}, {200, 210, 220, 1}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) image.at(i % 2, i / 2, c) = px[i][c];
  const ImageView v = view_of(image);
  auto luma = [&](int i) { return (77.0 * px[i][0] + 150.0 * px[i][1] + 29.0 * px[i][2]) / 256.0; };
  EXPECT_EQ(detail::sample(v, 0, 0), luma(0));
  EXPECT_EQ(detail::sample(v, 1, 1), luma(3));
  EXPECT_EQ(detail::sample(v, 0.5, 0), 0.5 * luma(0) + 0.5 * luma(1));
  EXPECT_EQ(detail::sample(v, -5, 7), luma(2));
  // A non-finite coordinate is taken as 0 before clamping.
  EXPECT_EQ(detail::sample(v, kNaN, 1), luma(2));
  EXPECT_EQ(detail::sample(v, 1, kInf), luma(1));
  EXPECT_EQ(detail::sample(v, -kInf, kNaN), luma(0));
}

TEST(DetailEvidence, ContrastFloorsAndStripes) {
  const Quad window = rect(50, 50, 250, 250);
  struct Row {
    const char* name;
    std::function<uint8_t(uint32_t, uint32_t)> shade;
    bool strict;
    bool counts;
  };
  const std::vector<Row> rows = {
      {"uniform grey", [](uint32_t, uint32_t) { return uint8_t(128); }, true, false},
      {"range 15, strict", [](uint32_t x, uint32_t) { return uint8_t((x / 6) % 2 ? 115 : 100); }, true, true},
      {"range 15, lenient", [](uint32_t x, uint32_t) { return uint8_t((x / 6) % 2 ? 115 : 100); }, false, false},
      {"range 21, lenient", [](uint32_t x, uint32_t) { return uint8_t((x / 6) % 2 ? 121 : 100); }, false, true},
      {"vertical stripes", [](uint32_t x, uint32_t) { return uint8_t((x / 6) % 2 ? 220 : 30); }, false, true},
      {"horizontal stripes", [](uint32_t, uint32_t y) { return uint8_t((y / 6) % 2 ? 220 : 30); }, false, true},
  };
  for (const Row& r : rows) {
    const dt::Image image = painted(300, 300, r.shade);
    const uint64_t n = detail::evidence(view_of(image), window, r.strict, 1000);
    EXPECT_EQ(n > 0, r.counts) << r.name << " counted " << n;
  }
  // Stripes of 6 px over a line of 250 px (the window plus an eighth beyond each end)
  // cross about 41 edges whichever way they run.
  for (auto shade : {rows[4].shade, rows[5].shade}) {
    const uint64_t n = detail::evidence(view_of(painted(300, 300, shade)), window, false, 1000);
    EXPECT_GE(n, 40u);
    EXPECT_LE(n, 42u);
  }
}

TEST(DetailEvidence, LimitReturnsTheFirstCountReachingIt) {
  // Lines of the first direction cross 6 px columns (about 62 edges), lines of the second
  // cross 3 px rows (about 125): with limit 48 the first line's count comes back.
  const dt::Image image = painted(400, 400, [](uint32_t x, uint32_t y) {
    return uint8_t(((x / 6) % 2) ^ ((y / 3) % 2) ? 220 : 30);
  });
  const Quad window = rect(50, 50, 350, 350);
  const uint64_t first = detail::evidence(view_of(image), window, false, 48);
  const uint64_t best = detail::evidence(view_of(image), window, false, 1000);
  EXPECT_GE(first, 48u);
  EXPECT_LT(first, 70u);
  EXPECT_GT(best, 110u);
}

TEST(DetailEvidence, HysteresisNeedsStrictlyBeyondTheBand) {
  // Range 0..200: mid 100, band ±12. Columns of 112 (exactly mid + 0.06 range) between
  // dark columns switch nothing; 113 switches at every column. The light end switches once.
  for (uint8_t level : {uint8_t(112), uint8_t(113)}) {
    const dt::Image image = painted(200, 50, [level](uint32_t x, uint32_t) {
      if (x >= 160) return uint8_t(200);
      return uint8_t((x / 8) % 2 ? level : 0);
    });
    const uint64_t n = detail::evidence(view_of(image), rect(0, 0, 199, 49), false, 1000);
    if (level == 112)
      EXPECT_EQ(n, 1u);
    else
      EXPECT_GT(n, 15u);
  }
}

TEST(DetailEvidence, StrictModeAlsoCountsAroundTheLocalMean) {
  // Ripples of ±6 on a dark ground beside a light field: too small for the hysteresis
  // band of the whole line's range, but they cross a local mean of 17 samples.
  const dt::Image image = painted(300, 300, [](uint32_t x, uint32_t) {
    return x >= 150 ? uint8_t(250) : uint8_t((x / 4) % 2 ? 56 : 44);
  });
  const Quad window = rect(50, 50, 250, 250);
  EXPECT_LE(detail::evidence(view_of(image), window, false, 1000), 2u);
  EXPECT_GT(detail::evidence(view_of(image), window, true, 1000), 20u);
}

TEST(DetailEvidence, NonFiniteCornerCountsNothing) {
  const dt::Image image = painted(300, 300, [](uint32_t x, uint32_t) { return uint8_t((x / 6) % 2 ? 220 : 30); });
  for (double bad : {kNaN, kInf, -kInf}) {
    Quad q = rect(50, 50, 250, 250);
    q[2].y = bad;
    EXPECT_EQ(detail::evidence(view_of(image), q, true, 1000), 0u);
  }
}

TEST(DetailRetryMask, StripedProposalsAndTheFullFrameBit) {
  const dt::Image image = painted(300, 300, [](uint32_t x, uint32_t) {
    return x < 150 ? uint8_t((x / 2) % 2 ? 220 : 30) : uint8_t(128);
  });
  std::vector<Proposal> proposals(63);
  for (Proposal& p : proposals) p.corners = rect(160, 10, 290, 290);  // flat
  EXPECT_EQ(detail::retry_mask(view_of(image), proposals), uint64_t{1} << 63);
  proposals[0].corners = rect(10, 10, 140, 290);  // about 74 transitions across 2 px stripes
  proposals[5].corners = rect(10, 10, 60, 290);   // about 31
  EXPECT_EQ(detail::retry_mask(view_of(image), std::span(proposals).first(6)), (uint64_t{1} << 6) | 1u);
  EXPECT_EQ(detail::retry_mask(view_of(image), {}), 1u);
  // 64 proposals leave no bit for the full frame: the driver refuses them before this.
  proposals.resize(64);
  EXPECT_THROW(detail::retry_mask(view_of(image), proposals), dravik::InternalError);
}

TEST(DetailCovered, Table) {
  const dt::Image flat = painted(400, 300, [](uint32_t, uint32_t) { return uint8_t(128); });
  const dt::Image striped = painted(400, 300, [](uint32_t x, uint32_t) { return bars(x); });
  const dt::Image banded = painted(400, 300, [](uint32_t x, uint32_t y) {
    return y >= 150 && y < 160 ? uint8_t(220) : bars(x);
  });
  // A read whose axis runs across the bars, from (100, 120) to (300, 120).
  const Quad read = rect(100, 100, 300, 140);
  struct Row {
    const char* name;
    const dt::Image* image;
    Quad polygon;
    Point p;
    bool covered;
  };
  const std::vector<Row> rows = {
      {"inside a flat polygon", &flat, read, {200, 120}, true},
      {"outside a flat polygon", &flat, read, {200, 180}, false},
      {"bars continuing to the point", &striped, read, {200, 180}, true},
      {"bars continuing, other side", &striped, read, {150, 60}, true},
      {"a blank band on the way", &banded, read, {200, 180}, false},
      {"beyond the axis span", &striped, read, {310, 150}, false},
      {"axis under 45 px", &striped, rect(110, 100, 150, 140), {130, 150}, false},
      {"60 px from a 100 px read", &striped, rect(110, 100, 210, 140), {160, 180}, false},
      {"40 px from a 100 px read", &striped, rect(110, 100, 210, 140), {160, 160}, true},
      {"point not finite", &striped, read, {kNaN, 180}, false},
      {"corner not finite", &striped, Quad{{{100, 100}, {300, 100}, {300, kNaN}, {100, 140}}}, {200, 120}, false},
      {"corner infinite", &striped, Quad{{{100, 100}, {kInf, 100}, {300, 140}, {100, 140}}}, {200, 120}, false},
  };
  for (const Row& r : rows) EXPECT_EQ(detail::covered(view_of(*r.image), r.polygon, r.p), r.covered) << r.name;
}

TEST(DetailCovered, OffsetLimitGrowsWithTheReadUpTo128) {
  // A 300 px read (limit 128): 120 px away is covered where the bars run on, 130 px is not.
  const dt::Image image = painted(400, 400, [](uint32_t x, uint32_t) {
    return uint8_t((x * 7 + x / 5 * 3) % 11 < 5 ? 30 : 220);
  });
  const Quad read = rect(50, 100, 350, 140);
  EXPECT_TRUE(detail::covered(view_of(image), read, {200, 240}));
  EXPECT_FALSE(detail::covered(view_of(image), read, {200, 250}));
}
