// Read outlines stay near the frame: on renders of every linear and stacked symbology, in
// ordinary and thin frames at several rotations and module sizes, no read that the host
// gets (very-high library, every format, option word 0, and 4 for EAN/UPC) has a polygon corner
// farther outside the frame than the drawn symbol's height. The drawn height (the module
// area's side across the bars) is the measure, not the read's own polygon: a polygon
// stretched across offset lines would enlarge its own measure with its fault.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/sanitized.h"
#include "support/scan_fixtures.h"

namespace {

using namespace dravik_test;

struct Symbol {
  const char* name;
  int zint;
  const char* data;
  const char* format;
  const char* text;
  bool retail = false;  // EAN/UPC: also scanned with option word 4 (add-ons read)
  int input_mode = 0;
  int option_2 = 0;
};

struct Condition {
  uint32_t width, height;
  double degrees, px_per_module;
  int linear_height;  // modules, for one-row symbols
};

// How far (pixels) a point lies outside the frame [0, w] × [0, h]; 0 inside.
double outside(double x, double y, double w, double h) {
  const double dx = std::max({0.0, -x, x - w}), dy = std::max({0.0, -y, y - h});
  return std::hypot(dx, dy);
}

TEST(ReadOutlines, CornersStayWithinOneSymbolHeightOfTheFrame) {
  const Symbol symbols[] = {
      {"EAN13", BARCODE_EANX, "590123412345", "EAN13", "5901234123457", true},
      {"UPCA", BARCODE_UPCA, "01234567890", "UPCA", "012345678905", true},
      {"EAN8", BARCODE_EANX, "9638507", "EAN8", "96385074", true},
      {"UPCE", BARCODE_UPCE, "0425261", "UPCE", "04252614", true},
      {"Code128", BARCODE_CODE128, "ABC-1234", "Code128", "ABC-1234"},
      {"Code39", BARCODE_CODE39, "CODE39", "Code39", "CODE39"},
      {"Code93", BARCODE_CODE93, "TEST93", "Code93", "TEST93"},
      {"Codabar", BARCODE_CODABAR, "A123456B", "Codabar", "123456"},
      {"ITF", BARCODE_C25INTER, "12345678", "ITF", "12345678"},
      {"DataBar", BARCODE_DBAR_OMN, "2001234567890", "DataBar", "0120012345678909"},
      {"DataBarStacked", BARCODE_DBAR_STK, "2001234567890", "DataBar", "0120012345678909"},
      {"DataBarOmniStacked", BARCODE_DBAR_OMNSTK, "2001234567890", "DataBar", "0120012345678909"},
      {"Expanded", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", "DataBarExpanded", "019889876543210615991231",
       false, 2},
      {"ExpandedStacked", BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", "DataBarExpanded",
       "0198898765432106320201234515991231", false, 2, 2},
      // A long one-row symbol that fills a thin crop, bars cut by its top and bottom: the
      // 22.5° lines see its pairs at offsets that the stacked assembly takes for rows.
      {"ExpandedLong", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231[3103]001750[10]12A[422]123[21]123456[423]012345678901",
       "DataBarExpanded",
       "01988987654321061599123131030017501012A\x1d" "422123\x1d" "21123456\x1d" "423012345678901", false, 2},
  };
  // Ordinary frames at each rotation, each with its own module size, and thin frames like
  // the crops that first showed far-reaching outlines (the first with bars taller than it).
  const Condition conditions[] = {
      {512, 400, 0, 4.0, 30}, {512, 400, 15, 1.5, 30}, {512, 400, 45, 2.0, 30}, {400, 512, 90, 3.0, 30},
      {1082, 68, 0, 2.0, 40}, {1082, 68, 15, 1.5, 20}, {600, 40, 0, 1.5, 16},
  };
  const ScanApi api(very_high());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), DRAVIK_OK);
  std::map<std::string, int> read;  // symbology → scans that gave its text
  double worst = 0.0;                // largest corner distance over symbol height
  for (const Symbol& s : sanitized_subset(symbols, 3)) {
    for (const Condition& c : conditions) {
      FrameStyle style;
      style.width = c.width, style.height = c.height;
      style.degrees = c.degrees, style.px_per_module = c.px_per_module;
      style.linear_height = c.linear_height;
      style.blur = 0.5, style.noise = 2.0, style.clutter = false;
      ZintOptions options;
      options.input_mode = s.input_mode;
      options.option_2 = s.option_2;
      const auto frame = symbol_frame(s.zint, s.data, style, options);
      ASSERT_TRUE(frame) << s.name;
      const auto& t = frame->truth;
      const double height = std::hypot(double(t[3].x) - t[0].x, double(t[3].y) - t[0].y);
      for (uint32_t word : {0u, 4u}) {
        if (word != 0 && !s.retail) continue;  // the add-on bit changes only EAN/UPC reading
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(c.degrees) + "° " + std::to_string(c.px_per_module) + " px, options " +
                     std::to_string(word));
        uint64_t result = 0;
        ASSERT_EQ(api.scan_formats(scanner, frame->grey.data(), frame->grey.size(), frame->width, frame->height, 1,
                                   frame->width, word, DRAVIK_FORMAT_ALL, &result),
                  DRAVIK_OK);
        barcode_info info{};
        api.result_info(result, &info);
        for (uint64_t k = 0; k < info.barcode_count; ++k) {
          barcode_record r{};
          api.result_read(result, k, &r);
          const std::string text = api.text(result, k);
          if (text == s.text && std::string(r.format) == s.format) ++read[s.name];
          const double xs[4] = {r.x0, r.x1, r.x2, r.x3}, ys[4] = {r.y0, r.y1, r.y2, r.y3};
          for (int i = 0; i < 4; ++i) {
            const double d = outside(xs[i], ys[i], frame->width, frame->height);
            worst = std::max(worst, d / height);
            EXPECT_LE(d, height) << r.format << " \"" << text << "\" corner " << i << " (" << xs[i] << ", "
                                 << ys[i] << "), symbol height " << height;
          }
        }
        api.result_destroy(result);
      }
    }
    // Not vacuous: every symbology is read in some of the frames.
    EXPECT_GE(read[s.name], 1) << s.name;
  }
  api.destroy(scanner);
  std::printf("worst corner distance outside the frame: %.3f symbol heights\n", worst);
}

}  // namespace
