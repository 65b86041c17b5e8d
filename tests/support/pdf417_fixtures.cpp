/*
 * Makes PDF417 symbols, reads the codewords back out of their modules, and draws symbols into
 * cluttered frames. Reading back inverts the cluster tables, so it checks the modules themselves
 * and not what the encoder reports. A frame is built in a fixed order: clutter, then each symbol
 * with its painted rows, then blur and noise once over the whole canvas.
 */
#include "support/pdf417_fixtures.h"

#include <zint.h>

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "multiformat/pdf417_patterns.h"
#include "support/zint.h"

namespace dravik_test {
namespace pdf = barcode_multiformat::pdf417;

namespace {

const std::map<uint32_t, pdf::Codeword>& inverse_patterns() {
  // Built on the first call and reused, since inverting all clusters for each codeword would be
  // wasteful.
  static const std::map<uint32_t, pdf::Codeword> map = [] {
    std::map<uint32_t, pdf::Codeword> m;
    for (unsigned c = 0; c < pdf::kClusters; ++c)
      for (uint64_t w = 0; w < pdf::kCodewords; ++w) m[pdf::PDF417_CLUSTER_PATTERNS[c][w]] = {w, c};
    return m;
  }();
  return map;
}

}  // namespace

std::optional<ModuleMatrix> pdf417_matrix(int symbology, std::string_view data, int level, int cols, int rows) {
  ZintOptions o;
  o.option_1 = level;
  o.option_2 = cols;
  o.option_3 = rows;
  o.input_mode = DATA_MODE;
  const auto s = zint_encode(symbology, data, o);
  if (!s) return std::nullopt;
  return s->matrix;
}

std::vector<pdf::Codeword> pdf417_row_codewords(const ModuleMatrix& m, int r, bool truncated) {
  // A full symbol ends in an 18-module stop pattern, a truncated one in a single bar.
  const int stop = truncated ? 1 : 18;
  std::vector<pdf::Codeword> out;
  // The 17-module start pattern is skipped. With one data column a full row has 86 modules, so c
  // takes 17, 34 and 51: left indicator, data, right indicator.
  for (int c = 17; c + 17 <= m.cols - stop; c += 17) {
    uint32_t p = 0;
    for (int k = 0; k < 17; ++k) p = (p << 1) | (m.at(r, c + k) ? 1u : 0u);
    const auto it = inverse_patterns().find(p);
    // An unknown pattern fails the test without stopping it, and a default codeword is pushed so
    // that later columns keep their positions.
    EXPECT_NE(it, inverse_patterns().end()) << "row " << r << " column " << c;
    out.push_back(it == inverse_patterns().end() ? pdf::Codeword{} : it->second);
  }
  return out;
}

std::vector<uint64_t> pdf417_grid_codewords(const ModuleMatrix& m, bool truncated) {
  std::vector<uint64_t> out;
  for (int r = 0; r < m.rows; ++r) {
    const auto row = pdf417_row_codewords(m, r, truncated);
    // Adding to j instead of subtracting from size() avoids unsigned wrap-around on an empty row.
    for (size_t j = 1; j + (truncated ? 0 : 1) < row.size(); ++j) out.push_back(row[j].value);
  }
  return out;
}

std::string latin1(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Byte 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

PdfFrame pdf417_frame(const std::vector<std::pair<ModuleMatrix, PdfStyle>>& symbols) {
  // The list must not be empty: the first style sets the canvas, clutter, blur and noise for all
  // symbols.
  const PdfStyle& first = symbols.front().second;
  Canvas canvas(first.width, first.height, 200.0f);
  add_clutter(canvas, first.seed);
  PdfFrame out;
  for (const auto& [m, style] : symbols) {
    ModuleMatrix tall;
    tall.rows = m.rows * style.row_height;
    tall.cols = m.cols;
    tall.dark.assign(size_t(tall.rows) * tall.cols, 0);
    for (int r = 0; r < tall.rows; ++r)
      for (int c = 0; c < m.cols; ++c) tall.set(r, c, m.at(r / style.row_height, c));
    const double cx = style.cx < 0 ? first.width / 2.0 : style.cx;
    const double cy = style.cy < 0 ? first.height / 2.0 : style.cy;
    Homography h = Homography::placed(tall.cols, tall.rows, style.px_per_module, style.degrees, cx, cy);
    if (style.tilt != 0.0) {
      // Turned about the vertical axis through the centre: narrower, the far side shorter.
      const auto corners = rendered_corners(tall, h);
      const double t = style.tilt * M_PI / 180.0;
      // At a tilt of 30 degrees widths shrink to 0.866 and the edge between corners 1 and 2 to
      // 0.75 of its height.
      const double shrink = std::cos(t), far = 1.0 - 0.5 * std::sin(t);
      std::array<std::array<double, 2>, 4> q{};
      for (int i = 0; i < 4; ++i) {
        const double dx = (corners[i][0] - cx) * shrink;
        const double dy = (corners[i][1] - cy) * (i == 1 || i == 2 ? far : 1.0);
        q[i] = {cx + dx, cy + dy};
      }
      h = Homography::rect_to_quad(tall.cols, tall.rows, q);
    }
    RenderStyle render_style;
    render_style.quiet_zone = 4;
    render_style.supersample = 3;
    render(canvas, tall, h, render_style);
    // Painted rows: a grey band over each chosen symbol row, quiet zone to quiet zone.
    for (int r : style.painted_rows) {
      ModuleMatrix band;
      band.rows = style.row_height;
      band.cols = tall.cols;
      band.dark.assign(size_t(band.rows) * band.cols, 1);
      Homography hb = h;
      // Shift the band to the painted row: module (u, v) of the band is (u, v + r × height).
      const double dv = double(r) * style.row_height;
      // Adding dv times the v column to the constant column moves the origin along v, also under
      // perspective. For row 2 at height 3, the band's v = 0 lands on the symbol's v = 6.
      for (int row = 0; row < 3; ++row) hb.h[row * 3 + 2] += hb.h[row * 3 + 1] * dv;
      RenderStyle band_style;
      band_style.dark = 128.0f;
      band_style.supersample = 1;
      render(canvas, band, hb, band_style);
    }
    const auto corners = rendered_corners(tall, h);
    for (size_t i = 0; i < 4; ++i) out.truth[i] = {float(corners[i][0]), float(corners[i][1])};
  }
  if (first.blur > 0.0) gaussian_blur(canvas, first.blur * first.px_per_module);
  // Noise follows the blur so that it is not smoothed away, and takes another seed than the
  // clutter.
  if (first.noise > 0.0) add_noise(canvas, first.noise, first.seed + 1);
  out.grey = to_grey_bytes(canvas);
  out.width = first.width;
  out.height = first.height;
  return out;
}

}  // namespace dravik_test
