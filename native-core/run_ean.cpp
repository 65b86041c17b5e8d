#include "native-core/run_ean.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "native-core/ean.h"

namespace barcode_research_core::run_ean {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kModulesPerSymbol = 95.0f;
constexpr float kMinModule = 0.8f;

// Guard elements: bars and spaces of the start, centre and end guards.
constexpr std::array<size_t, 11> kGuardElements{0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};
constexpr std::array<size_t, 6> kGuardBars{0, 2, 28, 30, 56, 58};
constexpr std::array<size_t, 5> kGuardSpaces{1, 27, 29, 31, 57};
constexpr size_t kLeftFirst = 3;
constexpr size_t kRightFirst = 32;
constexpr size_t kCentreFirst = 27;
constexpr size_t kEndFirst = 56;

// Acceptance of a width decode.
constexpr float kMaxGuardDeviation = 0.65f;
constexpr float kMinDigitModule = 0.55f;
constexpr float kMaxDigitModule = 1.8f;
constexpr float kMinElementRatio = 0.4f;
constexpr float kMaxElementRatio = 4.6f;
constexpr float kMaxMeanCost = 0.12f;
constexpr float kMaxDigitCost = 0.35f;
constexpr float kMinMargin = 0.05f;

// Ink-spread models.
constexpr float kMinBias = 0.04f;
constexpr float kMaxBias = 0.4f;
constexpr float kMinGlobalModule = 0.7f;
constexpr float kMaxGlobalModule = 1.3f;
constexpr float kMaxGuardResidual = 0.35f;

bool valid_width(float w) { return std::isfinite(w) && w > 0.0f; }

bool all_valid(std::span<const float> widths) {
  if (widths.size() != kElements) return false;
  return std::all_of(widths.begin(), widths.end(), valid_width);
}

float module_of(std::span<const float> widths) {
  float sum = 0.0f;
  for (float w : widths) sum += w;
  return sum / kModulesPerSymbol;
}

// Matches the digit whose four widths start at `first` against one set, or nothing when
// the digit's own module or an element ratio is out of range.
// The squared error of element k of a digit of span s, in modules of the digit's own
// width, against each width of 1 to 4 modules.
void element_errors(float w, float s, size_t k, ErrorTable& err) {
  const float u = 7.0f * w / s;
  for (size_t width = 1; width <= 4; ++width) {
    const float e = u - float(width);
    err[k][width - 1] = e * e;
  }
}

bool digit_errors(std::span<const float> widths, size_t first, float m, ErrorTable& err) {
  const float w0 = widths[first], w1 = widths[first + 1], w2 = widths[first + 2], w3 = widths[first + 3];
  const float s = w0 + w1 + w2 + w3;
  const float a = s / 7.0f;
  if (!(a >= kMinDigitModule * m && a <= kMaxDigitModule * m)) return false;
  const float w[4] = {w0, w1, w2, w3};
  for (size_t k = 0; k < 4; ++k) {
    const float ratio = w[k] / a;
    if (!(ratio >= kMinElementRatio && ratio <= kMaxElementRatio)) return false;
    element_errors(w[k], s, k, err);
  }
  return true;
}

}  // namespace

DigitChoice digit_from_errors(const ErrorTable& err, char set) {
  const auto& patterns = DIGIT_WIDTHS[set == 'L' ? 0 : set == 'G' ? 1 : 2];
  float best = kInfinity;
  float second = kInfinity;
  uint8_t digit = 0;
  for (uint8_t d = 0; d < 10; ++d) {
    const auto& w = patterns[d];
    const float cost = (err[0][w[0] - 1] + err[1][w[1] - 1] + err[2][w[2] - 1] + err[3][w[3] - 1]) * 0.25f;
    if (cost < best) {
      second = best;
      best = cost;
      digit = d;
    } else if (second > cost || std::isnan(second)) {
      second = cost;
    }
  }
  return {best, second - best, digit};
}

WidthDecode decode_visual_evidence(std::span<const float> widths) {
  WidthDecode out;
  if (!all_valid(widths)) return out;
  const float m = module_of(widths);
  if (!std::isfinite(m) || !(m >= kMinModule)) return out;
  for (size_t i : kGuardElements) {
    if (!(std::fabs(widths[i] / m - 1.0f) <= kMaxGuardDeviation)) return out;
  }

  std::array<DigitChoice, 6> left_l, left_g, right;
  ErrorTable err{};
  for (size_t i = 0; i < 6; ++i) {
    if (!digit_errors(widths, kLeftFirst + 4 * i, m, err)) return out;
    left_l[i] = digit_from_errors(err, 'L');
    left_g[i] = digit_from_errors(err, 'G');
  }
  for (size_t j = 0; j < 6; ++j) {
    if (!digit_errors(widths, kRightFirst + 4 * j, m, err)) return out;
    right[j] = digit_from_errors(err, 'R');
  }

  uint8_t best_pattern = 0;
  float best_mean = kInfinity;
  bool tie = false;
  for (uint8_t p = 0; p < 10; ++p) {
    const float mean = ean::parity_mean(p, left_l, left_g, right);
    if (mean < best_mean) {
      best_pattern = p;
      best_mean = mean;
      tie = false;
    } else if (mean == best_mean) {
      tie = true;
    }
  }

  std::array<uint8_t, 13> digits{};
  digits[0] = best_pattern;
  float worst = -kInfinity;
  float margin = kInfinity;
  auto take = [&](const DigitChoice& c, size_t slot) {
    digits[slot] = c.digit;
    if (c.cost > worst) worst = c.cost;
    if (c.margin < margin) margin = c.margin;
  };
  for (size_t i = 0; i < 6; ++i) take(ean::uses_g(best_pattern, i) ? left_g[i] : left_l[i], 1 + i);
  for (size_t j = 0; j < 6; ++j) take(right[j], 7 + j);

  if (tie || !(best_mean <= kMaxMeanCost) || !(worst <= kMaxDigitCost) || !(margin >= kMinMargin)) return out;
  out.ok = 1;
  out.cost = best_mean;
  out.margin = margin;
  out.digits = digits;
  return out;
}

namespace {

// Squared distance of a digit's two similar-edge distances from a width pattern's.
float edge_error(float t1, float t2, const std::array<uint8_t, 4>& w) {
  const float a = t1 - float(w[0] + w[1]);
  const float b = t2 - float(w[1] + w[2]);
  return a * a + b * b;
}

// Edge and width errors of the twelve encoded digits against every pattern their
// positions may take: left digit i against L (set 0) and G (set 1), right digit j against
// R. The width error is the sum of the four elements' squared errors, as the width decode
// weighs them. A digit with no width to measure by fits every pattern alike.
struct DigitErrors {
  std::array<float, 10> edge{};
  std::array<float, 10> width{};
};
struct ErrorTables {
  std::array<std::array<DigitErrors, 2>, 6> left{};
  std::array<DigitErrors, 6> right{};
};

// The errors of the digit at `first` against the ten patterns of one set.
void digit_pattern_errors(std::span<const float> widths, size_t first, size_t set, DigitErrors& out) {
  const float w0 = widths[first], w1 = widths[first + 1], w2 = widths[first + 2], w3 = widths[first + 3];
  const float s = w0 + w1 + w2 + w3;
  if (!(s > 0.0f) || !std::isfinite(s)) {
    out.edge.fill(0.0f);
    out.width.fill(0.0f);
    return;
  }
  ErrorTable err{};
  const float w[4] = {w0, w1, w2, w3};
  for (size_t k = 0; k < 4; ++k) element_errors(w[k], s, k, err);
  const float t1 = 7.0f * (w0 + w1) / s;
  const float t2 = 7.0f * (w1 + w2) / s;
  for (size_t d = 0; d < 10; ++d) {
    const auto& p = DIGIT_WIDTHS[set][d];
    out.edge[d] = edge_error(t1, t2, p);
    out.width[d] = err[0][p[0] - 1] + err[1][p[1] - 1] + err[2][p[2] - 1] + err[3][p[3] - 1];
  }
}

ErrorTables error_tables(std::span<const float> widths) {
  ErrorTables t;
  for (size_t i = 0; i < 6; ++i) {
    digit_pattern_errors(widths, kLeftFirst + 4 * i, 0, t.left[i][0]);
    digit_pattern_errors(widths, kLeftFirst + 4 * i, 1, t.left[i][1]);
  }
  for (size_t j = 0; j < 6; ++j) digit_pattern_errors(widths, kRightFirst + 4 * j, 2, t.right[j]);
  return t;
}

// The errors of encoded digit k (1..12) under first digit p.
const DigitErrors& position_errors(const ErrorTables& t, uint8_t p, size_t k) {
  if (k <= 6) return t.left[k - 1][ean::uses_g(p, k - 1) ? 1 : 0];
  return t.right[k - 7];
}

// The summed edge error of 13 digits over their encoded digits, in order.
float edge_total(const ErrorTables& t, const std::array<uint8_t, 13>& digits) {
  float total = 0.0f;
  for (size_t k = 1; k < 13; ++k) total += position_errors(t, digits[0], k).edge[digits[k]];
  return total;
}

// A partial text of the runner-up search: its width error so far and its digits.
struct Partial {
  float width = kInfinity;
  std::array<uint8_t, 13> digits{};
};

// Keeps the two lowest width errors of one weighted digit sum.
void keep_two(std::array<Partial, 2>& best, const Partial& p) {
  if (p.width < best[0].width) {
    best[1] = best[0];
    best[0] = p;
  } else if (p.width < best[1].width) {
    best[1] = p;
  }
}

// The 13 digits of a valid check digit, other than `read`, whose widths fit the patterns
// best: the text a width decode would give next. For each first digit (which names the
// left digits' sets) one pass over the digits keeps the two best partial texts per
// weighted digit sum modulo 10. Nothing when no first digit leaves one (cannot happen for
// finite errors).
std::optional<std::array<uint8_t, 13>> runner_up_text(const ErrorTables& t, const std::array<uint8_t, 13>& read) {
  Partial best;
  for (uint8_t p = 0; p < 10; ++p) {
    std::array<std::array<Partial, 2>, 10> sums{};
    sums[p][0].width = 0.0f;
    sums[p][0].digits[0] = p;
    for (size_t k = 1; k < 13; ++k) {
      const std::array<float, 10>& errors = position_errors(t, p, k).width;
      const size_t weight = k % 2 == 1 ? 3 : 1;
      std::array<std::array<Partial, 2>, 10> next{};
      for (size_t r = 0; r < 10; ++r) {
        for (const Partial& from : sums[r]) {
          if (!(from.width < kInfinity)) continue;
          for (uint8_t d = 0; d < 10; ++d) {
            Partial to = from;
            to.width = from.width + errors[d];
            to.digits[k] = d;
            keep_two(next[(r + weight * d) % 10], to);
          }
        }
      }
      sums = next;
    }
    for (const Partial& done : sums[0]) {
      if (done.digits != read && done.width < best.width) best = done;
    }
  }
  if (!(best.width < kInfinity)) return std::nullopt;
  return best.digits;
}

// The least summed width error of a text of a valid check digit whose encoded digit k
// (1..12) is `digit` in code set `set` (0 L, 1 G, 2 R): what the widths say against the
// text that a digit overturned by its edges would have to belong to, since no digit of a
// valid text changes alone (the check digit or the parity pattern changes with it). For
// each first digit that puts position k in `set`, one pass over the digits keeps the least
// error per weighted digit sum modulo 10.
float least_text_width(const ErrorTables& t, size_t k, size_t set, uint8_t digit) {
  float least = kInfinity;
  for (uint8_t p = 0; p < 10; ++p) {
    if (k <= 6 && (ean::uses_g(p, k - 1) ? 1u : 0u) != set) continue;
    std::array<float, 10> sums;
    sums.fill(kInfinity);
    sums[p] = 0.0f;
    for (size_t j = 1; j < 13; ++j) {
      const std::array<float, 10>& errors = position_errors(t, p, j).width;
      const size_t weight = j % 2 == 1 ? 3 : 1;
      std::array<float, 10> next;
      next.fill(kInfinity);
      for (size_t r = 0; r < 10; ++r) {
        if (!(sums[r] < kInfinity)) continue;
        for (uint8_t d = 0; d < 10; ++d) {
          if (j == k && d != digit) continue;
          const float width = sums[r] + errors[d];
          float& to = next[(r + weight * d) % 10];
          if (width < to) to = width;
        }
      }
      sums = next;
    }
    if (sums[0] < least) least = sums[0];
  }
  return least;
}

}  // namespace

bool similar_edges_agree(std::span<const float> widths, const std::array<uint8_t, 13>& digits, float slack) {
  if (widths.size() != kElements) return true;
  const ErrorTables t = error_tables(widths);
  float read_width = 0.0f;
  for (size_t k = 1; k < 13; ++k) read_width += position_errors(t, digits[0], k).width[digits[k]];
  bool disputed = false;
  bool overturned = false;
  for (size_t k = 1; k < 13; ++k) {
    const size_t own_set = k > 6 ? 2 : ean::uses_g(digits[0], k - 1) ? 1 : 0;
    const DigitErrors& own = position_errors(t, digits[0], k);
    const float edge = own.edge[digits[k]];
    const float width = own.width[digits[k]];
    const auto weigh = [&](size_t set) {
      const DigitErrors& other = k > 6 ? t.right[k - 7] : t.left[k - 1][set];
      for (uint8_t d = 0; d < 10; ++d) {
        const float edge_gain = edge - other.edge[d];
        if (!(edge_gain > slack) || width > other.width[d]) continue;
        disputed = true;
        // The digit's own preference is weighed first; the text the other pattern needs is
        // searched only where that leaves the overturn standing.
        if (overturned || !(edge_gain - (other.width[d] - width) > slack)) continue;
        if (edge_gain - (least_text_width(t, k, set, d) - read_width) > slack) overturned = true;
      }
    };
    weigh(own_set);
    if (k <= 6) weigh(1 - own_set);
  }
  if (!disputed) return true;
  if (overturned) return false;
  const std::optional<std::array<uint8_t, 13>> runner_up = runner_up_text(t, digits);
  if (!runner_up) return true;
  return !(edge_total(t, digits) > edge_total(t, *runner_up) + slack);
}

namespace {

// One guard's ink-spread estimate: its bias, its module g and its position on the line.
struct GuardBias {
  float bias = 0.0f;
  float g = 0.0f;
  float position = 0.0f;
};

std::optional<GuardBias> guard_model(std::span<const float> w, std::span<const float> centres,
                                     std::span<const size_t> bars, std::span<const size_t> spaces, float bar,
                                     float space, float m) {
  GuardBias r;
  r.bias = (bar - space) / 2.0f;
  r.g = (space + bar) / 2.0f;
  if (!(r.g >= kMinDigitModule * m && r.g <= kMaxDigitModule * m)) return std::nullopt;
  if (!(std::fabs(r.bias) <= kMaxBias * r.g)) return std::nullopt;
  const float limit = kMaxGuardResidual * r.g;
  for (size_t i : bars) {
    if (!(std::fabs(w[i] - r.bias - r.g) <= limit)) return std::nullopt;
  }
  for (size_t i : spaces) {
    if (!(std::fabs(w[i] + r.bias - r.g) <= limit)) return std::nullopt;
  }
  // The mean centre of the guard's elements, which are consecutive.
  const size_t first = std::min(bars.front(), spaces.front());
  const size_t count = bars.size() + spaces.size();
  float sum = 0.0f;
  for (size_t i = first; i < first + count; ++i) sum += centres[i];
  r.position = sum / float(count);
  return r;
}

}  // namespace

std::optional<std::array<float, kElements>> guard_bias_widths(std::span<const float> w) {
  if (!all_valid(w)) return std::nullopt;
  const float m = module_of(w);
  if (!std::isfinite(m) || !(m >= kMinModule)) return std::nullopt;

  std::array<float, kElements> out{};

  // Global model: one bias from the median guard bar and space.
  std::array<float, 6> bars{};
  std::array<float, 5> spaces{};
  for (size_t k = 0; k < bars.size(); ++k) bars[k] = w[kGuardBars[k]];
  for (size_t k = 0; k < spaces.size(); ++k) spaces[k] = w[kGuardSpaces[k]];
  std::sort(bars.begin(), bars.end());
  std::sort(spaces.begin(), spaces.end());
  const float median_bar = (bars[2] + bars[3]) / 2.0f;
  const float median_space = spaces[2];
  const float bias = (median_bar - median_space) / 2.0f;
  const float g = (median_bar + median_space) / 2.0f;
  bool global = std::fabs(bias) >= kMinBias * m && std::fabs(bias) <= kMaxBias * m &&
                g >= kMinGlobalModule * m && g <= kMaxGlobalModule * m;
  const float limit = kMaxGuardResidual * m;
  for (size_t i : kGuardBars) global = global && std::fabs(w[i] - bias - g) <= limit;
  for (size_t i : kGuardSpaces) global = global && std::fabs(w[i] + bias - g) <= limit;
  if (global) {
    for (size_t i = 0; i < kElements; ++i) out[i] = i % 2 == 0 ? w[i] - bias : w[i] + bias;
    return out;
  }

  // Per-guard model: a bias at each guard, interpolated along the line between them.
  std::array<float, kElements> centres{};
  float before = 0.0f;
  for (size_t i = 0; i < kElements; ++i) {
    centres[i] = before + w[i] / 2.0f;
    before += w[i];
  }
  static constexpr size_t start_bars[] = {0, 2}, start_spaces[] = {1};
  static constexpr size_t centre_bars[] = {28, 30}, centre_spaces[] = {27, 29, 31};
  static constexpr size_t end_bars[] = {56, 58}, end_spaces[] = {57};
  const auto start = guard_model(w, centres, start_bars, start_spaces, (w[0] + w[2]) / 2.0f, w[1], m);
  const auto centre = guard_model(w, centres, centre_bars, centre_spaces, (w[28] + w[30]) / 2.0f,
                                  (w[27] + w[29] + w[31]) / 3.0f, m);
  const auto end = guard_model(w, centres, end_bars, end_spaces, (w[56] + w[58]) / 2.0f, w[57], m);
  if (!start || !centre || !end) return std::nullopt;
  const bool spread = std::fabs(start->bias) >= kMinBias * start->g ||
                      std::fabs(centre->bias) >= kMinBias * centre->g || std::fabs(end->bias) >= kMinBias * end->g;
  if (!spread) return std::nullopt;

  for (size_t i = 0; i < kElements; ++i) {
    const GuardBias& a = centres[i] <= centre->position ? *start : *centre;
    const GuardBias& b = centres[i] <= centre->position ? *centre : *end;
    const float t = std::clamp((centres[i] - a.position) / (b.position - a.position), 0.0f, 1.0f);
    const float bias_i = a.bias + t * (b.bias - a.bias);
    out[i] = i % 2 == 0 ? w[i] - bias_i : w[i] + bias_i;
  }
  return out;
}

}  // namespace barcode_research_core::run_ean
