// Read rates of the retail pass with its recovery pass, through the very-high library
// loaded as a host loads it (EAN-13 and UPC-A only, diagnostics on): small symbols on
// large cluttered frames, which the primary localizer (working on a downscaled copy)
// often misses and the recovery pass re-reads on windows upscaled three times; the same
// symbols at 3 px/module, which the primary pass reads alone; and symbol-free clutter,
// which must give no read. The table of each group is printed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/retail_frames.h"
#include "support/sanitized.h"

namespace {

// Sanitizer builds (about ten times slower, and the recovery windows are large) scan every
// twelfth frame: they look for memory faults, the Release build holds the rates.
constexpr uint32_t kStride = uint32_t(dravik_test::sanitized_stride(12));

constexpr uint32_t kRetailFormats = 0x3;  // EAN13 | UPCA
constexpr uint32_t kDiagnostics = 0x2;

// An EAN-13 text for the seed; every other one a UPC-A symbol (leading 0).
std::string symbol_text(uint32_t seed) {
  std::string t = dravik_test::random_ean13(seed);
  if (seed % 2 == 0) return t;
  t[0] = '0';
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (t[size_t(i)] - '0') * (i % 2 == 0 ? 1 : 3);
  t[12] = char('0' + (10 - sum % 10) % 10);
  return t;
}

// The 13 digits of a read of the document (UPC-A reads carry 12).
std::string digits_of(const nlohmann::json& read) {
  const std::string text = read.value("text", "");
  return read.value("format", "") == "UPCA" ? "0" + text : text;
}

struct Tally {
  int frames = 0;
  int primary = 0;   // read by the retail pass's own region scan
  int recovery = 0;  // read only through a recovery addition
  int misses = 0;
  int wrong = 0;     // frames reporting digits of no symbol drawn
  int added = 0;     // recovery additions in all
};

struct Group {
  const char* name;
  uint32_t width, height;
  std::vector<double> module_px;
  double degrees = 45.0;  // rotations in [-degrees, degrees]
  int per_size = 8;
  uint32_t first_seed = 1;
};

// One scan of a frame: the document, or null when the scan failed.
nlohmann::json scan(const dravik_test::ScanApi& api, uint64_t scanner, const dravik_test::Image& image) {
  uint64_t result = 0;
  const uint32_t status = api.scan_formats(scanner, image.pixels.data(), image.pixels.size(), image.width,
                                           image.height, image.channels, image.stride, kDiagnostics, kRetailFormats,
                                           &result);
  EXPECT_EQ(status, 0u);
  if (status != 0) return nullptr;
  const std::string text = api.json(result);
  api.result_destroy(result);
  return nlohmann::json::parse(text);
}

void tally_frame(const nlohmann::json& doc, const std::string& text, Tally& t) {
  bool primary = false, recovered = false, wrong = false;
  for (const auto& b : doc["scan"]["barcodes"]) {
    const bool right = digits_of(b) == text;
    wrong = wrong || !right;
    primary = primary || (right && !b["candidate_indices"].empty());
  }
  for (const auto& a : doc["recovery"]["additions"]) {
    ++t.added;
    recovered = recovered || a.value("text", "") == text;
  }
  ++t.frames;
  t.primary += primary ? 1 : 0;
  t.recovery += !primary && recovered ? 1 : 0;
  t.misses += !primary && !recovered ? 1 : 0;
  t.wrong += wrong ? 1 : 0;
}

// Scans every frame of a group and returns the tally per module size.
std::vector<Tally> run(const Group& g) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  uint64_t scanner = 0;
  EXPECT_EQ(api.create(&scanner), 0u);
  std::vector<Tally> tallies;
  std::mt19937 rng(g.first_seed);
  std::uniform_real_distribution<double> angle(-g.degrees, g.degrees), blur(0.0, 0.3), noise(0.0, 3.0), where(0.0, 1.0);
  uint32_t seed = g.first_seed;
  for (const double m : g.module_px) {
    Tally t;
    for (int k = 0; k < g.per_size; ++k, ++seed) {
      dravik_test::RetailSymbol s;
      s.text = symbol_text(seed);
      s.module_px = m;
      s.degrees = angle(rng);
      const double reach = 80.0 * m;
      s.cx = reach + where(rng) * (g.width - 2 * reach);
      s.cy = reach + where(rng) * (g.height - 2 * reach);
      const dravik_test::RetailStyle style{blur(rng) * m, noise(rng), true, seed};
      if (seed % kStride != 0) continue;
      const auto frame = dravik_test::retail_frame(g.width, g.height, {s}, style);
      const nlohmann::json doc = scan(api, scanner, frame.image);
      if (doc.is_null()) continue;
      tally_frame(doc, s.text, t);
    }
    std::printf("%s %.2f px/module: %d frames, primary %d, recovery %d, misses %d, wrong digits %d, additions %d\n",
                g.name, m, t.frames, t.primary, t.recovery, t.misses, t.wrong, t.added);
    tallies.push_back(t);
  }
  api.destroy(scanner);
  return tallies;
}

}  // namespace

// Small symbols on 2560 x 1440 frames: the recovery pass reads at least half of the
// 1.25 to 1.6 px/module frames the primary pass misses, and no frame reports other
// digits; at 3 px/module it adds nothing.
TEST(RecoveryRates, SmallSymbolsOnLargeFrames) {
  const auto small = run({"2560x1440", 2560, 1440, {1.1, 1.25, 1.4, 1.6, 1.9}, 45.0, 12, 100});
  int missed = 0, recovered = 0;
  for (size_t i = 1; i <= 3; ++i) {
    missed += small[i].frames - small[i].primary;
    recovered += small[i].recovery;
  }
  if (!dravik_test::sanitized()) {
    EXPECT_GE(2 * recovered, missed) << recovered << " of " << missed << " frames the primary pass missed recovered";
  }
  for (const Tally& t : small) EXPECT_EQ(t.wrong, 0);

  const auto large = run({"2560x1440", 2560, 1440, {3.0}, 45.0, 12, 100});
  EXPECT_EQ(large[0].added, 0);
  EXPECT_EQ(large[0].wrong, 0);
}

// 1280 x 720 frames at 1.2 to 1.5 px/module report no other digits.
TEST(RecoveryRates, SmallSymbolsOnMidFrames) {
  for (const Tally& t : run({"1280x720", 1280, 720, {1.2, 1.35, 1.5}, 45.0, 12, 300})) EXPECT_EQ(t.wrong, 0);
}

// 200 frames of clutter without a symbol: no read, from either pass.
TEST(RecoveryRates, ClutterGivesNoRead) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  uint64_t scanner = 0;
  ASSERT_EQ(api.create(&scanner), 0u);
  int reads = 0, attempts = 0;
  for (uint32_t i = 0; i < 200; i += uint32_t(dravik_test::sanitized_stride(40))) {
    const dravik_test::RateFrame f = dravik_test::clutter_frame(200000 + i);
    const nlohmann::json doc = scan(api, scanner, f.frame.image);
    if (doc.is_null()) continue;
    reads += int(doc["scan"]["barcodes"].size());
    attempts += int(doc["recovery"]["attempts"].size());
    EXPECT_TRUE(doc["scan"]["barcodes"].empty()) << "clutter frame " << i << ": " << doc["scan"]["barcodes"].dump();
  }
  std::printf("clutter 1280x720: 200 frames, reads %d, recovery attempts %d\n", reads, attempts);
  api.destroy(scanner);
}
