// The blurred-template EAN-13 decoder. An out-of-focus symbol is modelled as its ideal
// 0/1 module pattern spread by a Gaussian of one of three widths; point samples at the
// module centres are matched against the predicted values.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace barcode_research_core::ean::blurred {

inline constexpr size_t kBlurWidths = 3;

// The three blur widths, in modules.
inline constexpr std::array<float, kBlurWidths> BLUR_SIGMAS{0.45f, 0.65f, 0.85f};

// For each blur width, the share (w0, w1, w2) of a module's ink that a point at 0, 1 and 2
// modules from its centre receives: the Gaussian's integral over [d - 0.5, d + 0.5], the
// five weights w2 w1 w0 w1 w2 normalised to sum 1.
inline constexpr std::array<std::array<float, 3>, kBlurWidths> BLUR_KERNELS{{
    {0.733479494f, 0.132831206f, 0.000429046509f},
    {0.558310662f, 0.210395280f, 0.0104493887f},
    {0.445080903f, 0.240165846f, 0.0372937023f},
}};

using Templates = std::array<std::array<std::array<std::array<float, 5>, 10>, 3>, kBlurWidths>;

// [width][set L, G, R][digit][j - 1]: the predicted point sample at the centre of inner
// module j (1..5) of a digit, with the neighbours outside the digit taken as bar before
// and space after for L and G, space before and bar after for R.
extern const Templates BLUR_TEMPLATES;

// The result of `blurred_digit`.
struct DigitMatch {
  float cost = 0.0f;    // best mean squared error
  float margin = 0.0f;  // second best minus best
  uint8_t digit = 0;
};

// The result of `guard_fit`.
struct GuardFit {
  bool fits = false;
  float error = 0.0f;  // mean squared guard error (meaningful when fits)
};

// The result of `decode_blurred`; the fields after ok are written only when ok is 1.
struct BlurredDecode {
  uint32_t ok = 0;
  float cost = 0.0f;
  float margin = 0.0f;
  float guard_error = 0.0f;
  std::array<uint8_t, 13> digits{};
  float sigma = 0.0f;
  float score_gap = 0.0f;
  float parity_gap = 0.0f;
};

// Whether a blur width explains the seven guard point samples (modules 0, 1, 46, 47, 48,
// 93, 94 in that order). A blur index above 2 is an internal error.
GuardFit guard_fit(std::span<const float, 7> points, size_t blur);

// Whether the seven guard point samples can come from a blurred symbol: each is finite
// and within [0, 1] (-0 counts as 0) and some blur width, tried in order, explains them.
bool blurred_guard_possible(std::span<const float, 7> points);

// The best digit for the seven point samples of one digit (set 0 L, 1 G, 2 R).
DigitMatch blurred_digit(std::span<const float, 7> samples, size_t blur, size_t set);

// Decodes 95 module-centre point samples under every fitting blur width; accepts only an
// unambiguous read whose check digit holds.
BlurredDecode decode_blurred(std::span<const float> samples);

}  // namespace barcode_research_core::ean::blurred
