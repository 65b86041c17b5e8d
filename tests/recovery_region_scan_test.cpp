// The recovery engine's region scanner and frame report: option limits and the failed
// candidates through RegionScanner::scan, the report's fixed layout, number forms,
// candidate objects and 67 work keys, and rendered symbols read end to end.
#include "recovery-core/region_scan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "recovery-core/region_json.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace rc = dravik_recovery_core;
namespace rx = dravik_recovery_core::experiment;
namespace rj = dravik_recovery_core::region_json;
namespace rs = dravik_recovery_core::region_scan;
using barcode_research_core::Quad;
using dravik_test::view_of;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kCode = "4006381333931";

// Corners run from (x0, y0) along the top edge and round to (x0, y1). The expected coverage and
// polygon strings below depend on this order.
Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Fields other than the index and coverage keep their defaults, so a test that sets one counter or
// flag knows that any change in the report comes from it.
rx::Candidate candidate(uint64_t index, Quad coverage = rect(0, 0, 300, 100)) {
  rx::Candidate c;
  c.candidate_index = index;
  c.coverage = coverage;
  return c;
}

// Fills in nothing but the candidates, with no reconciliation run and no error list, so a
// candidate's "unfinished" in this report can come only from its own counters and error flag.
std::string report_of(std::vector<rx::Candidate> candidates) {
  rs::ScanResult result;
  result.frame.candidates = std::move(candidates);
  return rj::frame_json(result);
}

}  // namespace

// Probes each upper limit at the last accepted value and one past it, for example 64 and 65 quads;
// max_barcodes also has a lower limit of 1.
TEST(RecoveryRegionScanner, OptionLimits) {
  const dravik_test::Image image = dravik_test::make_image(64, 48, 1, 0, 128);
  const auto view = view_of(image);
  // One scanner serves all the cases, so a refused call must leave it fit for the scan that
  // follows.
  rs::RegionScanner scanner;
  struct Case {
    const char* name;
    size_t quads;
    // Applied to fresh options after unbounded is set, so a case changes one limit and nothing
    // carries over to the next case.
    std::function<void(rc::RecoveryScanOptions&)> set;
    bool accepted;
  };
  const Case cases[] = {
      {"64 quads", 64, [](auto&) {}, true},
      {"65 quads", 65, [](auto&) {}, false},
      {"max_candidate_paths 4096", 1, [](auto& o) { o.max_candidate_paths = 4096; }, true},
      {"max_candidate_paths 4097", 1, [](auto& o) { o.max_candidate_paths = 4097; }, false},
      {"max_total_paths 65536", 1, [](auto& o) { o.max_total_paths = 65536; }, true},
      {"max_total_paths 65537", 1, [](auto& o) { o.max_total_paths = 65537; }, false},
      {"association_check_budget 2000000", 1, [](auto& o) { o.association_check_budget = 2000000; }, true},
      {"association_check_budget 2000001", 1, [](auto& o) { o.association_check_budget = 2000001; }, false},
      {"association_sample_budget 16000000", 1, [](auto& o) { o.association_sample_budget = 16000000; }, true},
      {"association_sample_budget 16000001", 1, [](auto& o) { o.association_sample_budget = 16000001; }, false},
      {"max_barcodes 0", 1, [](auto& o) { o.max_barcodes = 0; }, false},
      {"max_barcodes 1", 1, [](auto& o) { o.max_barcodes = 1; }, true},
      {"max_barcodes 4096", 1, [](auto& o) { o.max_barcodes = 4096; }, true},
      {"max_barcodes 4097", 1, [](auto& o) { o.max_barcodes = 4097; }, false},
  };
  for (const Case& c : cases) {
    // Both passes expect the same answer: unbounded does not lift these limits.
    for (const bool unbounded : {false, true}) {
      rc::RecoveryScanOptions o;
      o.unbounded = unbounded;
      c.set(o);
      // The quads are copies of one rectangle. Duplicates still count towards the limit, and each
      // gets its own candidate.
      const std::vector<Quad> quads(c.quads, rect(4, 4, 60, 44));
      const auto r = scanner.scan(view, quads, o);
      ASSERT_EQ(r.ok(), c.accepted) << c.name << (unbounded ? " (unbounded)" : "");
      if (r.ok()) {
        EXPECT_EQ(r->frame.candidates.size(), c.quads) << c.name;
        // Indices follow the input from zero, so 64 quads end at candidate 63.
        EXPECT_EQ(r->frame.candidates.back().candidate_index, c.quads - 1) << c.name;
        EXPECT_TRUE(r->frame.candidates.back().discovery_done) << c.name;
      } else {
        // A limit breach refuses the whole call with an error value. The list is not shortened to
        // fit, and no frame comes back.
        EXPECT_EQ(r.error(), bc::sampling::Error::Parameters) << c.name;
      }
    }
  }
}

// A quad that cannot be scanned costs only its own candidate: the call still succeeds, and the
// other quads keep their positions.
TEST(RecoveryRegionScanner, FailedCandidatesInOrder) {
  const dravik_test::Image image = dravik_test::make_image(200, 120, 1, 0, 128);
  const auto view = view_of(image);
  rs::RegionScanner scanner;
  {
    // No quads is valid input, not a parameter error, and gives an empty frame that counts as
    // finished.
    const auto r = scanner.scan(view, {}, rc::RecoveryScanOptions{});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->frame.candidates.empty());
    EXPECT_TRUE(r->frame.barcodes.empty());
    EXPECT_TRUE(r->errors.empty());
    EXPECT_FALSE(r->frame.unfinished);
  }
  // A bow tie (no transform), a good quad, and a convex quad whose lines cross the map's
  // horizon (a sampling failure).
  const std::vector<Quad> quads{Quad{{{0, 0}, {100, 100}, {100, 0}, {0, 100}}}, rect(10, 10, 190, 110),
                                Quad{{{0, 0}, {100, 45}, {100, 55}, {0, 100}}}};
  // The bow tie's diagonal edges cross at (50, 50). The third quad narrows from 100 px on the left
  // to 10 px on the right, so its long sides would meet at about (111, 50), just past its right
  // edge.
  const auto r = scanner.scan(view, quads, rc::RecoveryScanOptions{});
  ASSERT_TRUE(r.ok());
  // Each entry pairs a candidate index with the kind of failure: false for the missing transform,
  // true for the sampling failure. Candidate 1 succeeded and has no entry, so positions in this
  // list are not candidate indices.
  EXPECT_EQ(r->errors, (std::vector<std::pair<uint64_t, bool>>{{0, false}, {2, true}}));
  EXPECT_FALSE(r->flag);
  // An ok result can still be unfinished, so a caller has to check both.
  EXPECT_TRUE(r->frame.unfinished);
  const auto doc = nlohmann::json::parse(rj::frame_json(*r));
  EXPECT_EQ(doc["candidates"][0]["error_detail"], "invalid_geometry");
  EXPECT_EQ(doc["candidates"][1]["error_detail"], nullptr);
  EXPECT_EQ(doc["candidates"][2]["error_detail"], "sampling_error");
}

TEST(RecoveryFrameReport, EmptyFrameIsFixed) {
  // Compared as text rather than parsed, because parsing would hide a change in key order, spacing
  // or number form.
  EXPECT_EQ(rj::frame_json(rs::ScanResult{}),
            "{\"unfinished\":false,\"diagnostics\":{\"observationsIncluded\":false,\"observationCount\":0},"
            "\"reconciliation\":{\"comparisons\":0,\"merged\":0,\"ambiguous\":0,\"conflicting\":0,"
            "\"pending_observations\":0,\"truncated\":false,\"source_pairs\":0,\"source_matches\":0,"
            "\"source_pixels\":0,\"source_capped\":0,\"pending_coverage_checks\":0,\"pending_quarantined\":0,"
            "\"optional_identity_deferred\":0},\"barcodes\":[],\"candidates\":[]}");
}

TEST(RecoveryFrameReport, NumberFormsAndCandidateObjects) {
  // Mixes whole and half coordinates because the report has two number forms: coverage writes 12
  // where a polygon writes 12.0, while 3.5 looks the same in both.
  const Quad at = rect(12.0, 3.5, 300.0, 100.0);
  EXPECT_EQ(rj::coverage_json(at), "[[12,3.5],[300,3.5],[300,100],[12,100]]");
  // Small values are written out in plain decimals, without an exponent.
  EXPECT_EQ(rj::finite_json(1.5e-7), "0.00000015");

  rx::Candidate read = candidate(4, at);
  read.detections.push_back(bc::experiment::CandidateDetection{at, 2, 1, dravik_test::ean13_digits(kCode)});
  // The report gives only the number of observations: these three raise observationCount to 3,
  // while the candidate's own "observations" array stays empty.
  read.observations.resize(3);
  rx::Candidate odd = candidate(5, Quad{{{kNaN, 0}, {INFINITY, 0}, {1, 1}, {0, 1}}});
  odd.ms = kNaN;
  odd.detections.push_back(bc::experiment::CandidateDetection{odd.coverage, 1, 0, {}});
  // Differs from odd only in its index and error flag, so the flag alone accounts for "unfinished"
  // turning true in its expected text.
  rx::Candidate odd_failed = odd;
  odd_failed.candidate_index = 6;
  odd_failed.error = true;
  rs::ScanResult result;
  result.frame.candidates = {read, odd, odd_failed};
  // Candidate 0 is not in this result, whose candidates are 4, 5 and 6. The indices are printed as
  // given, not looked up.
  result.frame.barcodes.push_back(bc::frame::Barcode{{0, 4}, at, 2, 1, dravik_test::ean13_digits(kCode)});
  const std::string text = rj::frame_json(result);
  EXPECT_NE(text.find("\"observationCount\":3"), std::string::npos);
  EXPECT_NE(text.find("{\"text\":\"4006381333931\",\"polygon\":[[12.0, 3.5], [300.0, 3.5], [300.0, 100.0], [12.0, 100.0]],"
                      "\"support\":2,\"axis\":1,\"candidate_indices\":[0, 4]}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"candidate_index\":4,\"coverage\":[[12,3.5],[300,3.5],[300,100],[12,100]],\"error\":false,"
                      "\"error_detail\":null,\"unfinished\":false,\"ms\":0,\"work\":{\"paths\":0,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"detections\":[{\"text\":\"4006381333931\",\"polygon\":[[12.0, 3.5], [300.0, 3.5], "
                      "[300.0, 100.0], [12.0, 100.0]],\"support\":2,\"axis\":1}],\"observations\":[]}"),
            std::string::npos)
      << text;
  // Non-finite numbers are null everywhere, so the report parses; the rejected coverage
  // names itself whatever the error flag says.
  EXPECT_NE(text.find("\"candidate_index\":5,\"coverage\":[[null,0],[null,0],[1,1],[0,1]],\"error\":false,"
                      "\"error_detail\":\"invalid_geometry\",\"unfinished\":false,\"ms\":null"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"candidate_index\":6,\"coverage\":[[null,0],[null,0],[1,1],[0,1]],\"error\":true,"
                      "\"error_detail\":\"invalid_geometry\",\"unfinished\":true"),
            std::string::npos)
      << text;
  // The ordered parser keeps members in the order written. The default nlohmann::json sorts its
  // keys, which would make the member order check below meaningless.
  const auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_TRUE(doc["candidates"][1]["detections"][0]["polygon"][0][0].is_null());
  std::vector<std::string> members;
  for (const auto& [key, value] : doc["candidates"][0].items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"candidate_index", "coverage", "error", "error_detail", "unfinished",
                                                "ms", "work", "detections", "observations"}));
  // The type is checked as well because empty() is also true for null.
  EXPECT_TRUE(doc["candidates"][0]["observations"].is_array());
  EXPECT_TRUE(doc["candidates"][0]["observations"].empty());
}

TEST(RecoveryFrameReport, SixtySevenWorkKeys) {
  rx::WorkCounters w;
  // Gives each table entry its own non-zero value, 1 for the first and 67 for the last. A swapped
  // field, or two entries sharing one, then shows up as a wrong number under a named key.
  for (size_t i = 0; i < rx::WORK_KEYS.size(); ++i) w.*rx::WORK_KEYS[i].field = i + 1;
  const auto work = nlohmann::ordered_json::parse(rj::work(w));
  ASSERT_EQ(work.size(), 67u);
  size_t k = 0;
  for (const auto& [key, value] : work.items()) {
    EXPECT_EQ(key, rx::WORK_KEYS[k].key);
    EXPECT_EQ(value, k + 1) << key;
    ++k;
  }
  // The loop compares the report with the table that produced it, so a reordered table would pass.
  // Naming the two end keys here ties the order to something outside the table.
  EXPECT_EQ(work.begin().key(), "paths");
  EXPECT_EQ((--work.end()).key(), "selected_retry_limit");
  for (const char* absent : {"discovery_requests", "phase_rescue_paths", "invalid_consensus_observations",
                             "invalid_consensus_blocks", "source_cache_hits"}) {
    EXPECT_FALSE(work.contains(absent)) << absent;
  }
  // The candidate list alone: objects joined by commas, no brackets.
  const std::string list = rj::candidate_json(std::vector<rx::Candidate>{candidate(0), candidate(1)});
  // The caller has to supply the brackets: the bare list is not a JSON document until it is
  // wrapped, as the next check does.
  EXPECT_EQ(list.front(), '{');
  EXPECT_EQ(nlohmann::json::parse("[" + list + "]").size(), 2u);
}

TEST(RecoveryFrameReport, OnlySixCountersMakeACandidateUnfinished) {
  using Field = uint64_t rx::WorkCounters::*;
  // The same six counters make a reconciled frame unfinished in the RecoveryReconcile tests, so a
  // change to this set concerns both levels.
  const std::vector<Field> watched{&rx::WorkCounters::invalid_veto_intervals, &rx::WorkCounters::retry_paths_pending,
                                   &rx::WorkCounters::sampling_plan_capped,   &rx::WorkCounters::truncated_paths,
                                   &rx::WorkCounters::capped_paths,           &rx::WorkCounters::association_truncated};
  // Goes through the whole key table, so a newly added counter is expected to have no effect until
  // it is also listed in watched.
  for (const rx::WorkKey& k : rx::WORK_KEYS) {
    rx::Candidate c = candidate(0);
    c.work.*k.field = 1;
    const auto doc = nlohmann::json::parse(report_of({c}));
    const bool expected = std::find(watched.begin(), watched.end(), k.field) != watched.end();
    EXPECT_EQ(doc["candidates"][0]["unfinished"], expected) << k.key;
  }
  // The error flag is enough by itself, with every counter at zero.
  rx::Candidate failed = candidate(0);
  failed.error = true;
  EXPECT_EQ(nlohmann::json::parse(report_of({failed}))["candidates"][0]["unfinished"], true);
}

namespace {

// A bilinear enlargement by 3 into four channels (alpha 255): output pixel (X, Y) reads
// the source at ((X + 0.5) / 3 - 0.5, (Y + 0.5) / 3 - 0.5), neighbours clamped.
dravik_test::Image upscaled3(const dravik_test::Image& src) {
  // Filling with 255 sets the alpha channel; the loop below overwrites only the three colour
  // channels.
  dravik_test::Image out = dravik_test::make_image(src.width * 3, src.height * 3, 4, 0, 255);
  // Clamps before converting, because turning a negative double into an unsigned integer is
  // undefined. Positions outside the source repeat its edge pixel.
  const auto clamp = [](double v, uint32_t size) { return uint32_t(std::clamp(v, 0.0, double(size - 1))); };
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      // Output column 0 reads source position -1/3, column 1 reads exactly 0 and column 2 reads
      // 1/3. For column 0 the floor is -1, and both neighbours clamp to source column 0.
      const double sx = (x + 0.5) / 3.0 - 0.5, sy = (y + 0.5) / 3.0 - 0.5;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const double fx = sx - fx0, fy = sy - fy0;
      const uint32_t x0 = clamp(fx0, src.width), x1 = clamp(fx0 + 1, src.width);
      const uint32_t y0 = clamp(fy0, src.height), y1 = clamp(fy0 + 1, src.height);
      // The four weights are non-negative and sum to 1, so the blend stays within the source's
      // grey range and the rounded value fits a byte.
      const double v = (1 - fy) * ((1 - fx) * src.at(x0, y0) + fx * src.at(x1, y0)) +
                       fy * ((1 - fx) * src.at(x0, y1) + fx * src.at(x1, y1));
      for (uint32_t c = 0; c < 3; ++c) out.at(x, y, c) = uint8_t(std::lround(v));
    }
  }
  return out;
}

}  // namespace

TEST(RecoveryRegionScanner, RenderedSymbols) {
  struct Case {
    const char* name;
    double module_px;
    bool enlarge;
  };
  for (const Case& c : {Case{"3 px per module", 3.0, false}, Case{"1.5 px per module enlarged 3 times", 1.5, true}}) {
    // The centre is half the image size in both cases: (240, 120) in 480 by 240 and (110, 50) in
    // 220 by 100.
    dravik_test::SymbolPlacement p{c.enlarge ? 110.0 : 240.0, c.enlarge ? 50.0 : 120.0, 0.0, c.module_px, 40};
    p.text = kCode;
    const auto frame = dravik_test::ean13_frame(c.enlarge ? 220 : 480, c.enlarge ? 100 : 240, {p}, 3, 0.5, 2.0, false);
    const dravik_test::Image image = c.enlarge ? upscaled3(frame.image) : frame.image;
    Quad quad = frame.truths[0];
    if (c.enlarge) {
      // Inverts the mapping in upscaled3: solving x = (X + 0.5) / 3 - 0.5 gives X = 3x + 1, so
      // source x 110 lands on 331. Scaling by 3 alone would put the quad one output pixel off in
      // each direction.
      for (auto& corner : quad) corner = {3.0 * corner.x + 1.0, 3.0 * corner.y + 1.0};
    }
    rs::RegionScanner scanner;
    const auto r = scanner.scan(view_of(image), std::vector<Quad>{quad}, rc::RecoveryScanOptions{});
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r->frame.barcodes.size(), 1u) << c.name;
    EXPECT_EQ(dravik_test::digits_text(r->frame.barcodes[0].digits), kCode) << c.name;
    // Only a lower bound, since the number of agreeing lines depends on the rendering.
    EXPECT_GE(r->frame.barcodes[0].support, 2u) << c.name;
    EXPECT_EQ(r->frame.barcodes[0].candidate_indices, (std::vector<uint64_t>{0})) << c.name;
    const auto doc = nlohmann::json::parse(rj::frame_json(*r));
    // Must stop the test on failure: doc is const, and indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(doc["barcodes"].size(), 1u) << c.name;
    EXPECT_EQ(doc["barcodes"][0]["text"], kCode) << c.name;
    EXPECT_EQ(doc["candidates"][0]["work"].size(), 67u) << c.name;
    // The three initial lines, then the five axis-0 discovery lines of a window and
    // whatever retry and neighbour lines follow, each counted as a retry path.
    const auto& work = doc["candidates"][0]["work"];
    EXPECT_EQ(work["discovery_paths"], 5) << c.name;
    // The discovery lines are included in retry_paths, so they must not be added again: with no
    // further lines, retry_paths is 5 and paths is 8.
    EXPECT_EQ(work["paths"].get<uint64_t>(), 3 + work["retry_paths"].get<uint64_t>()) << c.name;
  }
}
