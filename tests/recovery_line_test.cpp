// The recovery engine at line level: its records, the initial pass over a window's
// quads, the line decoding policy with its module-grid step, the 512-value profile
// decoder, the width-evidence decoder and the veto without its consensus pass.
#include "recovery-core/experiment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/error.h"
#include "native-core/ean.h"
#include "native-core/experiment.h"
#include "native-core/local_signal.h"
#include "native-core/multi_profile.h"
#include "native-core/transition.h"
#include "recovery-core/invalid_visual.h"
#include "recovery-core/profile.h"
#include "recovery-core/run_ean.h"
#include "support/image.h"
#include "support/multi_profile_fixtures.h"
#include "support/render.h"
#include "support/retail_fixtures.h"

namespace rc = dravik_recovery_core::experiment;
namespace ex = barcode_research_core::experiment;
namespace mp = barcode_research_core::multi_profile;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Quad;
using dravik_test::Image;

namespace {

constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";
// At 1.28 samples per module the plain run decode misreads this symbol as 2981171569191
// (a valid check digit), while the local decoders read it right.
constexpr const char* kSplitCode = "4995541569191";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits(kOtherCode);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

sp::ImageView view_of(const Image& image) {
  return *sp::ImageView::create(image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
                                image.stride);
}

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Vertical bars 4 pixels wide (dark 30, light 220) over the whole image.
Image striped(uint32_t w, uint32_t h) {
  Image img = dravik_test::make_image(w, h, 1);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) img.at(x, y) = (x / 4) % 2 == 0 ? 30 : 220;
  }
  return img;
}

uint64_t counter_sum(const rc::WorkCounters& w) {
  uint64_t s = 0;
  for (const rc::WorkKey& k : rc::WORK_KEYS) s += w.*k.field;
  return s;
}

// A 512-sample (or `samples`) profile of a module row at `ppm` samples per module.
std::vector<float> profile_of(const std::vector<uint8_t>& modules, double ppm, double offset, size_t samples = 512,
                              double blur = 0.0) {
  dravik_test::ProfileStyle style;
  style.samples = samples;
  style.px_per_module = ppm;
  style.offset_px = offset;
  style.blur_modules = blur;
  return dravik_test::render_profile(modules, style);
}

// The observations a recovery (or very-high) line policy makes of a profile.
rc::Candidate recovery_line(const std::vector<float>& profile, bool local, bool bias = false) {
  rc::Experiment e;
  e.profile = profile;
  rc::Candidate c;
  e.collect_policy(0, c.work, c, local, bias, 0.5, -0.15, 1.15);
  return c;
}
ex::Candidate retail_line(const std::vector<float>& profile, bool local, bool bias = false) {
  ex::Experiment e;
  e.profile = profile;
  ex::Candidate c;
  e.collect_policy(0, c.work, c, local, bias, 0.5, -0.15, 1.15);
  return c;
}

// What a line said, in order: each observation's digits, or "block" for a blocking
// interval, after "short " when a short-quiet-zone stage made it.
template <class Candidate>
std::vector<std::string> said(const Candidate& c) {
  std::vector<std::string> out;
  for (const auto& o : c.observations) {
    out.push_back(std::string(o.short_quiet ? "short " : "") + (o.kind == 0 ? dravik_test::digits_text(o.digits) : "block"));
  }
  return out;
}

}  // namespace

TEST(RecoveryRecords, SixtySevenCountersInReportOrder) {
  // The first key of each group of the report.
  const std::vector<std::pair<size_t, std::string>> groups{
      {0, "paths"},          {35, "invalid_visual_seen"}, {40, "continuity_cache_hits"}, {41, "extension_cache_hits"},
      {45, "reuse_claims"},  {53, "forward_blur_calls"},  {58, "max_run_count"},         {61, "extrema_calls"},
      {66, "selected_retry_limit"}};
  for (const auto& [index, key] : groups) EXPECT_EQ(rc::WORK_KEYS[index].key, key) << index;
  // Every field is named exactly once.
  rc::WorkCounters w;
  uint64_t expected = 0;
  for (size_t i = 0; i < rc::WORK_KEYS.size(); ++i) {
    w.*rc::WORK_KEYS[i].field = i + 1;
    expected += i + 1;
  }
  EXPECT_EQ(counter_sum(w), expected);
  static_assert(sizeof(rc::WorkCounters) == 67 * sizeof(uint64_t));
  EXPECT_EQ(rc::kMultiFixed3.name, "multi_fixed3");
  EXPECT_EQ(rc::kMultiFixed3.mode, 3);
  EXPECT_TRUE(rc::kMultiFixed3.three_lines && !rc::kMultiFixed3.native && !rc::kMultiFixed3.dense);
}

TEST(RecoveryInitialPass, SecondAxisOnlyForTheWholeImage) {
  const Image image = dravik_test::make_image(200, 100, 1);
  const auto view = view_of(image);
  struct Case {
    std::string name;
    Quad quad;
    uint64_t axes;
  };
  const std::vector<Case> cases{
      {"whole image", rect(0, 0, 199, 99), 2},
      {"every coordinate 1 px off", Quad{{{1, -1}, {200, 1}, {198, 100}, {-1, 98}}}, 2},
      {"1.5 px off in one coordinate", Quad{{{0, 0}, {199, 0}, {199, 99}, {0, 97.5}}}, 1},
      {"a coordinate not a number", Quad{{{0, kNaN}, {199, 0}, {199, 99}, {0, 99}}}, 1},
      {"inside the image", rect(20, 10, 180, 90), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rc::RecoveryLine::axes(view, c.quad), c.axes) << c.name;
    if (std::isnan(c.quad[0].y)) continue;
    rc::Experiment e;
    rc::AssociationBudget budget{1000, 1000};
    const auto candidates = e.scan_with_budget_axes(view, std::span<const Quad>(&c.quad, 1), rc::kMultiFixed3, budget);
    ASSERT_EQ(candidates.size(), 1u) << c.name;
    const rc::Candidate& k = candidates[0];
    EXPECT_EQ(k.work.paths, 3 * c.axes) << c.name;
    EXPECT_EQ(k.work.samples, 1536 * c.axes) << c.name;
    // A blank image: every line without contrast, nothing observed or detected.
    EXPECT_EQ(k.work.low_contrast, 3 * c.axes) << c.name;
    EXPECT_TRUE(k.observations.empty() && k.detections.empty()) << c.name;
    EXPECT_FALSE(k.error) << c.name;
  }
}

TEST(RecoveryInitialPass, FailuresStayWithTheirCandidate) {
  const Image image = striped(200, 320);
  const auto view = view_of(image);
  // The projective map of a strongly foreshortened quad: its denominator 6 u - 0.15 v + 1
  // turns negative before the line at 0.8 reaches the region (u = -0.15), not on the
  // lines at 0.2 and 0.5.
  const auto map = [](double u, double v) {
    const double d = 6.0 * u - 0.15 * v + 1.0;
    return barcode_research_core::Point{(1240.0 * u + 20.0) / d, (200.0 * v + 50.0) / d};
  };
  const Quad foreshortened{map(0, 0), map(1, 0), map(1, 1), map(0, 1)};
  const std::vector<Quad> quads{Quad{{{kNaN, 0}, {100, 0}, {100, 50}, {0, 50}}},
                                Quad{{{10, 10}, {50, 10}, {90, 10}, {50, 60}}}, foreshortened, rect(20, 20, 180, 120)};
  rc::Experiment e;
  rc::AssociationBudget budget{100000, 1000000};
  const auto candidates = e.scan_with_budget_axes(view, quads, rc::kMultiFixed3, budget);
  ASSERT_EQ(candidates.size(), 4u);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const rc::Candidate& c = candidates[i];
    EXPECT_EQ(c.candidate_index, i);
    EXPECT_EQ(c.coverage[1].x, quads[i][1].x);
    EXPECT_EQ(c.ms, 0.0);
    EXPECT_FALSE(c.discovery_done);
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(candidates[i].error) << i;
    EXPECT_EQ(counter_sum(candidates[i].work), 0u) << i;
    EXPECT_TRUE(candidates[i].observations.empty() && candidates[i].detections.empty()) << i;
  }
  // The line at 0.8 fails; the two others are sampled and decoded (their runs counted).
  EXPECT_TRUE(candidates[2].error);
  EXPECT_EQ(candidates[2].work.paths, 3u);
  EXPECT_EQ(candidates[2].work.samples, 1536u);
  EXPECT_EQ(candidates[2].work.low_contrast, 0u);
  EXPECT_GT(candidates[2].work.max_run_count, 40u);
  EXPECT_FALSE(candidates[3].error);
  EXPECT_EQ(candidates[3].work.paths, 3u);
}

TEST(RecoveryCollectPolicy, SwitchesSelectTheStages) {
  const auto profile = profile_of(dravik_test::ean13_modules(kCode), 4.0, 60.0);
  struct Case {
    bool local, bias;
  };
  for (const Case& s : std::vector<Case>{{false, false}, {true, false}, {false, true}, {true, true}}) {
    const rc::Candidate c = recovery_line(profile, s.local, s.bias);
    const std::string name = std::string("local ") + (s.local ? "on" : "off") + ", bias " + (s.bias ? "on" : "off");
    EXPECT_EQ(said(c), (std::vector<std::string>{kCode})) << name;
    EXPECT_EQ(c.work.accepted_paths, 1u) << name;
    EXPECT_EQ(c.work.forward_blur_calls, 1u) << name;
    EXPECT_EQ(c.work.max_run_count, 61u) << name;
    EXPECT_EQ(c.work.cleanup_paths, s.local ? 1u : 0u) << name;
    EXPECT_EQ(c.work.extrema_calls, s.local ? 1u : 0u) << name;
    EXPECT_EQ(c.work.bias_paths, s.bias ? 1u : 0u) << name;
    if (!s.local) {
      EXPECT_EQ(c.work.cleanup_examined + c.work.extrema_examined + c.work.extrema_decoder_calls +
                    c.work.redundant_decode_calls_avoided,
                0u)
          << name;
    }
  }
}

// A symbol with short quiet zones (6 modules, then 3 before a 4-module bar), kSplitCode
// at 1.28 samples per module and a symbol with full quiet zones, on one line.
TEST(RecoveryCollectPolicy, ObservationOrderAndMainConflicts) {
  const auto split = [](double offset, size_t samples, double ppm) {
    return profile_of(dravik_test::ean13_modules(kSplitCode), ppm, offset, samples, 0.14);
  };
  std::vector<uint8_t> short_quiet = dravik_test::ean13_modules(kCode);
  short_quiet.insert(short_quiet.end(), {0, 0, 0, 1, 1, 1, 1});
  std::vector<float> profile = profile_of(short_quiet, 3.0, 18.0, 344);
  for (const auto& part : {split(30.0, 200, 1.28), profile_of(dravik_test::ean13_modules(kOtherCode), 3.0, 60.0, 405)}) {
    profile.insert(profile.end(), part.begin(), part.end());
  }
  const std::string a_short = std::string("short ") + kCode;
  // Stage A, the local short-quiet stage, main's conflict spans, main's window.
  EXPECT_EQ(said(recovery_line(profile, true)),
            (std::vector<std::string>{a_short, a_short, "block", "block", kOtherCode}));
  EXPECT_EQ(said(recovery_line(profile, false)), (std::vector<std::string>{a_short, "2981171569191", kOtherCode}));
  // The very-high policy keeps main's own conflict spans to itself.
  EXPECT_EQ(said(retail_line(profile, true)), (std::vector<std::string>{a_short, a_short, kOtherCode}));

  // On a 512-value line a main conflict leaves the module-grid decoder out.
  const rc::Candidate c = recovery_line(split(66.0, 512, 1.28), true);
  EXPECT_EQ(said(c), (std::vector<std::string>{"block", "block"}));
  EXPECT_EQ(c.work.forward_blur_calls, 0u);
  EXPECT_EQ(c.work.conflicts, 2u);
  EXPECT_EQ(c.work.accepted_paths, 0u);
  EXPECT_TRUE(said(retail_line(split(66.0, 512, 1.28), true)).empty());
  const rc::Candidate clean = recovery_line(split(66.0, 512, 1.27), true);
  EXPECT_EQ(said(clean), (std::vector<std::string>{kSplitCode}));
  EXPECT_EQ(clean.work.forward_blur_calls, 1u);
}

namespace {

// The recovery line profile with a module-grid step that reports what the test sets.
struct InjectedGrid : rc::RecoveryLine {
  static inline std::optional<rc::LineRead> read;
  static inline std::vector<std::pair<double, double>> spans;
  static std::optional<rc::LineRead> module_grid(rc::Experiment& e, rc::WorkCounters&) {
    e.conflict_spans = spans;
    return read;
  }
};

double unit(double x) { return ((x + 0.5) * 1.3) / 512.0 - 0.15; }

}  // namespace

TEST(RecoveryCollectPolicy, ModuleGridReadConfirmsContradictsOrAdds) {
  // One symbol at 4 samples per module from sample 40: main reads it on [39.5, 419.5].
  const auto profile = profile_of(dravik_test::ean13_modules(kCode), 4.0, 40.0);
  struct Case {
    std::string name;
    std::optional<rc::LineRead> read;
    std::vector<std::pair<double, double>> spans;
    std::vector<std::string> said;
    uint64_t conflicts;
    std::pair<double, double> last;  // the last observation's interval, in samples
  };
  const std::vector<Case> cases{
      {"no read", std::nullopt, {}, {kCode}, 0, {39.5, 419.5}},
      {"the same digits over the window", rc::LineRead{40.0, 420.0, 0.01f, 0.5f, kA}, {}, {kCode}, 0, {39.5, 419.5}},
      {"other digits over the window", rc::LineRead{40.0, 420.0, 0.01f, 0.5f, kB}, {}, {"block"}, 1, {40.0, 420.0}},
      {"other digits beside it", rc::LineRead{440.0, 505.0, 0.01f, 0.5f, kB}, {}, {kCode, kOtherCode}, 0,
       {440.0, 505.0}},
      {"a decoder span bars the window", std::nullopt, {{100.0, 150.0}}, {"block"}, 0, {100.0, 150.0}},
  };
  for (const Case& c : cases) {
    InjectedGrid::read = c.read;
    InjectedGrid::spans = c.spans;
    rc::Experiment e;
    e.profile = profile;
    rc::Candidate k;
    ex::collect_policy_body<InjectedGrid>(e, 0, k.work, k, false, false, 0.5, -0.15, 1.15);
    EXPECT_EQ(said(k), c.said) << c.name;
    EXPECT_EQ(k.work.conflicts, c.conflicts) << c.name;
    ASSERT_FALSE(k.observations.empty()) << c.name;
    EXPECT_NEAR(k.observations.back().start, unit(c.last.first), 1e-12) << c.name;
    EXPECT_NEAR(k.observations.back().end, unit(c.last.second), 1e-12) << c.name;
    EXPECT_EQ(k.work.accepted_paths, c.said.back() == "block" ? 0u : 1u) << c.name;
  }
}

namespace {

// n runs at 0.5 (light first) over L samples; the dark runs of three samples or more dip
// to 0.6 at every second inner sample, so that at the 0.65 threshold they break up into
// many more runs.
std::vector<float> dipped_runs(size_t length, size_t n) {
  std::vector<size_t> widths(n, 1);
  size_t surplus = length - n;
  for (size_t k = 1; surplus >= 2; k = k + 2 < n ? k + 2 : 1) {
    widths[k] += 2;
    surplus -= 2;
  }
  widths[n - 1] += surplus;
  std::vector<float> profile;
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = 0; i < widths[k]; ++i) {
      const bool dark = k % 2 == 1;
      profile.push_back(!dark ? 0.05f : (i % 2 == 1 && i + 1 < widths[k]) ? 0.6f : 0.95f);
    }
  }
  return profile;
}

}  // namespace

// The shifted-threshold stages run for 76 to 384 samples with 45 to 60 runs. Every read
// set's windows count in run_windows, so it holds the shifted decodes' windows exactly
// when they ran.
TEST(RecoveryCollectPolicy, ShiftedStagesGateOnLengthAndRuns) {
  struct Case {
    size_t length, runs;
    bool shifted;
  };
  const std::vector<Case> cases{{300, 50, true},  {384, 45, true},  {76, 60, true},
                                {300, 61, false}, {385, 50, false}, {75, 50, false}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.length) + " samples, " + std::to_string(c.runs) + " runs";
    const std::vector<float> profile = dipped_runs(c.length, c.runs);
    ASSERT_EQ(profile.size(), c.length) << name;
    std::vector<mp::Run> runs;
    ASSERT_EQ(mp::sample_runs(profile, 64, runs), mp::kSampleOk) << name;
    ASSERT_EQ(runs.size(), c.runs) << name;

    // The windows of every other stage.
    const mp::Reads a = mp::decode_positions_mode(std::span<const mp::Run>(runs), 64, false, true);
    const mp::Reads b = mp::decode_positions_mode(std::span<const mp::Run>(runs), 64, false, false);
    barcode_research_core::transition::ClusterScratch cluster;
    const auto cleaned = barcode_research_core::transition::decode_clustered_runs(profile, 64, b, runs, cluster);
    barcode_research_core::local_signal::Scratch scratch;
    const mp::Reads d = barcode_research_core::local_signal::decode_reusing_validated(profile, 64, false, scratch);
    const mp::Reads e = mp::decode_prepared_short(scratch.prepared, 64, false);
    const uint64_t others = a.windows_examined + b.windows_examined + cleaned.reads.windows_examined +
                            d.windows_examined + e.windows_examined;
    // The shifted profiles' windows.
    uint64_t shifted = 0;
    for (const float shift : {0.35f, 0.65f}) {
      std::vector<float> s(profile.size());
      for (size_t i = 0; i < s.size(); ++i) s[i] = std::min(1.0f, std::max(0.0f, (profile[i] + 0.5f) - shift));
      shifted += std::get<mp::Reads>(mp::decode_mode(s, 64, false)).windows_examined;
    }
    ASSERT_GT(shifted, 0u) << name;

    const rc::Candidate k = recovery_line(profile, true);
    EXPECT_EQ(k.work.run_windows, others + (c.shifted ? shifted : 0)) << name;
  }
}

TEST(RecoveryCollectPolicy, LongLinesRunCountAndBadProfiles) {
  // A 1000-value line: no module-grid decode (the very-high policy decodes it in length
  // mode), whatever the run decoders find.
  const auto long_line = profile_of(dravik_test::ean13_modules(kCode), 6.0, 150.0, 1000);
  const rc::Candidate c = recovery_line(long_line, true, true);
  EXPECT_EQ(said(c), (std::vector<std::string>{kCode}));
  EXPECT_EQ(c.work.forward_blur_calls + c.work.profile_boundary_pairs, 0u);
  EXPECT_EQ(retail_line(long_line, true, true).work.forward_blur_calls, 1u);

  // The run count follows the lines until discovery is done.
  rc::Experiment e;
  e.profile = profile_of(dravik_test::ean13_modules(kCode), 4.0, 60.0);
  rc::Candidate k;
  k.work.max_run_count = 3;
  e.collect_policy(1, k.work, k, false, false, 0.5, -0.15, 1.15);
  EXPECT_EQ(k.work.max_run_count, 61u);
  k.discovery_done = true;
  k.work.max_run_count = 3;
  e.collect_policy(1, k.work, k, false, false, 0.5, -0.15, 1.15);
  EXPECT_EQ(k.work.max_run_count, 3u);
  EXPECT_EQ(k.work.accepted_paths, 2u);

  // Profiles the samplers never make stop the scan as an internal error.
  std::vector<float> bright = e.profile;
  bright[200] = 1.5f;
  for (const auto& bad : {bright, std::vector<float>(63, 0.5f), std::vector<float>(4097, 0.5f)}) {
    e.profile = bad;
    EXPECT_THROW(e.collect_policy(0, k.work, k, true, true, 0.5, -0.15, 1.15), dravik::InternalError) << bad.size();
  }
}

TEST(RecoveryProfileDecode, SpansCountersAndMirroredReads) {
  const auto forward = profile_of(dravik_test::ean13_modules(kCode), 4.0, 40.0);
  rc::Experiment e;
  e.profile = forward;
  rc::WorkCounters w;
  const auto read = e.profile_decode(w);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->digits, kA);
  EXPECT_NEAR(read->start, 39.5, 0.5);
  EXPECT_NEAR(read->end, 419.5, 0.5);
  // The counters are the decoder's statistics.
  dravik_recovery_core::profile::ProfileStats stats;
  (void)dravik_recovery_core::profile::decode_impl(forward, stats);
  EXPECT_EQ(w.forward_blur_calls, 1u);
  EXPECT_EQ(w.profile_boundary_pairs, stats.boundary_pairs);
  EXPECT_EQ(w.profile_digit_hypotheses, stats.digit_hypotheses);
  EXPECT_EQ(w.forward_blur_windows, stats.blur_windows);
  EXPECT_EQ(w.forward_blur_model_attempts, stats.blur_model_attempts);

  // A reversed read lands on the forward profile: (511 - end, 511 - start).
  e.profile = dravik_test::reversed(forward);
  const auto mirrored = e.profile_decode(w);
  ASSERT_TRUE(mirrored.has_value());
  EXPECT_EQ(mirrored->digits, kA);
  EXPECT_EQ(mirrored->start, 511.0 - read->end);
  EXPECT_EQ(mirrored->end, 511.0 - read->start);

  // Any other length: the spans are emptied first, then no read and nothing counted.
  for (const size_t n : {511u, 513u, 300u}) {
    e.profile.assign(n, 0.05f);
    e.conflict_spans = {{1.0, 2.0}};
    rc::WorkCounters none;
    EXPECT_FALSE(e.profile_decode(none).has_value()) << n;
    EXPECT_TRUE(e.conflict_spans.empty()) << n;
    EXPECT_EQ(counter_sum(none), 0u) << n;
  }
}

TEST(RecoveryProfileDecoder, OnlyValid512ValueProfiles) {
  namespace rp = dravik_recovery_core::profile;
  const auto clean = profile_of(dravik_test::ean13_modules(kCode), 4.0, 40.0);
  struct Case {
    std::string name;
    std::vector<float> values;
    uint8_t tag;  // 0 forward read, 3 error
    rp::Error error;
  };
  std::vector<float> nan = clean;
  nan[300] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> edges = clean;
  edges[0] = -0.0f;
  edges[1] = 0.0f;
  edges[2] = 1.0f;
  const std::vector<Case> cases{
      {"511 values", std::vector<float>(clean.begin(), clean.end() - 1), 3, rp::Error::Length},
      {"513 values", [&] { auto v = clean; v.push_back(0.05f); return v; }(), 3, rp::Error::Length},
      {"a short profile holding NaN", std::vector<float>(100, std::numeric_limits<float>::quiet_NaN()), 3,
       rp::Error::Length},
      {"NaN", nan, 3, rp::Error::Value},
      {"-0, 0 and 1", edges, 0, rp::Error::Length},
  };
  for (const Case& c : cases) {
    rp::ProfileStats stats;
    const rp::ProfileDecode d = rp::decode_impl(c.values, stats);
    EXPECT_EQ(d.tag, c.tag) << c.name;
    if (c.tag == 3) {
      EXPECT_EQ(d.error(), c.error) << c.name;
      EXPECT_EQ(stats.boundary_pairs, 0u) << c.name;
    } else {
      EXPECT_EQ(d.digits, kA) << c.name;
    }
  }
}

TEST(RecoveryProfileDecoder, BlurGuardTest) {
  // The seven guard point samples of a symbol spread by the widest blur kernel.
  std::array<float, 95> modules{};
  const auto row = dravik_test::ean13_modules(kCode);
  for (size_t i = 0; i < 95; ++i) modules[i] = float(row[i]);
  const auto points = dravik_test::kernel_points(modules, barcode_research_core::ean::blurred::BLUR_KERNELS[2]);
  std::array<float, 7> guard{};
  const std::array<size_t, 7> at{0, 1, 46, 47, 48, 93, 94};
  for (size_t k = 0; k < 7; ++k) guard[k] = points[at[k]];
  EXPECT_TRUE(dravik_recovery_core::ean::blurred::blurred_guard_possible(guard));
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::nextafter(1.0f, 2.0f), -0.25f, 0.95f}) {
    std::array<float, 7> g = guard;
    g[3] = bad;
    EXPECT_FALSE(dravik_recovery_core::ean::blurred::blurred_guard_possible(g)) << bad;
  }
}

TEST(RecoveryWidthDecoder, AcceptsOnlyAHoldingCheckDigit) {
  namespace rr = dravik_recovery_core::run_ean;
  const std::vector<float> clean = dravik_test::element_widths(dravik_test::ean13_modules(kCode));
  std::array<uint8_t, 13> wrong = kA;
  wrong[12] = uint8_t((wrong[12] + 1) % 10);
  const auto wrong_modules = barcode_research_core::ean::encode(wrong);
  std::vector<uint8_t> wrong_row(wrong_modules.size());
  for (size_t i = 0; i < wrong_row.size(); ++i) wrong_row[i] = wrong_modules[i] > 0.5f ? 1 : 0;
  const std::vector<float> wrong_check = dravik_test::element_widths(wrong_row);
  ASSERT_EQ(rr::decode_visual_evidence(wrong_check).ok, 1u);

  const rr::WidthDecode ok = rr::decode_evidence(clean);
  const rr::WidthDecode direct = rr::decode_visual_evidence(clean);
  EXPECT_EQ(ok.ok, 1u);
  EXPECT_EQ(ok.digits, kA);
  EXPECT_EQ(ok.cost, direct.cost);
  EXPECT_EQ(ok.margin, direct.margin);

  std::vector<float> zero = clean;
  zero[10] = 0.0f;
  for (const auto& widths : {wrong_check, std::vector<float>(clean.begin(), clean.end() - 1),
                             [&] { auto v = clean; v.push_back(1.0f); return v; }(), zero}) {
    EXPECT_EQ(rr::decode_evidence(widths).ok, 0u) << widths.size();
  }
}

TEST(RecoveryVeto, NoConsensusPass) {
  namespace riv = dravik_recovery_core::invalid_visual;
  const auto line = [](double x) { return ((x + 0.5) * (1.15 - -0.15)) / 512.0 + -0.15; };
  struct Case {
    std::string name;
    float cost, margin;
    bool vetoes;
  };
  const std::vector<Case> cases{
      {"cost 0.06, margin 0.1", 0.06f, 0.1f, true},
      {"cost just above 0.06", std::nextafter(0.06f, 1.0f), 0.1f, false},
      {"margin just below 0.1", 0.06f, std::nextafter(0.1f, 0.0f), false},
  };
  for (const Case& c : cases) {
    riv::Collection collection;
    collection.reads = {mp::ProfileRead{100, 300, c.cost, c.margin, kB, 0}, mp::ProfileRead{100, 300, 0.08f, 0.3f, kA, 1}};
    rc::Observation valid;
    valid.position = 0.5;
    valid.start = line(100);
    valid.end = line(300);
    valid.digits = kA;
    // The same read on an earlier line, then this line's.
    std::vector<rc::Observation> obs{valid, valid};
    rc::WorkCounters w;
    riv::apply(collection, std::span<const rc::LineRead>(), obs, 1, 0, 0.5, -0.15, 1.15, 512, w);
    EXPECT_EQ(w.invalid_visual_seen, 1u) << c.name;
    ASSERT_EQ(obs.size(), 2u) << c.name;
    EXPECT_EQ(obs[0].kind, 0) << c.name;
    if (c.vetoes) {
      EXPECT_EQ(obs[1].kind, 1) << c.name;
      EXPECT_EQ(obs[1].digits, (std::array<uint8_t, 13>{})) << c.name;
      EXPECT_EQ(obs[1].cost, c.cost) << c.name;
      EXPECT_EQ(obs[1].start, line(100)) << c.name;
      EXPECT_EQ(w.invalid_veto_intervals + w.invalid_veto_reads + w.conflicts, 3u) << c.name;
    } else {
      EXPECT_EQ(obs[1].kind, 0) << c.name;
      EXPECT_EQ(counter_sum(w), 1u) << c.name;
    }
  }
  // A strong check-failed read that nothing valid covers leaves no observation here; the
  // very-high veto makes it a consensus observation.
  riv::Collection collection;
  collection.reads = {mp::ProfileRead{100, 300, 0.02f, 0.2f, kB, 0}};
  std::vector<rc::Observation> obs;
  rc::WorkCounters w;
  riv::apply(collection, std::span<const rc::LineRead>(), obs, 0, 0, 0.5, -0.15, 1.15, 512, w);
  EXPECT_TRUE(obs.empty());
  EXPECT_EQ(counter_sum(w), 1u);
  std::vector<ex::Observation> retail;
  barcode_research_core::invalid_visual::Counts counts;
  barcode_research_core::invalid_visual::apply(collection, std::span<const rc::LineRead>(), retail, 0, 0, 0.5, -0.15,
                                               1.15, 512, counts);
  ASSERT_EQ(retail.size(), 1u);
  EXPECT_EQ(retail[0].invalid, 1);
}

namespace {

// Bilinear upscaling of a canvas by an integer factor, pixel centres kept in place.
dravik_test::Canvas upscaled(const dravik_test::Canvas& in, uint32_t factor) {
  dravik_test::Canvas out(in.width * factor, in.height * factor);
  const auto clamp_at = [&](double x, double y) {
    const int xi = std::clamp(int(std::floor(x)), 0, int(in.width) - 1);
    const int yi = std::clamp(int(std::floor(y)), 0, int(in.height) - 1);
    return in.at(uint32_t(xi), uint32_t(yi));
  };
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      const double sx = (x + 0.5) / factor - 0.5;
      const double sy = (y + 0.5) / factor - 0.5;
      const double fx = sx - std::floor(sx);
      const double fy = sy - std::floor(sy);
      const double top = clamp_at(sx, sy) * (1 - fx) + clamp_at(sx + 1, sy) * fx;
      const double bottom = clamp_at(sx, sy + 1) * (1 - fx) + clamp_at(sx + 1, sy + 1) * fx;
      out.at(x, y) = float(top * (1 - fy) + bottom * fy);
    }
  }
  return out;
}

}  // namespace

// A recovery window: a symbol drawn at 1.5 pixels per module, upscaled three times into a
// four-channel image, scanned through its bar field.
TEST(RecoveryInitialPass, UpscaledWindowReadsItsSymbol) {
  const int rows = 30;
  const auto matrix = dravik_test::ModuleMatrix::from_row(dravik_test::ean13_modules(kCode), rows);
  dravik_test::Canvas canvas(200, 70);
  const auto hm = dravik_test::Homography::placed(95, rows, 1.5, 0.0, 100.0, 35.0);
  dravik_test::RenderStyle style;
  style.quiet_zone = 10;
  dravik_test::render(canvas, matrix, hm, style);
  const Image image = dravik_test::to_image(upscaled(canvas, 3), 4);
  const auto view = view_of(image);
  const auto corners = dravik_test::rendered_corners(matrix, hm);
  Quad field;
  for (size_t i = 0; i < 4; ++i) field[i] = {3.0 * corners[i][0], 3.0 * corners[i][1]};

  rc::Experiment e;
  rc::AssociationBudget budget{200000, 2000000};
  const auto candidates = e.scan_with_budget_axes(view, std::span<const Quad>(&field, 1), rc::kMultiFixed3, budget);
  ASSERT_EQ(candidates.size(), 1u);
  const rc::Candidate& c = candidates[0];
  EXPECT_FALSE(c.error);
  EXPECT_EQ(c.work.paths, 3u);
  EXPECT_GE(c.work.accepted_paths, 2u);
  size_t reads = 0;
  for (const rc::Observation& o : c.observations) {
    EXPECT_EQ(o.axis, 0u);
    if (o.kind == 0) {
      EXPECT_EQ(o.digits, kA);
      ++reads;
    }
  }
  EXPECT_GE(reads, 2u);
  ASSERT_FALSE(c.detections.empty());
  EXPECT_EQ(c.detections[0].digits, kA);
  EXPECT_GE(c.detections[0].support, 2u);
  EXPECT_EQ(budget.checks + c.work.association_checks, 200000u);
}
