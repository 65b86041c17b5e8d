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

// Whether the similar-edge distances of the encoded digits (a digit's first plus second and
// second plus third widths, in modules of the digit's own width: the measures ink spread
// leaves in place) agree with the decoded digits. A width decode can settle a digit on
// element widths that edges quantized to whole pixels have moved by most of a module; the
// edge distances then name another digit and, with it, another text of a valid check
// digit. A digit is disputed when another pattern its position may take (L or G on the
// left, R on the right) fits its edges better by more than `slack` (squared modules) while
// its widths fit the decoded pattern no worse: where the widths themselves prefer the
// other pattern, the parity pattern of the whole half chose against both, and the edges
// add nothing to that choice. The digits disagree when the edges' gain at a disputed digit
// exceeds by more than `slack` both its widths' preference and what the widths say against
// the best text of a valid check digit that takes the edges' pattern there (no digit of a
// valid text changes alone: the check digit or the parity pattern changes with it), or
// when the next text of a valid check digit by widths fits the edges better by more than
// `slack` summed over the twelve.
// Blur that narrows a bar, or edges rounded to whole pixels, can move one digit's edges
// towards another digit that its widths hold off, and no other valid text then fits the
// edges better: changing that digit breaks the check digit or the parity pattern, and the
// other digits it would take to mend it fit worse.
bool similar_edges_agree(std::span<const float> widths, const std::array<uint8_t, 13>& digits, float slack);

// The widths corrected for ink spread (bars minus the bias, spaces plus it) estimated from
// the guards, or nothing when neither the global nor the per-guard model fits.
std::optional<std::array<float, kElements>> guard_bias_widths(std::span<const float> widths);

}  // namespace barcode_research_core::run_ean
