#include "multiformat/upce_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "multiformat/linear/ean_upc.h"

namespace barcode_multiformat::upce_grid {
namespace {

constexpr size_t kModules = 51;
constexpr size_t kGuardModules = 3;
constexpr size_t kDigitModules = 7;
constexpr size_t kDigits = 6;
constexpr size_t kRuns = 33;
// Steps through the trial lists of the coarse search.
constexpr size_t kCoarseModuleStep = 8;
constexpr size_t kCoarseOffsetStep = 2;
// Pixels beyond the symbol's ends that the fit also reads: the quiet zone's light.
constexpr int64_t kMarginPixels = 3;

using Modules = std::array<uint8_t, kModules>;

// Writes the seven modules (1 dark) of a digit of number set A, or of set B (the same
// widths in reverse order), from modules[at].
void put_digit(Modules& modules, size_t at, uint8_t digit, bool set_b) {
  const auto& w = linear::kEanDigitWidths[digit];
  uint8_t dark = 0;
  for (size_t e = 0; e < 4; ++e) {
    for (uint8_t k = 0; k < w[set_b ? 3 - e : e]; ++k) modules[at++] = dark;
    dark ^= 1;
  }
}

// A grid of kModules equal modules of `module` pixels from `start`, and how much of a
// stretch of the line its dark modules cover.
struct Grid {
  const Modules& modules;
  float start;
  float module;
  std::array<float, kModules + 1> dark_before{};  // dark modules before each module

  Grid(const Modules& m, float s, float u) : modules(m), start(s), module(u) {
    for (size_t i = 0; i < kModules; ++i) dark_before[i + 1] = dark_before[i] + static_cast<float>(m[i]);
  }
  // Dark length of the grid before position t.
  float dark_until(float t) const {
    const float modules_in = (t - start) / module;
    if (!(modules_in > 0.0f)) return 0.0f;
    if (!(modules_in < static_cast<float>(kModules))) return dark_before[kModules] * module;
    const auto i = static_cast<size_t>(modules_in);
    return (dark_before[i] + static_cast<float>(modules[i]) * (modules_in - static_cast<float>(i))) * module;
  }
  // The share of pixel [x, x + 1) that dark modules cover.
  float cover(int64_t x) const {
    const auto left = static_cast<float>(x);
    return dark_until(left + 1.0f) - dark_until(left);
  }
};

// The least-squares fit of the greys of pixels [from, to) as light − contrast × cover.
struct Fit {
  float residual = std::numeric_limits<float>::infinity();
  float light = 0.0f;
  float slope = 0.0f;  // grey per unit of cover; negative when dark modules are darker
};

template <class Sample>
Fit fit_pixels(const Grid& grid, int64_t from, int64_t to, Sample sample) {
  float n = 0.0f, sc = 0.0f, sg = 0.0f, scc = 0.0f, scg = 0.0f, sgg = 0.0f;
  for (int64_t x = from; x < to; ++x) {
    const float c = grid.cover(x), g = sample(x);
    n += 1.0f;
    sc += c;
    sg += g;
    scc += c * c;
    scg += c * g;
    sgg += g * g;
  }
  Fit fit;
  const float vcc = scc - sc * sc / n, vcg = scg - sc * sg / n, vgg = sgg - sg * sg / n;
  if (!(n > 0.0f) || !(vcc > 0.0f)) return fit;
  fit.slope = vcg / vcc;
  fit.light = (sg - fit.slope * sc) / n;
  fit.residual = vgg - vcg * fit.slope;
  return fit;
}

}  // namespace

std::optional<std::array<uint8_t, 8>> read(std::span<const uint8_t> row, std::span<const float> widths,
                                           size_t first_run, bool reversed, std::span<const uint8_t, 8> text) {
  const size_t n = row.size();
  if (widths.size() < first_run || widths.size() - first_run < kRuns || text[0] > 1) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](uint8_t d) { return d > 9; })) return std::nullopt;
  auto sample = [&](int64_t x) -> float {
    const auto j = static_cast<size_t>(x);
    return reversed ? row[n - 1 - j] : row[j];
  };
  float start = 0.0f;
  for (size_t i = 0; i < first_run; ++i) start += widths[i];
  float length = 0.0f;
  for (size_t i = first_run; i < first_run + kRuns; ++i) length += widths[i];
  if (!(start >= 0.0f && length > 0.0f && start + length <= static_cast<float>(n) + 1.0f)) return std::nullopt;
  const float mean_module = length / static_cast<float>(kModules);
  if (!(mean_module <= kMaxModule)) return std::nullopt;

  // The run read's modules: start guard, six digits in the number sets of its number
  // system and check digit, end guard.
  Modules modules{};
  modules[0] = 1, modules[2] = 1;
  const unsigned parity = linear::upce_parity(text[0], text[7]);
  for (size_t k = 0; k < kDigits; ++k)
    put_digit(modules, kGuardModules + kDigitModules * k, text[1 + k], ((parity >> (kDigits - 1 - k)) & 1u) != 0);
  for (size_t i = kModules - 6; i < kModules; ++i) modules[i] = (i - (kModules - 6)) % 2;

  const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(std::floor(start)) - kMarginPixels);
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(n),
                                       static_cast<int64_t>(std::ceil(start + length)) + kMarginPixels);
  if (to - from < static_cast<int64_t>(kModules)) return std::nullopt;

  // The grid whose dark cover fits the greys best: a coarse search over both trial lists,
  // then every module trial at the best start, then every start trial at the best module.
  Fit best;
  float best_start = start, best_module = mean_module;
  const auto module_trial = [&](size_t i) {
    return mean_module * (1.0f - kModuleSlack +
                          2.0f * kModuleSlack * static_cast<float>(i) / static_cast<float>(kModuleTrials - 1));
  };
  const auto start_trial = [&](size_t j) {
    return start - kOffsetSlack + 2.0f * kOffsetSlack * static_cast<float>(j) / static_cast<float>(kOffsetTrials - 1);
  };
  const auto offer = [&](float s, float module) {
    const Fit fit = fit_pixels(Grid(modules, s, module), from, to, sample);
    if (fit.residual < best.residual) best = fit, best_start = s, best_module = module;
  };
  for (size_t i = 0; i < kModuleTrials; i += kCoarseModuleStep)
    for (size_t j = 0; j < kOffsetTrials; j += kCoarseOffsetStep) offer(start_trial(j), module_trial(i));
  const float coarse_start = best_start;
  for (size_t i = 0; i < kModuleTrials; ++i) offer(coarse_start, module_trial(i));
  const float fine_module = best_module;
  for (size_t j = 0; j < kOffsetTrials; ++j) offer(start_trial(j), fine_module);
  if (!(best.slope < 0.0f)) return std::nullopt;

  // Each digit on that grid: the pattern of either number set whose cover, at the fitted
  // light and contrast, leaves the least squared error over the digit's pixels. Every
  // digit of both sets begins with a space and ends with a bar, so its neighbours' cover
  // of the pixels it shares with them is the same for every pattern.
  std::array<uint8_t, kDigits> data{}, sets{};
  for (size_t k = 0; k < kDigits; ++k) {
    const size_t at = kGuardModules + kDigitModules * k;
    const float left = best_start + best_module * static_cast<float>(at);
    const float right = best_start + best_module * static_cast<float>(at + kDigitModules);
    const auto x0 = std::max<int64_t>(from, static_cast<int64_t>(std::floor(left)));
    const auto x1 = std::min<int64_t>(to, static_cast<int64_t>(std::ceil(right)));
    float least = std::numeric_limits<float>::infinity();
    for (uint8_t set_b = 0; set_b < 2; ++set_b) {
      for (uint8_t d = 0; d < 10; ++d) {
        Modules trial = modules;
        put_digit(trial, at, d, set_b != 0);
        const Grid grid(trial, best_start, best_module);
        float error = 0.0f;
        for (int64_t x = x0; x < x1; ++x) {
          const float e = sample(x) - (best.light + best.slope * grid.cover(x));
          error += e * e;
        }
        if (error < least) least = error, data[k] = d, sets[k] = set_b;
      }
    }
  }
  unsigned read_parity = 0;
  for (uint8_t set_b : sets) read_parity = (read_parity << 1) | set_b;
  return linear::upce_with_parity(data, read_parity);
}

}  // namespace barcode_multiformat::upce_grid
