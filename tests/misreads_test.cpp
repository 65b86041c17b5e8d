// One place, one text: clean renders that the line readers also read as other texts of
// the same format at the same place. Through the very-high library's C interface, every
// image must give at most one text of the symbol's format, and never a wrong one alone.
#include <gtest/gtest.h>
#include <zint.h>

#include <stb/stb_image.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/image.h"
#include "support/library.h"
#include "support/render.h"
#include "support/zint.h"

namespace {

using namespace dravik_test;

// The texts of `format` read from a grey frame, over option words 0 and 4.
std::set<std::string> texts(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height,
                            const std::string& format) {
  const ScanApi api(very_high());
  uint64_t scanner = 0;
  EXPECT_EQ(api.create(&scanner), DRAVIK_OK);
  std::set<std::string> out;
  for (uint32_t options : {0u, 4u}) {
    uint64_t result = 0;
    EXPECT_EQ(api.scan_formats(scanner, grey.data(), grey.size(), width, height, 1, width, options,
                               DRAVIK_FORMAT_ALL, &result),
              DRAVIK_OK);
    barcode_info info{};
    api.result_info(result, &info);
    for (uint64_t k = 0; k < info.barcode_count; ++k) {
      barcode_record rec{};
      api.result_read(result, k, &rec);
      std::string text(rec.text_length + 1, '\0');
      api.copy_text(result, k, text.data(), text.size());
      text.resize(rec.text_length);
      if (format == rec.format) out.insert(text);
    }
    api.result_destroy(result);
  }
  api.destroy(scanner);
  return out;
}

// At most one text, and when there is one it is the drawn one.
void expect_one_place_one_text(const std::set<std::string>& got, const std::string& drawn) {
  EXPECT_LE(got.size(), 1u);
  for (const std::string& t : got) EXPECT_EQ(t, drawn);
}

struct Case {
  const char* file;
  const char* format;
  const char* drawn;
};

TEST(Misreads, OneTextPerPlaceOnFuzzedRenders) {
  const Case cases[] = {
      {"upce-small.png", "UPCE", "00220008"},   // two texts of equal support: neither is reported
      {"upce.png", "UPCE", "07824124"},         // the drawn text far outweighs four others
      {"itf.png", "ITF", "80009610064792"},
      {"code39.png", "Code39", "LX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + c.file;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr);
    const std::vector<uint8_t> grey(px, px + size_t(w) * size_t(h));
    stbi_image_free(px);
    expect_one_place_one_text(texts(grey, uint64_t(w), uint64_t(h), c.format), c.drawn);
  }
}

TEST(Misreads, OneTextPerPlaceOnRenderedVariants) {
  struct Symbol {
    int zint;
    const char* data;
    const char* format;
    const char* drawn;
  };
  const Symbol symbols[] = {
      {BARCODE_UPCE, "0022000", "UPCE", "00220008"},
      {BARCODE_UPCE, "0782412", "UPCE", "07824124"},
      {BARCODE_C25INTER, "80009610064792", "ITF", "80009610064792"},
      {BARCODE_CODE39, "LX", "Code39", "LX"},
  };
  for (const Symbol& s : symbols) {
    auto sym = zint_encode(s.zint, s.data);
    ASSERT_TRUE(sym.has_value()) << s.data;
    const std::vector<uint8_t> row = zint_row(*sym);
    int read = 0;  // variants that give the drawn text: the table is not vacuous
    for (double module : {2.0, 2.5, 3.0, 3.32, 4.0}) {
      for (int height : {10, 20, 40}) {
        SCOPED_TRACE(std::string(s.data) + " module " + std::to_string(module) + " height " + std::to_string(height));
        const ModuleMatrix m = ModuleMatrix::from_row(row, 1);
        const double cols = m.cols;
        const auto wpx = static_cast<uint32_t>(std::ceil((cols + 24) * module));
        const auto hpx = static_cast<uint32_t>(height + 20);
        Canvas canvas(wpx, hpx, 235.0f);
        Homography map;
        map.h = {module, 0, 12 * module, 0, double(height), 10, 0, 0, 1};
        render(canvas, m, map);
        const auto got = texts(to_grey_bytes(canvas), wpx, hpx, s.format);
        expect_one_place_one_text(got, s.drawn);
        read += got.count(s.drawn) ? 1 : 0;
      }
    }
    EXPECT_GE(read, 10) << s.data;
  }
}

}  // namespace
