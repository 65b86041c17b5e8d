/*
 * Decodes 95 module values that blur has mixed with their neighbours, by comparing them with codes
 * blurred in advance at several widths. decode_blurred tries each width: guard_fit filters it
 * cheaply, and decode_width then reads the whole symbol through blurred_digit and scores it. The
 * best score wins only if it passes the thresholds, stands clear of the runner-up and is not
 * contradicted by another acceptable width. The kernels reach two modules to each side, which
 * decides the samples and guard points that can be used.
 */
#include "native-core/ean_blur.h"

#include <cmath>
#include <limits>

#include "common/error.h"
#include "native-core/ean.h"

namespace barcode_research_core::ean::blurred {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kMaxGuardPointError = 0.04f;
constexpr float kMaxGuardError = 0.008f;
constexpr float kMaxCost = 0.01f;
constexpr float kMinMargin = 0.001f;
constexpr float kMinGap = 0.0002f;
// Guard modules whose two neighbours on each side are the same in every symbol. Module 2, for
// example, is left out because module 4 belongs to the first digit.
constexpr std::array<size_t, 7> kGuardPoints{0, 1, 46, 47, 48, 93, 94};

constexpr Templates make_templates() {
  Templates t{};
  for (size_t k = 0; k < kBlurWidths; ++k) {
    const auto& w = BLUR_KERNELS[k];
    const float weight[5] = {w[2], w[1], w[0], w[1], w[2]};
    for (size_t set = 0; set < 3; ++set) {
      const CodeSet code = static_cast<CodeSet>(set);
      // L and G codes start with a space and end with a bar, R codes the reverse, and the guards
      // fit the same order. The module next to a digit is therefore known without knowing its
      // neighbour.
      const uint8_t before = code == CodeSet::R ? 0 : 1;
      const uint8_t after = code == CodeSet::R ? 1 : 0;
      for (uint8_t digit = 0; digit < 10; ++digit) {
        auto module = [&](int i) -> float {
          if (i < 0) return float(before);
          if (i > 6) return float(after);
          return float(code_module(code, digit, size_t(i)));
        };
        // Only the five inner modules get a template, so the kernel reaches at most one module
        // outside the digit. For L digit 0 (0001101) at j = 1 it covers 1, 0, 0, 0, 1, which gives
        // 2 · w[2].
        for (int j = 1; j <= 5; ++j) {
          float sum = 0.0f;
          for (int d = -2; d <= 2; ++d) sum += weight[d + 2] * module(j + d);
          t[k][set][digit][j - 1] = sum;
        }
      }
    }
  }
  return t;
}

bool in_unit_range(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

// One blur width's decode of the whole symbol.
struct WidthRecord {
  float cost = 0.0f;
  float margin = 0.0f;
  float guard_error = 0.0f;
  // Distance from the best parity mean to the second best. A tie gives 0 and so fails
  // meets_thresholds.
  float parity_gap = 0.0f;
  float score = 0.0f;
  std::array<uint8_t, 13> digits{};

  bool meets_thresholds() const { return cost <= kMaxCost && margin >= kMinMargin && parity_gap >= kMinGap; }
};

WidthRecord decode_width(std::span<const float> s, size_t blur, float guard_error) {
  std::array<DigitMatch, 6> left_l, left_g, right;
  for (size_t i = 0; i < 6; ++i) {
    std::span<const float, 7> digit(s.data() + kLeftStart + kDigitModules * i, 7);
    left_l[i] = blurred_digit(digit, blur, 0);
    left_g[i] = blurred_digit(digit, blur, 1);
    right[i] = blurred_digit(std::span<const float, 7>(s.data() + kRightStart + kDigitModules * i, 7), blur, 2);
  }
  uint8_t best_pattern = 0;
  float best = kInfinity;
  float second = kInfinity;
  for (uint8_t p = 0; p < 10; ++p) {
    const float mean = parity_mean(p, left_l, left_g, right);
    if (mean < best) {
      second = best;
      best = mean;
      best_pattern = p;
    } else if (mean < second) {
      second = mean;
    }
  }
  WidthRecord r;
  r.cost = best;
  r.parity_gap = second - best;
  r.guard_error = guard_error;
  r.digits[0] = best_pattern;
  float margin = kInfinity;
  for (size_t i = 0; i < 6; ++i) {
    const DigitMatch& m = uses_g(best_pattern, i) ? left_g[i] : left_l[i];
    r.digits[1 + i] = m.digit;
    if (m.margin < margin) margin = m.margin;
  }
  for (size_t i = 0; i < 6; ++i) {
    r.digits[7 + i] = right[i].digit;
    if (right[i].margin < margin) margin = right[i].margin;
  }
  r.margin = margin;
  // guard_error is a mean over 7 points and best a mean over 12 digits of 5 samples, so this is
  // the mean squared error over all 67 samples.
  r.score = (guard_error * 7.0f + best * 60.0f) / 67.0f;
  return r;
}

}  // namespace

// constinit forces the table to be built at compile time, so it is ready for code that runs during
// static initialisation.
constinit const Templates BLUR_TEMPLATES = make_templates();

GuardFit guard_fit(std::span<const float, 7> p, size_t blur) {
  if (blur >= kBlurWidths) dravik::internal_error("guard_fit: blur index out of range");
  const auto& w = BLUR_KERNELS[blur];
  // The ideal guards after blurring. An outer bar has one other bar within reach, two modules
  // away, a middle bar has two, and a space has a bar on each side.
  const float predicted[7] = {w[0] + w[2], 2.0f * w[1], w[0] + 2.0f * w[2], 2.0f * w[1],
                              w[0] + 2.0f * w[2], 2.0f * w[1], w[0] + w[2]};
  float sum = 0.0f;
  for (size_t k = 0; k < 7; ++k) {
    const float e = p[k] - predicted[k];
    const float sq = e * e;
    // A single point may be off by about 0.2. The mean is stricter: seven points each off by 0.1
    // pass here but average 0.01, above 0.008.
    if (!(sq <= kMaxGuardPointError)) return {false, kInfinity};
    sum += sq;
  }
  const float mean = sum / 7.0f;
  return {mean <= kMaxGuardError, mean};
}

bool blurred_guard_possible(std::span<const float, 7> points) {
  for (const float v : points) {
    if (!in_unit_range(v)) return false;
  }
  for (size_t blur = 0; blur < kBlurWidths; ++blur) {
    if (guard_fit(points, blur).fits) return true;
  }
  return false;
}

DigitMatch blurred_digit(std::span<const float, 7> s, size_t blur, size_t set) {
  if (blur >= kBlurWidths || set >= 3) dravik::internal_error("blurred_digit: index out of range");
  const auto& rows = BLUR_TEMPLATES[blur][set];
  DigitRanking ranking;
  for (uint8_t d = 0; d < 10; ++d) {
    const auto& t = rows[d];
    // s[0] and s[6] are skipped because their blur would depend on a second module of the
    // adjoining digit.
    const float e0 = s[1] - t[0], e1 = s[2] - t[1], e2 = s[3] - t[2], e3 = s[4] - t[3], e4 = s[5] - t[4];
    ranking.offer(d, (e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4) / 5.0f);
  }
  return {ranking.best, ranking.margin(), ranking.digit};
}

BlurredDecode decode_blurred(std::span<const float> s) {
  BlurredDecode out;
  if (s.size() != kModules) return out;
  for (float v : s) {
    if (!in_unit_range(v)) return out;
  }
  std::array<float, 7> guards{};
  for (size_t k = 0; k < 7; ++k) guards[k] = s[kGuardPoints[k]];

  std::array<WidthRecord, kBlurWidths> records;
  std::array<bool, kBlurWidths> fitted{};
  size_t winner = kBlurWidths;
  float best_score = kInfinity;
  float second_score = kInfinity;
  for (size_t k = 0; k < kBlurWidths; ++k) {
    const GuardFit fit = guard_fit(guards, k);
    if (!fit.fits) continue;
    fitted[k] = true;
    records[k] = decode_width(s, k, fit.error);
    const float score = records[k].score;
    // The first width that fits is taken whatever its score. If no other fits, second_score stays
    // infinite and the gap test passes.
    if (winner == kBlurWidths || score < best_score) {
      second_score = best_score;
      best_score = score;
      winner = k;
    } else if (score < second_score) {
      second_score = score;
    }
  }
  if (winner == kBlurWidths) return out;
  const WidthRecord& w = records[winner];
  const float score_gap = second_score - best_score;
  // Two widths with almost equal scores are rejected even when they read the same digits.
  if (!w.meets_thresholds() || !(score_gap >= kMinGap)) return out;
  for (size_t k = 0; k < kBlurWidths; ++k) {
    // A losing width that also meets the thresholds must agree on all 13 digits, otherwise the
    // reading is ambiguous.
    if (fitted[k] && records[k].meets_thresholds() && records[k].digits != w.digits) return out;
  }
  if (!check_digit_valid(w.digits)) return out;

  out.ok = 1;
  out.cost = w.cost;
  out.margin = w.margin;
  out.guard_error = w.guard_error;
  out.digits = w.digits;
  out.sigma = BLUR_SIGMAS[winner];
  out.score_gap = score_gap;
  out.parity_gap = w.parity_gap;
  return out;
}

}  // namespace barcode_research_core::ean::blurred
