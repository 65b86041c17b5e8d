// A second retail symbol cut by the image edge. The fixture is the bottom band of a phone
// photo of a book cover: under the book-number symbol a second EAN-13 is printed (prefix 192,
// classification and price, "1920081045006"), of which only the upper half of the bars made
// it into the photo. Its bars decode to those digits row by row, with a valid check digit, so
// its read is right even though the photo's truth lists only the upper symbol. Every library,
// with and without add-ons, must give that text and no other, with a polygon inside the image.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <set>
#include <string>
#include <vector>

#include "support/library.h"

namespace {

using namespace dravik_test;

TEST(RetailMisread, CutSecondSymbolGivesItsOwnDigitsOnly) {
  const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/retail/cut-second-symbol.png";
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  ASSERT_NE(px, nullptr);
  const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
  stbi_image_free(px);

  for (const auto& lib : library_paths()) {
    SCOPED_TRACE(lib.name);
    const auto loaded = Library::fresh(lib.path);
    const ScanApi api(*loaded);
    uint64_t scanner = 0;
    ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
    for (uint32_t options : {0u, 4u}) {
      SCOPED_TRACE(options);
      uint64_t result = 0;
      ASSERT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), uint64_t(w), uint64_t(h), 1, uint64_t(w),
                                 options, DRAVIK_FORMAT_ALL, &result),
                DRAVIK_OK);
      barcode_info info{};
      ASSERT_EQ(api.result_info(result, &info), DRAVIK_OK);
      std::set<std::string> texts;
      for (uint64_t k = 0; k < info.barcode_count; ++k) {
        barcode_record rec{};
        ASSERT_EQ(api.result_read(result, k, &rec), DRAVIK_OK);
        const std::string text = api.text(result, k);
        texts.insert(std::string(rec.format) + ":" + text);
        const double xs[4] = {rec.x0, rec.x1, rec.x2, rec.x3};
        const double ys[4] = {rec.y0, rec.y1, rec.y2, rec.y3};
        for (int c = 0; c < 4; ++c) {
          EXPECT_GE(xs[c], -1.0);
          EXPECT_LE(xs[c], double(w));
          EXPECT_GE(ys[c], -1.0);
          EXPECT_LE(ys[c], double(h));
        }
      }
      EXPECT_EQ(texts, std::set<std::string>{"EAN13:1920081045006"});
      api.result_destroy(result);
    }
    api.destroy(scanner);
  }
}

}  // namespace
