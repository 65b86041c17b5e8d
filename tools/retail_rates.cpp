// Read rates of the retail region scan on rendered 1280x720 frames: one EAN-13 per frame
// at 1.5 to 4 px/module, rotated 0-90 degrees, tilted up to 30 degrees, blurred
// 0.2-0.8 module and noised 2-6 grey levels on clutter, scanned through the bar field
// enlarged by 15 % and the full frame. Each frame is scanned twice with default options:
// with the initial pass alone (max_candidate_paths 0 refuses every later line and the
// final assembly), with the whole policy, and with the whole policy and every
// candidate_mask bit set (default options leave the mask clear, so a region with no
// accepted line after discovery keeps no retry plan). Prints the rate tables per
// degradation and the reads of symbol-free clutter frames.
// Usage: retail_rates [frames per grid cell (default 2)] [clutter frames (default 200)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "native-core/region_scan.h"
#include "support/retail_fixtures.h"
#include "support/retail_frames.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
using dravik_test::RateCase;

namespace {

struct Outcome {
  bool right = false;  // a barcode with the frame's digits
  bool other = false;  // a barcode with any other digits
};

// The three runs of every frame: initial pass alone, whole policy, whole policy with
// every mask bit set.
constexpr int kRuns = 3;

struct Tally {
  int frames = 0;
  int right[kRuns] = {};
  int other[kRuns] = {};

  void add(const Outcome (&o)[kRuns]) {
    ++frames;
    for (int k = 0; k < kRuns; ++k) {
      right[k] += o[k].right ? 1 : 0;
      other[k] += o[k].other ? 1 : 0;
    }
  }
};

Outcome scan(bc::region_scan::RegionScanner& scanner, const dravik_test::RateFrame& f, int run) {
  bc::RegionScanOptions options;
  if (run == 0) options.max_candidate_paths = 0;
  if (run == 2) options.candidate_mask = ~uint64_t{0};
  auto result = scanner.scan(dravik_test::view_of(f.frame.image), f.quads, options);
  Outcome o;
  if (!result) return o;
  for (const auto& b : result->frame.barcodes) {
    if (dravik_test::digits_text(b.digits) == f.text) {
      o.right = true;
    } else {
      o.other = true;
    }
  }
  return o;
}

double percent(int n, int d) { return d == 0 ? 0.0 : 100.0 * n / d; }

void print_table(const char* title, const std::map<std::string, Tally>& rows) {
  std::printf("\n%s\n", title);
  std::printf("  %-16s %6s %10s %10s %10s %8s %8s %8s\n", "value", "frames", "initial %", "policy %", "masked %",
              "other i", "other p", "other m");
  for (const auto& [key, t] : rows) {
    std::printf("  %-16s %6d %10.1f %10.1f %10.1f %8d %8d %8d\n", key.c_str(), t.frames, percent(t.right[0], t.frames),
                percent(t.right[1], t.frames), percent(t.right[2], t.frames), t.other[0], t.other[1], t.other[2]);
  }
}

std::string fmt(const char* f, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_cell = argc > 1 ? std::atoi(argv[1]) : 2;
  const int clutter_frames = argc > 2 ? std::atoi(argv[2]) : 200;
  const double modules[] = {1.5, 2.0, 3.0, 4.0};
  const double blurs[] = {0.2, 0.4, 0.6, 0.8};
  const double noises[] = {2.0, 4.0, 6.0};
  const double tilts[] = {0.0, 10.0, 20.0, 30.0};

  std::vector<RateCase> cases;
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> angle(0.0, 90.0);
  std::bernoulli_distribution along_bars(0.5);
  uint32_t seed = 1;
  for (double m : modules)
    for (double b : blurs)
      for (double n : noises)
        for (double t : tilts)
          for (int k = 0; k < per_cell; ++k) {
            RateCase c;
            c.module_px = m;
            c.blur_modules = b;
            c.noise = n;
            c.tilt_degrees = t;
            c.degrees = angle(rng);
            c.tilt_axis = along_bars(rng) ? 1 : 0;
            c.seed = seed++;
            cases.push_back(c);
          }

  bc::region_scan::RegionScanner scanner;
  std::map<std::string, Tally> by_module, by_blur, by_noise, by_tilt, by_rotation, by_axis, by_module_blur, by_tilt_axis;
  Tally floor, all;
  double seconds[kRuns] = {};
  for (const RateCase& c : cases) {
    const dravik_test::RateFrame f = dravik_test::rate_frame(c);
    Outcome o[kRuns];
    for (int k = 0; k < kRuns; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      o[k] = scan(scanner, f, k);
      seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    by_module[fmt("%.1f px", c.module_px)].add(o);
    by_blur[fmt("%.1f module", c.blur_modules)].add(o);
    by_noise[fmt("%.0f grey", c.noise)].add(o);
    by_tilt[fmt("%2.0f deg", c.tilt_degrees)].add(o);
    by_rotation[c.degrees < 30 ? "0-30 deg" : c.degrees < 60 ? "30-60 deg" : "60-90 deg"].add(o);
    by_axis[c.tilt_degrees == 0 ? "none" : c.tilt_axis == 0 ? "across bars" : "along bars"].add(o);
    by_module_blur[fmt("%.1f px", c.module_px) + fmt(" / %.1f", c.blur_modules)].add(o);
    if (c.tilt_degrees > 0) by_tilt_axis[fmt("%2.0f deg", c.tilt_degrees) + (c.tilt_axis == 0 ? " across" : " along")].add(o);
    all.add(o);
    if (c.module_px >= 2.0 && c.blur_modules <= 0.4 && c.noise <= 4.0 && c.tilt_degrees <= 20.0) floor.add(o);
  }

  std::printf("retail read rates: %zu frames 1280x720, quads = bar field x1.15 and the full frame\n", cases.size());
  std::printf("columns: right digits with the initial pass alone / the whole policy / the whole policy with every\n"
              "candidate_mask bit set; then the frames reporting other digits in the same three runs\n");
  print_table("by module size", by_module);
  print_table("by blur sigma", by_blur);
  print_table("by noise sigma", by_noise);
  print_table("by perspective tilt", by_tilt);
  print_table("by tilt axis", by_axis);
  print_table("by rotation", by_rotation);
  print_table("by module size / blur sigma (module)", by_module_blur);
  print_table("by tilt and its axis (across: modules foreshortened; along: bars converge)", by_tilt_axis);
  print_table("all frames", {{"all", all}});
  print_table("floor set (2-4 px/module, blur <= 0.4, noise <= 4, tilt <= 20)", {{"floor", floor}});

  Tally clutter;
  for (int i = 0; i < clutter_frames; ++i) {
    const dravik_test::RateFrame f = dravik_test::clutter_frame(uint32_t(100000 + i));
    Outcome o[kRuns] = {scan(scanner, f, 0), scan(scanner, f, 1), scan(scanner, f, 2)};
    clutter.add(o);
  }
  std::printf("\nsymbol-free clutter frames: %d, frames with any read: initial %d, policy %d, masked %d\n",
              clutter.frames, clutter.other[0], clutter.other[1], clutter.other[2]);
  const double n = double(cases.size());
  std::printf("scan time per symbol frame: initial %.1f ms, policy %.1f ms, masked %.1f ms\n", 1000.0 * seconds[0] / n,
              1000.0 * seconds[1] / n, 1000.0 * seconds[2] / n);
  return 0;
}
