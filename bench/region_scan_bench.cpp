// Time of one retail region scan (initial passes and reconciliation) of a 640x480 frame
// with one symbol through three quads, and of reconciliation alone over 64 candidates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "native-core/ean.h"
#include "native-core/frame.h"
#include "native-core/region_scan.h"

namespace bc = barcode_research_core;
namespace ex = bc::experiment;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};

bc::Quad rect(double x0, double y0, double x1, double y1) { return bc::Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// A grey 640x480 frame with one symbol at 3 pixels per module, bars 150 pixels tall,
// edges area-averaged, light noise; and its bar field.
struct Scene {
  std::vector<uint8_t> pixels;
  bc::sampling::ImageView view;
  bc::Quad field;
};

Scene scene() {
  Scene s;
  const uint64_t w = 640, h = 480;
  const double x0 = 177.5, module = 3.0, y0 = 165.0, y1 = 315.0;
  const auto modules = bc::ean::encode(kDigits);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 3.0);
  s.pixels.resize(w * h);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      double d = 0.0;
      if (double(y) >= y0 && double(y) < y1) {
        for (int k = 0; k < 8; ++k) {
          const double u = (double(x) + (k + 0.5) / 8.0 - x0) / module;
          if (u >= 0.0 && u < 95.0) d += modules[size_t(u)] / 8.0;
        }
      }
      s.pixels[y * w + x] = uint8_t(std::clamp(std::lround(225.0 - 195.0 * d + noise(rng)), 0L, 255L));
    }
  }
  s.view = *bc::sampling::ImageView::create(s.pixels.data(), s.pixels.size(), w, h, 1, w);
  s.field = rect(x0, y0, x0 + 95.0 * module, y1);
  return s;
}

void BM_RegionScan(benchmark::State& state) {
  const Scene s = scene();
  const std::vector<bc::Quad> quads{s.field, rect(s.field[0].x - 15, s.field[0].y - 8, s.field[2].x + 15, s.field[2].y + 8),
                                    rect(0, 0, 640, 480)};
  bc::region_scan::RegionScanner scanner;
  size_t barcodes = 0;
  for (auto _ : state) {
    auto r = scanner.scan(s.view, quads, bc::RegionScanOptions{});
    barcodes = r->frame.barcodes.size();
    benchmark::DoNotOptimize(r->frame.barcodes.data());
  }
  state.SetLabel("3 quads, " + std::to_string(barcodes) + " barcode(s)");
}
BENCHMARK(BM_RegionScan);

// 64 candidates with two detections each: one shared place and one of their own.
void BM_Reconcile(benchmark::State& state) {
  const Scene s = scene();
  std::vector<ex::Candidate> candidates(64);
  for (size_t i = 0; i < candidates.size(); ++i) {
    ex::Candidate& c = candidates[i];
    c.candidate_index = i;
    c.coverage = rect(0, 0, 640, 480);
    const double shift = double(i % 8);
    c.detections.push_back(ex::CandidateDetection{rect(100 + shift, 100, 400 + shift, 200), 5, 0, kDigits});
    c.detections.push_back(
        ex::CandidateDetection{rect(10.0 * double(i), 300, 10.0 * double(i) + 8, 310), 2, 0, kDigits});
  }
  for (auto _ : state) {
    bc::frame::Frame f = bc::frame::reconcile_image(candidates, s.view, bc::RegionScanOptions{});
    benchmark::DoNotOptimize(f.barcodes.data());
  }
}
BENCHMARK(BM_Reconcile);

}  // namespace
