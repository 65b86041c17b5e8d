/*
 * Builds MaxiCode symbols and draws them into grey test frames. A symbol is a row-major grid of 33
 * rows by 30 columns, obtained from libzint or assembled from codewords with computed check words,
 * and the bit map ties its modules to codeword bits in both directions. Rendering places each grid
 * on a tilted, rotated plane, samples it through the inverse mapping, and then degrades the whole
 * canvas. A test can therefore read codewords from a grid, alter them, write them back and render
 * the result.
 */
#include "support/maxicode_fixtures.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "multiformat/maxicode.h"
#include "multiformat/reed_binary.h"

namespace dravik_test {

namespace mc = barcode_multiformat::maxicode;

std::optional<MaxiGrid> maxicode_grid(const std::string& data, const ZintOptions& options) {
  const auto symbol = zint_encode(BARCODE_MAXICODE, data, options);
  if (!symbol || symbol->matrix.rows != 33 || symbol->matrix.cols != 30) return std::nullopt;
  return symbol->matrix.dark;
}

std::optional<ModuleMatrix> maxicode_raster(const std::string& data, float scale, const ZintOptions& options) {
  zint_symbol* s = ZBarcode_Create();
  if (!s) return std::nullopt;
  s->symbology = BARCODE_MAXICODE;
  s->option_1 = options.option_1;
  s->input_mode = options.input_mode;
  s->scale = scale;
  s->show_hrt = 0;
  // The copy stops one byte short of the field, so the last byte of the freshly created symbol
  // remains as terminator when the primary message is too long.
  if (!options.primary.empty()) std::strncpy(s->primary, options.primary.c_str(), sizeof(s->primary) - 1);
  const int rc =
      ZBarcode_Encode_and_Buffer(s, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()), 0);
  std::optional<ModuleMatrix> out;
  // Codes below ZINT_ERROR are success or warnings, and a warning still comes with a usable
  // bitmap.
  if (rc < ZINT_ERROR && s->bitmap) {
    ModuleMatrix m;
    m.rows = s->bitmap_height;
    m.cols = s->bitmap_width;
    m.dark.resize(size_t(m.rows) * size_t(m.cols));
    for (size_t i = 0; i < m.dark.size(); ++i) {
      const unsigned char* rgb = s->bitmap + 3 * i;
      // The bitmap has three bytes per pixel, and a pixel is dark when they sum to less than 384:
      // 128,128,127 is dark, 128,128,128 is light.
      m.dark[i] = int(rgb[0]) + rgb[1] + rgb[2] < 3 * 128 ? 1 : 0;
    }
    out = std::move(m);
  }
  // The bitmap belongs to the symbol, so it is deleted only after the pixels have been copied.
  ZBarcode_Delete(s);
  return out;
}

std::array<uint8_t, 144> maxicode_codewords(const MaxiGrid& grid) {
  std::array<uint8_t, 144> cw{};
  const auto& map = mc::MAXICODE_BIT_MAP();
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] == 0 || grid[i] == 0) continue;
    // Map entries count bits from 1, and 0 marks a module that carries none. Entry 8 gives b = 7,
    // which is codeword 1, second bit from the top of its six, value 16.
    const size_t b = map[i] - 1u;
    cw[b / 6] = uint8_t(cw[b / 6] | (1u << (5 - b % 6)));
  }
  return cw;
}

void set_maxicode_codewords(MaxiGrid& grid, const std::array<uint8_t, 144>& codewords) {
  const auto& map = mc::MAXICODE_BIT_MAP();
  for (size_t i = 0; i < map.size(); ++i) {
    // Modules without a codeword bit keep the value they already have, so a grid taken from
    // libzint retains its other modules.
    if (map[i] == 0) continue;
    const size_t b = map[i] - 1u;
    grid[i] = (codewords[b / 6] >> (5 - b % 6)) & 1u;
  }
}

namespace {

// Appends `check` Reed–Solomon check words (roots α^1 … α^check over GF(64), x^6 + x + 1).
std::vector<uint16_t> with_check_words(const std::vector<uint16_t>& data, size_t check) {
  const barcode_multiformat::reed_binary::Field f(6, 0x43);
  std::vector<uint16_t> g{1};  // generator, highest degree first
  for (size_t i = 1; i <= check; ++i) {
    // Multiplies the generator by (x + root): the first update is the product with x, the second
    // the product with the root. The leading coefficient stays 1, which the division below relies
    // on.
    std::vector<uint16_t> next(g.size() + 1, 0);
    const uint16_t root = f.pow(i);
    for (size_t j = 0; j < g.size(); ++j) {
      next[j] ^= g[j];
      next[j + 1] ^= f.mul(g[j], root);
    }
    g = next;
  }
  std::vector<uint16_t> rem(check, 0);
  for (uint16_t d : data) {
    // Each data word drives one step of polynomial long division. The leading term cancels through
    // the shift, so only g[1] onwards is applied, and after the last word rem holds the check
    // words.
    const uint16_t factor = d ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t j = 0; j < check; ++j) rem[j] ^= f.mul(g[j + 1], factor);
  }
  std::vector<uint16_t> out = data;
  out.insert(out.end(), rem.begin(), rem.end());
  return out;
}

}  // namespace

MaxiGrid maxicode_from_data(const std::array<uint8_t, 10>& primary, const std::vector<uint8_t>& secondary,
                            bool mode5, uint8_t pad) {
  // Each secondary half has 62 codewords. With 28 check words 34 are left for data, 68 in both
  // halves; with 20 it is 42 and 84. The resize below pads shorter input and cuts longer input to
  // that total.
  const size_t check = mode5 ? 28 : 20;
  const size_t data_per_half = 62 - check;
  std::vector<uint8_t> sec = secondary;
  sec.resize(2 * data_per_half, pad);
  std::array<uint8_t, 144> cw{};
  const auto p = with_check_words(std::vector<uint16_t>(primary.begin(), primary.end()), 10);
  for (size_t i = 0; i < 20; ++i) cw[i] = uint8_t(p[i]);
  for (size_t half = 0; half < 2; ++half) {
    std::vector<uint16_t> data;
    // The halves are interleaved: half 0 takes sec[0], sec[2] and so on into cw[20], cw[22], while
    // half 1 fills the odd positions up to cw[143]. Each half gets its own check words.
    for (size_t i = 0; i < data_per_half; ++i) data.push_back(sec[2 * i + half]);
    const auto block = with_check_words(data, check);
    for (size_t i = 0; i < 62; ++i) cw[20 + half + 2 * i] = uint8_t(block[i]);
  }
  MaxiGrid grid(990, 0);
  set_maxicode_codewords(grid, cw);
  return grid;
}

std::array<uint8_t, 10> maxicode_primary(unsigned mode, uint64_t postal, unsigned country, unsigned service) {
  std::array<uint8_t, 10> c{};
  // Fields are packed lowest bits first, and bits beyond 36 for postal, 10 for country and 10 for
  // service are dropped. Mode 2 with postal 5 gives c[0] = 18 and c[1] = 1. The mode is not
  // masked, so it must stay below 16 to keep clear of the postal bits.
  c[0] = uint8_t(mode | ((postal & 3u) << 4));
  c[1] = uint8_t((postal >> 2) & 63u);
  c[2] = uint8_t((postal >> 8) & 63u);
  c[3] = uint8_t((postal >> 14) & 63u);
  c[4] = uint8_t((postal >> 20) & 63u);
  c[5] = uint8_t((postal >> 26) & 63u);
  c[6] = uint8_t(((postal >> 32) & 15u) | ((country & 3u) << 4));
  c[7] = uint8_t((country >> 2) & 63u);
  c[8] = uint8_t(((country >> 8) & 3u) | ((service & 15u) << 2));
  c[9] = uint8_t((service >> 4) & 63u);
  return c;
}

namespace {

// This is half the square root of 3, the row distance of a hexagonal lattice whose columns are 1
// apart.
constexpr double kRowPitch = 0.8660254;
// Bullseye radii in module widths: the light centre, then dark, light, dark, light, dark
// rings of equal width out to 4.5.
constexpr double kCentreRadius = 0.57735;
constexpr double kOuterRadius = 4.5;
constexpr double kQuietZone = 3.0;

// Module-plane point (u, v), origin at the bullseye centre, v downwards: whether it is dark.
bool dark_at(const MaxiGrid& grid, double u, double v) {
  const double rho = std::hypot(u, v);
  if (rho <= kOuterRadius) {
    if (rho < kCentreRadius) return false;
    // Each ring is about 0.785 wide, and even bands are dark: radius 1.0 falls in band 0, radius
    // 1.5 in band 1. Points inside the bullseye never consult the grid.
    const int band = int((rho - kCentreRadius) / ((kOuterRadius - kCentreRadius) / 5.0));
    return band % 2 == 0;
  }
  // Nearest centre of the hexagonal lattice.
  const double rf = v / kRowPitch + 16.0;
  double best = 1e9;
  int br = -1, bc = -1;
  // Odd rows are shifted by half a module, so the closest centre may lie in a neighbouring row.
  // The best column of each candidate row is compared by squared distance; row 16, column 14 sits
  // at the origin.
  for (int r = int(std::floor(rf)) - 1; r <= int(std::floor(rf)) + 2; ++r) {
    const double shift = (r & 1) ? 0.5 : 0.0;
    const int c = int(std::lround(u - shift + 14.0));
    const double dx = shift + (c - 14) - u, dy = (r - 16) * kRowPitch - v;
    const double d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      br = r;
      bc = c;
    }
  }
  // The lattice goes on beyond the symbol, and a nearest centre outside the 33 by 30 grid means
  // light background.
  if (br < 0 || br > 32 || bc < 0 || bc > 29) return false;
  return grid[size_t(br) * 30 + bc] != 0;
}

// The map from the module plane to pixels for one placement.
Homography placement(const MaxiFrameStyle& s, uint32_t width, uint32_t height) {
  // A negative centre coordinate selects the middle of the frame on that axis.
  const double cx = s.cx < 0 ? width / 2.0 : s.cx, cy = s.cy < 0 ? height / 2.0 : s.cy;
  const double th = s.degrees * M_PI / 180.0, tilt = s.tilt_degrees * M_PI / 180.0;
  const double distance = s.view_distance;
  auto forward = [&](double u, double v) -> std::array<double, 2> {
    const double x = u * std::cos(tilt), z = u * std::sin(tilt);
    // Perspective shrinks points tilted away from the viewer: at distance 100 a point with z = 10
    // is scaled by 100/110. The distance must exceed the largest depth reached, or the divisor
    // hits zero or changes sign.
    const double k = distance / (distance + z);
    const double px = x * k, py = v * k;
    const double rx = px * std::cos(th) - py * std::sin(th), ry = px * std::sin(th) + py * std::cos(th);
    return {cx + rx * s.px_per_module, cy + ry * s.px_per_module};
  };
  // The forward mapping is itself projective, so four corner pairs determine it everywhere,
  // including points outside this square.
  const double e = 20.0;
  const std::array<std::array<double, 2>, 4> q = {forward(-e, -e), forward(e, -e), forward(e, e), forward(-e, e)};
  Homography to_rect = Homography::rect_to_quad(2 * e, 2 * e, q);
  // Shift (u, v) by e so that the rectangle's origin is the module plane's (−e, −e).
  Homography shift;
  shift.h = {1, 0, e, 0, 1, e, 0, 0, 1};
  Homography out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double acc = 0;
      for (int k = 0; k < 3; ++k) acc += to_rect.h[i * 3 + k] * shift.h[k * 3 + j];
      out.h[i * 3 + j] = acc;
    }
  return out;
}

void draw(Canvas& canvas, const MaxiGrid& grid, const MaxiFrameStyle& s) {
  const Homography h = placement(s, canvas.width, canvas.height);
  const Homography inv = h.inverse();
  const double umin = -14.5 - kQuietZone, umax = 15.5 + kQuietZone;
  const double vmax = 16.0 * kRowPitch + 0.6 + kQuietZone;
  // The projected corners of the symbol with its quiet zone bound the pixels to visit, clipped to
  // the canvas below.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (double u : {umin, umax})
    for (double v : {-vmax, vmax}) {
      const auto p = h.map(u, v);
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
  const int ss = 3;
  const int xa = std::max(0, int(std::floor(x0))), xb = std::min(int(canvas.width) - 1, int(std::ceil(x1)));
  const int ya = std::max(0, int(std::floor(y0))), yb = std::min(int(canvas.height) - 1, int(std::ceil(y1)));
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x) {
      int inside = 0, dark = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          const auto m = inv.map(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss);
          // Samples outside the quiet zone are not counted, so a pixel on the border is blended
          // with the canvas by its covered share. With 3 of 9 samples inside, none dark, over a
          // background of 200, it becomes about 211.7.
          if (m[0] < umin || m[0] > umax || m[1] < -vmax || m[1] > vmax) continue;
          ++inside;
          dark += dark_at(grid, m[0], m[1]) ? 1 : 0;
        }
      if (inside == 0) continue;
      const float value = (20.0f * dark + 235.0f * (ss * ss - dark)) / float(ss * ss);
      const float old = canvas.at(uint32_t(x), uint32_t(y));
      canvas.at(uint32_t(x), uint32_t(y)) = (value * inside + old * (ss * ss - inside)) / float(ss * ss);
    }
}

}  // namespace

MaxiFrame maxicode_frame(const std::vector<MaxiPlacement>& symbols) {
  // The first symbol's style sets the frame size, clutter, blur and noise for all of them, so the
  // list must not be empty. Clutter goes down first so that symbols cover it, and noise comes
  // after the blur so that it is not smoothed away.
  const MaxiFrameStyle& first = symbols.front().style;
  Canvas canvas(first.width, first.height, 200.0f);
  if (first.clutter) add_clutter(canvas, first.seed);
  for (const auto& s : symbols) draw(canvas, s.grid, s.style);
  if (first.blur > 0.0) gaussian_blur(canvas, first.blur * first.px_per_module);
  if (first.noise > 0.0) add_noise(canvas, first.noise, first.seed + 1);
  MaxiFrame out;
  out.grey = to_grey_bytes(canvas);
  out.width = first.width;
  out.height = first.height;
  return out;
}

MaxiFrame maxicode_frame(const MaxiGrid& grid, const MaxiFrameStyle& style) {
  return maxicode_frame(std::vector<MaxiPlacement>{{grid, style}});
}

}  // namespace dravik_test
