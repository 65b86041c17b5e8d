// The multi-format engine's distinct reads: repeats of one read dropped, parallel pieces of
// one linear symbol and the split parts of a DataBar Expanded joined into one outline.
#include "multiformat/acceptance/distinct.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mf = barcode_multiformat;

namespace {

mf::Quad rect(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

mf::Detection detection(const char* format, const char* text, uint64_t support, mf::Quad q) {
  mf::Detection d;
  d.format = format;
  d.text = text;
  d.support = support;
  d.polygon = q;
  return d;
}

}  // namespace

TEST(Distinct, DuplicatesAndParallelPieces) {
  // Two identical QR detections overlapping by 0.7: the higher support stays, first on ties.
  std::vector<mf::Detection> qr = {detection("QRCode", "A", 2, rect(0, 0, 10, 10)),
                                   detection("QRCode", "A", 5, rect(3, 0, 13, 10)),
                                   detection("QRCode", "A", 5, rect(3, 0, 13, 10))};
  qr[2].ean_add_on = std::nullopt;
  ASSERT_EQ(mf::acceptance::distinct(qr), 1u);
  EXPECT_EQ(qr[0].support, 5u);
  EXPECT_EQ(qr[0].polygon[0].x, 3.0f);
  // Different structured-append parts are not duplicates.
  std::vector<mf::Detection> parts = {detection("QRCode", "A", 1, rect(0, 0, 10, 10)),
                                      detection("QRCode", "A", 1, rect(0, 0, 10, 10))};
  parts[0].structured_append = mf::StructuredAppend{1, 2, {}, 7};
  parts[1].structured_append = mf::StructuredAppend{2, 2, {}, 7};
  EXPECT_EQ(mf::acceptance::distinct(parts), 2u);

  // Two Code 128 pieces stacked across the bars: polygon overlap 0.5 merges, 0.3 does not.
  std::vector<mf::Detection> half = {detection("Code128", "X1", 3, rect(0, 0, 100, 20)),
                                     detection("Code128", "X1", 2, rect(0, 10, 100, 30))};
  ASSERT_EQ(mf::acceptance::distinct(half), 1u);
  EXPECT_NEAR(half[0].polygon[0].y, 0.0f, 1e-4f);
  EXPECT_NEAR(half[0].polygon[2].y, 30.0f, 1e-4f);
  EXPECT_NEAR(half[0].polygon[2].x, 100.0f, 1e-4f);
  EXPECT_EQ(half[0].support, 3u);
  std::vector<mf::Detection> apart = {detection("Code128", "X1", 3, rect(0, 0, 100, 20)),
                                      detection("Code128", "X1", 2, rect(0, 14, 100, 34))};
  EXPECT_EQ(mf::acceptance::distinct(apart), 2u);
  // The two parts of a DataBar Expanded that a band across its bars splits, one above the
  // other over the same bars: joined whether or not they meet, within the taller's height.
  std::vector<mf::Detection> split = {detection("DataBarExpanded", "X1", 61, rect(38, 4, 609, 127)),
                                      detection("DataBarExpanded", "X1", 11, rect(38, 153, 609, 177))};
  ASSERT_EQ(mf::acceptance::distinct(split), 1u);
  EXPECT_NEAR(split[0].polygon[2].y, 177.0f, 1e-4f);
  EXPECT_EQ(split[0].support, 61u);
  std::vector<mf::Detection> far = {detection("DataBarExpanded", "X1", 61, rect(38, 4, 609, 40)),
                                    detection("DataBarExpanded", "X1", 11, rect(38, 90, 609, 120))};
  EXPECT_EQ(mf::acceptance::distinct(far), 2u);
  std::vector<mf::Detection> shifted = {detection("DataBarExpanded", "X1", 61, rect(38, 4, 609, 127)),
                                        detection("DataBarExpanded", "X1", 11, rect(400, 153, 971, 177))};
  EXPECT_EQ(mf::acceptance::distinct(shifted), 2u);
  // Matrix formats are never merged as pieces.
  std::vector<mf::Detection> matrix = {detection("PDF417", "X1", 3, rect(0, 0, 100, 20)),
                                       detection("PDF417", "X1", 2, rect(0, 10, 100, 30))};
  EXPECT_EQ(mf::acceptance::distinct(matrix), 2u);
}
