/*
 * Builds decoder input at two levels: ideal run lists made from element widths, and sampled
 * profiles with blur, ink spread and noise. Widths can be framed with quiet zones and then laid
 * end to end as runs, either on whole samples or with fractional edges. A rendered profile starts
 * from the module row itself. Its noise depends only on the style's seed and sigma, so a test can
 * repeat it.
 */
#include "support/multi_profile_fixtures.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "support/retail_fixtures.h"

namespace dravik_test {

using barcode_research_core::multi_profile::EdgeRun;
using barcode_research_core::multi_profile::Run;

std::vector<double> symbol_widths(const std::vector<uint8_t>& modules) {
  const std::vector<float> w = element_widths(modules);
  return std::vector<double>(w.begin(), w.end());
}

std::vector<Run> runs_of(const std::vector<double>& widths, double scale, bool first_dark) {
  std::vector<Run> runs;
  uint64_t at = 0;
  bool dark = first_dark;
  for (double w : widths) {
    // Each width is rounded by itself, so errors add up: three widths of 1 at scale 1.4 end at 1,
    // 2 and 3, while edge_runs_of ends at 4.2.
    const uint64_t end = at + static_cast<uint64_t>(std::llround(w * scale));
    runs.push_back(Run{at, end, dark});
    at = end;
    dark = !dark;
  }
  return runs;
}

std::vector<EdgeRun> edge_runs_of(const std::vector<double>& widths, double scale, bool first_dark) {
  std::vector<EdgeRun> runs;
  double at = 0.0;
  bool dark = first_dark;
  for (double w : widths) {
    runs.push_back(EdgeRun{at, at + w * scale, dark});
    at += w * scale;
    dark = !dark;
  }
  return runs;
}

std::vector<double> framed(const std::vector<double>& symbol, double left_quiet, double right_quiet) {
  std::vector<double> w;
  w.push_back(left_quiet);
  w.insert(w.end(), symbol.begin(), symbol.end());
  w.push_back(right_quiet);
  return w;
}

std::vector<float> render_profile(const std::vector<uint8_t>& modules, const ProfileStyle& style) {
  // Bars as intervals in modules, widened by the ink spread.
  std::vector<std::pair<double, double>> bars;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (!modules[i]) continue;
    if (i > 0 && modules[i - 1]) {
      // Adjacent dark modules join into one bar, so ink spread widens only its outer edges.
      bars.back().second = static_cast<double>(i + 1);
    } else {
      bars.emplace_back(static_cast<double>(i), static_cast<double>(i + 1));
    }
  }
  for (auto& b : bars) {
    b.first -= style.ink_spread;
    b.second += style.ink_spread;
  }
  const auto darkness = [&](double u) {
    for (const auto& b : bars) {
      if (u >= b.first && u < b.second) return 1.0;
    }
    return 0.0;
  };
  // 95 is the module count of an EAN-13 row; 512 samples at 4 a module leave 66 on each side.
  const double offset =
      style.offset_px != 0.0 ? style.offset_px
                             : (static_cast<double>(style.samples) - 95.0 * style.px_per_module) / 2.0;
  std::mt19937 rng(style.seed);
  // The distribution needs a positive sigma; the 1.0 is never drawn from when noise is off.
  std::normal_distribution<double> noise(0.0, style.noise > 0.0 ? style.noise : 1.0);
  std::vector<float> out(style.samples);
  for (size_t i = 0; i < style.samples; ++i) {
    const double u = (static_cast<double>(i) + 0.5 - offset) / style.px_per_module;
    double v = 0.0;
    if (style.blur_modules <= 0.0) {
      // Area average over the sample's pixel.
      const int steps = 16;
      for (int s = 0; s < steps; ++s) v += darkness(u + ((s + 0.5) / steps - 0.5) / style.px_per_module);
      v /= steps;
    } else {
      // Weights run over four sigmas each way and are divided out below, so flat areas keep their
      // value.
      const int steps = 96;
      const double span = 4.0 * style.blur_modules;
      double weights = 0.0;
      for (int s = 0; s <= steps; ++s) {
        const double t = -span + 2.0 * span * s / steps;
        const double w = std::exp(-0.5 * t * t / (style.blur_modules * style.blur_modules));
        v += w * darkness(u + t);
        weights += w;
      }
      v /= weights;
    }
    double value = style.light + (style.dark - style.light) * v;
    if (style.noise > 0.0) value += noise(rng);
    out[i] = static_cast<float>(std::clamp(value, 0.0, 1.0));
  }
  return out;
}

}  // namespace dravik_test
