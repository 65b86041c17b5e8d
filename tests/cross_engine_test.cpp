// The cross-engine records and rules: the read records and the report members of the
// retail pass, polygon overlap, unread retail windows, add-on transfer and enforcement,
// duplicate removal, UPC-E pieces, the covered-region filter, nested runes and one text
// per place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/detection.h"
#include "native-core/region_value.h"
#include "recovery-core/region_json.h"
#include "scanner/acceptance/add_ons.h"
#include "scanner/acceptance/covered_regions.h"
#include "scanner/acceptance/duplicates.h"
#include "scanner/acceptance/nested_runes.h"
#include "scanner/acceptance/place.h"
#include "scanner/acceptance/settle_places.h"
#include "scanner/acceptance/upce_fragments.h"
#include "scanner/result.h"
#include "support/read_records.h"

namespace acc = dravik::acceptance;
using dravik::acceptance::Read;
using dravik::json::Value;
using dravik_test::entries;
using dravik_test::record;
using dravik_test::records;
using barcode_research_core::Point;
using barcode_research_core::Proposal;
using barcode_research_core::Quad;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Value polygon(double x0, double y0, double x1, double y1) {
  return Value::array({Value::array({x0, y0}), Value::array({x1, y0}), Value::array({x1, y1}), Value::array({x0, y1})});
}

Value read(const char* format, const char* text, uint64_t support, Value poly) {
  return Value{{"format", format}, {"text", text}, {"support", support}, {"polygon", std::move(poly)}};
}

Value square(double x0, double y0, double side) { return Value{{"polygon", polygon(x0, y0, x0 + side, y0 + side)}}; }

// The retail pass's result as the scanner once printed it before parsing it back, the
// oracle of the report members built as values: the frame report's text, and the
// localization, search window and recovery members around it (with diagnostics), or the
// frame barcodes alone.
void append_canonical_polygon(std::string& out, const Quad& q) {
  out.push_back('[');
  for (size_t i = 0; i < 4; ++i) {
    if (i) out.push_back(',');
    out += "[" + dravik::json::format_float(q[i].x) + "," + dravik::json::format_float(q[i].y) + "]";
  }
  out.push_back(']');
}

std::string text_form(const dravik::Result& r) {
  namespace dj = dravik::json;
  std::string out = "{\"schemaVersion\":2,\"mode\":\"very-high\",\"multiple\":";
  out += r.flags.multiple ? "true" : "false";
  out += ",\"elapsedMs\":0,\"localizationLimited\":";
  out += r.work_limited ? "true" : "false";
  if (r.flags.diagnostics) {
    out += ",\"localization\":{\"proposals\":[";
    for (size_t i = 0; i < r.proposals.size(); ++i) {
      if (i) out.push_back(',');
      out += "{\"polygon\":";
      append_canonical_polygon(out, r.proposals[i].corners);
      out += ",\"score\":" + dj::format_plain(r.proposals[i].score) + ",\"text\":\"\"}";
    }
    out += "],\"omitted\":" + std::to_string(r.omitted) + ",\"workLimited\":";
    out += r.work_limited ? "true" : "false";
    out += "},\"searchWindows\":[{\"kind\":\"full_frame_search\",\"polygon\":";
    append_canonical_polygon(out, r.search_window);
    out += ",\"candidateIndex\":" + std::to_string(r.proposals.size()) + "}]";
    if (r.recovery) out += ",\"recovery\":" + dj::write(r.recovery->document);
    out += ",\"scan\":" + barcode_research_core::region_json::frame_json(r.scan) + "}";
    return out;
  }
  out += ",\"scan\":{\"unfinished\":";
  out += r.scan.frame.unfinished ? "true" : "false";
  out += ",\"barcodes\":[";
  for (size_t i = 0; i < r.scan.frame.barcodes.size(); ++i) {
    const auto& b = r.scan.frame.barcodes[i];
    if (i) out.push_back(',');
    out += "{\"text\":\"";
    for (uint8_t d : b.digits) out.push_back(char('0' + d));
    out += "\",\"polygon\":";
    append_canonical_polygon(out, b.polygon);
    out += ",\"support\":" + std::to_string(b.support) + ",\"axis\":" + std::to_string(b.axis) +
           ",\"candidate_indices\":[";
    for (size_t k = 0; k < b.candidate_indices.size(); ++k) out += (k ? "," : "") + std::to_string(b.candidate_indices[k]);
    out += "]}";
  }
  return out + "]}}";
}

}  // namespace

// The record of a frame barcode or a multi-format detection or region gives the entry the
// document printed of it: a non-finite coordinate printed null and read 0, -0.0 kept, f32
// widened exactly, whatever the fields hold.
TEST(CrossEngine, RecordsWriteTheEntriesOfTheirSources) {
  barcode_research_core::frame::Barcode b;
  for (uint8_t i = 0; i < 13; ++i) b.digits[i] = uint8_t(i % 10);
  b.polygon = Quad{{{-0.0, 1e-7}, {kNaN, 2.5}, {1e17, std::numeric_limits<double>::infinity()}, {0.1, 3.0}}};
  b.support = 17;
  b.axis = 2;
  b.candidate_indices = {0, 3};
  for (bool diagnostics : {false, true}) {
    dravik::Result result;
    result.flags.diagnostics = diagnostics;
    result.scan.frame.barcodes = {b};
    result.search_window = dravik::full_frame_window(10, 10);
    const Value doc = Value::parse(text_form(result));
    const Read r = dravik::acceptance::retail_read(b, 0);
    Value expected = doc["scan"]["barcodes"][0];
    expected["format"] = "EAN13";
    EXPECT_EQ(dravik::json::write(dravik::acceptance::entry_value(r)), dravik::json::write(expected)) << diagnostics;
    EXPECT_EQ(r.polygon[1].x, 0.0);
    EXPECT_TRUE(std::signbit(r.polygon[0].x));
  }
  barcode_multiformat::Detection d;
  d.format = "QRCode";
  d.text = "A\u00e9";
  d.bytes = std::vector<uint8_t>{65, 195, 169};
  d.structured_append = barcode_multiformat::StructuredAppend{2, 3, std::string("id"), uint8_t{7}};
  d.reader_initialization = true;
  d.polygon = {{{0.1f, -0.0f}, {std::numeric_limits<float>::quiet_NaN(), 2.0f}, {3.3f, 4.0f}, {1e30f, 5.5f}}};
  d.support = 4;
  d.error = std::numeric_limits<float>::infinity();
  d.gs1 = true;
  for (const auto& detection : {d, barcode_multiformat::Detection{}}) {
    Value expected = detection.serialize();
    expected["axis"] = uint64_t{0};
    expected["candidate_indices"] = Value::array();
    EXPECT_EQ(dravik::json::write(dravik::acceptance::entry_value(dravik::acceptance::multiformat_read(detection, 0))),
              dravik::json::write(expected));
  }
  barcode_multiformat::regions::Region region{"QRCode", "", d.polygon, 0.25f, 3};
  EXPECT_EQ(dravik::json::write(dravik::acceptance::entry_value(dravik::acceptance::multiformat_region(region, 0))),
            dravik::json::write(region.serialize()));
}

namespace {

// A frame of any engine's records with every report member set: counters all different,
// a candidate that is finished and one that is not, coordinates and times that print
// null, -0, exponents and integers past 2^64.
template <class ScanResult, class Keys>
ScanResult reported_frame(const Keys& keys) {
  const double inf = std::numeric_limits<double>::infinity();
  ScanResult r;
  auto& f = r.frame;
  f.unfinished = true;
  f.reconciliation = {1, 2, 3, 4, 5, true, 6, 7, 8, 9, 10, 11, 12};
  if constexpr (requires { f.reconciliation.source_cache_hits; }) f.reconciliation.source_cache_hits = 13;
  barcode_research_core::frame::Barcode b;
  b.digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  b.polygon = Quad{{{-0.0, 1e-7}, {kNaN, 2.5}, {1e17, inf}, {0.1, 3.0}}};
  b.support = 5;
  b.axis = 1;
  b.candidate_indices = {0, 2};
  f.barcodes = {b, barcode_research_core::frame::Barcode{}};
  f.candidates.resize(2);
  auto& c = f.candidates[0];
  c.candidate_index = 3;
  c.coverage = Quad{{{kNaN, -0.0}, {1e20, 0.5}, {-2.0, 18446744073709551616.0}, {-1e-7, 12.0}}};
  c.ms = 1.25;
  c.error = 1;
  c.observations.resize(2);
  uint64_t n = 100;
  for (const auto& k : keys) c.work.*k.field = n++;
  c.detections.push_back({b.polygon, 9, 1, b.digits});
  auto& d = f.candidates[1];
  d.coverage = Quad{{{0, 0}, {40, 0}, {40, 20}, {0, 20}}};
  d.ms = -0.0;
  d.work.capped_paths = 1;
  d.observations.resize(1);
  return r;
}

}  // namespace

// The report members of a diagnostics document are built as values that write the bytes
// of the text the scanner once printed and parsed back: numbers of the types the text
// reads back as, keys and non-finite coordinates as the text had them, for the frame
// report of every build's key table and of the recovery engine.
TEST(CrossEngine, ReportMembersAreThoseTheirTextReadBackAs) {
  namespace rj = barcode_research_core::region_json;
  namespace dj = dravik::json;
  dravik::Result result;
  result.flags.diagnostics = true;
  result.flags.multiple = false;
  result.work_limited = true;
  result.omitted = 7;
  const double scores[] = {0.5, 12.0, -0.0, kNaN, 1e20};
  for (double score : scores) {
    Proposal p;
    p.corners = Quad{{{-0.0, 1e-7}, {kNaN, 2.5}, {1e17, score}, {0.1, 3.0}}};
    p.score = score;
    result.proposals.push_back(p);
  }
  result.search_window = dravik::full_frame_window(640, 480);
  result.recovery.emplace();
  result.recovery->document = Value::parse(R"({"attempts":[{"frame":{"x":[1.0,-0.0,0,-3,2.5e-7]}}],"extraMs":0.5})");
  result.recovery->document["proposals"] = Value::array({kNaN, 2.0});
  result.scan = reported_frame<barcode_research_core::region_scan::ScanResult>(
      barcode_research_core::experiment::WORK_KEYS);

  Value built = Value::object();
  result.write_report(built);
  const Value text = Value::parse(text_form(result));
  // The five members around the report are written by the scanner itself.
  EXPECT_EQ(text.size(), built.size() + 5);
  for (const char* key : {"localization", "searchWindows", "recovery", "scan"}) {
    ASSERT_TRUE(text.contains(key)) << key;
    EXPECT_EQ(dj::write(built[key]), dj::write(text[key])) << key;
    // The recovery document is the pass's own value: a not-a-number it holds is written
    // null, as the text printed it.
    if (std::string(key) != "recovery") EXPECT_TRUE(dj::typed_equal(built[key], text[key])) << key;
  }

  // Every build's frame report and the recovery engine's.
  const auto frame = result.scan;
  const std::vector<std::pair<const char*, std::pair<Value, std::string>>> reports = {
      {"very high", {rj::frame_value_body<rj::VeryHighReport>(frame, barcode_research_core::experiment::WORK_KEYS),
                     rj::frame_json_body<rj::VeryHighReport>(frame, barcode_research_core::experiment::WORK_KEYS)}},
      {"high", {rj::frame_value_body<rj::LevelReport>(frame, rj::HIGH_WORK_KEYS),
                rj::frame_json_body<rj::LevelReport>(frame, rj::HIGH_WORK_KEYS)}},
      {"medium", {rj::frame_value_body<rj::LevelReport>(frame, rj::MEDIUM_WORK_KEYS),
                  rj::frame_json_body<rj::LevelReport>(frame, rj::MEDIUM_WORK_KEYS)}},
      {"low", {rj::frame_value_body<rj::LevelReport>(frame, rj::LOW_WORK_KEYS),
               rj::frame_json_body<rj::LevelReport>(frame, rj::LOW_WORK_KEYS)}},
  };
  const auto recovered = reported_frame<dravik_recovery_core::region_scan::ScanResult>(
      dravik_recovery_core::experiment::WORK_KEYS);
  std::vector<std::pair<const char*, std::pair<Value, std::string>>> all = reports;
  all.push_back({"recovery", {dravik_recovery_core::region_json::frame_value(recovered),
                              dravik_recovery_core::region_json::frame_json(recovered)}});
  for (const auto& [name, forms] : all) {
    const Value read_back = Value::parse(forms.second);
    EXPECT_TRUE(dj::typed_equal(forms.first, read_back)) << name;
    EXPECT_EQ(dj::write(forms.first), dj::write(read_back)) << name;
  }
}

TEST(CrossEngine, OverlapTable) {
  struct Row {
    const char* name;
    Value a, b;
    double over_smaller, over_first;
  };
  const Value big = square(0, 0, 10);
  const Value small = square(2, 3, 4);
  Value reversed = big;
  std::reverse(reversed["polygon"].begin(), reversed["polygon"].end());
  const Value point = Value{{"polygon", Value::array({Value::array({5, 5}), Value::array({5, 5}),
                                                     Value::array({5, 5}), Value::array({5, 5})})}};
  const std::vector<Row> rows = {
      {"itself", big, big, 1.0, 1.0},
      {"other winding", big, reversed, 1.0, 1.0},
      {"small inside large", small, big, 1.0, 1.0},
      {"large around small", big, small, 1.0, 16.0 / 100.0},
      {"half over", square(0, 0, 10), square(5, 0, 10), 0.5, 0.5},
      {"apart", square(0, 0, 10), square(20, 0, 10), 0.0, 0.0},
      {"all corners equal", point, big, 0.0, 0.0},
      {"missing polygon", Value::object(), big, 0.0, 0.0},
      {"not a number", Value{{"polygon", polygon(kNaN, 0, 10, 10)}}, big, 0.0, 0.0},
  };
  for (const Row& r : rows) {
    const acc::Overlap o = acc::overlap(record(r.a).polygon, record(r.b).polygon);
    EXPECT_NEAR(o.over_smaller, r.over_smaller, 1e-12) << r.name;
    EXPECT_NEAR(o.over_first, r.over_first, 1e-12) << r.name;
  }
}

TEST(CrossEngine, UnreadRegionsListProposalsWithoutReads) {
  dravik::Result result;
  result.proposals.resize(3);
  result.proposals[0].corners = Quad{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  result.proposals[1].corners = Quad{{{kNaN, 0}, {1, 0}, {1, 1}, {0, 1}}};
  result.proposals[2].corners = Quad{{{5, 5}, {6, 5}, {6, 6}, {5, 6}}};
  // The recovery attempts: the first read nothing, the second read its trial quad (index
  // 0), the third kept a read of no proposal, the fourth read it among others.
  result.recovery.emplace();
  result.recovery->attempts = {{Quad{{{7, 7}, {8, 7}, {8, 8}, {7, 8}}}, {}},
                               {Quad{{{9, 9}, {10, 9}, {10, 10}, {9, 10}}}, {0}},
                               {Quad{{{kNaN, 7}, {8, 7}, {8, 8}, {7, 8}}}, {1}},
                               {Quad{{{3, 3}, {4, 3}, {4, 4}, {3, 4}}}, {2, 0}}};
  // Index 2 is read (the full-frame window, index 3, is never a proposal).
  Read read;
  read.candidate_indices = {2, 3};
  const std::vector<Value> regions = entries(acc::unread_regions(result, {read}));
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_EQ(regions[0], Value::parse(R"({"format":"Unknown","text":"","polygon":[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,1.0]],"support":0})"));
  EXPECT_EQ(regions[1]["polygon"][0], Value::parse("[null,0.0]"));
  EXPECT_EQ(regions[2]["polygon"], Value::parse("[[7.0,7.0],[8.0,7.0],[8.0,8.0],[7.0,8.0]]"));
  EXPECT_EQ(regions[3]["polygon"][0], Value::parse("[null,7.0]"));
  EXPECT_TRUE(acc::unread_regions(dravik::Result{}, {read}).empty());
}

TEST(CrossEngine, AddOnIsCopiedOntoTheSameReadAndDistinctKeepsTheStronger) {
  // A retail read without add-on, and the multi-format engine's read of the same symbol with one.
  std::vector<Read> reads = records({read("EAN13", "4006381333931", 9, polygon(0, 0, 100, 40)),
                                     read("EAN13", "4006381333931", 4, polygon(10, 0, 100, 40)),
                                     read("EAN13", "4006381333931", 2, polygon(500, 0, 600, 40)),
                                     read("EAN13", "9780201379624", 2, polygon(0, 0, 100, 40))});
  reads[1].ean_add_on = "12";
  std::vector<Read> regions;
  acc::apply_supplement_policy(reads, regions, 1, true);
  EXPECT_EQ(reads[0].ean_add_on, "12");  // covers the smaller wholly
  EXPECT_FALSE(reads[2].ean_add_on);     // elsewhere in the image
  EXPECT_FALSE(reads[3].ean_add_on);     // other text
  EXPECT_TRUE(regions.empty());
  const std::vector<Value> kept = entries(acc::distinct(reads));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0]["support"], 9);
  EXPECT_EQ(kept[0]["eanAddOn"], "12");
}

TEST(CrossEngine, AddOnNeedsTwoThirdsOverlap) {
  std::vector<Read> reads = records({read("EAN13", "4006381333931", 9, polygon(0, 0, 100, 40)),
                                     read("EAN13", "4006381333931", 4, polygon(40, 0, 140, 40))});
  reads[1].ean_add_on = "12";
  std::vector<Read> regions;
  acc::apply_supplement_policy(reads, regions, 0, false);
  EXPECT_FALSE(reads[0].ean_add_on);  // 0.6 of the smaller
}

TEST(CrossEngine, RequiredAddOnDropsOnlyRetailReads) {
  for (bool diagnostics : {false, true}) {
    std::vector<Read> reads = records({read("EAN13", "4006381333931", 9, polygon(0, 0, 100, 40)),
                                       read("QRCode", "hello", 3, polygon(0, 100, 50, 150)),
                                       read("Code128", "abc", 2, polygon(0, 200, 90, 240)),
                                       read("UPCE", "01234565", 2, polygon(0, 300, 90, 340)),
                                       read("EAN8", "96385074", 2, polygon(0, 400, 90, 440))});
    reads[4].ean_add_on = "12345";
    std::vector<Read> kept_regions;
    acc::apply_supplement_policy(reads, kept_regions, 2, diagnostics);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].format, "QRCode");
    EXPECT_EQ(reads[1].format, "Code128");
    EXPECT_EQ(reads[2].format, "EAN8");
    if (!diagnostics) {
      EXPECT_TRUE(kept_regions.empty());
      continue;
    }
    const std::vector<Value> regions = entries(kept_regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], Value({{"format", "EAN13"}, {"text", ""}, {"polygon", polygon(0, 0, 100, 40)},
                                 {"support", uint64_t{0}}}));
    EXPECT_EQ(regions[1]["format"], "UPCE");
  }
}

TEST(CrossEngine, DistinctComparesContentKeysStrictly) {
  struct Row {
    const char* name;
    const char* key;
    Value a, b;  // values of `key` (null: absent)
    size_t kept;
  };
  const std::vector<Row> rows = {
      {"reader initialisation true against absent", "readerInitialization", Value(true), Value(), 2},
      {"reader initialisation false against absent", "readerInitialization", Value(false), Value(), 1},
      {"structured append of other parts", "structuredAppend", Value::parse(R"({"index":1,"count":2})"),
       Value::parse(R"({"index":2,"count":2})"), 2},
      {"structured append against none", "structuredAppend", Value::parse(R"({"index":1,"count":2})"), Value(), 2},
      {"structured append equal", "structuredAppend", Value::parse(R"({"index":1,"count":2})"),
       Value::parse(R"({"count":2,"index":1})"), 1},
      {"add-on against none", "eanAddOn", Value("12"), Value(), 2},
      {"other text", "text", Value("a"), Value("b"), 2},
  };
  for (const Row& r : rows) {
    Value x = read("Code128", "abc", 3, polygon(0, 0, 100, 40));
    Value y = read("Code128", "abc", 5, polygon(2, 0, 100, 40));
    if (!r.a.is_null()) x[r.key] = r.a;
    if (!r.b.is_null()) y[r.key] = r.b;
    const std::vector<Value> kept = entries(acc::distinct(records({x, y})));
    ASSERT_EQ(kept.size(), r.kept) << r.name;
    EXPECT_EQ(kept[0]["support"], 5) << r.name;  // highest support first
  }
}

TEST(CrossEngine, DistinctKeepsTheFirstOfEqualSupportAndPlacesApart) {
  Value first = read("Code39", "ABC", 3, polygon(0, 0, 100, 40));
  first["tag"] = 1;
  std::vector<Read> kept = acc::distinct(records({first, read("Code39", "ABC", 3, polygon(0, 0, 100, 40)),
                                                 read("Code39", "ABC", 3, polygon(300, 0, 400, 40))}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].index, 1u);
  // Sorting is stable.
  kept = acc::distinct(records({Value{{"text", "x"}, {"support", 0}}, Value{{"text", "w"}, {"support", 0}},
                               Value{{"text", "y"}, {"support", uint64_t{2}}}, Value{{"text", "z"}}}));
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].text, "y");
  EXPECT_EQ(kept[1].text, "x");
  EXPECT_EQ(kept[2].text, "w");
  EXPECT_EQ(kept[3].text, "z");
}

TEST(CrossEngine, UpcEFragmentsOfRetailReadsAreDropped) {
  // The photo case: the retail EAN-13 "4007817327098" and, over its left half, the
  // multi-format UPC-E "10078174" (data digits 007817, its left-half digits).
  struct Row {
    const char* name;
    Value upce;
    bool dropped;
  };
  const Value whole = read("EAN13", "4007817327098", 30, polygon(68, 198, 306, 229));
  const Value upca = read("UPCA", "007817000005", 12, polygon(400, 198, 640, 229));
  const std::vector<Row> rows = {
      {"left half of the EAN-13", read("UPCE", "10078174", 8, polygon(69, 196, 196, 231)), true},
      {"left half of the UPC-A", read("UPCE", "00078171", 8, polygon(400, 198, 520, 229)), true},
      {"other digits inside the EAN-13", read("UPCE", "10078184", 8, polygon(69, 196, 196, 231)), true},
      // The retail outline covers the middle of the bars, a multi-format one their full
      // height: their bar fields, not their areas, are compared.
      {"other digits over the EAN-13's bars, outlined taller", read("UPCE", "10078184", 8, polygon(69, 180, 196, 247)),
       true},
      {"other digits, stacked over the EAN-13's top edge", read("UPCE", "10078184", 8, polygon(69, 150, 196, 210)),
       false},
      {"other digits, beside the EAN-13's end", read("UPCE", "10078184", 8, polygon(240, 198, 367, 229)), false},
      {"another place", read("UPCE", "10078174", 8, polygon(69, 400, 196, 431)), false},
      {"an EAN-8, not a UPC-E", read("EAN8", "00781733", 8, polygon(69, 196, 196, 231)), false},
  };
  for (const Row& row : rows) {
    std::vector<Read> barcodes = records({whole, upca, row.upce});
    acc::drop_upce_fragments(barcodes);
    EXPECT_EQ(barcodes.size(), row.dropped ? 2u : 3u) << row.name;
    EXPECT_EQ(entries(barcodes)[0], entries(records({whole}))[0]) << row.name;
  }
}

TEST(CrossEngine, UpcEStaysBesideAOneLineReadAcrossItsBars) {
  // One scan line through a UPC-E's bars and the text after them read as an EAN-13 whose
  // left half is the UPC-E's data digits, its outline one line tall and leaning along the
  // bars: the UPC-E does not lie in that line's bar field, and outweighs it at one place.
  const Value upce = read("UPCE", "17401692", 60, polygon(188, 19.5, 392, 179.5));
  Value strip = read("EAN13", "2740169388738", 2, polygon(188, 127.9, 535, 128.8));
  strip["polygon"][1] = Value::array({535.2, 127.9});
  strip["polygon"][2] = Value::array({535.9, 128.8});
  std::vector<Read> barcodes = records({strip, upce});
  acc::drop_upce_fragments(barcodes);
  ASSERT_EQ(barcodes.size(), 2u);
  acc::settle_places(barcodes);
  ASSERT_EQ(barcodes.size(), 1u);
  EXPECT_EQ(entries(barcodes)[0], entries(records({upce}))[0]);
}

TEST(CrossEngine, UpcEOverARetailReadsBarsLosesToItAtOnePlace) {
  // A UPC-E stacked under an EAN-13, the EAN-13's left half read as another UPC-E by the
  // multi-format pass over its bars' full height, and the retail EAN-13 outlined over 0.57
  // of that height: the piece lies in the EAN-13's bar field and goes, though it has more
  // support and overlaps the retail outline by only 0.57 of its area; the two symbols stay.
  auto quad = [](std::initializer_list<std::pair<double, double>> corners) {
    Value p = Value::array();
    for (const auto& [x, y] : corners) p.push_back(Value::array({x, y}));
    return p;
  };
  const Value ean13 = read("EAN13", "4676312395385", 7, quad({{69.1, 56.0}, {354.9, 55.9}, {354.1, 125.0}, {69.1, 125.1}}));
  const Value piece = read("UPCE", "16763124", 17, quad({{69.9, 28.6}, {222.9, 28.4}, {223.0, 150.4}, {70.0, 150.6}}));
  const Value upce = read("UPCE", "03462751", 61, quad({{100.1, 163.3}, {254.1, 163.7}, {253.9, 285.7}, {99.9, 285.3}}));
  std::vector<Read> barcodes = records({upce, piece, ean13});
  acc::drop_upce_fragments(barcodes);
  acc::settle_places(barcodes);
  ASSERT_EQ(barcodes.size(), 2u);
  EXPECT_EQ(entries(barcodes), entries(records({upce, ean13})));
}

TEST(CrossEngine, RegionsMostlyInsideAReadAreDropped) {
  const std::vector<Read> reads = records({read("Code128", "abc", 3, polygon(0, 0, 100, 100))});
  std::vector<Read> regions = records({
      Value{{"format", "Unknown"}, {"polygon", polygon(30, 0, 130, 100)}, {"tag", 70}},   // 70 % inside
      Value{{"format", "Unknown"}, {"polygon", polygon(50, 0, 150, 100)}, {"tag", 50}},   // 50 % inside
      Value{{"format", "Unknown"}, {"polygon", polygon(-50, -50, 150, 150)}, {"tag", 0}},  // the read is inside it
      Value{{"format", "Unknown"}, {"polygon", polygon(10, 10, 20, 20)}, {"tag", 100}},
      Value{{"format", "Unknown"}, {"tag", 1}},  // no polygon: all corners at 0
  });
  acc::drop_covered_regions(regions, reads);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].index, 50u);
  EXPECT_EQ(regions[1].index, 0u);
  EXPECT_EQ(regions[2].index, 1u);
}

// An Aztec read of three digits 000 to 255 whose centre lies inside another read of
// another format, or inside a larger Aztec read, is dropped; anything else stays.
TEST(CrossEngine, NestedRunesTable) {
  const Value maxicode = read("MaxiCode", "0563", 33, polygon(0, 0, 100, 100));
  struct Row {
    const char* name;
    Value rune, other;
    bool dropped;
  };
  const std::vector<Row> rows = {
      {"in a MaxiCode", read("Aztec", "234", 37, polygon(40, 40, 60, 60)), maxicode, true},
      {"centre in, corners out", read("Aztec", "005", 14, polygon(80, 80, 110, 110)), maxicode, true},
      {"centre outside", read("Aztec", "005", 14, polygon(95, 95, 120, 120)), maxicode, false},
      {"in a larger Aztec", read("Aztec", "117", 3, polygon(40, 40, 60, 60)),
       read("Aztec", "2HYJ", 2, polygon(0, 0, 100, 100)), true},
      {"in a three-digit Aztec", read("Aztec", "117", 3, polygon(40, 40, 60, 60)),
       read("Aztec", "200", 2, polygon(0, 0, 100, 100)), true},
      {"around a smaller Aztec", read("Aztec", "117", 3, polygon(0, 0, 100, 100)),
       read("Aztec", "ABC", 2, polygon(40, 40, 60, 60)), false},
      {"equal Aztec", read("Aztec", "117", 3, polygon(0, 0, 100, 100)),
       read("Aztec", "ABC", 2, polygon(0, 0, 100, 100)), false},
      {"256 is no rune", read("Aztec", "256", 37, polygon(40, 40, 60, 60)), maxicode, false},
      {"four digits are no rune", read("Aztec", "0234", 37, polygon(40, 40, 60, 60)), maxicode, false},
      {"letters are no rune", read("Aztec", "2A4", 37, polygon(40, 40, 60, 60)), maxicode, false},
      {"not Aztec", read("DataMatrix", "234", 37, polygon(40, 40, 60, 60)), maxicode, false},
  };
  for (const Row& r : rows) {
    std::vector<Read> reads = records({r.rune, r.other, read("QRCode", "far", 1, polygon(500, 500, 600, 600))});
    acc::drop_nested_runes(reads);
    ASSERT_EQ(reads.size(), r.dropped ? 2u : 3u) << r.name;
    EXPECT_EQ(entries(reads)[0], entries(records({r.dropped ? r.other : r.rune}))[0]) << r.name;
  }
}

// Reads of different texts overlapping by more than half of the smaller polygon are one
// place: the one with more support than its rivals together stays, and without one none
// does.
TEST(CrossEngine, OnePlaceOneTextAcrossFormats) {
  const Value qr = read("QRCode", "W9TOKHE1", 6, polygon(0, 0, 40, 40));
  struct Row {
    const char* name;
    std::vector<Value> reads;
    std::vector<uint64_t> kept;  // supports of the reads that stay, in order
  };
  const std::vector<Row> rows = {
      {"inside a stronger read", {qr, read("DataMatrix", ">99:", 1, polygon(30, 0, 45, 15))}, {6}},
      // A symbol's text read on 11 rows and a miscorrection of 6 rows at one polygon.
      {"stronger, though not twice as strong",
       {read("PDF417", "EC05", 11, polygon(0, 0, 400, 100)), read("PDF417", "^%,5", 6, polygon(1, 0, 400, 100))},
       {11}},
      {"equal supports",
       {read("PDF417", "EC05", 6, polygon(0, 0, 400, 100)), read("PDF417", "^%,5", 6, polygon(1, 0, 400, 100))},
       {}},
      {"twice and more",
       {read("Code128", "A", 10, polygon(0, 0, 100, 20)), read("QRCode", "B", 4, polygon(0, 0, 60, 20))},
       {10}},
      {"as much as both rivals together",
       {read("QRCode", "A", 6, polygon(0, 0, 100, 100)), read("Aztec", "B", 3, polygon(0, 0, 50, 50)),
        read("DataMatrix", "C", 3, polygon(50, 50, 100, 100))},
       {}},
      {"stronger than each rival, not than both",
       {read("QRCode", "A", 5, polygon(0, 0, 100, 100)), read("Aztec", "B", 3, polygon(0, 0, 50, 50)),
        read("DataMatrix", "C", 3, polygon(50, 50, 100, 100))},
       {}},
      {"more than both rivals",
       {read("QRCode", "A", 8, polygon(0, 0, 100, 100)), read("Aztec", "B", 3, polygon(0, 0, 50, 50)),
        read("DataMatrix", "C", 3, polygon(50, 50, 100, 100))},
       {8}},
      {"half over is not one place",
       {read("QRCode", "A", 9, polygon(0, 0, 100, 100)), read("Aztec", "B", 1, polygon(50, 0, 150, 100))},
       {9, 1}},
      {"same text, other format",
       {read("QRCode", "A", 9, polygon(0, 0, 100, 100)), read("Aztec", "A", 1, polygon(0, 0, 100, 100))},
       {9, 1}},
      {"EAN-13 and the UPC-A it holds",
       {read("EAN13", "0012345678905", 2, polygon(0, 0, 100, 100)),
        read("UPCA", "012345678905", 9, polygon(0, 0, 100, 100))},
       {2, 9}},
      {"EAN-13 and another UPC-A",
       {read("EAN13", "1012345678905", 2, polygon(0, 0, 100, 100)),
        read("UPCA", "012345678905", 9, polygon(0, 0, 100, 100))},
       {9}},
      {"no polygon", {read("QRCode", "A", 9, Value()), read("Aztec", "B", 1, Value())}, {9, 1}},
      // A UPC-E and an EAN-13 compare their bar fields: a UPC-E outlined to the bars' full
      // height over the EAN-13's, 0.33 of its area in the EAN-13's outline, is at its
      // place; one stacked under it is not.
      {"UPC-E over an EAN-13's bars",
       {read("EAN13", "4007817327098", 9, polygon(0, 20, 200, 80)), read("UPCE", "10078184", 3, polygon(0, -40, 110, 140))},
       {9}},
      {"UPC-E stacked under an EAN-13",
       {read("EAN13", "4007817327098", 9, polygon(0, 20, 200, 80)), read("UPCE", "10078184", 3, polygon(20, 85, 130, 150))},
       {9, 3}},
  };
  for (const Row& r : rows) {
    std::vector<Read> reads = records(r.reads);
    reads.push_back(record(read("QRCode", "far", 5, polygon(500, 500, 600, 600))));
    acc::settle_places(reads);
    ASSERT_EQ(reads.size(), r.kept.size() + 1) << r.name;
    for (size_t i = 0; i < r.kept.size(); ++i) EXPECT_EQ(reads[i].support, r.kept[i]) << r.name;
    EXPECT_EQ(reads.back().text, "far") << r.name;
  }
}
