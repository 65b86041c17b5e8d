// A 640x480 frame with two EAN-13 symbols of different digits (2.5 px/module, rotated
// +8 and -8 degrees, blur 0.5 module, noise 3) scanned through their quads and the full
// frame: exactly the two barcodes, a frame report equal byte for byte to the kept one,
// and the same report from a second scan on the same scanner.
// Re-record the kept report with DRAVIK_RECORD_GOLDEN=1 (writes the file, then fails so
// that a record is never taken for a pass).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native-core/region_json.h"
#include "native-core/region_scan.h"
#include "support/retail_fixtures.h"
#include "support/retail_frames.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;

namespace {

const std::string kGolden = std::string(DRAVIK_SOURCE_DIR) + "/tests/golden/region_two_symbols.json";
constexpr const char* kTextA = "4006381333931";
constexpr const char* kTextB = "5901234123457";

struct TwoSymbols {
  dravik_test::RetailFrame frame;
  std::vector<bc::Quad> quads;
};

TwoSymbols two_symbols() {
  constexpr double kModule = 2.5;
  dravik_test::RetailSymbol a, b;
  a.text = kTextA, a.cx = 178, a.cy = 128, a.degrees = 8, a.module_px = kModule, a.bar_modules = 50;
  b.text = kTextB, b.cx = 462, b.cy = 352, b.degrees = -8, b.module_px = kModule, b.bar_modules = 50;
  TwoSymbols t;
  t.frame = dravik_test::retail_frame(640, 480, {a, b}, dravik_test::RetailStyle{0.5 * kModule, 3.0, true, 42});
  t.quads = {dravik_test::enlarged(t.frame.fields[0], 1.15), dravik_test::enlarged(t.frame.fields[1], 1.15),
             dravik_test::rect_quad(0, 0, 640, 480)};
  return t;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(RegionPolicyFrame, TwoSymbolsGiveTwoBarcodesAndTheKeptReport) {
  const TwoSymbols t = two_symbols();
  bc::region_scan::RegionScanner scanner;
  auto first = scanner.scan(dravik_test::view_of(t.frame.image), t.quads, bc::RegionScanOptions{});
  ASSERT_TRUE(first.ok());
  std::vector<std::string> texts;
  for (const auto& barcode : first->frame.barcodes) texts.push_back(dravik_test::digits_text(barcode.digits));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{kTextA, kTextB}));

  const std::string report = bc::region_json::frame_json(*first);
  auto second = scanner.scan(dravik_test::view_of(t.frame.image), t.quads, bc::RegionScanOptions{});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(bc::region_json::frame_json(*second), report);

  if (const char* record = std::getenv("DRAVIK_RECORD_GOLDEN"); record && *record) {
    std::ofstream(kGolden, std::ios::binary) << report << '\n';
    FAIL() << "recorded " << kGolden;
  }
  EXPECT_EQ(read_file(kGolden), report + '\n') << "re-record with DRAVIK_RECORD_GOLDEN=1 when the change is meant";
}
