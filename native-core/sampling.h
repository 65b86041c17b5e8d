// The retail engine's access to pixels: a validated view of a host's 8-bit buffer, the
// projective map of a region's unit square to pixels, and the scan-line sampler that
// turns one line across a region into a 512-value luminance profile (1 dark, 0 light).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace barcode_research_core {

// A point in pixel coordinates.
struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Four corners in polygon order, in pixel coordinates.
using Quad = std::array<Point, 4>;

namespace sampling {

// The retail engine's error codes, in this order.
enum class Error : uint8_t {
  Dimensions,
  Channels,
  Stride,
  BufferLength,
  Geometry,
  Path,
  Allocation,
  OutputShape,
  Parameters,
};

// A value or an error code.
template <class T, class E = Error>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : error_(error) {}              // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  // The error code; meaningful only when !ok().
  E error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

// A borrowed 8-bit pixel buffer. Pixel (x, y) starts at byte y × stride + x × channels;
// with 3 or 4 channels the first three bytes are R, G, B and a fourth is ignored.
struct ImageView {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;
  uint64_t stride = 0;

  // Validates the geometry against the buffer (the data pointer is not examined).
  static Result<ImageView> create(const uint8_t* data, uint64_t length, uint64_t width, uint64_t height,
                                  uint64_t channels, uint64_t stride);

  // The grey value of the pixel at (x, y): each coordinate clamped to the image (negative
  // values and NaN to 0) and truncated, then read as pixel_grey reads it.
  double gray(double x, double y) const;

  // The bilinear grey value at (x, y), pixel centres at whole numbers: the four
  // neighbours of floor(x), floor(y) clamped to the image and read as gray reads them,
  // blended in f64 by the unclamped fractions (so a NaN or infinite coordinate gives
  // NaN) and rounded to f32, as the profile sampler stores its reads.
  float bilinear(double x, double y) const;
};

// The largest number of bytes an image may span.
inline constexpr uint64_t kMaxImageBytes = 134'217'728;

// A projective map from a region's unit square (X, Y) to pixels (x, y):
// x = (h0 X + h1 Y + h2) / (h6 X + h7 Y + h8), y = (h3 X + h4 Y + h5) / (h6 X + h7 Y + h8).
struct Transform {
  std::array<double, 9> h{};

  // Accepts nine finite entries whose determinant is finite and at least 1e-12 in size.
  static Result<Transform> create(const std::array<double, 9>& h);
};

// The parameters of one scan line across a region.
struct SamplePath {
  uint64_t axis = 0;    // 0: along X at Y near offset; 1: along Y at X near offset
  double offset = 0.0;  // position across the region, [0, 1]
  double bow = 0.0;     // parabolic bend, [-1, 1]: the cross coordinate reaches offset + bow mid-line
  double margin = 0.0;  // extension beyond both ends of the unit interval, [0, 1]
};

inline constexpr size_t kProfileLength = 512;

// Grey value tables of colour pixels: v × 0.299, v × 0.587, v × 0.114.
struct LumaTables {
  std::array<double, 256> r;
  std::array<double, 256> g;
  std::array<double, 256> b;
};
extern const LumaTables LUMA_TABLES;

// Grey value of pixel (x, y), both inside the image: the byte of a one-channel image,
// the LUMA_TABLES sum of R, G and B otherwise.
inline double pixel_grey(const ImageView& view, uint64_t x, uint64_t y) {
  const uint8_t* p = view.data + y * view.stride + x * view.channels;
  if (view.channels == 1) return double(p[0]);
  return (LUMA_TABLES.r[p[0]] + LUMA_TABLES.g[p[1]]) + LUMA_TABLES.b[p[2]];
}

// The grey values of pixels (x0, y0), (x1, y0), (x0, y1) and (x1, y1), all inside the
// image, as pixel_grey gives them; a one-channel image's two rows are addressed once.
struct NeighbourGreys {
  double tl, tr, bl, br;
};
inline NeighbourGreys neighbour_greys(const ImageView& view, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1) {
  if (view.channels == 1) {
    const uint8_t* top = view.data + y0 * view.stride;
    const uint8_t* bottom = view.data + y1 * view.stride;
    return {double(top[x0]), double(top[x1]), double(bottom[x0]), double(bottom[x1])};
  }
  return {pixel_grey(view, x0, y0), pixel_grey(view, x1, y0), pixel_grey(view, x0, y1), pixel_grey(view, x1, y1)};
}

// std::round (halves away from zero) without the library call, for per-sample use; the
// same value for every double, the sign of a zero included. Below 2^52 the truncation
// and the remainder v − t are exact.
inline double round_half_away(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return std::round(v);
  const double t = double(int64_t(v));
  const double d = v - t;
  return std::copysign(d >= 0.5 ? t + 1.0 : (d <= -0.5 ? t - 1.0 : t), v);
}

// Success of a sample: the normalised profile, or nothing when the line's contrast is flat.
using Profile = std::optional<std::span<const float>>;

// The scan-line sampler. Owns a buffer of 1024 floats: the first 512 receive the samples
// and the returned profile, the second 512 a copy that the percentile selection reorders.
class Sampler {
 public:
  // Samples one line; a returned profile borrows the buffer until the next call.
  Result<Profile> sample(const ImageView& view, const Transform& transform, const SamplePath& path);

  // The whole buffer (after a flat line, the first half holds the raw grey samples).
  std::span<const float> buffer() const { return buffer_; }

 private:
  std::array<float, 2 * kProfileLength> buffer_{};
};

// Grey values at the 5th and 95th percentile of at least 64 samples (low, high); the
// samples are reordered by the selection.
std::pair<float, float> contrast_bounds(std::span<float> samples);

// The debug name of an error code.
const char* error_name(Error error);

}  // namespace sampling
}  // namespace barcode_research_core
