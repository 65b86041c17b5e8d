// The line level of the high and medium builds, run as profiles in one program beside
// the very-high policy: the high module-grid step with its length mode, the high and
// medium line decoding policies, and the medium initial pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "native-core/ean.h"
#include "native-core/experiment.h"
#include "native-core/experiment/collect_policy.h"
#include "native-core/experiment/initial_pass.h"
#include "native-core/experiment/profile_decode.h"
#include "recovery-core/experiment.h"
#include "support/image.h"
#include "support/multi_profile_fixtures.h"
#include "support/render.h"
#include "support/retail_fixtures.h"

namespace ex = barcode_research_core::experiment;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Quad;
using dravik_test::Image;

namespace {

constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";
// At 1.28 samples per module, lightly blurred, the run decoders read this symbol two
// ways (a main conflict).
constexpr const char* kSplitCode = "4995541569191";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits(kOtherCode);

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
std::vector<float> symbol_line(size_t samples, double ppm) {
  return symbol_line(dravik_test::ean13_modules(kCode), samples, ppm);
}

// `runs` runs at 0.5 over 512 samples, light first: seven samples each, the last takes
// the rest.
std::vector<float> runs_line(size_t runs) {
  std::vector<float> profile;
  for (size_t k = 0; k < runs; ++k) {
    const size_t width = k + 1 < runs ? 7 : 512 - 7 * (runs - 1);
    profile.insert(profile.end(), width, k % 2 == 0 ? 0.05f : 0.95f);
  }
  return profile;
}

// The research-record line policies: the very-high one (the experiment's member in this
// program), the high and the medium profile.
enum class Line { VeryHigh, High, Medium };
constexpr std::array<Line, 3> kLines{Line::VeryHigh, Line::High, Line::Medium};
const char* name_of(Line line) {
  switch (line) {
    case Line::VeryHigh: return "very-high";
    case Line::High: return "high";
    case Line::Medium: return "medium";
  }
  return "";
}

// The candidate after one line of `profile` (axis 0 at 0.5, -0.15 to 1.15).
ex::Candidate decode_line(Line line, const std::vector<float>& profile, bool local = false, bool bias = false,
                          uint8_t discovery_done = 0) {
  ex::Experiment e;
  e.profile = profile;
  ex::Candidate c;
  c.discovery_done = discovery_done;
  switch (line) {
    case Line::VeryHigh: e.collect_policy(0, c.work, c, local, bias, 0.5, -0.15, 1.15); break;
    case Line::High: ex::collect_policy_body<ex::HighLine>(e, 0, c.work, c, local, bias, 0.5, -0.15, 1.15); break;
    case Line::Medium: ex::collect_policy_body<ex::MediumLine>(e, 0, c.work, c, local, bias, 0.5, -0.15, 1.15); break;
  }
  return c;
}

// What a line said, in order: each observation's digits, or "block" for a blocking
// interval, after "invalid " when the consensus pass marked it.
std::vector<std::string> said(const ex::Candidate& c) {
  std::vector<std::string> out;
  for (const ex::Observation& o : c.observations) {
    out.push_back(std::string(o.invalid ? "invalid " : "") +
                  (o.kind == 0 ? dravik_test::digits_text(o.digits) : "block"));
  }
  return out;
}

// The module-grid step's counters.
uint64_t module_grid_work(const ex::WorkCounters& w) {
  return w.forward_blur_calls + w.forward_blur_windows + w.forward_blur_model_attempts +
         w.forward_blur_accepted_windows + w.forward_blur_conflicts + w.profile_boundary_pairs +
         w.profile_digit_hypotheses;
}

}  // namespace

TEST(HighModuleGrid, StepReadsItsLengthsAndMirrorsReversedReads) {
  // 300 and 384 values in length mode, 512 without; a reversed read on 300 values lands
  // at (299 - end, 299 - start).
  for (const auto& [n, ppm] : std::vector<std::pair<size_t, double>>{{300, 2.6}, {384, 3.3}, {512, 4.0}}) {
    ex::Experiment e;
    e.profile = symbol_line(n, ppm);
    ex::WorkCounters w;
    const auto forward = ex::HighLine::module_grid(e, w);
    ASSERT_TRUE(forward.has_value()) << n;
    EXPECT_EQ(forward->digits, kA) << n;
    EXPECT_EQ(w.forward_blur_calls, 1u) << n;
    e.profile = dravik_test::reversed(e.profile);
    const auto mirrored = ex::HighLine::module_grid(e, w);
    ASSERT_TRUE(mirrored.has_value()) << n;
    EXPECT_EQ(mirrored->digits, kA) << n;
    EXPECT_EQ(mirrored->start, double(n - 1) - forward->end) << n;
    EXPECT_EQ(mirrored->end, double(n - 1) - forward->start) << n;
  }
  // Any other length: the spans are emptied, no read, nothing counted.
  for (const size_t n : {75u, 385u, 511u, 1000u, 1536u}) {
    ex::Experiment e;
    e.profile = symbol_line(n, 3.0);
    e.conflict_spans = {{1.0, 2.0}};
    ex::WorkCounters w;
    EXPECT_FALSE(ex::HighLine::module_grid(e, w).has_value()) << n;
    EXPECT_TRUE(e.conflict_spans.empty()) << n;
    EXPECT_EQ(module_grid_work(w) + w.conflicts, 0u) << n;
  }
}

// Which line lengths each policy hands to its module-grid step: the very-high one 512
// and 76 to 1536, the high one 512 and 76 to 384, the medium one 512 only.
TEST(LineProfiles, ModuleGridLengths) {
  struct Case {
    size_t samples;
    double ppm;
    std::array<uint64_t, 3> calls;  // very-high, high, medium
  };
  const std::vector<Case> cases{{512, 4.0, {1, 1, 1}},  {300, 2.6, {1, 1, 0}}, {384, 3.3, {1, 1, 0}},
                                {385, 3.3, {1, 0, 0}}, {1000, 8.0, {1, 0, 0}}};
  for (const Case& c : cases) {
    const std::vector<float> profile = symbol_line(c.samples, c.ppm);
    for (size_t k = 0; k < kLines.size(); ++k) {
      const std::string name = std::to_string(c.samples) + " samples, " + name_of(kLines[k]);
      const ex::Candidate line = decode_line(kLines[k], profile, true, true);
      EXPECT_EQ(said(line), (std::vector<std::string>{kCode})) << name;
      EXPECT_EQ(line.work.forward_blur_calls, c.calls[k]) << name;
      if (c.calls[k] == 0) EXPECT_EQ(module_grid_work(line.work), 0u) << name;
    }
  }
}

namespace {

// The high line profile with a module-grid step that reports what the test sets.
struct InjectedHighGrid : ex::HighLine {
  static inline std::optional<ex::LineRead> read;
  static inline uint64_t calls = 0;
  static std::optional<ex::LineRead> module_grid(ex::Experiment& e, ex::WorkCounters&) {
    ++calls;
    e.conflict_spans.clear();
    return read;
  }
};

}  // namespace

TEST(HighLine, ModuleGridReadConfirmsContradictsOrAddsOnShortLines) {
  // One symbol at 2.6 samples per module on a 300-sample retry line, which the run
  // decoders read between samples 26 and 274; the step's read covers it or lies beside
  // it. On 385 samples the step never runs.
  struct Case {
    std::string name;
    size_t samples;
    std::optional<ex::LineRead> read;
    std::vector<std::string> said;
    uint64_t conflicts;
  };
  const std::vector<Case> cases{
      {"300, the same digits", 300, ex::LineRead{0.0, 299.0, 0.01f, 0.5f, kA}, {kCode}, 0},
      {"300, other digits over the window", 300, ex::LineRead{0.0, 299.0, 0.01f, 0.5f, kB}, {"block"}, 1},
      {"300, other digits beside it", 300, ex::LineRead{285.0, 299.0, 0.01f, 0.5f, kB}, {kCode, kOtherCode}, 0},
      {"385, other digits over the window", 385, ex::LineRead{0.0, 384.0, 0.01f, 0.5f, kB}, {kCode}, 0},
  };
  for (const Case& c : cases) {
    InjectedHighGrid::read = c.read;
    InjectedHighGrid::calls = 0;
    ex::Experiment e;
    e.profile = symbol_line(c.samples, c.samples == 300 ? 2.6 : 2.8);
    ex::Candidate k;
    ex::collect_policy_body<InjectedHighGrid>(e, 0, k.work, k, false, false, 0.5, -0.15, 1.15);
    EXPECT_EQ(InjectedHighGrid::calls, c.samples == 300 ? 1u : 0u) << c.name;
    EXPECT_EQ(said(k), c.said) << c.name;
    EXPECT_EQ(k.work.conflicts, c.conflicts) << c.name;
  }
}

// The differences of the three research-record policies besides the module-grid
// lengths: the run count (very-high only, until discovery is done), main's own conflict
// spans (stored by high and medium) and the consensus pass (very-high and high).
TEST(LineProfiles, RunCountMainConflictsAndConsensus) {
  // A clean symbol whose check digit is wrong: its run decodes are strong check-failed
  // reads that no valid read covers.
  std::array<uint8_t, 13> wrong = kA;
  wrong[12] = uint8_t((wrong[12] + 1) % 10);
  const auto encoded = barcode_research_core::ean::encode(wrong);
  std::vector<uint8_t> wrong_modules(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) wrong_modules[i] = encoded[i] > 0.5f ? 1 : 0;

  struct Case {
    std::string name;
    std::vector<float> profile;
    bool local;
    uint8_t discovery_done;
    std::array<uint64_t, 3> max_run_count;  // very-high, high, medium
    std::array<std::vector<std::string>, 3> said;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> blocks{"block", "block"};
  const std::vector<std::string> marked{"invalid block"};
  const std::vector<Case> cases{
      {"70 runs before discovery", runs_line(70), true, 0, {70, 0, 0}, {none, none, none}},
      {"70 runs after discovery", runs_line(70), true, 1, {0, 0, 0}, {none, none, none}},
      {"a main conflict", symbol_line(dravik_test::ean13_modules(kSplitCode), 512, 1.28, 66.0, 0.14), true, 1,
       {0, 0, 0}, {none, blocks, blocks}},
      {"a strong read failing the check digit", symbol_line(wrong_modules, 512, 4.0), false, 1, {0, 0, 0},
       {marked, marked, none}},
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < kLines.size(); ++k) {
      const std::string name = c.name + ", " + name_of(kLines[k]);
      const ex::Candidate line = decode_line(kLines[k], c.profile, c.local, false, c.discovery_done);
      EXPECT_EQ(line.work.max_run_count, c.max_run_count[k]) << name;
      EXPECT_EQ(said(line), c.said[k]) << name;
      EXPECT_EQ(line.work.invalid_consensus_observations, c.said[k] == marked ? 1u : 0u) << name;
      EXPECT_EQ(line.work.accepted_paths, 0u) << name;
      if (c.said[k] == marked) EXPECT_EQ(line.observations[0].digits, wrong) << name;
    }
  }
}

namespace {

sp::ImageView view_of(const Image& image) {
  return *sp::ImageView::create(image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
                                image.stride);
}

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The medium initial pass over quads, with the budgeted assembly of its records.
std::vector<ex::Candidate> medium_pass(const sp::ImageView& image, const std::vector<Quad>& quads,
                                       ex::AssociationBudget& budget) {
  ex::Experiment e;
  const auto assembly = [&](const sp::Transform& transform, ex::Candidate& c, ex::AssociationBudget& shared) {
    return dravik_recovery_core::experiment::assemble_many_budget_options<ex::Observation>(
        image, transform, c.observations, c.work, false, shared, false, e.assembly);
  };
  std::vector<ex::Candidate> out;
  for (size_t i = 0; i < quads.size(); ++i) out.push_back(ex::MediumInitialPass::scan(e, image, quads[i], i, budget, assembly));
  return out;
}

uint64_t counter_sum(const ex::WorkCounters& w) {
  uint64_t s = 0;
  for (const ex::WorkKey& k : ex::WORK_KEYS) s += w.*k.field;
  return s + w.selected_retry_limit;
}

}  // namespace

TEST(MediumInitialPass, SixLinesOnEveryRegion) {
  EXPECT_EQ(ex::MediumInitialPass::kPolicy.name, "multi_fixed3");
  EXPECT_EQ(ex::MediumInitialPass::kPolicy.mode, 3);
  const Image image = dravik_test::make_image(200, 100, 1);
  const auto view = view_of(image);
  const std::vector<Quad> quads{rect(20, 10, 180, 90), rect(0, 0, 199, 99),
                                Quad{{{10, 10}, {50, 10}, {90, 10}, {50, 60}}}, rect(30, 20, 60, 80)};
  ex::AssociationBudget budget{1000, 1000};
  const auto candidates = medium_pass(view, quads, budget);
  ASSERT_EQ(candidates.size(), quads.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const ex::Candidate& c = candidates[i];
    EXPECT_EQ(c.candidate_index, i);
    EXPECT_EQ(c.coverage[1].x, quads[i][1].x) << i;
    EXPECT_EQ(c.ms, 0.0) << i;
    EXPECT_TRUE(c.observations.empty() && c.detections.empty()) << i;
    if (i == 2) {
      // Three collinear corners: an error candidate without lines.
      EXPECT_TRUE(c.error);
      EXPECT_EQ(counter_sum(c.work), 0u);
      continue;
    }
    // A blank image: six lines without contrast, interior regions and the whole image alike.
    EXPECT_FALSE(c.error) << i;
    EXPECT_EQ(c.work.paths, 6u) << i;
    EXPECT_EQ(c.work.samples, 6u * 512u) << i;
    EXPECT_EQ(c.work.low_contrast, 6u) << i;
  }
}

TEST(MediumInitialPass, ReadsWithTheMediumLinePolicy) {
  // A symbol at 2 pixels per module: the three lines of axis 0 read it; the lines are
  // decoded by the medium policy, which keeps no run count.
  const int rows = 40;
  const auto matrix = dravik_test::ModuleMatrix::from_row(dravik_test::ean13_modules(kCode), rows);
  dravik_test::Canvas canvas(300, 120);
  const auto hm = dravik_test::Homography::placed(95, rows, 2.0, 0.0, 150.0, 60.0);
  dravik_test::RenderStyle style;
  style.quiet_zone = 10;
  dravik_test::render(canvas, matrix, hm, style);
  const Image image = dravik_test::to_image(canvas, 3);
  const auto view = view_of(image);
  const auto corners = dravik_test::rendered_corners(matrix, hm);
  Quad field;
  for (size_t i = 0; i < 4; ++i) field[i] = {corners[i][0], corners[i][1]};

  ex::AssociationBudget budget{200000, 2000000};
  const auto candidates = medium_pass(view, {field}, budget);
  ASSERT_EQ(candidates.size(), 1u);
  const ex::Candidate& c = candidates[0];
  EXPECT_FALSE(c.error);
  EXPECT_EQ(c.work.paths, 6u);
  EXPECT_EQ(c.work.accepted_paths, 3u);
  EXPECT_EQ(c.work.max_run_count, 0u);
  EXPECT_GT(c.work.run_windows, 0u);
  for (const ex::Observation& o : c.observations) {
    EXPECT_EQ(o.invalid, 0);
    if (o.kind == 0) {
      EXPECT_EQ(o.axis, 0u);
      EXPECT_EQ(o.digits, kA);
    }
  }
  ASSERT_EQ(c.detections.size(), 1u);
  EXPECT_EQ(c.detections[0].digits, kA);
  EXPECT_EQ(c.detections[0].support, 3u);
  EXPECT_EQ(budget.checks + c.work.association_checks, 200000u);

  // The same region through the very-high pass's body and line policy keeps a run count.
  ex::Experiment e;
  ex::AssociationBudget other{200000, 2000000};
  const ex::Candidate vh = ex::initial_pass(e, view, field, 0, ex::kMultiFixed5, other);
  EXPECT_EQ(vh.work.paths, 10u);
  EXPECT_GE(vh.work.max_run_count, 61u);
}
