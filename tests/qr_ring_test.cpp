// The square fitted to a finder's dark outer ring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "multiformat/qr_detect/ring.h"

namespace bm = barcode_multiformat;
using bm::Point;
using bm::qr_detect::FinderFrame;
using bm::qr_detect::ring::ring_square_quad;

namespace {

struct Binary {
  uint64_t width, height;
  std::vector<uint8_t> pixels;
  Binary(uint64_t w, uint64_t h) : width(w), height(h), pixels(w * h, 0) {}
  void rect(int x0, int y0, int w, int h, uint8_t v = 1) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) pixels[size_t(y) * width + size_t(x)] = v;
  }
  std::optional<bm::Quad> square(Point centre, const FinderFrame& f) const {
    return ring_square_quad(pixels, pixels.size(), width, height, centre, f);
  }
};

// A finder of m-pixel modules centred at (cx, cy), turned by `degrees`.
Binary finder(double m, double degrees, double cx = 100, double cy = 100) {
  Binary b(200, 200);
  const double a = degrees * std::numbers::pi / 180.0;
  for (uint64_t y = 0; y < 200; ++y)
    for (uint64_t x = 0; x < 200; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = (dx * std::cos(a) + dy * std::sin(a)) / m, v = (-dx * std::sin(a) + dy * std::cos(a)) / m;
      const double ring = std::max(std::fabs(u), std::fabs(v));
      b.pixels[y * 200 + x] = ring < 1.5 || (ring >= 2.5 && ring < 3.5) ? 1 : 0;
    }
  return b;
}

FinderFrame frame(double m, double degrees, Point c = {100, 100}) {
  const double a = degrees * std::numbers::pi / 180.0;
  return {{float(m * std::cos(a)), float(m * std::sin(a))}, {float(-m * std::sin(a)), float(m * std::cos(a))}, c};
}

double angle_of(const bm::Quad& q) {
  return std::atan2(q[1].y - q[0].y, q[1].x - q[0].x) * 180.0 / std::numbers::pi;
}

}  // namespace

TEST(RingSquare, AxisAlignedFinder) {
  const Binary b = finder(10, 0);
  const auto q = b.square({100, 100}, frame(10, 0));
  ASSERT_TRUE(q);
  const Point want[4] = {{65, 65}, {135, 65}, {135, 135}, {65, 135}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR((*q)[k].x, want[k].x, 1e-3) << k;
    EXPECT_NEAR((*q)[k].y, want[k].y, 1e-3) << k;
  }
}

TEST(RingSquare, TurnedFindersGiveTheTurnModuloNinety) {
  for (const auto& [degrees, theta] : {std::pair{30.0, 30.0}, std::pair{120.0, 30.0}, std::pair{-20.0, 70.0}}) {
    const Binary b = finder(10, degrees);
    const auto q = b.square({100, 100}, frame(10, degrees));
    ASSERT_TRUE(q) << degrees;
    EXPECT_NEAR(angle_of(*q), theta, 0.5) << degrees;
    EXPECT_NEAR(std::hypot((*q)[1].x - (*q)[0].x, (*q)[1].y - (*q)[0].y), 70.0, 1.0) << degrees;
  }
}

TEST(RingSquare, RingJoinedToOtherDarkModulesFails) {
  Binary b = finder(10, 0);
  b.rect(135, 95, 40, 10);  // a dark bar from the ring to beyond the window
  EXPECT_FALSE(b.square({100, 100}, frame(10, 0)));
}

TEST(RingSquare, AreaLimitsAndPixelCap) {
  // m = 10: the component must hold 1,200 … 4,000 pixels (the pixel cap is also 4,000);
  // a rectangle about the centre holding the first seed (100, 70).
  struct Case {
    int x0, y0, w, h, extra;
    bool found;
  };
  const Case cases[] = {{90, 70, 20, 60, 0, true},   {90, 70, 20, 60, -1, false},
                        {75, 60, 50, 80, 0, true},   {75, 60, 50, 80, 1, false}};
  for (const Case& c : cases) {
    Binary b(200, 200);
    b.rect(c.x0, c.y0, c.w, c.h);
    if (c.extra > 0) b.rect(c.x0 + c.w, c.y0, 1, 1);              // one pixel more
    if (c.extra < 0) b.rect(c.x0 + c.w - 1, c.y0 + c.h - 1, 1, 1, 0);  // one pixel less
    EXPECT_EQ(b.square({100, 100}, frame(10, 0)).has_value(), c.found) << c.w << "x" << c.h << " " << c.extra;
  }
}

TEST(RingSquare, CentroidExactlyOneModuleAway) {
  for (const auto& [y0, found] : {std::pair{70, true}, std::pair{71, false}}) {
    Binary b(200, 200);
    b.rect(75, y0, 50, 80);  // centroid (100, y0 + 40)
    EXPECT_EQ(b.square({100, 100}, frame(10, 0)).has_value(), found) << y0;
  }
}

TEST(RingSquare, SeedsWindowAndArguments) {
  // A light first seed: the ring is broken at the top, the second seed finds it.
  Binary broken = finder(10, 0);
  broken.rect(95, 65, 10, 10, 0);
  EXPECT_TRUE(broken.square({100, 100}, frame(10, 0)));

  // A centre closer than D = 53 to the edge.
  const Binary near_edge = finder(6, 0, 45, 100);
  EXPECT_FALSE(near_edge.square({45, 100}, frame(10, 0, {45, 100})));
  EXPECT_TRUE(near_edge.square({45, 100}, frame(6, 0, {45, 100})));  // D = 33

  // One zero axis works, both zero do not; non-finite and short images refuse.
  const Binary b = finder(10, 0);
  FinderFrame f = frame(10, 0);
  f.v = {0, 0};
  EXPECT_TRUE(b.square({100, 100}, f));
  f.u = {0, 0};
  EXPECT_FALSE(b.square({100, 100}, f));
  f = frame(10, 0);
  f.c.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(b.square({100, 100}, f));
  EXPECT_FALSE(b.square({std::numeric_limits<float>::infinity(), 100}, frame(10, 0)));
  EXPECT_FALSE(ring_square_quad(b.pixels, b.pixels.size() - 1, 200, 200, {100, 100}, frame(10, 0)));
  EXPECT_FALSE(ring_square_quad(b.pixels, b.pixels.size(), 0, 200, {100, 100}, frame(10, 0)));
  EXPECT_FALSE(ring_square_quad(b.pixels, b.pixels.size(), uint64_t{1} << 33, uint64_t{1} << 33, {100, 100},
                                frame(10, 0)));
}
