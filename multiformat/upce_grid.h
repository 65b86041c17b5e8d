// The module-grid UPC-E reader: re-reads the six digits of a UPC-E that the run decoder
// read, from the grey samples of the line on a grid of 51 equal modules fitted to them,
// rather than from run widths. At little more than a pixel a module each run edge found
// by a threshold may lie a module off, and a digit then reads as another digit of the
// other number set; UPC-E carries its check digit only in those number sets, so edges
// moved in a few digits can still give a text whose check holds. At any module a light
// band over part of a blurred symbol does the same: its faint bars cross the threshold
// over less of their width than the bars beside it, by as much as a module, and no one
// bar gain reads both. Each pixel's grey is the share of it that dark modules cover, at
// the light and contrast of its side of the band's edge, which the grid models whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace barcode_multiformat::upce_grid {

// Module-size and start-offset trials of the grid fit: the module within kModuleSlack of
// the run read's mean module, the start within kOffsetSlack pixels of its first edge.
inline constexpr size_t kModuleTrials = 33;
inline constexpr float kModuleSlack = 0.04f;
inline constexpr size_t kOffsetTrials = 21;
inline constexpr float kOffsetSlack = 1.0f;

// Where a run read's 33 runs lie on its line: the first run's start and the runs' length,
// in pixels from the line's first sample (its last when the runs are reversed).
struct Place {
  float start = 0.0f;
  float length = 0.0f;
};

// The place of the 33 runs from run `first_run` of `widths`; none when fewer follow it.
std::optional<Place> place_of(std::span<const float> widths, size_t first_run);

// The eight digits (number system, six digits, check digit) the grid reads for the UPC-E
// whose runs lie at `place` on `row` (read backwards with `reversed`), the grid fitted to
// the modules of `text`, the run decoder's eight digits. None when the grid's digits give
// no check digit that holds.
std::optional<std::array<uint8_t, 8>> read(std::span<const uint8_t> row, Place place, bool reversed,
                                           std::span<const uint8_t, 8> text);

// The same for the UPC-E whose start guard begins at run `first_run` of `widths` (the
// line's run widths from its first sample, from its last with `reversed`).
std::optional<std::array<uint8_t, 8>> read(std::span<const uint8_t> row, std::span<const float> widths,
                                           size_t first_run, bool reversed, std::span<const uint8_t, 8> text);

}  // namespace barcode_multiformat::upce_grid
