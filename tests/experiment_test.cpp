/*
 * Tests a barcode line reader at each stage, from its work counters up to a first pass over a
 * whole image. Synthetic 95-module rows are either painted straight into an Experiment's profile
 * or rendered as an image with a known quad. Sampling leaves its result in the Experiment's
 * profile buffers and the decoders read from there, so a profile must be sampled or assigned
 * before it is decoded. The first pass runs that chain itself and returns a Candidate with its
 * error, observations and counters. Counters add up over calls that share one record, so exact
 * counts depend on which calls came before.
 */
#include "native-core/experiment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "native-core/continuity.h"
#include "native-core/ean.h"
#include "native-core/experiment/initial_pass.h"
#include "native-core/scan.h"
#include "support/image.h"
#include "support/render.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace ex = barcode_research_core::experiment;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Quad;
using dravik_test::Image;
using dravik_test::view_of;

namespace {

constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";

// Turns the encoder's float modules into 1 for dark and 0 for light by cutting at 0.5, the form
// that paint() and the renderer take.
std::vector<uint8_t> modules_of(const std::array<uint8_t, 13>& digits) {
  const auto m = barcode_research_core::ean::encode(digits);
  std::vector<uint8_t> row(m.size());
  for (size_t i = 0; i < m.size(); ++i) row[i] = m[i] > 0.5f ? 1 : 0;
  return row;
}

// The modules of a symbol whose check digit is wrong.
std::vector<uint8_t> wrong_check_modules(const char* code) {
  auto d = dravik_test::ean13_digits(code);
  // Adding one modulo 10 always changes the digit and keeps it within 0..9: the final 1 of
  // 4006381333931 becomes 2. The row is encoded normally afterwards, so its bars are well formed
  // and only the checksum fails.
  d[12] = static_cast<uint8_t>((d[12] + 1) % 10);
  return modules_of(d);
}

// Paints a module row (1 dark) into a profile from sample `start` at `spm` samples per
// module, each sample the mean of 8 sub-samples (1 dark, 0 light).
void paint(std::vector<float>& profile, double start, const std::vector<uint8_t>& modules, double spm) {
  for (size_t i = 0; i < profile.size(); ++i) {
    double v = 0.0;
    bool touched = false;
    for (int s = 0; s < 8; ++s) {
      // u is the sub-sample's place in modules from the symbol's left edge. With start 100 and spm
      // 4, samples 100 to 103 fall in module 0 and sample 104 begins module 1.
      const double u = (double(i) + (s + 0.5) / 8.0 - start) / spm;
      if (u < 0.0 || u >= double(modules.size())) {
        // Sub-samples outside the symbol keep the old value, so an edge sample blends symbol and
        // background, and several symbols can be painted one after another into the same profile.
        v += profile[i];
        continue;
      }
      touched = true;
      v += modules[size_t(u)] ? 1.0 : 0.0;
    }
    if (touched) profile[i] = float(v / 8.0);
  }
}

// A canvas image of one EAN-13 (or any 95-module row) and its bar-field quad.
struct Rendered {
  Image image;
  Quad field;
};

// Expects exactly 95 modules, because the homography is built for that width whatever the row
// holds. A nonzero tilt replaces the placed homography altogether, so `degrees` has no effect
// then.
Rendered render_symbol(const std::vector<uint8_t>& modules, double module_px, double degrees, double blur_modules,
                       double noise, uint32_t channels, uint32_t seed, double tilt_degrees = 0.0) {
  const int rows = 40;
  const auto matrix = dravik_test::ModuleMatrix::from_row(modules, rows);
  // The symbol with its two 15-module quiet zones is 125 modules wide. 135 modules, a quarter more
  // and 20 pixels leave room for rotation and for the taller near edge under tilt; at 3 pixels per
  // module the square canvas is 527 pixels wide.
  const uint32_t w = uint32_t(std::ceil(135.0 * module_px * 1.25)) + 20;
  const uint32_t h = w;
  dravik_test::Homography hm = dravik_test::Homography::placed(95, rows, module_px, degrees, w / 2.0, h / 2.0);
  if (tilt_degrees != 0.0) {
    // Perspective: the right end of the symbol is farther away by the tilt.
    const double k = std::sin(tilt_degrees * M_PI / 180.0) * 0.5;
    const double half = 95.0 * module_px / 2.0;
    const double hh = rows * module_px / 2.0;
    const double cx = w / 2.0, cy = h / 2.0;
    const double shrink = 1.0 - k;
    // The left edge grows by 1 + k and the right edge shrinks by 1 - k while the width stays the
    // same. At 30 degrees k is 0.25, so 40 rows at 4 pixels, 160 pixels high, become 200 on the
    // left and 120 on the right.
    hm = dravik_test::Homography::rect_to_quad(
        95, rows, {{{cx - half, cy - hh * (1.0 + k)}, {cx + half, cy - hh * shrink}, {cx + half, cy + hh * shrink},
                    {cx - half, cy + hh * (1.0 + k)}}});
  }
  dravik_test::Canvas canvas(w, h, 225.0f);
  dravik_test::RenderStyle style;
  style.quiet_zone = 15;
  dravik_test::render(canvas, matrix, hm, style);
  // Blur is given in modules and scaled to pixels here, so one setting softens the bars equally at
  // every density. It runs before the noise, which would otherwise be smoothed away with the bars.
  if (blur_modules > 0.0) dravik_test::gaussian_blur(canvas, blur_modules * module_px);
  if (noise > 0.0) dravik_test::add_noise(canvas, noise, seed);
  Rendered r;
  r.image = dravik_test::to_image(canvas, channels);
  // The quad comes from the same homography that drew the symbol, so it is exact and the tests do
  // not depend on a detector.
  const auto c = dravik_test::rendered_corners(matrix, hm);
  for (int i = 0; i < 4; ++i) r.field[i] = {c[i][0], c[i][1]};
  return r;
}

// Corners go round the rectangle from (x0, y0), so the edges do not cross. Axis 0 lines then run
// in the x direction and axis 1 lines in the y direction.
Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Adds the counters through the member pointers in WORK_KEYS. A sum of 0 therefore proves that no
// listed counter moved, but says nothing about a field missing from that table.
uint64_t counter_sum(const ex::WorkCounters& w) {
  uint64_t s = 0;
  for (const ex::WorkKey& k : ex::WORK_KEYS) s += w.*k.field;
  return s;
}

ex::PolicyConfig policy(uint8_t mode, uint8_t native = 0, uint8_t dense = 0) { return {"test", mode, native, dense}; }

}  // namespace

TEST(WorkCounters, SeventyKeysInReportOrder) {
  EXPECT_EQ(ex::WORK_KEYS.front().key, "paths");
  EXPECT_EQ(ex::WORK_KEYS[22].key, "association_checks");
  EXPECT_EQ(ex::WORK_KEYS[62].key, "max_run_count");
  EXPECT_EQ(ex::WORK_KEYS.back().key, "extrema_decoder_calls");
  // Every field is named exactly once.
  ex::WorkCounters w;
  // Each key writes its own number. If two keys named the same field, the later write would win
  // and be read twice: the first two keys would give 2 + 2 instead of 1 + 2, and the sum would be
  // off.
  for (size_t i = 0; i < ex::WORK_KEYS.size(); ++i) w.*ex::WORK_KEYS[i].field = i + 1;
  uint64_t expected = 0;
  for (size_t i = 0; i < ex::WORK_KEYS.size(); ++i) expected += i + 1;
  EXPECT_EQ(counter_sum(w), expected);
  // The record also holds selected_retry_limit, which this report does not list.
  static_assert(sizeof(ex::WorkCounters) == 71 * sizeof(uint64_t));
}

TEST(InitialPass, BadQuadsAndFlatRegions) {
  ex::Experiment e;
  ex::AssociationBudget budget{1000, 1000};
  const Image grey = dravik_test::make_image(300, 100, 1, 0, 128);
  const auto view = view_of(grey);
  const double nan = std::nan("");
  struct Case {
    std::string name;
    Quad quad;
  };
  // The first quad has crossing edges, the second has all its corners on y = 0 and so no area, and
  // the third holds a NaN.
  const std::vector<Case> bad{
      {"bow tie", Quad{{{0, 0}, {100, 100}, {100, 0}, {0, 100}}}},
      {"degenerate", Quad{{{0, 0}, {100, 0}, {200, 0}, {0, 0}}}},
      {"not finite", Quad{{{0, 0}, {nan, 0}, {100, 100}, {0, 100}}}},
  };
  for (const Case& c : bad) {
    // Index 7 rather than 0 shows that the caller's index is carried into the result even when the
    // quad is refused. The zero counter sum shows that refusal comes before any counted work.
    const ex::Candidate cand = ex::initial_pass(e, view, c.quad, 7, ex::kMultiFixed5, budget);
    EXPECT_EQ(cand.error, 1) << c.name;
    EXPECT_EQ(cand.candidate_index, 7u) << c.name;
    EXPECT_TRUE(cand.observations.empty()) << c.name;
    EXPECT_TRUE(cand.detections.empty()) << c.name;
    EXPECT_EQ(counter_sum(cand.work), 0u) << c.name;
  }

  // Uniform grey has no contrast, so all lines are sampled and then dropped: 5 lines on each of 2
  // axes make 10 paths, and 10 x 512 samples make 5120.
  const ex::Candidate flat = ex::initial_pass(e, view, rect(0, 0, 300, 100), 0, ex::kMultiFixed5, budget);
  EXPECT_EQ(flat.error, 0);
  EXPECT_EQ(flat.work.paths, 10u);
  EXPECT_EQ(flat.work.samples, 5120u);
  EXPECT_EQ(flat.work.low_contrast, 10u);
  EXPECT_TRUE(flat.observations.empty());

  const ex::Candidate dense = ex::initial_pass(e, view, rect(0, 0, 300, 100), 0, policy(3, 0, 1), budget);
  EXPECT_EQ(dense.work.paths, 42u);
  EXPECT_EQ(dense.work.low_contrast, 42u);

  // With the native flag the sample count follows the length of the line in pixels instead of
  // being fixed at 512.
  const ex::Candidate native = ex::initial_pass(e, view, rect(0, 0, 300, 100), 0, policy(3, 1, 0), budget);
  EXPECT_EQ(native.work.paths, 10u);
  EXPECT_EQ(native.work.low_contrast, 10u);
  // Axis 0 lines measure 390 pixels, axis 1 lines 130.
  EXPECT_EQ(native.work.samples, 5u * 390 + 5u * 130);
}

TEST(InitialPass, ReadPositionsBecomeUnitCoordinates) {
  // A region whose 512 samples fall exactly on pixels 0..511 of each row.
  const double x0 = 0.15 * 512.0 / 1.3;
  // The region is 512 / 1.3, about 393.8 pixels wide. The margin of 0.15 of that width on each
  // side makes a line start at x = 0 and end at x = 512, one pixel per sample.
  const double x1 = 1.15 * 512.0 / 1.3;
  std::vector<float> row(512, 0.05f);
  paint(row, 100.0, dravik_test::ean13_modules(kCode), 4.0);
  Image image = dravik_test::make_image(512, 60, 1);
  for (uint32_t y = 0; y < image.height; ++y) {
    // Profiles count dark as high and images as low, so the scale is flipped: 0 becomes grey 235
    // and 1 becomes grey 20.
    for (uint32_t x = 0; x < 512; ++x) image.at(x, y) = uint8_t(std::lround(235.0 - 215.0 * row[x]));
  }
  const auto view = view_of(image);
  const Quad quad = rect(x0, 10, x1, 50);
  ex::AssociationBudget budget{};
  for (const uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
    ex::Experiment e;
    const ex::Candidate c = ex::initial_pass(e, view, quad, 0, policy(mode), budget);
    // One observation for each of the five lines across the bars, in line order, which is why
    // index 2 below is the middle line at 0.5.
    ASSERT_EQ(c.observations.size(), 5u) << int(mode);
    EXPECT_EQ(c.work.accepted_paths, 5u);
    // The decoder's own read of the middle line, converted.
    const auto t = barcode_research_core::scan::transform(quad);
    ASSERT_TRUE(t.ok());
    const auto sampled = e.sampler.sample(view, *t, sp::SamplePath{0, 0.5, 0.0, 0.15});
    ASSERT_TRUE(sampled.ok() && sampled->has_value());
    // Repeats by hand the sampling of the middle line and loads it into the Experiment, since both
    // decoders take their input from e.profile.
    e.profile.assign((*sampled)->begin(), (*sampled)->end());
    ex::WorkCounters scratch;
    // Mode 1 is expected to report the run decoder's start and modes 0 and 2 the profile
    // decoder's. The empty read in mode 1 is never dereferenced.
    const auto read = mode == 1 ? std::optional<ex::LineRead>{} : e.profile_decode(scratch);
    const auto run = e.run_decode(scratch);
    const double start = mode == 1 ? run->start : read->start;
    const ex::Observation& o = c.observations[2];
    EXPECT_EQ(o.position, 0.5);
    // Adding 0.5 moves from the sample index to the sample's centre in line units; 1.3 / 512 is
    // the step per sample and 0.15 the margin before the region. The comparison is exact, so the
    // order of the operations matters.
    EXPECT_EQ(o.start, ((start + 0.5) * 1.3) / 512.0 - 0.15) << int(mode);
    EXPECT_NEAR(start, 100.0, 1.0) << int(mode);
    EXPECT_EQ(dravik_test::digits_text(o.digits), kCode);
    EXPECT_EQ(o.kind, 0);
    EXPECT_EQ(o.short_quiet, 0);
  }
  EXPECT_NEAR(((100.0 + 0.5) * 1.3) / 512.0 - 0.15, 0.1051758, 1e-7);
}

TEST(ExperimentDecoders, RunAndProfileDecoding) {
  ex::Experiment e;
  // Alternating runs of 10 samples.
  const auto runs_profile = [](size_t runs, bool first_dark) {
    std::vector<float> p;
    for (size_t r = 0; r < runs; ++r) p.insert(p.end(), 10, ((r % 2 == 0) == first_dark) ? 0.9f : 0.1f);
    return p;
  };
  {
    ex::WorkCounters w;
    // An EAN-13 symbol has 59 bars and spaces, and a quiet zone on each side makes 61 runs. Sixty
    // runs cannot hold such a window, so none is tried.
    e.profile = runs_profile(60, false);
    EXPECT_FALSE(e.run_decode(w));
    EXPECT_EQ(w.run_windows, 0u);
    EXPECT_EQ(e.runs.size(), 60u);
  }
  {
    ex::WorkCounters w;
    // Sixty-one runs that begin and end light hold exactly one window. It is examined, but its
    // equal runs do not form a symbol.
    e.profile = runs_profile(61, false);
    EXPECT_FALSE(e.run_decode(w));
    EXPECT_EQ(w.run_windows, 1u);
  }
  {
    // Two symbols of different digits on one profile: whatever their costs, no read.
    ex::WorkCounters w;
    e.profile.assign(1000, 0.0f);
    // At 4 samples per module a symbol covers 380 samples, so these two lie at 40..420 and
    // 540..920 without overlapping. The refusal comes from their differing digits, not from
    // damaged bars.
    paint(e.profile, 40.0, dravik_test::ean13_modules(kCode), 4.0);
    paint(e.profile, 540.0, dravik_test::ean13_modules(kOtherCode), 4.0);
    EXPECT_FALSE(e.run_decode(w));
    EXPECT_EQ(w.conflicts, 1u);
    // Each symbol alone reads.
    e.profile.assign(1000, 0.0f);
    paint(e.profile, 540.0, dravik_test::ean13_modules(kOtherCode), 4.0);
    const auto alone = e.run_decode(w);
    ASSERT_TRUE(alone);
    EXPECT_EQ(dravik_test::digits_text(alone->digits), kOtherCode);
    // Run edges lie halfway between samples: the change from sample 539 to 540 is at 539.5, and
    // the last bar ends at 919.5.
    EXPECT_EQ(alone->start, 539.5);
    EXPECT_EQ(alone->end, 540.0 + 380.0 - 0.5);
    EXPECT_EQ(alone->reversed, 0);
  }
  {
    ex::WorkCounters w;
    e.profile.assign(1537, 0.5f);
    EXPECT_FALSE(e.profile_decode(w));
    EXPECT_EQ(counter_sum(w), 0u);
    // At 0.7 samples per module the whole symbol covers only 66.5 samples. The result is ignored
    // on purpose; the test only needs the blur step to have been entered once.
    e.profile.assign(76, 0.0f);
    paint(e.profile, 3.0, dravik_test::ean13_modules(kCode), 0.7);
    e.profile_decode(w);
    EXPECT_EQ(w.forward_blur_calls, 1u);
  }
  {
    // A symbol over samples 10..400 read backwards is mirrored to 111..501.
    std::vector<float> forward(512, 0.05f);
    paint(forward, 10.0, dravik_test::ean13_modules(kCode), 390.0 / 95.0);
    e.profile = dravik_test::reversed(forward);
    barcode_research_core::profile::ProfileStats stats;
    const auto direct = barcode_research_core::profile::decode_impl_length(e.profile, false, stats);
    ASSERT_EQ(direct.tag, 1);
    ex::WorkCounters w;
    const auto read = e.profile_decode(w);
    ASSERT_TRUE(read);
    // Sample i mirrors to 511 - i, which also swaps the ends, so the start comes from the direct
    // read's end: 511 - 400 = 111 and 511 - 10 = 501.
    EXPECT_EQ(read->start, 511.0 - double(direct.end));
    EXPECT_EQ(read->end, 511.0 - double(direct.start));
    EXPECT_NEAR(read->start, 111.0, 1.0);
    EXPECT_NEAR(read->end, 501.0, 1.0);
    EXPECT_EQ(dravik_test::digits_text(read->digits), kCode);
  }
}

TEST(ExperimentSampling, NativeLinesAndSegments) {
  Image image = dravik_test::make_image(200, 120, 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      // Neighbouring pixels differ strongly, so a look-up one pixel off or a wrong kind of
      // interpolation changes the value. The modulo keeps it within a byte.
      for (uint32_t c = 0; c < 3; ++c) image.at(x, y, c) = uint8_t((x * 37 + y * 11 + c * 50) % 251);
    }
  }
  const auto view = view_of(image);
  ex::Experiment e;
  {
    ex::WorkCounters w;
    const auto t = barcode_research_core::scan::transform(rect(10, 10, 40, 60));
    const auto r = e.native_sample(view, *t, 0, w, 0.5);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(e.profile.size(), 64u);
    EXPECT_EQ(w.samples, 64u);
    EXPECT_EQ(w.capped_paths, 0u);
  }
  {
    ex::WorkCounters w;
    // The line would be 4000 x 1.3 = 5200 pixels long; it is cut to 4096 samples and counted as
    // capped.
    const auto t = barcode_research_core::scan::transform(rect(-2000, 10, 2000, 60));
    ASSERT_TRUE(e.native_sample(view, *t, 0, w, 0.5).ok());
    EXPECT_EQ(e.profile.size(), 4096u);
    EXPECT_EQ(w.samples, 4096u);
    EXPECT_EQ(w.capped_paths, 1u);
  }
  {
    // Far outside the image: clamped look-ups, no failure.
    ex::WorkCounters w;
    const auto t = barcode_research_core::scan::transform(rect(1e15, 1e15, 1e15 + 100, 1e15 + 50));
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(e.native_sample(view, *t, 0, w, 0.5).ok());
    EXPECT_TRUE(e.sample_segment(view, *t, 0, 200, false, 0.5, 0.0, 1.0, w).ok());
  }
  {
    // The denominator changes sign between the line's ends.
    const auto t = sp::Transform::create({1, 0, 0, 0, 1, 0, 1, 0, -0.5});
    ASSERT_TRUE(t.ok());
    ex::WorkCounters w;
    const auto r = e.native_sample(view, *t, 0, w, 0.5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), sp::Error::Geometry);
    const auto s = e.sample_segment(view, *t, 0, 100, false, 0.5, -0.15, 1.15, w);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), sp::Error::Geometry);
    // Both calls share this record, so zero shows that each refused the line before counting a
    // sample.
    EXPECT_EQ(w.samples, 0u);
  }

  const auto t = barcode_research_core::scan::transform(rect(20, 20, 180, 100));
  ASSERT_TRUE(t.ok());
  struct Case {
    std::string name;
    uint64_t axis, samples;
    double position, start, end;
    bool ok;
  };
  const double nan = std::nan("");
  // Sample counts from 64 to 4096 are valid, both limits included. Each failing row breaks a
  // single rule. The last row shows that start and end may lie outside 0..1, while the position
  // 1.01 is refused.
  const std::vector<Case> cases{
      {"63 samples", 0, 63, 0.5, 0.0, 1.0, false},     {"4097 samples", 0, 4097, 0.5, 0.0, 1.0, false},
      {"axis 2", 2, 100, 0.5, 0.0, 1.0, false},        {"position 1.01", 0, 100, 1.01, 0.0, 1.0, false},
      {"end = start", 0, 100, 0.5, 0.3, 0.3, false},   {"start NaN", 0, 100, 0.5, nan, 1.0, false},
      {"end NaN", 0, 100, 0.5, 0.0, nan, false},       {"position NaN", 1, 100, nan, 0.0, 1.0, false},
      {"64 samples", 0, 64, 0.5, 0.0, 1.0, true},      {"4096 samples", 1, 4096, 0.0, -0.3, 1.3, true},
  };
  for (const Case& c : cases) {
    ex::WorkCounters w;
    const auto r = e.sample_segment(view, *t, c.axis, c.samples, false, c.position, c.start, c.end, w);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error(), sp::Error::Path) << c.name;
      EXPECT_EQ(w.samples, 0u) << c.name;
    } else {
      EXPECT_EQ(w.samples, c.samples) << c.name;
      EXPECT_EQ(e.profile.size(), c.samples) << c.name;
    }
  }

  // 100 samples read the nearest pixel, 400 interpolate.
  const auto& h = t->h;
  // The segment covers 0.88 of 160 pixels, about 140.8. 100 samples are thus 1.4 pixels apart and
  // 400 are 0.35 apart, one case on each side of the switch to interpolation.
  for (const uint64_t n : {uint64_t(100), uint64_t(400)}) {
    ex::WorkCounters w;
    ASSERT_TRUE(e.sample_segment(view, *t, 0, n, true, 0.37, 0.05, 0.93, w).ok());
    ASSERT_EQ(e.raw_profile.size(), n);
    size_t exact_pixels = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const double tt = ((double(i) + 0.5) * (0.93 - 0.05)) / double(n) + 0.05;
      const double wd = h[6] * tt + h[7] * 0.37 + h[8];
      // Dividing by wd completes the projection, and 0.5 is taken off because pixel centres lie at
      // half coordinates. For the first of 100 samples tt is 0.0544, which gives x = 28.204 and so
      // pixel 28.
      const double x = (h[0] * tt + h[1] * 0.37 + h[2]) / wd - 0.5;
      const double y = (h[3] * tt + h[4] * 0.37 + h[5]) / wd - 0.5;
      const float nearest = float(sp::pixel_grey(view, uint64_t(std::round(x)), uint64_t(std::round(y))));
      const float bilinear = float(barcode_research_core::continuity::grey_at(view, x, y));
      EXPECT_EQ(e.raw_profile[i], n == 100 ? nearest : bilinear) << n << " " << i;
      exact_pixels += e.raw_profile[i] == nearest ? 1 : 0;
    }
    // If every interpolated value equalled the nearest pixel, the comparison above could not tell
    // the two methods apart.
    if (n == 400) EXPECT_LT(exact_pixels, n);
  }

  {
    ex::WorkCounters w;
    // A range wholly inside 0..1 returns false and leaves the counters untouched, although a raw
    // profile is still loaded from the loop above.
    EXPECT_FALSE(e.normalize_interior(w, 0.1, 0.9));
    EXPECT_EQ(counter_sum(w), 0u);
    ASSERT_TRUE(e.sample_segment(view, *t, 0, 64, true, 0.5, -0.3, 0.9, w).ok());
    // Of the range -0.3..0.9, three quarters lie inside the region: 48 of 64 samples. They are
    // counted, but the path is not accepted.
    EXPECT_FALSE(e.normalize_interior(w, -0.3, 0.9));
    EXPECT_EQ(w.interior_values, 48u);
    EXPECT_EQ(w.interior_paths, 0u);
    // 400 samples over (-0.3, 0.9): 300 inside, re-normalised over them.
    ASSERT_TRUE(e.sample_segment(view, *t, 0, 400, true, 0.5, -0.3, 0.9, w).ok());
    EXPECT_TRUE(e.normalize_interior(w, -0.3, 0.9));
    // The record still holds the 48 values of the refused attempt, so the counts add up.
    EXPECT_EQ(w.interior_values, 48u + 300u);
    EXPECT_EQ(w.interior_paths, 1u);
    for (float v : e.profile) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
  }
}

TEST(CollectPolicy, PassesOrderAndCounters) {
  const auto a = dravik_test::ean13_modules(kCode);
  const auto b = dravik_test::ean13_modules(kOtherCode);
  // A with quiet zones of 6 and 3 modules (then a 4-module bar), B with full quiet zones.
  std::vector<float> profile(1300, 0.05f);
  const double spm = 5.0;
  paint(profile, 6 * spm, a, spm);
  std::vector<uint8_t> bar(4, 1);
  paint(profile, (6 + 95 + 3) * spm, bar, spm);
  // At 5 samples per module A covers samples 30..505, the extra bar 520..540 and B 640..1115. B
  // has 20 light modules before it and 37 after it.
  paint(profile, (6 + 95 + 3 + 4 + 20) * spm, b, spm);
  // Squeezes the range so that light bars become 0.095 and dark ones 0.95, away from the extremes
  // of 0 and 1.
  for (float& v : profile) v = 0.05f + 0.9f * v;

  const auto observed = [&](bool cleanup, bool bias, ex::Candidate& c) {
    ex::Experiment e;
    e.profile = profile;
    // The counters and the candidate are separate parameters; here both belong to c, so a second
    // call with the same c adds to its counts.
    e.collect_policy(0, c.work, c, cleanup, bias, 0.35, -0.15, 1.15);
  };
  {
    ex::Candidate c;
    observed(true, true, c);
    bool a_short = false, b_normal = false;
    // first_normal starts past the end so that any normal observation lowers it. The later
    // comparison then requires every short-quiet entry to come before every normal one.
    size_t last_short = 0, first_normal = c.observations.size();
    for (size_t i = 0; i < c.observations.size(); ++i) {
      const ex::Observation& o = c.observations[i];
      EXPECT_EQ(o.axis, 0u);
      EXPECT_EQ(o.position, 0.35);
      if (o.kind == 0) {
        const std::string text = dravik_test::digits_text(o.digits);
        EXPECT_TRUE(text == kCode || text == kOtherCode) << text;
        a_short |= text == kCode && o.short_quiet == 1;
        b_normal |= text == kOtherCode && o.short_quiet == 0;
        // Both of A's quiet zones are too narrow, so A must never also appear as a normal read.
        EXPECT_FALSE(text == kCode && o.short_quiet == 0);
      }
      if (o.short_quiet) last_short = i;
      if (!o.short_quiet) first_normal = std::min(first_normal, i);
    }
    EXPECT_TRUE(a_short);
    EXPECT_TRUE(b_normal);
    EXPECT_LT(last_short, first_normal);
    // Accepted paths count lines, not reads: this one line yields both symbols and still counts
    // once.
    EXPECT_EQ(c.work.accepted_paths, 1u);
    EXPECT_EQ(c.work.cleanup_paths, 1u);
    EXPECT_EQ(c.work.bias_paths, 1u);
    EXPECT_EQ(c.work.extrema_calls, 1u);
    // Two symbols of 59 runs, the extra bar, the two gaps around it and the two outer quiet zones
    // make 123 runs.
    EXPECT_GT(c.work.max_run_count, 100u);
  }
  {
    ex::Candidate c;
    observed(false, false, c);
    EXPECT_EQ(c.work.accepted_paths, 1u);
    for (const uint64_t v : {c.work.cleanup_paths, c.work.bias_paths, c.work.extrema_calls, c.work.extrema_examined,
                             c.work.extrema_capped, c.work.extrema_ambiguous, c.work.extrema_decoder_calls,
                             c.work.redundant_decode_calls_avoided}) {
      EXPECT_EQ(v, 0u);
    }
    // A second line adds one accepted path; once discovery is done the run maximum stays.
    ex::Experiment e;
    e.profile.assign(512, 0.05f);
    paint(e.profile, 40.0, b, 4.0);
    c.discovery_done = 1;
    // This line has 61 runs, far above 3, so an update of the maximum would show.
    c.work.max_run_count = 3;
    e.collect_policy(1, c.work, c, false, false, 0.5, -0.15, 1.15);
    EXPECT_EQ(c.work.accepted_paths, 2u);
    EXPECT_EQ(c.work.max_run_count, 3u);
  }
  {
    // A strong read that fails the check digit: only blocking intervals.
    ex::Experiment e;
    ex::Candidate c;
    e.profile.assign(512, 0.05f);
    paint(e.profile, 40.0, wrong_check_modules(kCode), 4.0);
    e.collect_policy(0, c.work, c, true, true, 0.5, -0.15, 1.15);
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(c.observations.empty());
    bool invalid = false;
    for (const ex::Observation& o : c.observations) {
      EXPECT_EQ(o.kind, 1);
      invalid |= o.invalid == 1;
    }
    EXPECT_TRUE(invalid);
    EXPECT_EQ(c.work.accepted_paths, 0u);
    EXPECT_GE(c.work.invalid_visual_seen, 1u);
  }
}

// The five lines across the bars of a rendered symbol read its digits; the lines along
// the bars read nothing.
TEST(InitialPass, RenderedSymbolThroughItsBarField) {
  const auto modules = dravik_test::ean13_modules(kCode);
  struct Case {
    double degrees, blur, noise;
    uint32_t channels;
  };
  const std::vector<Case> cases{{0, 0.3, 2, 1}, {8, 0.45, 3, 3}, {0, 0.6, 4, 4}, {8, 0.6, 2, 1}, {8, 0.3, 4, 4}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    // A new seed for each case gives each image its own noise while every run of the test stays
    // repeatable.
    const Rendered r = render_symbol(modules, 3.0, c.degrees, c.blur, c.noise, c.channels, seed++);
    ex::Experiment e;
    ex::AssociationBudget budget{100000, 1000000};
    const ex::Candidate cand = ex::initial_pass(e, view_of(r.image), r.field, 0, ex::kMultiFixed5, budget);
    const std::string name = std::to_string(c.degrees) + " deg, blur " + std::to_string(c.blur);
    EXPECT_EQ(cand.error, 0) << name;
    EXPECT_EQ(cand.work.accepted_paths, 5u) << name;
    std::array<bool, 5> read{};
    for (const ex::Observation& o : cand.observations) {
      // Other kinds of observation may appear on the same line; only kind 0 is compared by its
      // digits.
      if (o.kind != 0) continue;
      EXPECT_EQ(dravik_test::digits_text(o.digits), kCode) << name;
      EXPECT_EQ(o.axis, 0u) << name;
      // A line may give several observations, so lines are ticked off by position instead of
      // counting entries. The exact comparison requires the line's position to be stored
      // unchanged.
      for (size_t k = 0; k < 5; ++k) read[k] |= o.position == ex::kSparseLines[k];
    }
    for (size_t k = 0; k < 5; ++k) EXPECT_TRUE(read[k]) << name << " line " << k;
  }
}

// Reads per pixel density, blur and tilt; printed for the record. No wrong digits ever.
TEST(InitialPass, ReadsOverDensityBlurAndTilt) {
  const auto modules = dravik_test::ean13_modules(kCode);
  std::cout << "px/module blur tilt | lines read (of 5)\n";
  uint32_t seed = 7;
  for (const double px : {1.5, 2.0, 3.0, 4.0}) {
    for (const double blur : {0.0, 0.5, 1.0}) {
      for (const double tilt : {0.0, 15.0, 30.0}) {
        // Rotation stays at 0 because a nonzero tilt would discard it anyway.
        const Rendered r = render_symbol(modules, px, 0.0, blur, 2.0, 1, seed++, tilt);
        ex::Experiment e;
        ex::AssociationBudget budget{100000, 1000000};
        const ex::Candidate cand = ex::initial_pass(e, view_of(r.image), r.field, 0, ex::kMultiFixed5, budget);
        for (const ex::Observation& o : cand.observations) {
          // Only wrong digits fail the test. A setting that reads no line at all passes and shows
          // up just as a 0 in the printed table.
          if (o.kind == 0) EXPECT_EQ(dravik_test::digits_text(o.digits), kCode);
        }
        std::cout << px << " " << blur << " " << tilt << " | " << cand.work.accepted_paths << "\n";
      }
    }
  }
}
