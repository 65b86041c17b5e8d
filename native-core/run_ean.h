// EAN-13 from bar and space widths: a symbol is 59 elements (bar, space, ..., bar):
// start guard 0-2, left digit i at 3 + 4i, centre guard 27-31, right digit j at 32 + 4j,
// end guard 56-58. Each digit's normalised widths are matched against the standard
// width patterns; ink spread can be estimated from the guards and taken out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace barcode_research_core::run_ean {

inline constexpr size_t kElements = 59;

// Standard element widths in modules by code set (L, G, R) and digit. L and R are equal;
// G is R reversed.
inline constexpr std::array<std::array<std::array<uint8_t, 4>, 10>, 3> DIGIT_WIDTHS{{
    {{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
      {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}}},
    {{{1, 1, 2, 3}, {1, 2, 2, 2}, {2, 2, 1, 2}, {1, 1, 4, 1}, {2, 3, 1, 1},
      {1, 3, 2, 1}, {4, 1, 1, 1}, {2, 1, 3, 1}, {3, 1, 2, 1}, {2, 1, 1, 3}}},
    {{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
      {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}}},
}};

// The result of `decode_visual_evidence`; the fields after ok are written only when ok is 1.
struct WidthDecode {
  uint32_t ok = 0;
  float cost = 0.0f;    // mean digit cost of the chosen parity pattern
  float margin = 0.0f;  // smallest digit margin of the twelve encoded digits
  std::array<uint8_t, 13> digits{};
};

// One digit's match: best cost, second-best minus best, best digit.
struct DigitChoice {
  float cost = 0.0f;
  float margin = 0.0f;
  uint8_t digit = 0;
};

// err[k][w - 1]: the error of element k (0..3) of a digit against a width of w modules.
using ErrorTable = std::array<std::array<float, 4>, 4>;

// The best digit of a code set ('L', 'G', any other letter R) for an error table.
DigitChoice digit_from_errors(const ErrorTable& err, char set);

// 59 widths to 13 digits by their width patterns; the check digit is not tested here.
WidthDecode decode_visual_evidence(std::span<const float> widths);

// Whether the similar-edge distances of every encoded digit (its first plus second and
// second plus third widths, in modules of the digit's own width: the measures ink spread
// and blur leave in place) fit the decoded digit within `slack` (squared modules) of the
// best fit among the patterns its position may take (L or G on the left, R on the right).
// A width decode can settle a digit on element widths that edges quantized to whole
// pixels have moved by most of a module; the edge distances then name another digit.
bool similar_edges_agree(std::span<const float> widths, const std::array<uint8_t, 13>& digits, float slack);

// The widths corrected for ink spread (bars minus the bias, spaces plus it) estimated from
// the guards, or nothing when neither the global nor the per-guard model fits.
std::optional<std::array<float, kElements>> guard_bias_widths(std::span<const float> widths);

}  // namespace barcode_research_core::run_ean
