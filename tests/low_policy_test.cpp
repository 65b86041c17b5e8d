// The low build's scan policy: the recovery engine's stages and rules run on the research
// records. The whole policy against the recovery instance on the same frames, its
// line rules and three-line initial pass, and the line and retry limits stage by stage.
#include "recovery-core/experiment/scan_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "native-core/ean.h"
#include "native-core/region_json.h"
#include "support/image.h"
#include "support/multi_profile_fixtures.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace bx = barcode_research_core::experiment;
namespace rc = dravik_recovery_core;
namespace rx = dravik_recovery_core::experiment;
using barcode_research_core::Quad;
using dravik_test::view_of;
using LP = rx::LowPolicy;

namespace {

constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";
const std::array<uint8_t, 13> kDigits = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kOther = dravik_test::ean13_digits(kOtherCode);

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// One rendered symbol (3 px/module) on a 480 x 240 frame of noise and clutter.
dravik_test::StripesFrame symbol_frame() {
  dravik_test::SymbolPlacement p{240.0, 120.0, 0.0, 3.0, 40};
  p.text = kCode;
  return dravik_test::ean13_frame(480, 240, {p}, 3, 0.5, 4.0, true);
}

// Two symbols of different digits on a 640 x 320 frame.
dravik_test::StripesFrame two_symbol_frame() {
  dravik_test::SymbolPlacement a{170.0, 160.0, 0.0, 2.5, 40};
  a.text = kCode;
  dravik_test::SymbolPlacement b{470.0, 160.0, 6.0, 2.5, 40};
  b.text = kOtherCode;
  return dravik_test::ean13_frame(640, 320, {a, b}, 9, 0.5, 3.0, true);
}

// A call over `quads` with the budget pair of `options`, before its initial pass. The
// call refers to the image view, which lives here as long as the call.
struct Call {
  bc::sampling::ImageView view;
  bx::Experiment e;
  std::vector<Quad> quads;
  rx::PolicyCall<LP> call;
  Call(const bc::sampling::ImageView& v, std::vector<Quad> q, const bc::RegionScanOptions& options = {})
      : view(v), quads(std::move(q)), call(e, view, quads) {
    LP::budget_pair(call, options, true);
  }
};

// The recovery options of the same values.
rc::RecoveryScanOptions recovery_options(const bc::RegionScanOptions& o) {
  return {o.max_candidate_paths, o.max_total_paths, o.association_check_budget, o.association_sample_budget,
          o.max_barcodes, o.unbounded, o.retry_cleanup, o.identity_checks, o.interior_normalization, o.retry_bias,
          o.strong_read_anchor};
}

// The recovery counter of a report key.
uint64_t recovery_counter(const rx::WorkCounters& w, std::string_view key) {
  for (const rx::WorkKey& k : rx::WORK_KEYS) {
    if (k.key == key) return w.*k.field;
  }
  ADD_FAILURE() << "no recovery counter " << key;
  return 0;
}

// A symbol centred on a line of `samples` values at `ppm` samples per module.
std::vector<float> symbol_line(const std::vector<uint8_t>& modules, size_t samples, double ppm, double offset = 0.0,
                               double blur = 0.0) {
  dravik_test::ProfileStyle style;
  style.samples = samples;
  style.px_per_module = ppm;
  style.offset_px = offset;
  style.blur_modules = blur;
  return dravik_test::render_profile(modules, style);
}

// `runs` runs over 512 samples, light first, seven samples each (the last takes the rest).
std::vector<float> runs_line(size_t runs) {
  std::vector<float> profile;
  for (size_t k = 0; k < runs; ++k) {
    const size_t width = k + 1 < runs ? 7 : 512 - 7 * (runs - 1);
    profile.insert(profile.end(), width, k % 2 == 0 ? 0.05f : 0.95f);
  }
  return profile;
}

// What a line said, in order: digits or "block", "invalid " before a marked observation.
template <class Candidate>
std::vector<std::string> said(const Candidate& c) {
  std::vector<std::string> out;
  for (const auto& o : c.observations) {
    std::string text = o.kind == 0 ? dravik_test::digits_text(o.digits) : "block";
    if constexpr (requires { o.invalid; }) {
      if (o.invalid) text = "invalid " + text;
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace

// The low line profile keeps the recovery line rules on the research records: the run
// count until discovery is done, main's conflict spans stored as blocks, and no
// consensus pass (a strong read failing its check digit leaves nothing, not a marked
// observation).
TEST(LowPolicy, LineRulesAreTheRecoveryOnes) {
  std::array<uint8_t, 13> wrong = kDigits;
  wrong[12] = uint8_t((wrong[12] + 1) % 10);
  const auto encoded = bc::ean::encode(wrong);
  std::vector<uint8_t> wrong_modules(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) wrong_modules[i] = encoded[i] > 0.5f ? 1 : 0;
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    std::vector<float> profile;
    bool local;
    uint8_t discovery_done;
    uint64_t max_run_count;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases{
      {"70 runs before discovery", runs_line(70), true, 0, 70, none},
      {"70 runs after discovery", runs_line(70), true, 1, 0, none},
      {"a main conflict", symbol_line(dravik_test::ean13_modules("4995541569191"), 512, 1.28, 66.0, 0.14), true, 1, 0,
       {"block", "block"}},
      {"a strong read failing the check digit", symbol_line(wrong_modules, 512, 4.0), false, 1, 0, none},
      {"a clean symbol", symbol_line(dravik_test::ean13_modules(kCode), 512, 4.0), true, 0, 61, {kCode}},
      // The module-grid step reads 512-value lines only.
      {"a clean symbol on 300 values", symbol_line(dravik_test::ean13_modules(kCode), 300, 2.6), true, 0, 61, {kCode}},
  };
  for (const Case& c : cases) {
    bx::Experiment low_engine;
    low_engine.profile = c.profile;
    bx::Candidate low;
    low.discovery_done = c.discovery_done;
    bx::collect_policy_body<rx::LowLine>(low_engine, 0, low.work, low, c.local, false, 0.5, -0.15, 1.15);
    rx::Experiment recovery_engine;
    recovery_engine.profile = c.profile;
    rx::Candidate recovery;
    recovery.discovery_done = c.discovery_done != 0;
    recovery_engine.collect_policy(0, recovery.work, recovery, c.local, false, 0.5, -0.15, 1.15);

    EXPECT_EQ(said(low), c.said) << c.name;
    EXPECT_EQ(said(low), said(recovery)) << c.name;
    EXPECT_EQ(low.work.max_run_count, c.max_run_count) << c.name;
    EXPECT_EQ(low.work.invalid_consensus_observations, 0u) << c.name;
    if (c.profile.size() != 512) EXPECT_EQ(low.work.forward_blur_calls, 0u) << c.name;
    for (const bx::WorkKey& k : bc::region_json::LOW_WORK_KEYS) {
      EXPECT_EQ(low.work.*k.field, recovery_counter(recovery.work, k.key)) << c.name << ", " << k.key;
    }
  }
}

// The low policy on the research records reads, counts and assembles exactly as the
// recovery policy on its own records: every observation, detection and report counter,
// and the research counters the low report leaves out stay 0.
TEST(LowPolicy, SameAsTheRecoveryInstance) {
  const auto one = symbol_frame();
  const auto two = two_symbol_frame();
  const dravik_test::Image blank = dravik_test::make_image(320, 200, 1, 0, 200);
  bc::RegionScanOptions limited;
  limited.max_candidate_paths = 20;
  limited.max_total_paths = 30;
  struct Case {
    const char* name;
    const dravik_test::Image* image;
    std::vector<Quad> quads;
    bc::RegionScanOptions options;
  };
  const std::vector<Case> cases{
      {"one symbol, its window and the frame", &one.image, {one.truths[0], rect(0, 0, 479, 239)}, {}},
      {"one symbol, path limits", &one.image, {one.truths[0], rect(0, 0, 479, 239)}, limited},
      {"two symbols", &two.image, {two.truths[0], two.truths[1], rect(0, 0, 639, 319)}, {}},
      {"blank frame", &blank, {rect(20, 20, 300, 180), rect(0, 0, 319, 199)}, {}},
  };
  for (const Case& c : cases) {
    for (const bool discovery : {true, false}) {
      const std::string name = std::string(c.name) + (discovery ? "" : ", no discovery");
      const auto view = view_of(*c.image);
      bx::Experiment low_engine;
      rx::Experiment recovery_engine;
      const auto low = low_engine.scan_policy(view, c.quads, c.options, discovery);
      const auto recovery = rx::scan_policy_body<rx::RecoveryPolicy>(recovery_engine, view, c.quads,
                                                                     recovery_options(c.options), discovery);
      ASSERT_TRUE(low.ok() && recovery.ok()) << name;
      ASSERT_EQ(low->size(), recovery->size()) << name;
      uint64_t accepted = 0;
      for (size_t i = 0; i < low->size(); ++i) {
        const bx::Candidate& l = (*low)[i];
        const rx::Candidate& r = (*recovery)[i];
        SCOPED_TRACE(name + ", candidate " + std::to_string(i));
        EXPECT_EQ(l.error != 0, r.error);
        EXPECT_EQ(l.discovery_done != 0, r.discovery_done);
        ASSERT_EQ(l.observations.size(), r.observations.size());
        for (size_t k = 0; k < l.observations.size(); ++k) {
          const auto& lo = l.observations[k];
          const auto& ro = r.observations[k];
          EXPECT_TRUE(lo.axis == ro.axis && lo.position == ro.position && lo.start == ro.start && lo.end == ro.end &&
                      lo.cost == ro.cost && lo.margin == ro.margin && lo.digits == ro.digits &&
                      (lo.short_quiet != 0) == ro.short_quiet && lo.kind == ro.kind)
              << "observation " << k;
          EXPECT_EQ(lo.invalid, 0) << "observation " << k;
        }
        ASSERT_EQ(l.detections.size(), r.detections.size());
        for (size_t k = 0; k < l.detections.size(); ++k) {
          EXPECT_EQ(l.detections[k].support, r.detections[k].support) << "detection " << k;
          EXPECT_EQ(l.detections[k].digits, r.detections[k].digits) << "detection " << k;
          for (size_t j = 0; j < 4; ++j) {
            EXPECT_EQ(l.detections[k].polygon[j].x, r.detections[k].polygon[j].x) << "detection " << k;
            EXPECT_EQ(l.detections[k].polygon[j].y, r.detections[k].polygon[j].y) << "detection " << k;
          }
        }
        for (const bx::WorkKey& k : bc::region_json::LOW_WORK_KEYS) {
          EXPECT_EQ(l.work.*k.field, recovery_counter(r.work, k.key)) << k.key;
        }
        for (const bx::WorkKey& k : bx::WORK_KEYS) {
          const auto& low_keys = bc::region_json::LOW_WORK_KEYS;
          const bool reported = std::any_of(low_keys.begin(), low_keys.end(),
                                            [&](const bx::WorkKey& low_key) { return low_key.key == k.key; });
          if (!reported) EXPECT_EQ(l.work.*k.field, 0u) << k.key;
        }
        accepted += l.work.accepted_paths;
      }
      // The frames with a symbol exercise the decoders.
      if (c.image != &blank) EXPECT_GT(accepted, 0u) << name;
    }
  }
}

// The initial pass: three 512-sample lines on axis 0 of every window, on both axes of
// the quad covering the whole image; through the whole policy its lines are what
// "paths" holds beyond "retry_paths".
TEST(LowPolicy, ThreeLineInitialPass) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const std::vector<Quad> quads{s.truths[0], rect(10, 10, 470, 230), rect(0.5, -0.5, 479.5, 239.0)};
  const uint64_t axes[3] = {1, 1, 2};
  Call call(view, quads);
  LP::initial_pass(call.call);
  ASSERT_EQ(call.call.candidates.size(), quads.size());
  for (size_t i = 0; i < quads.size(); ++i) {
    const auto& w = call.call.candidates[i].work;
    EXPECT_EQ(w.paths, 3 * axes[i]) << i;
    EXPECT_EQ(w.samples, 1536 * axes[i]) << i;
    EXPECT_EQ(w.retry_paths, 0u) << i;
    EXPECT_EQ(call.call.candidates[i].candidate_index, i);
  }
  EXPECT_FALSE(call.call.candidates[0].detections.empty());

  bx::Experiment e;
  const auto r = e.scan_policy(view, quads, bc::RegionScanOptions{}, true);
  ASSERT_TRUE(r.ok());
  for (size_t i = 0; i < r->size(); ++i) {
    const auto& w = (*r)[i].work;
    EXPECT_EQ(w.paths - w.retry_paths, 3 * axes[i]) << i;
    EXPECT_GT(w.discovery_paths, 0u) << i;
  }
}

// Discovery and the sweeps under the path limits, through the whole policy.
TEST(LowPolicy, PathLimits) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const Quad full = rect(0, 0, 479, 239);
  const Quad window = s.truths[0];
  struct Case {
    const char* name;
    std::vector<Quad> quads;
    uint64_t candidate_paths, total_paths;
    std::vector<uint64_t> discovery, pending;  // per candidate
  };
  const std::vector<Case> cases{
      {"full frame, 10 paths", {full}, 10, 64, {10}, {0}},
      {"total 3 over a window and the full frame", {window, full}, 64, 3, {1, 2}, {4, 8}},
      {"no candidate paths", {window, full}, 0, 64, {0, 0}, {5, 10}},
  };
  for (const Case& c : cases) {
    bc::RegionScanOptions o;
    o.max_candidate_paths = c.candidate_paths;
    o.max_total_paths = c.total_paths;
    // Discovery alone: the lines it ran and the requests it refused.
    Call call(view, c.quads, o);
    LP::initial_pass(call.call);
    LP::discovery_lines(call.call);
    for (size_t i = 0; i < c.quads.size(); ++i) {
      const auto& w = call.call.candidates[i].work;
      EXPECT_EQ(w.discovery_paths, c.discovery[i]) << c.name << " " << i;
      EXPECT_EQ(w.retry_paths_pending, c.pending[i]) << c.name << " " << i;
    }
    // The whole policy: no line after discovery where the limits leave none.
    bx::Experiment e;
    const auto r = e.scan_policy(view, c.quads, o, true);
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r->size(), c.quads.size()) << c.name;
    for (size_t i = 0; i < r->size(); ++i) {
      const auto& w = (*r)[i].work;
      EXPECT_EQ(w.discovery_paths, c.discovery[i]) << c.name << " " << i;
      EXPECT_EQ(w.retry_paths, w.discovery_paths) << c.name << " " << i;
    }
  }
  {  // The full-frame window's discovery lines run without local decoders and interior retry.
    bc::RegionScanOptions o;
    o.max_candidate_paths = 10;
    bx::Experiment e;
    const auto r = e.scan_policy(view, std::vector<Quad>{full}, o, true);
    ASSERT_TRUE(r.ok());
    const auto& w = (*r)[0].work;
    EXPECT_EQ(w.bias_paths, 10u);
    EXPECT_EQ(w.cleanup_paths, 0u);
    EXPECT_EQ(w.interior_paths, 0u);
  }
  {  // No quad: an empty list, and L = min(64, max_candidate_paths).
    for (const uint64_t paths : {0u, 10u, 4096u}) {
      bc::RegionScanOptions o;
      o.max_candidate_paths = paths;
      Call c(view, {}, o);
      LP::initial_pass(c.call);
      LP::retry_limit(c.call);
      EXPECT_EQ(c.call.retry_limit, std::min<uint64_t>(64, paths));
      bx::Experiment e;
      const auto r = e.scan_policy(view, {}, o, true);
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r->empty());
    }
  }
  {  // Out-of-range options fail before any work.
    bc::RegionScanOptions o;
    o.max_barcodes = 0;
    bx::Experiment e;
    EXPECT_FALSE(e.scan_policy(view, std::vector<Quad>{full}, o, true).ok());
  }
}

// The retry limit, the per-candidate limit and the reserve over the research records,
// and the budgeted assembly's floor of 10,000 checks left.
TEST(LowPolicy, RetryLimitReserveAndAssemblyFloor) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const Quad q = rect(20, 20, 280, 180);
  const auto detection = [&](uint64_t support, const std::array<uint8_t, 13>& digits) {
    return bx::CandidateDetection{q, support, 0, digits};
  };
  struct Case {
    const char* name;
    std::vector<bx::CandidateDetection> detections, extra;
    uint64_t limit, reserve, selected;  // selected: of a candidate with 5 discovery lines
  };
  const std::vector<Case> cases{
      {"two digit strings", {detection(2, kDigits), detection(2, kOther)}, {}, 192, 16, 192},
      {"support 4 from the budgeted assembly", {detection(1, kDigits)}, {detection(4, kDigits)}, 10, 0, 5},
      {"support 2", {detection(2, kDigits)}, {}, 16, 4, 16},
      {"nothing read", {}, {}, 64, 8, 64},
  };
  for (const Case& c : cases) {
    bc::RegionScanOptions o;
    o.max_candidate_paths = 4096;
    Call call(view_of(flat), {q}, o);
    call.call.candidates.resize(1);
    call.call.candidates[0].coverage = q;
    call.call.candidates[0].detections = c.detections;
    call.call.candidates[0].work.discovery_paths = 5;
    call.call.extra_detections = c.extra;
    LP::retry_limit(call.call);
    LP::candidate_limits(call.call);
    LP::retry_reserve(call.call);
    EXPECT_EQ(call.call.retry_limit, c.limit) << c.name;
    EXPECT_EQ(call.call.retry_reserve, c.reserve) << c.name;
    EXPECT_EQ(call.call.candidates[0].work.selected_retry_limit, c.selected) << c.name;
  }

  const auto s = symbol_frame();
  for (const uint64_t checks : {9999u, 10000u}) {
    Call c(view_of(s.image), {s.truths[0]});
    LP::initial_pass(c.call);
    ASSERT_GE(c.call.candidates[0].observations.size(), 2u);
    c.call.budget.checks = checks;
    const uint64_t before = c.call.candidates[0].work.association_checks;
    LP::budgeted_assembly(c.call);
    EXPECT_EQ(c.call.candidates[0].work.association_checks != before, checks >= 10000) << checks;
    EXPECT_EQ(!c.call.extra_detections.empty(), checks >= 10000) << checks;
  }
}
