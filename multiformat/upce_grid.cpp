#include "multiformat/upce_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/numeric.h"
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
};

// The share of each pixel [x, x + 1) that the grid's dark modules cover, for pixels from,
// from + 1, ... in turn: each pixel's right end is the next one's left, so each takes one
// dark length.
class Covers {
 public:
  Covers(const Grid& grid, int64_t from) : grid_(grid), x_(from), left_(grid.dark_until(static_cast<float>(from))) {}
  float next() {
    const float right = grid_.dark_until(static_cast<float>(x_) + 1.0f);
    const float c = right - left_;
    left_ = right;
    ++x_;
    return c;
  }

 private:
  const Grid& grid_;
  int64_t x_;
  float left_;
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
  Covers covers(grid, from);
  for (int64_t x = from; x < to; ++x) {
    const float c = covers.next(), g = sample(x);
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

// Running sums of the pixels' cover and grey, for the fits on either side of a split: the
// second side's sums are the whole stretch's less the first side's. Kept in double, as
// the split search takes differences of sums over the whole symbol.
struct Sums {
  double n = 0.0, c = 0.0, g = 0.0, cc = 0.0, cg = 0.0, gg = 0.0;

  void add(double cover, double grey) {
    n += 1.0;
    c += cover;
    g += grey;
    cc += cover * cover;
    cg += cover * grey;
    gg += grey * grey;
  }
  Sums less(const Sums& o) const { return {n - o.n, c - o.c, g - o.g, cc - o.cc, cg - o.cg, gg - o.gg}; }
  // The least-squares light and slope of these pixels, with the residual in double; an
  // infinite residual when their cover does not vary or their dark modules are not darker.
  std::pair<Fit, double> fit() const {
    Fit f;
    const double vcc = cc - c * c / n, vcg = cg - c * g / n, vgg = gg - g * g / n;
    if (!(n > 0.0) || !(vcc > 0.0)) return {f, std::numeric_limits<double>::infinity()};
    const double slope = vcg / vcc;
    if (!(slope < 0.0)) return {f, std::numeric_limits<double>::infinity()};
    f.slope = static_cast<float>(slope);
    f.light = static_cast<float>((g - slope * c) / n);
    const double residual = vgg - vcg * slope;
    f.residual = static_cast<float>(residual);
    return {f, residual};
  }
};

// The light and contrast of the line on either side of one pixel. A light band, a stain
// or a shadow whose edge crosses the symbol takes ink or light from the bars on one side
// only; one light and contrast for the whole symbol then reads the faint side's bars, and
// the digit that holds the edge, as other patterns.
struct Sides {
  int64_t split = 0;  // the first pixel of the second side
  Fit first, second;
};

// The split of [from, to), each side at least `least_side` pixels, whose two fits leave
// the least residual, or no split (both sides `whole`) where none does better.
template <class Sample>
Sides fit_sides(const Grid& grid, int64_t from, int64_t to, int64_t least_side, const Fit& whole, Sample sample) {
  Sums all;
  Covers all_covers(grid, from);
  for (int64_t x = from; x < to; ++x) all.add(all_covers.next(), sample(x));
  Sides sides{from, whole, whole};
  double least = all.fit().second;
  Sums before;
  Covers covers(grid, from);
  for (int64_t x = from; x < to; ++x) {
    if (x - from >= least_side && to - x >= least_side) {
      const auto [first, first_residual] = before.fit();
      const auto [second, second_residual] = all.less(before).fit();
      if (first_residual + second_residual < least) {
        least = first_residual + second_residual;
        sides = Sides{x, first, second};
      }
    }
    before.add(covers.next(), sample(x));
  }
  return sides;
}

// The squared error of the greys of pixels [x0, x1) against the cover of `grid` at the
// sides' light and contrast. Where the split lies within `slack` pixels of them, the split
// was placed with the run read's digits, which may be wrong in the digit that holds the
// band's edge: the error is then the least over every split inside the digit.
template <class Sample>
float digit_error(const Grid& grid, const Sides& sides, int64_t x0, int64_t x1, int64_t slack, Sample sample) {
  if (!(sides.split > x0 - slack && sides.split < x1 + slack)) {
    const Fit& side = sides.split >= x1 ? sides.first : sides.second;
    float error = 0.0f;
    Covers covers(grid, x0);
    for (int64_t x = x0; x < x1; ++x) {
      const float e = sample(x) - (side.light + side.slope * covers.next());
      error += e * e;
    }
    return error;
  }
  float second = 0.0f, shift = 0.0f, least_shift = 0.0f;
  Covers covers(grid, x0);
  for (int64_t x = x0; x < x1; ++x) {
    const float c = covers.next(), g = sample(x);
    const float e1 = g - (sides.first.light + sides.first.slope * c);
    const float e2 = g - (sides.second.light + sides.second.slope * c);
    // The split at x + 1 turns pixel x from the second side to the first.
    second += e2 * e2;
    shift += e1 * e1 - e2 * e2;
    least_shift = std::min(least_shift, shift);
  }
  return second + least_shift;
}

}  // namespace

std::optional<Place> place_of(std::span<const float> widths, size_t first_run) {
  if (widths.size() < first_run || widths.size() - first_run < kRuns) return std::nullopt;
  Place place;
  for (size_t i = 0; i < first_run; ++i) place.start += widths[i];
  for (size_t i = first_run; i < first_run + kRuns; ++i) place.length += widths[i];
  return place;
}

std::optional<std::array<uint8_t, 8>> read(std::span<const uint8_t> row, std::span<const float> widths,
                                           size_t first_run, bool reversed, std::span<const uint8_t, 8> text) {
  const auto place = place_of(widths, first_run);
  if (!place) return std::nullopt;
  return read(row, *place, reversed, text);
}

std::optional<std::array<uint8_t, 8>> read(std::span<const uint8_t> row, Place place, bool reversed,
                                           std::span<const uint8_t, 8> text) {
  const size_t n = row.size();
  if (text[0] > 1) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](uint8_t d) { return d > 9; })) return std::nullopt;
  auto sample = [&](int64_t x) -> float {
    const auto j = static_cast<size_t>(x);
    return reversed ? row[n - 1 - j] : row[j];
  };
  const float start = place.start, length = place.length;
  if (!(start >= 0.0f && length > 0.0f && start + length <= static_cast<float>(n) + 1.0f)) return std::nullopt;
  const float mean_module = length / static_cast<float>(kModules);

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

  // The light and contrast on either side of the split whose fits leave the least
  // residual, each side at least a digit wide.
  const auto digit_pixels =
      dravik::numeric::saturate_cast<int64_t>(std::ceil(best_module * static_cast<float>(kDigitModules)));
  const auto module_pixels = dravik::numeric::saturate_cast<int64_t>(std::ceil(best_module));
  const Sides sides = fit_sides(Grid(modules, best_start, best_module), from, to, digit_pixels, best, sample);

  // Each digit on that grid: the pattern of either number set whose cover, at the light
  // and contrast of its side, leaves the least squared error over the digit's pixels.
  // Every digit of both sets begins with a space and ends with a bar, so its neighbours'
  // cover of the pixels it shares with them is the same for every pattern.
  std::array<uint8_t, kDigits> data{}, sets{};
  const auto read_digits = [&](const Modules& around, const Sides& on) {
    for (size_t k = 0; k < kDigits; ++k) {
      const size_t first_module = kGuardModules + kDigitModules * k;
      const float left = best_start + best_module * static_cast<float>(first_module);
      const float right = best_start + best_module * static_cast<float>(first_module + kDigitModules);
      const auto x0 = std::max<int64_t>(from, dravik::numeric::saturate_cast<int64_t>(std::floor(left)));
      const auto x1 = std::min<int64_t>(to, dravik::numeric::saturate_cast<int64_t>(std::ceil(right)));
      float least = std::numeric_limits<float>::infinity();
      for (uint8_t set_b = 0; set_b < 2; ++set_b) {
        for (uint8_t d = 0; d < 10; ++d) {
          Modules trial = around;
          put_digit(trial, first_module, d, set_b != 0);
          const float error = digit_error(Grid(trial, best_start, best_module), on, x0, x1, module_pixels, sample);
          if (error < least) least = error, data[k] = d, sets[k] = set_b;
        }
      }
    }
  };
  read_digits(modules, sides);
  // Where the grid read other digits than the run read, the split is fitted again to the
  // grid's own digits; where that places it more than a module away, outside the reach
  // of the digit that held it, the digits are read again on those sides.
  Modules grid_modules = modules;
  for (size_t k = 0; k < kDigits; ++k) put_digit(grid_modules, kGuardModules + kDigitModules * k, data[k], sets[k] != 0);
  if (grid_modules != modules) {
    const Sides again = fit_sides(Grid(grid_modules, best_start, best_module), from, to, digit_pixels, best, sample);
    const int64_t moved = again.split > sides.split ? again.split - sides.split : sides.split - again.split;
    if (moved > module_pixels) read_digits(grid_modules, again);
  }
  unsigned read_parity = 0;
  for (uint8_t set_b : sets) read_parity = (read_parity << 1) | set_b;
  return linear::upce_with_parity(data, read_parity);
}

}  // namespace barcode_multiformat::upce_grid
