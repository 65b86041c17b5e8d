/*
 * Turns fuzz input into small grey images, builds seeds that read back as chosen images, and
 * checks what a detector reports. read_grey fixes the byte order, and the seed builders write the
 * same order in reverse roles, so a change to one must be made to the others. Reader and writer
 * must also be given the same maximum sizes, because these decide how many bytes a size takes.
 * Images larger than the maxima are cropped to them.
 */
#include "fuzz/support/detect.h"

#include <algorithm>
#include <cmath>

#include "support/image.h"

namespace dravik_fuzz {

namespace mf = barcode_multiformat;

// Fill, width, height and light are read for both forms; the raw form then takes pixels, while the
// grid form takes dark, module size, offsets, grid size and packed cells. Pixels the input does
// not cover stay light.
Grey read_grey(Input& in, uint32_t max_width, uint32_t max_height) {
  Grey g;
  const uint8_t fill = in.u8() % 2;
  g.width = 1 + uint32_t(in.below(max_width));
  g.height = 1 + uint32_t(in.below(max_height));
  const uint8_t light = uint8_t(128 + in.u8() % 128);
  g.pixels.assign(size_t(g.width) * g.height, light);
  if (fill == kRawPixels) {
    const auto b = in.bytes(g.pixels.size());
    std::copy(b.begin(), b.end(), g.pixels.begin());
    return g;
  }
  const uint8_t dark = in.u8() % 128;
  const uint32_t module = 1 + in.u8() % 4, x0 = in.u8() % 16, y0 = in.u8() % 16;
  const uint32_t cols = 1 + uint32_t(in.below(max_width)), rows = 1 + uint32_t(in.below(max_height));
  std::vector<uint8_t> cells;
  unpack_bits(in.bytes((size_t(cols) * rows + 7) / 8), size_t(cols) * rows, cells);
  for (uint32_t y = y0; y < g.height; ++y)
    for (uint32_t x = x0; x < g.width; ++x) {
      // Offsets are subtracted only from coordinates at or past them, so nothing wraps; pixels
      // beyond the last cell stay light.
      const uint32_t r = (y - y0) / module, c = (x - x0) / module;
      if (r < rows && c < cols && cells[size_t(r) * cols + c]) g.pixels[size_t(y) * g.width + x] = dark;
    }
  return g;
}

namespace {

// The size bytes of `read_grey` for a w × h image.
void write_size(Seed& s, uint32_t w, uint32_t h, uint32_t max_width, uint32_t max_height) {
  // A bound of up to 256 takes one byte and a larger one two, to match how the size is read. For a
  // width of 200, 199 is written in one byte if the maximum is 256 and in two if it is 300.
  auto write_below = [&s](uint32_t v, uint32_t n) {
    if (n <= 256) s.u8(uint8_t(v));
    else s.u16(uint16_t(v));
  };
  write_below(w - 1, max_width);
  write_below(h - 1, max_height);
}

}  // namespace

Seed raw_seed(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey, uint32_t max_width,
              uint32_t max_height) {
  Seed s;
  s.u8(kRawPixels);
  write_size(s, std::min(width, max_width), std::min(height, max_height), max_width, max_height);
  s.u8(127);  // light 255 for the pixels past the end
  // Rows that keep their full width lie end to end and go out as one span, cut at the last row
  // kept or at the end of the data.
  if (width <= max_width) {
    s.append(std::span<const uint8_t>(grey.data(), std::min(grey.size(), size_t(width) * std::min(height, max_height))));
  } else {
    // Rows wider than the maximum are cropped one by one: the source still steps by width, while
    // the reader will step by max_width.
    for (uint32_t y = 0; y < std::min(height, max_height); ++y)
      s.append(std::span<const uint8_t>(grey.data() + size_t(y) * width, max_width));
  }
  return s;
}

Seed raw_seed(const dravik_test::ModuleMatrix& matrix, double module_px, double degrees, int quiet,
              uint32_t max_width, uint32_t max_height) {
  const double side_w = (matrix.cols + 2.0 * quiet) * module_px, side_h = (matrix.rows + 2.0 * quiet) * module_px;
  const double a = degrees * M_PI / 180.0;
  // The box around the rotated symbol with its quiet zone. A side of 116 pixels turned by 45°
  // needs 164.05, which is rounded up to 165.
  const double bw = std::abs(side_w * std::cos(a)) + std::abs(side_h * std::sin(a));
  const double bh = std::abs(side_w * std::sin(a)) + std::abs(side_h * std::cos(a));
  const uint32_t w = std::clamp(uint32_t(std::ceil(bw)), 1u, max_width);
  const uint32_t h = std::clamp(uint32_t(std::ceil(bh)), 1u, max_height);
  dravik_test::Canvas canvas(w, h, 235.0f);
  dravik_test::RenderStyle style;
  style.quiet_zone = quiet;
  dravik_test::render(canvas, matrix,
                      dravik_test::Homography::placed(matrix.cols, matrix.rows, module_px, degrees, w / 2.0, h / 2.0),
                      style);
  // The blur grows with the module size, so small and large symbols are softened in the same
  // proportion.
  dravik_test::gaussian_blur(canvas, 0.4 * module_px);
  return raw_seed(w, h, dravik_test::to_grey_bytes(canvas), max_width, max_height);
}

Seed grid_seed(const dravik_test::ModuleMatrix& matrix, uint32_t module_px, uint32_t offset, uint32_t max_width,
               uint32_t max_height) {
  const uint32_t cols = std::min<uint32_t>(uint32_t(matrix.cols), max_width);
  const uint32_t rows = std::min<uint32_t>(uint32_t(matrix.rows), max_height);
  const uint32_t w = std::min(max_width, cols * module_px + 2 * offset);
  const uint32_t h = std::min(max_height, rows * module_px + 2 * offset);
  // The cells are copied out one by one because a cropped matrix has shorter rows than the source,
  // and the packed bits must follow the cropped width.
  std::vector<uint8_t> cells;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) cells.push_back(matrix.at(int(r), int(c)) ? 1 : 0);
  Seed s;
  s.u8(kModuleGrid);
  write_size(s, w, h, max_width, max_height);
  // Light 238, dark 20, then module size and offsets. The reader takes these modulo 4 and 16, so
  // module_px must be 1 to 4 and offset below 16 to read back unchanged.
  s.u8(110).u8(20).u8(uint8_t(module_px - 1)).u8(uint8_t(offset)).u8(uint8_t(offset));
  write_size(s, cols, rows, max_width, max_height);
  s.append(std::span<const uint8_t>(pack_bits(cells)));
  return s;
}

// Checks hold for whatever the image was, so they ask for well-formed results, not for a
// particular reading.
void check_found(const mf::Found& found, const mf::regions::Regions& regions) {
  for (const mf::Detection& d : found.detections) {
    FUZZ_CHECK(!d.format.empty());
    FUZZ_CHECK(d.support >= 1);
    FUZZ_CHECK(std::isfinite(d.error));
    for (const mf::Point& p : d.polygon) FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
    if (d.bytes) FUZZ_CHECK(d.bytes->size() < (1u << 20));
    if (d.structured_append) FUZZ_CHECK(d.structured_append->index >= 1);
  }
  for (const mf::regions::Region& r : regions.regions) {
    FUZZ_CHECK(!r.format.empty());
    // A region marks a place and its format without a reading, so it must carry no text.
    FUZZ_CHECK(r.text.empty());
    FUZZ_CHECK(std::isfinite(r.localization_score));
    for (const mf::Point& p : r.polygon) FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
  }
}

}  // namespace dravik_fuzz
