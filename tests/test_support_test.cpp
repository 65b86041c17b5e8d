// Checks of the shared test helpers that other tests rely on.
#include <gtest/gtest.h>
#include <zint.h>

#include "support/image.h"
#include "support/render.h"
#include "support/zint.h"

using namespace dravik_test;

// Compares libzint's output with known patterns of both symbologies, so a shifted or inverted bit
// unpacking in zint_encode shows up here.
TEST(TestSupport, ZintCode128StartsWithBarAndQrIsSquare) {
  auto c128 = zint_encode(BARCODE_CODE128, "ABC-123");
  ASSERT_TRUE(c128);
  auto row = zint_row(*c128);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row.front(), 1);
  EXPECT_EQ(row.back(), 1);
  auto runs = module_runs(row);
  EXPECT_EQ(runs[0], 2);  // start B: 2 1 1 2 1 4
  EXPECT_EQ(runs[1], 1);
  EXPECT_EQ(runs[5], 4);
  // Code 128 ends with the stop pattern's 2-module bar.
  EXPECT_EQ(runs.back(), 2);

  ZintOptions o;
  o.option_1 = 2;
  // Version 1 fixes the size at 21 by 21 modules, whatever the data's length.
  o.option_2 = 1;
  auto qr = zint_encode(BARCODE_QRCODE, "HELLO", o);
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->matrix.rows, 21);
  EXPECT_EQ(qr->matrix.cols, 21);
  // Finder pattern corner: dark 7×7 ring with a light ring inside.
  EXPECT_TRUE(qr->matrix.at(0, 0));
  EXPECT_TRUE(qr->matrix.at(0, 6));
  EXPECT_FALSE(qr->matrix.at(1, 1));
  EXPECT_TRUE(qr->matrix.at(3, 3));
  // Column 7 of row 7 is the light separator around the finder pattern.
  EXPECT_FALSE(qr->matrix.at(7, 7));
}

TEST(TestSupport, RenderPlacesModulesAndHomographyInverts) {
  ModuleMatrix m = ModuleMatrix::from_strings({"10", "01"});
  Canvas c(40, 40);
  // Two modules of 10 pixels centred on 20 cover pixels 10 to 30, so 15 and 25 fall inside
  // modules, away from blended edges.
  Homography h = Homography::placed(2, 2, 10, 0, 20, 20);
  render(c, m, h, RenderStyle{});
  EXPECT_NEAR(c.at(15, 15), 20.0f, 0.01f);
  EXPECT_NEAR(c.at(25, 15), 235.0f, 0.01f);
  EXPECT_NEAR(c.at(25, 25), 20.0f, 0.01f);
  // Still the canvas's 255 and not the style's light 235: nothing is painted this far out.
  EXPECT_EQ(c.at(2, 2), 255.0f);
  auto q = Homography::rect_to_quad(10, 5, {{{1, 2}, {30, 4}, {28, 20}, {3, 18}}});
  auto p = q.map(10, 5);
  EXPECT_NEAR(p[0], 28, 1e-9);
  EXPECT_NEAR(p[1], 20, 1e-9);
  auto back = q.inverse().map(p[0], p[1]);
  EXPECT_NEAR(back[0], 10, 1e-9);
  EXPECT_NEAR(back[1], 5, 1e-9);
  // A row holds 160 bytes of pixels and 12 of padding, so byte 160 is the first padding byte and
  // must keep its filler value.
  Image rgba = to_image(c, 4, 4 * 40 + 12);
  EXPECT_EQ(rgba.at(15, 15, 0), 20);
  EXPECT_EQ(rgba.at(15, 15, 3), 255);
  EXPECT_EQ(rgba.row(0)[160], 0xA5);
}
