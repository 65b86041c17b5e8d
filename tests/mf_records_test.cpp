// Detection and region records: quad overlap and coverage, the region list and its
// cap, the covered-region clean-up, and the two JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.h"
#include "multiformat/detection.h"
#include "multiformat/json_forms.h"
#include "multiformat/acceptance/covered_regions.h"
#include "multiformat/regions.h"

namespace mf = barcode_multiformat;
namespace rg = barcode_multiformat::regions;

namespace {

mf::Quad rect(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Same outline walked the other way round, which flips the sign of a shoelace area while the shape
// stays the same.
mf::Quad reversed(const mf::Quad& q) { return {q[3], q[2], q[1], q[0]}; }

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// The expected values are the shared area over the smaller of the two areas. "half" shares 50 of
// 100 and expects 0.5, where intersection over union would give 1/3; the nested squares give 100 /
// 100 although the outer one has area 400. The tiny squares are identical but expect 0, so a
// vanishing area counts as no overlap, as do corners that are not finite.
TEST(Overlap, CasesAndWindingIndependence) {
  struct Case {
    const char* name;
    mf::Quad a, b;
    float expected;
  } cases[] = {
      {"itself", rect(0, 0, 10, 10), rect(0, 0, 10, 10), 1.0f},
      {"disjoint", rect(0, 0, 10, 10), rect(20, 20, 30, 30), 0.0f},
      {"nested squares", rect(5, 5, 15, 15), rect(0, 0, 20, 20), 1.0f},
      {"half", rect(0, 0, 10, 10), rect(5, 0, 15, 10), 0.5f},
      {"shared edge", rect(0, 0, 10, 10), rect(10, 0, 20, 10), 0.0f},
      {"tiny", rect(0, 0, 0.01f, 0.01f), rect(0, 0, 0.01f, 0.01f), 0.0f},
      {"diamond in square", {{{5, 0}, {10, 5}, {5, 10}, {0, 5}}}, rect(0, 0, 10, 10), 1.0f},
      {"both NaN", {{{0, 0}, {kNaN, 0}, {10, 10}, {0, 10}}}, {{{0, 0}, {kNaN, 0}, {10, 10}, {0, 10}}}, 0.0f},
      {"both infinite", {{{0, 0}, {kInf, 0}, {10, 10}, {0, 10}}}, {{{0, 0}, {kInf, 0}, {10, 10}, {0, 10}}}, 0.0f},
  };
  // Each pair is tried in all four winding combinations and in both argument orders, so neither
  // the direction of the corners nor the order of the arguments may change the result.
  for (const auto& c : cases) {
    for (int wa = 0; wa < 2; ++wa)
      for (int wb = 0; wb < 2; ++wb) {
        const mf::Quad a = wa ? reversed(c.a) : c.a;
        const mf::Quad b = wb ? reversed(c.b) : c.b;
        EXPECT_NEAR(rg::overlap(a, b), c.expected, 1e-6f) << c.name << " winding " << wa << wb;
        EXPECT_NEAR(rg::overlap(b, a), c.expected, 1e-6f) << c.name << " swapped";
      }
  }
}

TEST(RegionCoverage, IsIntersectionOverRegionArea) {
  // A 10 × 10 region, 30 % of it inside a large detection.
  EXPECT_NEAR(rg::region_coverage(rect(0, 0, 10, 10), rect(7, -50, 100, 50)), 0.3f, 1e-5f);
  // A small detection inside a large region covers only its own share.
  EXPECT_NEAR(rg::region_coverage(rect(0, 0, 20, 20), rect(0, 0, 10, 10)), 0.25f, 1e-6f);
  // One corner that is not a number must give exactly 0, not NaN, which would fail every later
  // threshold comparison.
  EXPECT_EQ(rg::region_coverage(rect(0, 0, 10, 10), {{{0, 0}, {kNaN, 0}, {10, 10}, {0, 10}}}), 0.0f);
}

// An entry is identified by format and place: overlapping quads of one format compete by score,
// and only a strictly higher score replaces the held entry.
TEST(RegionsAdd, RefusesReplacesAndCaps) {
  rg::Regions list;
  list.add("Code128", rect(0, 0, 1, 3), 1, 0.5f);  // area 3
  list.add("Code128", {{{0, 0}, {kInf, 0}, {10, 10}, {0, 10}}}, 1, 0.5f);
  list.add("Code128", {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}}, 1, 0.5f);  // degenerate: area 0
  // None of the three is stored: one is too small, one has an infinite corner and one has its
  // corners on a line.
  EXPECT_TRUE(list.regions.empty());

  list.add("Code128", rect(0, 0, 10, 10), 2, 0.5f);
  list.add("Code128", rect(0, 0, 10, 9), 3, 0.5f);  // equal score: old kept
  list.add("Code128", rect(0, 0, 10, 9), 4, 0.4f);  // lower score: old kept
  ASSERT_EQ(list.regions.size(), 1u);
  // Support tells the entries apart: 2 is still the first one added, after rivals with support 3
  // and 4.
  EXPECT_EQ(list.regions[0].support, 2u);
  list.add("Code128", rect(0, 1, 10, 10), 5, 0.6f);  // higher: replaced in place
  ASSERT_EQ(list.regions.size(), 1u);
  EXPECT_EQ(list.regions[0].support, 5u);
  // The polygon is replaced along with the score and support: its first corner moved from y 0 to y
  // 1.
  EXPECT_EQ(list.regions[0].polygon[0].y, 1.0f);
  EXPECT_TRUE(list.regions[0].text.empty());
  list.add("EAN8", rect(0, 0, 10, 10), 1, 0.1f);  // other format at the same place
  EXPECT_EQ(list.regions.size(), 2u);
  EXPECT_FALSE(list.limited);

  // Two entries are held, and i from 2 to 255 adds 254 more, which makes exactly 256. The squares
  // are 10 wide at a pitch of 20, so none overlaps another and each counts as a new place.
  for (int i = 2; i < 256; ++i) list.add("Code39", rect(20.0f * i, 0, 20.0f * i + 10, 10), 1, 0.5f);
  ASSERT_EQ(list.regions.size(), 256u);
  // Reaching the cap does not set the flag; only a region turned away by it does.
  EXPECT_FALSE(list.limited);
  list.add("Code39", rect(0, 100, 10, 110), 1, 0.5f);  // 257th at a new place
  EXPECT_EQ(list.regions.size(), 256u);
  EXPECT_TRUE(list.limited);
  list.add("Code128", rect(0, 0, 10, 10), 9, 0.9f);  // better score at a held place: still taken
  EXPECT_EQ(list.regions[0].support, 9u);
}

// Detection 0 covers x from 3 to 10 of the first region, 70 of 100; detection 1 covers x from 5 to
// 10 of the second, 50 of 100. The Code39 region has the same 70 % cover and stays because the
// formats differ.
TEST(CoveredRegions, SameFormatAtSeventyPercent) {
  std::vector<rg::Region> regions = {
      {"Code128", "", rect(0, 0, 10, 10), 0.9f, 3},   // 70 % covered → removed
      {"Code128", "", rect(0, 20, 10, 30), 0.9f, 3},  // 50 % covered → kept
      {"Code39", "", rect(0, 0, 10, 10), 0.9f, 3},    // other format → kept
  };
  std::vector<mf::Detection> detections(2);
  detections[0].format = "Code128";
  detections[0].polygon = rect(3, -5, 30, 15);
  detections[1].format = "Code128";
  detections[1].polygon = rect(5, 15, 30, 35);
  mf::acceptance::drop_covered_regions(regions, detections);
  ASSERT_EQ(regions.size(), 2u);
  // The survivors keep their relative order, so the region at y 20 moves to index 0.
  EXPECT_EQ(regions[0].polygon[0].y, 20.0f);
  EXPECT_EQ(regions[1].format, "Code39");
}

namespace {

// The optional fields stay unset, so tests can check that their keys are left out. The coordinates
// 20.5 and 40.5 are exact in binary, and the whole numbers show that ".0" is written.
mf::Detection example_detection() {
  mf::Detection d;
  d.format = "EAN8";
  d.text = "96385074";
  d.polygon = rect(10.0f, 20.5f, 90.0f, 40.5f);
  d.support = 3;
  d.error = 0.04f;
  return d;
}

}  // namespace

// The text is compared as a whole, so key order, spacing and number format are all part of what is
// fixed here. Empty lists are written as [], not left out.
TEST(DirectForm, DocumentByteForByte) {
  EXPECT_EQ(mf::write_scan_document({}, {}, false, 0), R"({"barcodes":[],"regions":[],"unfinished":false,"lines":0})");
  const mf::Detection d = example_detection();
  EXPECT_EQ(mf::write_scan_document({&d, 1}, {}, false, 118),
            R"({"barcodes":[{"format":"EAN8","text":"96385074","polygon":[[10.0,20.5],[90.0,20.5],[90.0,40.5],[10.0,40.5]],"support":3,"error":0.04,"gs1":false}],"regions":[],"unfinished":false,"lines":118})");

  mf::Detection full = example_detection();
  // The two ends of the byte range, written as plain numbers and not as text.
  full.bytes = std::vector<uint8_t>{0, 255};
  full.structured_append = mf::StructuredAppend{2, 3, "F1", 7};
  full.reader_initialization = true;
  full.ean_add_on = "12";
  full.text = "a\"b\nc\x01";
  // JSON has no NaN or infinity, so this error and the infinite coordinate below are both written
  // as null.
  full.error = kNaN;
  full.polygon[1].x = kInf;
  full.gs1 = true;
  rg::Region r{"QRCode", "", rect(0, 0, 1, 2), 0.95f, 4};
  EXPECT_EQ(mf::write_scan_document({&full, 1}, {&r, 1}, true, 7),
            R"({"barcodes":[{"bytes":[0,255],"structuredAppend":{"index":2,"count":3,"id":"F1","parity":7},)"
            R"("readerInitialization":true,"eanAddOn":"12","format":"EAN8","text":"a\"b\nc\u0001",)"
            R"("polygon":[[10.0,20.5],[null,20.5],[90.0,40.5],[10.0,40.5]],"support":3,"error":null,"gs1":true}],)"
            R"("regions":[{"format":"QRCode","text":"","polygon":[[0.0,0.0],[1.0,0.0],[1.0,2.0],[0.0,2.0]],)"
            R"("localizationScore":0.95,"support":4}],"unfinished":true,"lines":7})");

  std::string sa;
  // With the id and the parity unset, their keys are left out, not written as null.
  mf::StructuredAppend{2, 3, {}, {}}.serialize(sa);
  EXPECT_EQ(sa, R"({"index":2,"count":3})");
}

// This form holds numbers as doubles: 0.1f widens to 0.10000000149011612, while the direct form
// writes 0.04f as 0.04. Keys come out in alphabetical order, unlike the direct form, where
// "format" comes before "error".
TEST(ValueForm, WidenedFloatsAndOptionalKeys) {
  mf::Detection d = example_detection();
  d.error = 0.1f;
  nlohmann::json v = d.serialize();
  EXPECT_EQ(v["error"].get<double>(), 0.10000000149011612);
  EXPECT_TRUE(v["support"].is_number_unsigned());
  EXPECT_FALSE(v.contains("readerInitialization"));
  EXPECT_FALSE(v.contains("bytes"));
  EXPECT_FALSE(v.contains("structuredAppend"));
  EXPECT_FALSE(v.contains("eanAddOn"));
  EXPECT_EQ(dravik::json::write(v),
            R"({"error":0.10000000149011612,"format":"EAN8","gs1":false,"polygon":[[10.0,20.5],[90.0,20.5],[90.0,40.5],[10.0,40.5]],"support":3,"text":"96385074"})");

  // Negative infinity and a NaN coordinate become null here too, and only the affected coordinate
  // of the pair does.
  d.error = -kInf;
  d.polygon[2].y = kNaN;
  d.reader_initialization = true;
  d.structured_append = mf::StructuredAppend{1, 2, {}, 200};
  d.bytes = std::vector<uint8_t>{1, 2};
  v = d.serialize();
  EXPECT_TRUE(v["error"].is_null());
  EXPECT_TRUE(v["polygon"][2][1].is_null());
  EXPECT_EQ(v["readerInitialization"], true);
  // The id is unset and its key is absent, while the parity of 200 is kept.
  EXPECT_EQ(dravik::json::write(v["structuredAppend"]), R"({"count":2,"index":1,"parity":200})");
  EXPECT_EQ(dravik::json::write(v["bytes"]), "[1,2]");

  rg::Region r{"Aztec", "", rect(0, 0, 1, 1), kNaN, 2};
  EXPECT_EQ(dravik::json::write(r.serialize()),
            R"({"format":"Aztec","localizationScore":null,"polygon":[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,1.0]],"support":2,"text":""})");
}
