// The recovery pass: seed grid and selection, the seed tests, trial quads, the upscaled
// window, the reads an attempt yields, and the recovery document as the very-high
// library writes it.
#include "scanner/recovery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/image.h"
#include "support/library.h"
#include "support/retail_fixtures.h"
#include "support/retail_frames.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace rs = dravik::detail::recovery_steps;
using barcode_research_core::Quad;
using dravik_test::view_of;

namespace {

constexpr const char* kCode = "4006381333931";

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Vertical stripes of a 6 px period, texture with transitions that no decoder reads,
// painted over [x0, x1) x [y0, y1) of a flat 300 x 200 frame with grey levels lo and hi.
struct Stripes {
  uint32_t x0, y0, x1, y1;
  uint8_t lo, hi;
};
dravik_test::Image striped(std::vector<Stripes> areas) {
  dravik_test::Image image = dravik_test::make_image(300, 200, 1, 0, 200);
  for (const Stripes& a : areas)
    for (uint32_t y = a.y0; y < a.y1; ++y)
      for (uint32_t x = a.x0; x < a.x1; ++x) image.at(x, y) = (x / 3) % 2 == 0 ? a.lo : a.hi;
  return image;
}
// A strong striped patch whose cells all lie within 128 px of each other.
const Stripes kStrong{0, 0, 120, 48, 40, 210};

// A symbol at 1.5 px/module on a clean 320 x 200 frame.
dravik_test::StripesFrame small_symbol() {
  dravik_test::SymbolPlacement p{160.0, 100.0, 0.0, 1.5, 40};
  p.text = kCode;
  return dravik_test::ean13_frame(320, 200, {p}, 2, 0.3, 1.0, false);
}

nlohmann::json recover(const dravik_test::Image& image, std::vector<bc::frame::Barcode>& primary, uint64_t limit = 2,
                       std::vector<Quad> covered = {}, bool document = true) {
  dravik_recovery_core::region_scan::RegionScanner scanner;
  rs::UpscaleScratch scratch;
  auto got = dravik::detail::recover(view_of(image), primary, scanner, scratch, limit, covered, false, {}, document);
  EXPECT_TRUE(got.ok());
  if (!got.ok()) return nlohmann::json();
  // The typed attempts are the document's: each its one proposal's polygon and the
  // candidate indices of its reads; none without the document.
  const nlohmann::json& doc = got->document;
  const size_t documented = document ? doc["attempts"].size() : 0;
  EXPECT_EQ(got->attempts.size(), documented);
  for (size_t i = 0; i < std::min(documented, got->attempts.size()); ++i) {
    const nlohmann::json& attempt = doc["attempts"][i];
    const dravik::RecoveryAttempt& typed = got->attempts[i];
    EXPECT_EQ(attempt["proposals"].size(), 1u);
    for (size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(attempt["proposals"][0]["polygon"][c][0].get<double>(), typed.proposal[c].x);
      EXPECT_EQ(attempt["proposals"][0]["polygon"][c][1].get<double>(), typed.proposal[c].y);
    }
    std::vector<uint64_t> indices;
    for (const auto& r : attempt["reads"])
      for (const auto& k : r["candidate_indices"]) indices.push_back(k.get<uint64_t>());
    EXPECT_EQ(typed.read_from, indices);
  }
  return doc;
}

// The angle (degrees) of a proposal polygon's first edge.
double edge_degrees(const nlohmann::json& polygon) {
  const double dx = polygon[1][0].get<double>() - polygon[0][0].get<double>();
  const double dy = polygon[1][1].get<double>() - polygon[0][1].get<double>();
  return std::atan2(dy, dx) * 180.0 / M_PI;
}

}  // namespace

TEST(RecoverySteps, SeedGridAndSelection) {
  for (const auto& [w, h] : {std::pair{25u, 25u}, std::pair{25u, 300u}, std::pair{300u, 25u}}) {
    const dravik_test::Image noisy = dravik_test::make_image(w, h, 1, 0, 0);
    EXPECT_TRUE(rs::grid_seeds(view_of(noisy)).empty()) << w << " x " << h;
  }
  {  // The document of a pass without cells.
    const dravik_test::Image tiny = dravik_test::make_image(25, 25, 1, 0, 0);
    std::vector<bc::frame::Barcode> primary;
    const nlohmann::json doc = recover(tiny, primary);
    EXPECT_EQ(doc.size(), 5u);
    EXPECT_EQ(doc["additions"], nlohmann::json::array());
    EXPECT_EQ(doc["attempts"], nlohmann::json::array());
    EXPECT_EQ(doc["proposals"], nlohmann::json::array());
    EXPECT_EQ(doc["searchLimited"], true);
    EXPECT_TRUE(doc["extraMs"].is_number_float());
  }
  EXPECT_FALSE(rs::is_seed(5.0));
  EXPECT_TRUE(rs::is_seed(std::nextafter(5.0, 6.0)));

  struct Case {
    const char* name;
    std::vector<rs::RecoverySeed> seeds;
    std::vector<size_t> selected;  // indices into seeds
  };
  const std::vector<Case> cases{
      {"equal scores keep grid order", {{13, 13, 9}, {200, 13, 9}, {400, 13, 9}}, {0, 1}},
      {"a seed near the first passed over", {{13, 13, 9}, {50, 13, 20}, {300, 13, 8}}, {1, 2}},
      {"127.9 px apart passed over, 128 taken", {{0, 0, 9}, {127.9, 0, 8}, {0, 128, 7}}, {0, 2}},
      {"never more than two", {{0, 0, 9}, {500, 0, 9}, {1000, 0, 9}, {1500, 0, 9}}, {0, 1}},
  };
  for (const Case& c : cases) {
    const auto got = rs::select_seeds(c.seeds);
    ASSERT_EQ(got.size(), c.selected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.seeds[c.selected[i]].x) << c.name;
      EXPECT_EQ(got[i].y, c.seeds[c.selected[i]].y) << c.name;
    }
  }
}

// The window of a seed and its upscaled copy against a plain reference: three times
// bilinear with pixel centres at (i + 0.5) / 3 - 0.5, halves away from zero, alpha 255.
// The scratch is reused from call to call and holds other bytes before the first, so
// every byte of the window and of the rows it reads must be written by the call itself.
TEST(RecoverySteps, WindowAndUpscale) {
  EXPECT_EQ(rs::window_of(view_of(dravik_test::make_image(1000, 800)), {20, 790, 9}).x0, 0u);
  EXPECT_EQ(rs::window_of(view_of(dravik_test::make_image(1000, 800)), {20, 790, 9}).y0, 544u);
  EXPECT_EQ(rs::window_of(view_of(dravik_test::make_image(1000, 800)), {500, 400, 9}).x0, 372u);
  rs::UpscaleScratch scratch;
  scratch.window.assign(768 * 768 * 4, 0x5a);
  scratch.across.assign(2 * 768 * 3, 1e300);
  const struct {
    uint32_t width, height, channels;
  } cases[] = {{200, 150, 1}, {203, 151, 1}, {200, 150, 3}, {203, 151, 4}, {201, 149, 1}};
  for (const auto& c : cases) {
    dravik_test::Image image = dravik_test::make_image(c.width, c.height, c.channels);
    std::mt19937 rng(c.channels + c.width);
    for (auto& b : image.pixels) b = uint8_t(rng());
    const auto win = rs::window_of(view_of(image), {100, 75, 9});
    EXPECT_EQ(win.x0, 0u);
    EXPECT_EQ(win.y0, 0u);
    EXPECT_EQ(win.w, c.width);
    EXPECT_EQ(win.h, c.height);
    const std::span<const uint8_t> out = rs::upscale(view_of(image), win, scratch);
    const uint32_t ow = 3 * c.width, oh = 3 * c.height;
    ASSERT_EQ(out.size(), size_t(ow) * oh * 4u);
    size_t differ = 0;
    for (uint32_t r = 0; r < oh; ++r) {
      const double uy = std::clamp((r + 0.5) / 3.0 - 0.5, 0.0, c.height - 1.0);
      const uint32_t b = uint32_t(uy), b1 = std::min(b + 1, c.height - 1);
      for (uint32_t col = 0; col < ow; ++col) {
        const double ux = std::clamp((col + 0.5) / 3.0 - 0.5, 0.0, c.width - 1.0);
        const uint32_t a = uint32_t(ux), a1 = std::min(a + 1, c.width - 1);
        for (uint32_t k = 0; k < 4; ++k) {
          int want = 255;
          if (k < 3) {
            const uint32_t src = c.channels == 1 ? 0 : k;
            const double tx = ux - a, ty = uy - b;
            const double top = (1 - tx) * image.at(a, b, src) + tx * image.at(a1, b, src);
            const double bottom = (1 - tx) * image.at(a, b1, src) + tx * image.at(a1, b1, src);
            want = int(std::lround(top * (1 - ty) + bottom * ty));
          }
          differ += out[(size_t(r) * ow + col) * 4 + k] == want ? 0 : 1;
        }
      }
    }
    EXPECT_EQ(differ, 0u) << c.width << " x " << c.height << ", " << c.channels << " channels";
  }
}

// What an attempt's reads give: thin reads deferred, known reads listed only, new reads
// added to the document and to the primary list in image coordinates.
TEST(RecoverySteps, CollectReads) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const rs::Window win{10, 20, 256, 180};
  const auto digits = dravik_test::ean13_digits(kCode);
  const auto other = dravik_test::ean13_digits("5901234123457");
  // Window quads (three times the image) of image rectangles.
  const auto window_rect = [&](double x0, double y0, double x1, double y1) {
    return rect((x0 - 10) * 3, (y0 - 20) * 3, (x1 - 10) * 3, (y1 - 20) * 3);
  };
  const auto entry = [](const std::string& text) {
    return nlohmann::json{{"text", text}, {"polygon", nullptr}, {"support", 2}, {"axis", 0}, {"candidate_indices", {0}}};
  };
  std::vector<bc::frame::Barcode> found{
      {{0}, window_rect(50, 50, 150, 50.9), 2, 0, other},  // 0.9 px thin
      {{0}, window_rect(50, 60, 150, 100), 3, 0, digits},  // held by the primary list
      {{0}, window_rect(160, 60, 260, 100), 2, 1, other},  // new, covering the seed
  };
  const nlohmann::json entries = nlohmann::json::array({entry("5901234123457"), entry(kCode), entry("5901234123457")});
  std::vector<bc::frame::Barcode> primary{{{1}, rect(40, 55, 160, 105), 4, 0, digits}};
  nlohmann::json additions = nlohmann::json::array();
  const auto got = rs::collect_reads(view_of(flat), found, entries, win, {200, 80, 9}, primary, additions);
  ASSERT_EQ(got.deferred.size(), 1u);
  EXPECT_NEAR(got.deferred[0]["polygon"][2][1].get<double>(), 50.9, 1e-9);
  ASSERT_EQ(got.reads.size(), 2u);
  EXPECT_EQ(got.reads[0]["text"], kCode);
  EXPECT_TRUE(got.covers_seed);
  ASSERT_EQ(additions.size(), 1u);
  EXPECT_EQ(additions[0], got.reads[1]);
  EXPECT_EQ(additions[0]["polygon"][0], nlohmann::json::array({160.0, 60.0}));
  ASSERT_EQ(primary.size(), 2u);
  EXPECT_TRUE(primary[1].candidate_indices.empty());
  EXPECT_EQ(primary[1].polygon[2].x, 260.0);
  EXPECT_EQ(primary[1].support, 2u);
  EXPECT_EQ(primary[1].axis, 1u);
  EXPECT_EQ(primary[1].digits, other);
  // Fewer JSON entries than barcodes: only the entries' barcodes count.
  nlohmann::json none = nlohmann::json::array();
  const auto one = rs::collect_reads(view_of(flat), found, nlohmann::json::array({entry("x")}), win, {0, 0, 9},
                                     primary, none);
  EXPECT_EQ(one.deferred.size(), 1u);
  EXPECT_TRUE(one.reads.empty());
}

// A read of the upscaled window that the retail scan's own detections contradict at its
// place (other digits, at least its support) is listed but not added; a weaker
// contradiction, one elsewhere, or one with the read's digits leaves it an addition.
TEST(RecoverySteps, ReadsContradictedByTheRetailScanAreNotAdded) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const rs::Window win{0, 0, 256, 180};
  const auto digits = dravik_test::ean13_digits(kCode);
  const auto other = dravik_test::ean13_digits("5901234123457");
  const auto entry = nlohmann::json{{"text", "5901234123457"}, {"polygon", nullptr}, {"support", 3}, {"axis", 0},
                                    {"candidate_indices", {0}}};
  const std::vector<bc::frame::Barcode> found{{{0}, rect(60 * 3, 60 * 3, 160 * 3, 100 * 3), 3, 0, other}};
  struct Row {
    Quad at;
    uint64_t support;
    bool same_digits;
    bool added;
  };
  const Row rows[] = {
      {rect(58, 70, 162, 74), 5, false, false},   // a strip of the same bars, more support
      {rect(60, 60, 160, 100), 3, false, false},  // the same place, equal support
      {rect(60, 60, 160, 100), 2, false, true},   // less support
      {rect(180, 60, 280, 100), 5, false, true},  // another place
      {rect(60, 60, 160, 100), 5, true, true},    // the read's own digits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.support);
    std::vector<bc::experiment::Candidate> held(1);
    held[0].detections.push_back({row.at, row.support, 0, row.same_digits ? other : digits});
    std::vector<bc::frame::Barcode> primary;
    nlohmann::json additions = nlohmann::json::array();
    const auto got =
        rs::collect_reads(view_of(flat), found, nlohmann::json::array({entry}), win, {110, 80, 9}, primary, additions, held);
    EXPECT_EQ(got.reads.size(), 1u);
    EXPECT_EQ(additions.size(), row.added ? 1u : 0u);
    EXPECT_EQ(primary.size(), row.added ? 1u : 0u);
  }
}

// Seeds that produce no attempt, trial quads per seed and the end of a seed's quads.
TEST(RecoveryPass, SeedsAndTrialQuads) {
  const auto symbol = small_symbol();
  {  // The symbol is read on the first quad, which ends its seed's quads.
    std::vector<bc::frame::Barcode> primary;
    const nlohmann::json doc = recover(symbol.image, primary);
    ASSERT_FALSE(doc["attempts"].empty());
    ASSERT_EQ(doc["additions"].size(), 1u);
    EXPECT_EQ(doc["additions"][0]["text"], kCode);
    ASSERT_EQ(primary.size(), 1u);
    const double first = doc["proposals"][0]["score"].get<double>();
    size_t of_first = 0;
    for (const auto& p : doc["proposals"]) of_first += p["score"].get<double>() == first ? 1 : 0;
    EXPECT_EQ(of_first, 1u);
    EXPECT_FALSE(doc["attempts"][0]["reads"].empty());
    // Without its document the pass adds the same read.
    std::vector<bc::frame::Barcode> plain;
    EXPECT_TRUE(recover(symbol.image, plain, 2, {}, false).empty());
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].digits, primary[0].digits);
    EXPECT_EQ(plain[0].support, primary[0].support);
    for (size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(plain[0].polygon[c].x, primary[0].polygon[c].x);
      EXPECT_EQ(plain[0].polygon[c].y, primary[0].polygon[c].y);
    }
  }
  {  // Inside a covered quad, or on a read symbol: no attempt.
    std::vector<bc::frame::Barcode> none;
    EXPECT_TRUE(recover(symbol.image, none, 2, {rect(-1, -1, 321, 201)})["attempts"].empty());
    std::vector<bc::frame::Barcode> read{{{0}, rect(-1, -1, 321, 201), 3, 0, dravik_test::ean13_digits(kCode)}};
    EXPECT_TRUE(recover(symbol.image, read)["attempts"].empty());
  }
  {  // Texture that reads nothing: the trial limit decides the quads, 0 then -3 degrees.
    for (const uint64_t limit : {1u, 2u, 3u}) {
      std::vector<bc::frame::Barcode> primary;
      const nlohmann::json doc = recover(striped({kStrong}), primary, limit);
      ASSERT_EQ(doc["attempts"].size(), limit) << limit;
      const std::vector<double> angles{0.0, -3.0, 3.0};
      for (size_t i = 0; i < limit; ++i) {
        EXPECT_NEAR(edge_degrees(doc["proposals"][i]["polygon"]), angles[i], 1e-9) << limit;
        EXPECT_TRUE(doc["attempts"][i]["reads"].empty());
        EXPECT_EQ(doc["attempts"][i]["proposals"][0], doc["proposals"][i]);
      }
      EXPECT_TRUE(doc["additions"].empty());
    }
  }
  {  // A weak patch far from the strong one: selected, but below 0.6 of the first score.
    const Stripes weak{180, 140, 300, 200, 120, 150};
    std::vector<bc::frame::Barcode> primary;
    const nlohmann::json alone = recover(striped({weak}), primary, 1);
    EXPECT_EQ(alone["attempts"].size(), 1u);
    const nlohmann::json both = recover(striped({kStrong, weak}), primary, 1);
    ASSERT_EQ(both["attempts"].size(), 1u);
    EXPECT_GT(both["proposals"][0]["score"].get<double>(), alone["proposals"][0]["score"].get<double>() / 0.6);
  }
}

namespace {

constexpr uint32_t kRetail = 0x3;
constexpr uint32_t kDiagnostics = 0x2;

nlohmann::json scan_document(const dravik_test::ScanApi& api, const dravik_test::Image& image) {
  uint64_t scanner = 0;
  EXPECT_EQ(api.create(&scanner), 0u);
  uint64_t result = 0;
  EXPECT_EQ(api.scan_formats(scanner, image.pixels.data(), image.pixels.size(), image.width, image.height,
                             image.channels, image.stride, kDiagnostics, kRetail, &result),
            0u);
  const std::string text = api.json(result);
  api.result_destroy(result);
  api.destroy(scanner);
  return nlohmann::json::parse(text);
}

// The document without its timings.
nlohmann::json untimed(nlohmann::json v) {
  if (v.is_object()) {
    for (const char* key : {"elapsedMs", "ms", "extraMs"}) v.erase(key);
    for (auto& [k, item] : v.items()) item = untimed(item);
  } else if (v.is_array()) {
    for (auto& item : v) item = untimed(item);
  }
  return v;
}

std::set<std::string> keys_of(const nlohmann::json& o) {
  std::set<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.insert(k);
  return keys;
}

}  // namespace

// The "recovery" object of the very-high library's document on a large frame whose small
// symbol only the recovery pass reads, and the region of an attempt without reads.
TEST(RecoveryPass, Document) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  nlohmann::json doc;
  dravik_test::Image image;
  for (uint32_t seed = 1; seed <= 16 && (doc.is_null() || doc["recovery"]["additions"].empty()); ++seed) {
    dravik_test::RetailSymbol s;
    s.text = dravik_test::random_ean13(seed);
    s.module_px = 1.2;
    s.degrees = double(seed * 7 % 60) - 30.0;
    s.cx = 300.0 + 130.0 * seed;
    s.cy = 200.0 + 60.0 * seed;
    image = dravik_test::retail_frame(2560, 1440, {s}, dravik_test::RetailStyle{0.2, 2.0, true, seed}).image;
    doc = scan_document(api, image);
  }
  const nlohmann::json& rec = doc["recovery"];
  ASSERT_FALSE(rec["additions"].empty()) << "no frame with a recovery read";
  EXPECT_EQ(keys_of(rec), (std::set<std::string>{"additions", "attempts", "extraMs", "proposals", "searchLimited"}));
  EXPECT_EQ(doc["scan"]["unfinished"], true);
  EXPECT_EQ(rec["proposals"].size(), rec["attempts"].size());
  for (const auto& a : rec["attempts"]) {
    EXPECT_EQ(keys_of(a), (std::set<std::string>{"deferredReads", "factor", "frame", "h", "proposals", "reads",
                                                 "unfinished", "w", "x", "y"}));
    EXPECT_EQ(a["factor"], 3);
    EXPECT_EQ(a["w"], 256);
    EXPECT_EQ(a["h"], 256);
    const auto& frame = a["frame"];
    EXPECT_EQ(keys_of(frame),
              (std::set<std::string>{"barcodes", "candidates", "diagnostics", "reconciliation", "unfinished"}));
    EXPECT_FALSE(frame["reconciliation"].contains("source_cache_hits"));
    ASSERT_EQ(frame["candidates"].size(), 1u);
    EXPECT_EQ(frame["candidates"][0]["work"].size(), 67u);
    EXPECT_LE(frame["candidates"][0]["work"]["retry_paths"].get<uint64_t>(), 64u);
  }
  for (const auto& add : rec["additions"]) {
    bool listed = false;
    for (const auto& b : doc["scan"]["barcodes"]) {
      const std::string digits = b["format"] == "UPCA" ? "0" + b["text"].get<std::string>() : b["text"].get<std::string>();
      listed = listed || (digits == add["text"] && b["polygon"] == add["polygon"] && b["candidate_indices"].empty());
    }
    EXPECT_TRUE(listed) << add.dump();
    for (const auto& corner : add["polygon"]) {
      EXPECT_GE(corner[0].get<double>(), 0.0);
      EXPECT_LE(corner[0].get<double>(), 2560.0);
      EXPECT_GE(corner[1].get<double>(), 0.0);
      EXPECT_LE(corner[1].get<double>(), 1440.0);
    }
  }
  EXPECT_EQ(untimed(scan_document(api, image)), untimed(doc));

  // Texture that reads nothing: every attempt leaves an unread region at its trial quad.
  const nlohmann::json none = scan_document(api, striped({kStrong}));
  ASSERT_FALSE(none["recovery"]["attempts"].empty());
  for (const auto& a : none["recovery"]["attempts"]) {
    ASSERT_TRUE(a["reads"].empty());
    bool region = false;
    for (const auto& r : none["scan"]["regions"]) {
      region = region || (r["format"] == "Unknown" && r["polygon"] == a["proposals"][0]["polygon"]);
    }
    EXPECT_TRUE(region) << a["proposals"][0].dump();
  }
}
