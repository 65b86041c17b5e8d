/*
 * Resamples an interleaved 3- or 4-channel image into a square planar tensor. prepare rejects bad
 * sizes, fills the whole tensor with the border value, tabulates the horizontal taps once in
 * `columns`, then walks the output rows and overwrites only the scaled area. Both axes take their
 * taps from source_tap, so they share one sampling rule. The returned Prepared holds the scale and
 * padding that relate tensor positions to image positions.
 */
#include "native-core/neural_input.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::neural_input {

namespace {

// Source position of output index o along an axis of n source pixels scaled to m:
// clamped to [0, n − 1] (NaN becomes 0), its floor, the next index and the fraction.
struct Tap {
  uint64_t lo, hi;
  double f;
};
Tap source_tap(uint64_t o, uint64_t n, uint64_t m) {
  // Pixel centres are aligned, not corners: with 4 source pixels scaled to 2, output 0 falls at
  // 0.5 and output 1 at 2.5.
  double s = (double(o) + 0.5) * (double(n) / double(m)) - 0.5;
  s = std::isnan(s) ? 0.0 : std::clamp(s, 0.0, double(n - 1));
  const double lo = std::floor(s);
  const uint64_t l = uint64_t(lo);
  return {l, std::min(l + 1, n - 1), s - lo};
}

}  // namespace

sampling::Result<Prepared> Input::prepare(const sampling::ImageView& image, uint64_t size) {
  data.clear();
  if (size < 1 || size > kMaxSize || (image.channels != 3 && image.channels != 4)) return sampling::Error::Parameters;
  const uint64_t w = image.width, h = image.height, c = image.channels;
  const double scale = double(size) / double(std::max(w, h));
  const uint64_t nw = dravik::numeric::saturate_cast<uint64_t>(std::round(scale * double(w)));
  const uint64_t nh = dravik::numeric::saturate_cast<uint64_t>(std::round(scale * double(h)));
  // A very thin image fails here: 1000 × 1 at size 100 has scale 0.1, and its height rounds to 0.
  if (!(nw >= 1 && nw <= size && nh >= 1 && nh <= size)) return sampling::Error::Dimensions;
  const uint64_t plane = size * size;
  if (!dravik::try_assign(data, 3 * plane, kFill) || !dravik::try_resize(columns, nw)) {
    data.clear();
    return sampling::Error::Allocation;
  }
  // An odd remainder leaves the extra pixel on the right or bottom: 213 spare rows give 106 above
  // and 107 below.
  const uint64_t pad_x = (size - nw) / 2, pad_y = (size - nh) / 2;
  for (uint64_t ox = 0; ox < nw; ++ox) {
    const Tap t = source_tap(ox, w, nw);
    columns[ox] = {t.lo * c, t.hi * c, t.f};
  }
  for (uint64_t oy = 0; oy < nh; ++oy) {
    const Tap t = source_tap(oy, h, nh);
    const uint8_t* row0 = image.data + t.lo * image.stride;
    const uint8_t* row1 = image.data + t.hi * image.stride;
    for (uint64_t ox = 0; ox < nw; ++ox) {
      const Column& col = columns[ox];
      for (uint64_t p = 0; p < 3; ++p) {
        // Plane 0 takes byte 2 of the pixel and plane 2 takes byte 0; a fourth channel is never
        // read.
        const uint64_t b = 2 - p;
        const int v00 = row0[col.left + b], v10 = row0[col.right + b];
        const int v01 = row1[col.left + b], v11 = row1[col.right + b];
        const double top = double(v00) + double(v10 - v00) * col.fraction;
        const double bottom = double(v01) + double(v11 - v01) * col.fraction;
        data[p * plane + (pad_y + oy) * size + pad_x + ox] = static_cast<float>((top + (bottom - top) * t.f) / 255.0);
      }
    }
  }
  return Prepared{size, scale, pad_x, pad_y, nw, nh};
}

}  // namespace barcode_research_core::neural_input
