// Faults that crops of real photographs show in the multi-format scan: a UPC-E read taken
// from the left half of an EAN-13, and stacked DataBar Expanded reads of a one-row symbol
// whose polygon reaches far outside the frame.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <string>
#include <vector>

#include "multiformat/scan.h"

namespace {

namespace mf = barcode_multiformat;

struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;
};

Photo load(const char* name) {
  Photo p;
  const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/photos/" + name;
  int n = 0;
  unsigned char* px = stbi_load(path.c_str(), &p.width, &p.height, &n, 1);
  if (px) p.grey.assign(px, px + size_t(p.width) * size_t(p.height));
  stbi_image_free(px);
  return p;
}

std::vector<mf::Detection> scan(const Photo& p, uint32_t formats) {
  return mf::scan(p.grey, uint64_t(p.width), uint64_t(p.height), formats, 2).barcodes;
}

constexpr uint32_t kLinear = 0x61FF;
constexpr uint32_t kAddOns = 0x8000;

// An EAN-13 whose first right-hand digit (3) opens with a one-module bar and a four-module
// space: its start guard, left half and centre guard also pass as a UPC-E on many lines.
TEST(PhotoReads, UpcEFromTheLeftHalfOfAnEan13IsDropped) {
  const Photo p = load("ean13-left-half.png");
  ASSERT_FALSE(p.grey.empty());
  for (uint32_t formats : {kLinear, kLinear | kAddOns}) {
    SCOPED_TRACE(formats);
    const auto found = scan(p, formats);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].format, "EAN13");
    EXPECT_EQ(found[0].text, "4007817327098");
  }
  // Without EAN-13 and UPC-A no whole read shows the fragment for what it is; the light
  // after the false end guard (the right-hand 3's four-module space) is too short for a
  // UPC-E's quiet zone, so nothing is read.
  EXPECT_TRUE(scan(p, kLinear & ~0x3u).empty());
}

// A 1082 × 68 one-row symbol: the 22.5° lines see its pairs at different offsets, and
// the stacked assembly joins them as rows. The single-row read is the one reported, with
// every corner within one symbol height of the frame.
TEST(PhotoReads, OneRowExpandedKeepsItsOwnOutline) {
  const Photo p = load("databar-exp-thin.png");
  ASSERT_FALSE(p.grey.empty());
  const auto found = scan(p, kLinear);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].format, "DataBarExpanded");
  const float h = float(p.height);
  for (const auto& c : found[0].polygon) {
    EXPECT_GE(c.x, -h);
    EXPECT_LE(c.x, float(p.width) + h);
    EXPECT_GE(c.y, -h);
    EXPECT_LE(c.y, 2.0f * h);
  }
}

}  // namespace
