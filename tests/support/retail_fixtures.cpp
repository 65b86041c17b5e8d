/*
 * Turns EAN-13 texts into inputs for decoder tests: digit values, a 95-module row, run widths and
 * sampled profiles. The row comes from libzint, and the width and profile helpers take such a row
 * with bars as 1. A text of the wrong length, a refusal by libzint or a row of unexpected width
 * raises an exception.
 */
#include "support/retail_fixtures.h"

#include <zint.h>

#include <algorithm>
#include <stdexcept>

#include "support/render.h"
#include "support/zint.h"

namespace dravik_test {

std::array<uint8_t, 13> ean13_digits(std::string_view text) {
  if (text.size() != 13) throw std::invalid_argument("ean13_digits: 13 digits expected");
  std::array<uint8_t, 13> d{};
  for (size_t i = 0; i < 13; ++i) d[i] = uint8_t(text[i] - '0');
  return d;
}

std::string digits_text(const std::array<uint8_t, 13>& digits) {
  std::string s;
  for (uint8_t d : digits) s.push_back(char('0' + d));
  return s;
}

std::vector<uint8_t> ean13_modules(std::string_view text) {
  // libzint works out the check digit from twelve digits, so the thirteenth character of text has
  // no effect on the bars.
  auto symbol = zint_encode(BARCODE_EANX, text.substr(0, 12));
  if (!symbol) throw std::runtime_error("libzint refused the EAN-13 data");
  std::vector<uint8_t> row = zint_row(*symbol, 0);
  auto first = std::find(row.begin(), row.end(), 1);
  // base() of the reverse hit is one past the last dark module, so [first, last) keeps both outer
  // bars and drops light margins.
  auto last = std::find(row.rbegin(), row.rend(), 1).base();
  std::vector<uint8_t> modules(first, last);
  if (modules.size() != 95) throw std::runtime_error("unexpected EAN-13 width from libzint");
  return modules;
}

std::vector<float> element_widths(const std::vector<uint8_t>& modules) {
  std::vector<float> w;
  for (int run : module_runs(modules)) w.push_back(float(run));
  return w;
}

std::vector<float> profile_of(const std::vector<uint8_t>& modules, double px_per_module, double offset_px,
                              size_t n, double blur_modules) {
  return sample_modules(modules, px_per_module, offset_px, n, blur_modules, 1.0f, 0.0f);
}

std::vector<float> kernel_points(const std::array<float, 95>& modules, const std::array<float, 3>& w) {
  const float weight[5] = {w[2], w[1], w[0], w[1], w[2]};
  std::vector<float> out(95);
  for (int j = 0; j < 95; ++j) {
    float sum = 0.0f;
    // Neighbours outside 0 to 94 count as light: at j = 0 the sum is w0·m0 + w1·m1 + w2·m2.
    for (int d = -2; d <= 2; ++d) sum += weight[d + 2] * (j + d >= 0 && j + d < 95 ? modules[j + d] : 0.0f);
    out[j] = sum;
  }
  return out;
}

std::vector<float> reversed(std::vector<float> values) {
  std::reverse(values.begin(), values.end());
  return values;
}

}  // namespace dravik_test
