// The level builds' reconciliation and frame report over the research records, every
// profile in one program: the gap test with and without the consensus-marked reads passed
// over (high and very-high against low and medium), conflicts settled against the image
// in every profile, and the key tables of the work objects (low 67, medium 65, high 66)
// against the very-high and recovery lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native-core/frame_reconcile.h"
#include "native-core/region_json.h"
#include "recovery-core/experiment.h"
#include "recovery-core/frame.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace ex = barcode_research_core::experiment;
namespace fr = barcode_research_core::frame;
namespace rj = barcode_research_core::region_json;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using dravik_test::view_of;
using nlohmann::ordered_json;

namespace {

using LowMediumReconcile = fr::LevelReconcile<dravik_recovery_core::frame::TextIdentity, false>;
using HighReconcile = fr::LevelReconcile<dravik_recovery_core::frame::TextIdentity, true>;

constexpr const char* kCode = "4006381333931";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits("5901234123457");
// kA with another last digit: a read failing the check digit.
const std::array<uint8_t, 13> kFailing = [] {
  auto d = kA;
  d[12] = uint8_t((d[12] + 1) % 10);
  return d;
}();

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// One symbol, bars vertical, 3 px per module, 180 px tall, no clutter.
const dravik_test::StripesFrame& symbol() {
  static const dravik_test::StripesFrame frame = [] {
    dravik_test::SymbolPlacement p{320.0, 240.0, 0.0, 3.0, 60};
    p.text = kCode;
    return dravik_test::ean13_frame(640, 480, {p}, 11, 0.5, 2.0, false);
  }();
  return frame;
}

// The part of the symbol's bar field between fractions v0 and v1 of its height: its
// midline parallel to the field's.
Quad band(double v0, double v1) {
  const Quad& q = symbol().truths[0];
  const auto at = [](Point a, Point b, double t) { return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; };
  return Quad{{at(q[0], q[3], v0), at(q[1], q[2], v0), at(q[1], q[2], v1), at(q[0], q[3], v1)}};
}

// An observation on axis 0 at the middle of the field's unit square, inside the gap
// between band(0, 0.35) and band(0.65, 1): a consensus-marked read as the consensus pass
// records it (a blocking interval with the failing digits), a plain veto interval, or a
// marked read of kind 0.
enum class Seen { Marked, Veto, MarkedRead };
ex::Observation in_gap(Seen what) {
  ex::Observation o{};
  o.axis = 0;
  o.position = 0.5;
  o.start = 0.45;
  o.end = 0.55;
  o.kind = what == Seen::MarkedRead ? 0 : 1;
  o.invalid = what == Seen::Veto ? 0 : 1;
  if (what != Seen::Veto) o.digits = kFailing;
  return o;
}

// One candidate over the whole field holding two equal-digit detections on one axis,
// the upper and lower third, and the given observations.
ex::Candidate fragments(std::vector<ex::Observation> observations) {
  ex::Candidate c;
  c.coverage = symbol().truths[0];
  c.detections = {ex::CandidateDetection{band(0.0, 0.35), 3, 0, kA}, ex::CandidateDetection{band(0.65, 1.0), 3, 0, kA}};
  c.observations = std::move(observations);
  return c;
}

// What one reconciliation decided.
struct Outcome {
  uint64_t comparisons;
  uint64_t source_pairs;
  size_t barcodes;
  bool truncated;
  bool operator==(const Outcome&) const = default;
};

template <class Profile>
Outcome reconcile(const ex::Candidate& c, uint64_t checks) {
  bc::RegionScanOptions options;
  options.association_check_budget = checks;
  const fr::Frame f = fr::reconcile_body<Profile>({c}, view_of(symbol().image), options);
  return {f.reconciliation.comparisons, f.reconciliation.source_pairs, f.barcodes.size(), f.reconciliation.truncated};
}

std::string describe(const Outcome& o) {
  return "comparisons " + std::to_string(o.comparisons) + ", identity tests " + std::to_string(o.source_pairs) +
         ", barcodes " + std::to_string(o.barcodes) + (o.truncated ? ", truncated" : "");
}

}  // namespace

TEST(LevelReconcile, GapTestAndMarkedReads) {
  // Columns: the profile examining every observation (low, medium), the one passing over
  // marked reads (high; the very-high profile does the same). The member check is the
  // first comparison; an identity test that runs joins the two (one barcode).
  const struct {
    const char* name;
    std::vector<Seen> seen;
    uint64_t checks;  // association_check_budget
    Outcome examined, passed_over;
  } cases[] = {
      // A marked blocking interval on the detections' axis blocks unless passed over; passed
      // over it takes no check, and nothing blocks: no identity test, no match.
      {"only a marked read", {Seen::Marked}, 200000, {2, 1, 1, false}, {1, 0, 2, false}},
      {"a marked read and a veto interval", {Seen::Marked, Seen::Veto}, 200000, {3, 1, 1, false}, {2, 1, 1, false}},
      // A marked read of other digits ends the examination as a conflicting read unless
      // passed over, before the veto interval behind it is reached.
      {"a marked read of kind 0, then a veto interval", {Seen::MarkedRead, Seen::Veto}, 200000, {2, 0, 2, false},
       {2, 1, 1, false}},
      // One check, spent on the member: an examined observation finds none left and the
      // whole reconciliation is truncated; marked reads passed over never ask for one.
      {"marked reads with no check left", {Seen::Marked, Seen::Marked}, 1, {1, 0, 0, true}, {1, 0, 2, false}},
      {"nothing in the gap", {}, 200000, {1, 0, 2, false}, {1, 0, 2, false}},
  };
  for (const auto& c : cases) {
    std::vector<ex::Observation> observations;
    for (const Seen s : c.seen) observations.push_back(in_gap(s));
    const ex::Candidate cand = fragments(observations);
    const Outcome low = reconcile<LowMediumReconcile>(cand, c.checks);
    const Outcome high = reconcile<HighReconcile>(cand, c.checks);
    const Outcome very_high = reconcile<fr::VeryHighReconcile>(cand, c.checks);
    EXPECT_EQ(low, c.examined) << c.name << ": " << describe(low);
    EXPECT_EQ(high, c.passed_over) << c.name << ": " << describe(high);
    EXPECT_EQ(very_high, c.passed_over) << c.name << ": " << describe(very_high);
  }
}

TEST(LevelReconcile, ConflictsSettledAgainstTheImage) {
  // Two detections of different digits over one symbol's whole field: every profile keeps
  // the one the image shows, after one pattern test.
  const Quad& truth = symbol().truths[0];
  const auto candidate = [&](uint64_t index, const std::array<uint8_t, 13>& digits, uint64_t support) {
    ex::Candidate c;
    c.candidate_index = index;
    c.coverage = rect(0, 0, 640, 480);
    c.detections.push_back(ex::CandidateDetection{truth, support, 0, digits});
    return c;
  };
  const std::vector<ex::Candidate> both{candidate(0, kA, 3), candidate(1, kB, 2)};
  const auto image = view_of(symbol().image);
  for (const fr::Frame& f : {fr::reconcile_body<fr::VeryHighReconcile>(both, image, {}),
                             fr::reconcile_body<LowMediumReconcile>(both, image, {}),
                             fr::reconcile_body<HighReconcile>(both, image, {})}) {
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].digits, kA);
    EXPECT_EQ(f.reconciliation.conflicting, 0u);
    EXPECT_EQ(f.reconciliation.comparisons, 1u + 2520u);
  }
}

namespace {

template <class Key, size_t N>
std::vector<std::string> names(const std::array<Key, N>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.emplace_back(k.key);
  return out;
}

std::vector<std::string> without(std::vector<std::string> list, const std::vector<std::string>& dropped) {
  std::erase_if(list, [&](const std::string& k) {
    return std::find(dropped.begin(), dropped.end(), k) != dropped.end();
  });
  return list;
}

// The keys of a JSON object in text order.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// A report of one candidate with the given counters.
ordered_json report(std::span<const ex::WorkKey> keys, bool very_high, const ex::WorkCounters& work) {
  bc::region_scan::ScanResult result;
  ex::Candidate c;
  c.coverage = rect(0, 0, 10, 10);
  c.work = work;
  result.frame.candidates.push_back(c);
  result.frame.reconciliation.source_cache_hits = 9;
  const std::string text = very_high ? rj::frame_json_body<rj::VeryHighReport>(result, keys)
                                     : rj::frame_json_body<rj::LevelReport>(result, keys);
  return ordered_json::parse(text);
}

}  // namespace

TEST(LevelReport, WorkKeyTables) {
  const std::vector<std::string> very_high = names(ex::WORK_KEYS);
  const std::vector<std::string> recovery = names(dravik_recovery_core::experiment::WORK_KEYS);
  const struct {
    const char* build;
    std::span<const ex::WorkKey> keys;
    std::vector<std::string> expected;
  } tables[] = {
      {"low", rj::LOW_WORK_KEYS, recovery},
      {"medium", rj::MEDIUM_WORK_KEYS, without(recovery, {"max_run_count", "structural_retry_skipped"})},
      {"high", rj::HIGH_WORK_KEYS,
       without(very_high, {"discovery_requests", "phase_rescue_paths", "max_run_count", "structural_retry_skipped"})},
  };
  // Every counter a distinct value, so that a key naming the wrong field shows.
  ex::WorkCounters work;
  std::map<std::string, uint64_t> value_of;
  for (size_t i = 0; i < ex::WORK_KEYS.size(); ++i) {
    work.*ex::WORK_KEYS[i].field = 100 + i;
    value_of[std::string(ex::WORK_KEYS[i].key)] = 100 + i;
  }
  work.selected_retry_limit = 7;
  value_of["selected_retry_limit"] = 7;

  for (const auto& t : tables) {
    SCOPED_TRACE(t.build);
    std::vector<std::string> listed;
    for (const ex::WorkKey& k : t.keys) listed.emplace_back(k.key);
    EXPECT_EQ(listed, t.expected);
    const ordered_json doc = report(t.keys, false, work);
    const ordered_json& written = doc["candidates"][0]["work"];
    EXPECT_EQ(keys_of(written), t.expected);
    for (const std::string& k : t.expected) EXPECT_EQ(written[k].get<uint64_t>(), value_of[k]) << k;
    // A fresh candidate writes a zero for every key.
    const ordered_json fresh = report(t.keys, false, ex::WorkCounters{})["candidates"][0]["work"];
    EXPECT_EQ(fresh.size(), t.keys.size());
    for (const auto& [k, v] : fresh.items()) EXPECT_EQ(v.get<uint64_t>(), 0u) << k;
    // The frame object is the very-high one without "source_cache_hits".
    const ordered_json reference = report(t.keys, true, work);
    EXPECT_EQ(reference["reconciliation"]["source_cache_hits"], 9u);
    ordered_json expected = reference;
    expected["reconciliation"].erase("source_cache_hits");
    EXPECT_EQ(doc, expected);
  }
}
