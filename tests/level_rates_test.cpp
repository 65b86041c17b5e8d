// Read rates of the four libraries on the same rendered retail frames, each loaded as a
// host loads it (EAN-13 and UPC-A only, diagnostics on): 1280 x 720 cluttered frames of
// one EAN-13 or UPC-A symbol at 2, 3 and 4 px/module, turned 0, 15, 45 and 90 degrees,
// blurred 0.3 module, noise 3. Every library reads every frame at 3 and 4 px/module,
// none reports digits of no symbol drawn, and none reads anything on 200 symbol-free
// clutter frames (the very-high library's 200 are those of the recovery rate test). The table of each library (frames read, and the lines its retail
// engine sampled: the sum of "paths" over every candidate's work object) is printed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/retail_frames.h"
#include "support/sanitized.h"

namespace {

constexpr uint32_t kRetailFormats = 0x3;  // EAN13 | UPCA
constexpr uint32_t kDiagnostics = 0x2;
constexpr double kModules[] = {2.0, 3.0, 4.0};
constexpr double kAngles[] = {0.0, 15.0, 45.0, 90.0};
constexpr uint32_t kSeedsPerCell = 2;
constexpr uint32_t kClutterFrames = 200;

// The text of a case: EAN-13 digits, or for a UPC-A case the same with a leading 0 and
// its check digit recomputed.
std::string symbol_text(uint32_t seed, bool upca) {
  std::string t = dravik_test::random_ean13(seed);
  if (!upca) return t;
  t[0] = '0';
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (t[i] - '0') * (i % 2 == 0 ? 1 : 3);
  t[12] = char('0' + (10 - sum % 10) % 10);
  return t;
}

// The 13 digits of a read of the document (UPC-A reads carry 12).
std::string digits_of(const nlohmann::json& read) {
  const std::string text = read.value("text", "");
  return read.value("format", "") == "UPCA" ? "0" + text : text;
}

// The sum of "paths" over the candidates of the document's retail scan.
uint64_t paths_of(const nlohmann::json& doc) {
  uint64_t sum = 0;
  const auto& scan = doc["scan"];
  if (!scan.is_object() || !scan.contains("candidates")) return 0;
  for (const auto& c : scan["candidates"]) sum += c["work"].value("paths", uint64_t{0});
  return sum;
}

struct Scanner {
  const dravik_test::ScanApi api;
  uint64_t handle = 0;
  explicit Scanner(const dravik_test::LibraryPath& p) : api(dravik_test::loaded(p)) {
    EXPECT_EQ(api.create(&handle), 0u);
  }
  ~Scanner() { api.destroy(handle); }
  // The document of one scan, or null when the scan failed.
  nlohmann::json document(const dravik_test::Image& image) const {
    uint64_t result = 0;
    const uint32_t status = api.scan_formats(handle, image.pixels.data(), image.pixels.size(), image.width,
                                             image.height, image.channels, image.stride, kDiagnostics,
                                             kRetailFormats, &result);
    EXPECT_EQ(status, 0u);
    if (status != 0) return nullptr;
    const std::string text = api.json(result);
    api.result_destroy(result);
    return nlohmann::json::parse(text);
  }
};

struct Row {
  int frames = 0, read = 0, other = 0;
  uint64_t paths = 0;
  std::string misses;
};

}  // namespace

// The libraries' scanners, very-high first; each frame is drawn once and scanned by all.
struct Libraries {
  std::vector<const dravik_test::LibraryPath*> paths;
  std::vector<std::unique_ptr<Scanner>> scanners;
  explicit Libraries(bool with_very_high) {
    for (const dravik_test::LibraryPath& lib : dravik_test::library_paths()) {
      if (lib.mode == 3 && !with_very_high) continue;
      paths.push_back(&lib);
      scanners.push_back(std::make_unique<Scanner>(lib));
    }
  }
};

TEST(LevelRates, RenderedRetailFrames) {
  const Libraries libs(true);
  uint32_t seed = 7000;
  for (const double m : kModules) {
    std::vector<Row> rows(libs.paths.size());
    for (const double degrees : kAngles) {
      for (uint32_t k = 0; k < 2 * kSeedsPerCell; ++k, ++seed) {
        if (seed % dravik_test::sanitized_stride(12) != 0) continue;
        const bool upca = k % 2 == 1;
        const dravik_test::RateCase c{m, degrees, 0.0, 0, 0.3, 3.0, seed, symbol_text(seed, upca)};
        const dravik_test::RateFrame f = dravik_test::rate_frame(c);
        for (size_t l = 0; l < libs.paths.size(); ++l) {
          const nlohmann::json doc = libs.scanners[l]->document(f.frame.image);
          if (doc.is_null()) continue;
          Row& row = rows[l];
          bool right = false, other = false;
          for (const auto& b : doc["scan"]["barcodes"]) (digits_of(b) == f.text ? right : other) = true;
          ++row.frames;
          row.read += right ? 1 : 0;
          row.other += other ? 1 : 0;
          row.paths += paths_of(doc);
          if (!right) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "{%s %.0f deg seed %u} ", upca ? "UPC-A" : "EAN-13", degrees, seed);
            row.misses += buf;
          }
          EXPECT_FALSE(other) << libs.paths[l]->name << ", " << m << " px/module, " << degrees << " deg, seed "
                              << seed << ": " << doc["scan"]["barcodes"].dump();
        }
      }
    }
    for (size_t l = 0; l < libs.paths.size(); ++l) {
      const Row& row = rows[l];
      std::printf("%-9s %.0f px/module: %d frames, read %d, other digits %d, paths %llu\n", libs.paths[l]->name, m,
                  row.frames, row.read, row.other, static_cast<unsigned long long>(row.paths));
      if (m >= 3.0) {
        EXPECT_EQ(row.read, row.frames) << libs.paths[l]->name << ", " << m << " px/module, missed: " << row.misses;
      }
    }
  }
}

TEST(LevelRates, ClutterGivesNoRead) {
  const Libraries libs(false);
  std::vector<int> reads(libs.paths.size(), 0);
  std::vector<uint64_t> paths(libs.paths.size(), 0);
  for (uint32_t i = 0; i < kClutterFrames; i += uint32_t(dravik_test::sanitized_stride(40))) {
    const dravik_test::RateFrame f = dravik_test::clutter_frame(300000 + i);
    for (size_t l = 0; l < libs.paths.size(); ++l) {
      const nlohmann::json doc = libs.scanners[l]->document(f.frame.image);
      if (doc.is_null()) continue;
      reads[l] += int(doc["scan"]["barcodes"].size());
      paths[l] += paths_of(doc);
      EXPECT_TRUE(doc["scan"]["barcodes"].empty())
          << libs.paths[l]->name << ", clutter frame " << i << ": " << doc["scan"]["barcodes"].dump();
    }
  }
  for (size_t l = 0; l < libs.paths.size(); ++l) {
    std::printf("%-9s clutter: %u frames, reads %d, paths %llu\n", libs.paths[l]->name, kClutterFrames, reads[l],
                static_cast<unsigned long long>(paths[l]));
  }
}
