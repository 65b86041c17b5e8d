/*
 * Turns module rows into the run widths and grey lines that linear decoders are tested with, by
 * two routes. One renders the modules into grey bytes and recovers the runs by thresholding and
 * sub-pixel edge refinement, so blur, ink spread and rounding all reach the widths. The other
 * scales the module runs directly and gives ideal widths. The functions share no state: each takes
 * the previous one's result as its argument.
 */
#include "support/mf_linear_fixtures.h"

#include <algorithm>
#include <cmath>

#include "multiformat/row_threshold.h"
#include "support/zint.h"

namespace dravik_test {

std::vector<uint8_t> zint_modules(int symbology, std::string_view data, int quiet) {
  auto sym = zint_encode(symbology, data);
  if (!sym) return {};
  std::vector<uint8_t> m(size_t(quiet), 0);
  auto row = zint_row(*sym, 0);
  m.insert(m.end(), row.begin(), row.end());
  m.insert(m.end(), size_t(quiet), 0);
  return m;
}

std::vector<uint8_t> render_line(const std::vector<uint8_t>& modules, const LineStyle& st) {
  // Dark intervals in pixels.
  std::vector<std::pair<double, double>> bars;
  for (size_t i = 0; i < modules.size();) {
    if (!modules[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < modules.size() && modules[j]) ++j;
    // Modules 3 and 4 dark at 2 pixels a module, offset 0 and spread 0.1 give a bar from 5.8 to
    // 10.2.
    bars.emplace_back(st.offset_px + (double(i) - st.ink_spread) * st.px_per_module,
                      st.offset_px + (double(j) + st.ink_spread) * st.px_per_module);
    i = j;
  }
  const size_t n = size_t(std::ceil(st.offset_px + double(modules.size()) * st.px_per_module));
  std::vector<double> dark(n, 0.0);
  for (auto [a, b] : bars) {
    for (long p = std::max(0L, long(std::floor(a))); p < long(n) && double(p) < b; ++p) {
      const double lo = std::max(a, double(p)), hi = std::min(b, double(p + 1));
      // Ink spread can make neighbouring bars overlap, so the summed coverage is capped at full
      // ink.
      if (hi > lo) dark[size_t(p)] = std::min(1.0, dark[size_t(p)] + (hi - lo));
    }
  }
  for (size_t p = 0; p < n; ++p) {
    const double modules_in = (double(p) + 0.5 - st.offset_px) / st.px_per_module;
    // The band is tested at pixel centres, so its edges fall on whole pixels.
    if (modules_in >= st.band_from && modules_in < st.band_to) dark[p] *= st.band_ink;
  }
  if (st.blur_modules > 0) {
    const double sigma = st.blur_modules * st.px_per_module;
    const int r = int(std::ceil(4 * sigma));
    std::vector<double> k(size_t(2 * r + 1));
    double ks = 0;
    for (int i = -r; i <= r; ++i) ks += k[size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    std::vector<double> out(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      double acc = 0;
      for (int j = -r; j <= r; ++j) {
        // Past the ends the edge pixel repeats, which keeps the line from fading there.
        const long p = std::clamp(long(i) + j, 0L, long(n) - 1);
        acc += k[size_t(j + r)] * dark[size_t(p)];
      }
      out[i] = acc / ks;
    }
    dark = out;
  }
  std::vector<uint8_t> grey(n);
  for (size_t i = 0; i < n; ++i)
    grey[i] = uint8_t(std::clamp(std::lround(st.light + (st.dark - st.light) * dark[i]), 0L, 255L));
  return grey;
}

LineRuns line_runs(const std::vector<uint8_t>& grey, bool reversed) {
  std::vector<uint8_t> binary;
  barcode_multiformat::threshold_into(grey, 0, binary);
  std::vector<uint64_t> offsets;
  barcode_multiformat::transition_offsets_into(binary, offsets);
  LineRuns r;
  barcode_multiformat::refine_run_offsets_into(offsets, grey, false, r.widths);
  // front() and back() below need at least one pixel.
  if (binary.empty()) return r;
  // The reversed pass reads the same runs from the line's end.
  if (reversed) std::reverse(r.widths.begin(), r.widths.end());
  // Read backwards, the line starts with the colour of its last pixel.
  r.dark_first = (reversed ? binary.back() : binary.front()) == 1;
  return r;
}

LineRuns module_widths(const std::vector<uint8_t>& modules, float px_per_module) {
  LineRuns r;
  r.dark_first = !modules.empty() && modules[0];
  for (size_t i = 0; i < modules.size();) {
    size_t j = i;
    while (j < modules.size() && modules[j] == modules[i]) ++j;
    r.widths.push_back(float(j - i) * px_per_module);
    i = j;
  }
  return r;
}

}  // namespace dravik_test
