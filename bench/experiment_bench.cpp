// Time of the retail initial region pass per region (with assembly), of the budgeted
// assembly alone, of the multi-profile read collection per line with clean-up and
// bias passes on, on 512- and 1300-sample lines, and of one planned scan line (sampling,
// decoding and the interior-normalised second decode) at 371, 512 and 1300 samples, and
// of the whole scan policy over one and two regions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "native-core/ean.h"
#include "native-core/experiment.h"
#include "native-core/multi_scan.h"
#include "native-core/scan.h"
#include "support/retail_scene.h"

namespace bc = barcode_research_core;
namespace ex = bc::experiment;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};

// Darkness (0..1) at module coordinate u of the symbol, averaged over one sample width.
double darkness(const std::array<float, 95>& modules, double u, double width) {
  double v = 0.0;
  for (int s = 0; s < 8; ++s) {
    const double t = u + ((s + 0.5) / 8.0 - 0.5) * width;
    if (t >= 0.0 && t < 95.0) v += modules[size_t(t)];
  }
  return v / 8.0;
}

using bench_support::Scene;

// A 480 × 200 image with one symbol at 3 pixels per module, bars 120 pixels tall, light
// noise; and its bar field.
Scene scene() {
  Scene s;
  const uint64_t w = 480, h = 200;
  const double x0 = 97.5, module = 3.0;
  const auto modules = bc::ean::encode(kDigits);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 3.0);
  s.pixels.resize(w * h);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      const bool inside = y >= 40 && y < 160;
      const double d = inside ? darkness(modules, (double(x) + 0.5 - x0) / module, 1.0 / module) : 0.0;
      s.pixels[y * w + x] = uint8_t(std::clamp(std::lround(230.0 - 200.0 * d + noise(rng)), 0L, 255L));
    }
  }
  s.view = *bc::sampling::ImageView::create(s.pixels.data(), s.pixels.size(), w, h, 1, w);
  s.field = bc::Quad{{{x0, 40.0}, {x0 + 95.0 * module, 40.0}, {x0 + 95.0 * module, 160.0}, {x0, 160.0}}};
  return s;
}

void BM_InitialPass(benchmark::State& state) {
  const Scene s = scene();
  ex::Experiment e;
  for (auto _ : state) {
    ex::AssociationBudget budget{200000, 2000000};
    ex::Candidate c = ex::initial_pass(e, s.view, s.field, 0, ex::kMultiFixed5, budget);
    benchmark::DoNotOptimize(c.observations.data());
  }
  ex::AssociationBudget budget{200000, 2000000};
  const ex::Candidate c = ex::initial_pass(e, s.view, s.field, 0, ex::kMultiFixed5, budget);
  state.SetLabel("10 lines, " + std::to_string(c.detections.size()) + " detection(s), support " +
                 std::to_string(c.detections.empty() ? 0 : c.detections[0].support));
}
BENCHMARK(BM_InitialPass);

// The budgeted assembly alone over the observations of a sparse (10-line) and a dense
// (42-line) initial pass.
void BM_Assembly(benchmark::State& state) {
  const Scene s = scene();
  ex::Experiment e;
  ex::AssociationBudget unused{200000, 2000000};
  const ex::PolicyConfig policy{"bench", 3, 0, uint8_t(state.range(0) == 40 ? 1 : 0)};
  const ex::Candidate c = ex::initial_pass(e, s.view, s.field, 0, policy, unused);
  const auto t = *bc::scan::transform(s.field);
  for (auto _ : state) {
    ex::WorkCounters work;
    ex::AssociationBudget budget{200000, 2000000};
    auto d = ex::assemble_many_budget_inner(s.view, t, c.observations, work, false, budget, false, e.assembly);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetLabel(std::to_string(c.observations.size()) + " observations, " + std::to_string(c.detections.size()) +
                 " detections");
}
BENCHMARK(BM_Assembly)->Arg(10)->Arg(40);

void BM_CollectPolicy(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const auto modules = bc::ean::encode(kDigits);
  const double spm = double(n) / 130.0;  // the symbol fills 95 of the line's 130 module widths
  std::vector<float> profile(n);
  for (size_t i = 0; i < n; ++i) {
    const double u = (double(i) + 0.5) / spm - 17.5;
    profile[i] = float(0.05 + 0.9 * darkness(modules, u, 1.0 / spm));
  }
  ex::Experiment e;
  ex::Candidate c;
  for (auto _ : state) {
    e.profile.assign(profile.begin(), profile.end());
    c.observations.clear();
    e.collect_policy(0, c.work, c, true, true, 0.5, -0.15, 1.15);
    benchmark::DoNotOptimize(c.observations.data());
  }
}
BENCHMARK(BM_CollectPolicy)->Arg(512)->Arg(1300);

// One full line across the bar field (371 samples: one per pixel, read pixel by pixel;
// 512 and 1300: bilinear), with the switches of the default options.
void BM_RetrySegment(benchmark::State& state) {
  const Scene s = scene();
  const auto t = *bc::scan::transform(s.field);
  const bc::multi_scan::Segment segment{0, 0.5, -0.15, 1.15, uint64_t(state.range(0)), 0, 0};
  ex::Experiment e;
  ex::Candidate c;
  for (auto _ : state) {
    c.observations.clear();
    e.retry_segment(s.view, t, segment, c, true, true, true);
    benchmark::DoNotOptimize(c.observations.data());
  }
  state.SetLabel(std::to_string(c.observations.size()) + " observations per line");
}
BENCHMARK(BM_RetrySegment)->Arg(371)->Arg(512)->Arg(1300);

// The whole scan policy at default options over the bar field alone (Arg 1) or with the
// whole image as a second region (Arg 2).
void BM_ScanPolicy(benchmark::State& state) {
  const Scene s = scene();
  std::vector<bc::Quad> quads{s.field};
  if (state.range(0) == 2) quads.push_back(bc::Quad{{{0.0, 0.0}, {480.0, 0.0}, {480.0, 200.0}, {0.0, 200.0}}});
  ex::Experiment e;
  const bc::RegionScanOptions options;
  uint64_t lines = 0;
  for (auto _ : state) {
    auto r = e.scan_policy(s.view, quads, options, true);
    lines = 0;
    for (const ex::Candidate& c : *r) lines += c.work.paths;
    benchmark::DoNotOptimize(r.value().data());
  }
  state.SetLabel(std::to_string(lines) + " lines");
}
BENCHMARK(BM_ScanPolicy)->Arg(1)->Arg(2);

}  // namespace
