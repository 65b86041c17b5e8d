// The retail-only table (EAN-13 alone): the cross-engine fragment merge and same-symbol
// join over the retail pass's read records, the single result and the outline rule.
#include "scanner/acceptance/retail_only.h"

#include <gtest/gtest.h>

#include <vector>

#include "native-core/frame.h"
#include "support/image.h"
#include "support/retail_fixtures.h"

namespace dt = dravik_test;
using barcode_research_core::Quad;
using barcode_research_core::frame::Barcode;
using dravik::acceptance::Read;

namespace {

// An EAN-13 symbol of bars at 2 px per module from x = 105, 700 rows tall, on light
// ground; rows [glare_from, glare_to) washed out (bars 185 on 245).
dt::Image symbol_image(uint32_t glare_from = 0, uint32_t glare_to = 0) {
  static const std::vector<uint8_t> modules = dt::ean13_modules("4006381333931");
  dt::Image image = dt::make_image(400, 700, 1, 0, 220);
  for (uint32_t y = 0; y < 700; ++y) {
    const bool glare = y >= glare_from && y < glare_to;
    if (glare)
      for (uint32_t x = 0; x < 400; ++x) image.at(x, y) = 245;
    for (uint32_t x = 105; x < 105 + 2 * modules.size(); ++x)
      if (modules[(x - 105) / 2]) image.at(x, y) = glare ? 185 : 30;
  }
  return image;
}

dravik::Image image_of(const dt::Image& image) {
  return dravik::Image{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
                       image.stride};
}

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The retail read of a frame barcode of these digits; its candidate index is its support.
Read retail(const char* digits, uint64_t support, const Quad& q, size_t index) {
  Barcode b;
  for (int i = 0; i < 13; ++i) b.digits[i] = uint8_t(digits[i] - '0');
  b.support = support;
  b.polygon = q;
  b.candidate_indices = {support};
  b.axis = 1;
  return dravik::acceptance::retail_read(b, index);
}

void run(std::vector<Read>& reads, const std::vector<Quad>& fields, const dt::Image& image, bool multiple = true) {
  const dravik::Image view = image_of(image);
  dravik::acceptance::RetailOnlyState state{reads, fields, view, multiple};
  dravik::acceptance::run_retail_only_rules(state);
}

}  // namespace

// A list that repeats nothing comes back in its order; two bands of one symbol become the
// stronger band's read (its candidate indices) with the outline of both.
TEST(RetailOnly, FragmentMergeKeepsTheSurvivorsInOrder) {
  const dt::Image image = symbol_image();
  std::vector<Read> one = {retail("4006381333931", 3, rect(95, 50, 295, 70), 0)};
  run(one, {}, image);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].support, 3u);

  std::vector<Read> two = {retail("4006381333931", 3, rect(95, 50, 295, 70), 0),
                           retail("9780201379624", 5, rect(95, 150, 295, 170), 1)};
  run(two, {}, image);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].support, 3u);  // nothing repeats: order and polygons unchanged
  EXPECT_EQ(two[1].polygon[2].y, 170.0);

  std::vector<Read> bands = {retail("4006381333931", 3, rect(95, 50, 295, 70), 0),
                             retail("9780201379624", 2, rect(0, 0, 10, 10), 1),
                             retail("4006381333931", 6, rect(95, 150, 295, 170), 2)};
  run(bands, {}, image);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].support, 6u);
  EXPECT_EQ(bands[0].candidate_indices, std::vector<uint64_t>{6});
  EXPECT_EQ(bands[0].polygon[0].y, 50.0);
  EXPECT_EQ(bands[0].polygon[2].y, 170.0);
  EXPECT_EQ(bands[1].support, 2u);
}

// Two bands of one symbol split by glare, in one bar field: one read, the stronger one's,
// with the outline of both; asked for one result, the strongest read alone.
TEST(RetailOnly, SameSymbolJoinKeepsTheStrongestRead) {
  const dt::Image image = symbol_image(90, 130);
  const std::vector<Quad> fields = {rect(90, 40, 300, 180)};
  std::vector<Read> bands = {retail("4006381333931", 3, rect(95, 50, 295, 70), 0),
                             retail("4006381333931", 6, rect(95, 150, 295, 170), 1)};
  run(bands, fields, image);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].candidate_indices, std::vector<uint64_t>{6});
  EXPECT_EQ(bands[0].polygon[0].y, 50.0);
  EXPECT_EQ(bands[0].polygon[2].y, 170.0);

  std::vector<Read> two = {retail("4006381333931", 3, rect(95, 50, 295, 70), 0),
                           retail("9780201379624", 5, rect(95, 250, 295, 270), 1)};
  run(two, fields, image, false);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].support, 5u);
}

TEST(RetailOnly, SelectOneKeepsTheFirstOfTheHighestSupport) {
  const struct {
    std::vector<uint64_t> supports;
    int kept;  // index of the read that remains, -1 for none
  } cases[] = {{{}, -1}, {{3}, 0}, {{5, 7, 7}, 1}, {{7, 5, 7}, 0}, {{1, 2, 3}, 2}};
  for (const auto& c : cases) {
    std::vector<Read> list;
    for (size_t i = 0; i < c.supports.size(); ++i) {
      Read r;
      r.support = c.supports[i];
      r.index = i;
      list.push_back(r);
    }
    dravik::acceptance::select_one(list);
    if (c.kept < 0) {
      EXPECT_TRUE(list.empty());
    } else {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].index, size_t(c.kept));
    }
  }
}
