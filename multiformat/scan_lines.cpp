#include "multiformat/scan_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/acceptance.h"
#include "common/dispatch.h"
#include "common/hash.h"
#include "common/numeric.h"
#include "common/place_vote.h"
#include "multiformat/databar_stacked.h"
#include "multiformat/expanded_stacked.h"
#include "multiformat/linear/codabar.h"
#include "multiformat/linear_geometry.h"
#include "multiformat/ordered_index.h"
#include "multiformat/retail_gray.h"
#include "multiformat/retail_profile.h"
#include "multiformat/row_threshold.h"
#include "multiformat/upce_grid.h"

namespace barcode_multiformat {
namespace {

namespace bits = linear::bits;
using dravik::numeric::saturate_cast;

constexpr float kDegreesToRadians = 0.017453292f;
// Angles of the line families per effort level, in degrees.
constexpr std::array<float, 8> kAngles = {0.0f, 90.0f, 45.0f, -45.0f, 22.5f, -22.5f, 67.5f, -67.5f};
constexpr size_t kAngleCount[] = {2, 4, 8, 8};
// Line step: the smaller side divided by this (effort 0, otherwise), clamped.
constexpr uint64_t kStepDivisorFast = 64;
constexpr uint64_t kStepDivisor = 120;
constexpr uint64_t kMinStep = 2;
constexpr uint64_t kMaxStep = 16;
// Frames whose smaller side is below this report symbols seen on one line.
constexpr uint64_t kSmallSide = 5;
// Widening of the content box and band, in pixels.
constexpr int64_t kContentMargin = 2;
constexpr float kBandMargin = 2.0f;
constexpr size_t kMinLineSamples = 40;
// Frames below this many pixels a side sample slanted lines four samples at a time.
constexpr uint64_t kMaxLaneCoordinate = uint64_t{1} << 22;
// An angle within this many degrees of 0 or 90 reads rows or columns.
constexpr float kAxisToleranceDegrees = 0.01f;
// Groups take reads of lines at most this far apart in angle (radians).
constexpr float kGroupAngleTolerance = 0.01f;
// A read joins a group when both ends lie within this fraction of its length.
constexpr float kGroupEndTolerance = 0.25f;
// ... and its line lies at most this many steps past the group's last line.
constexpr float kGroupLineGap = 3.0f;
// Binarisation plans: decoder masks of the EAN-8 passes, of the sharpened passes at
// effort 2 and more, of the nested pass; the formats that enable the nested pass.
constexpr uint32_t kEan8Passes = 0x18004;
constexpr uint32_t kSharpenedPasses = 0x1800C;
constexpr uint32_t kNestedPasses = 0x1807F;
constexpr uint32_t kNestedFormats = 0x7F;
constexpr uint32_t kSixPlan = 5;
constexpr uint32_t kTwoPlan = 2;
constexpr uint32_t kProfilePlanIndex = 2;
constexpr uint32_t kSharpenedPlanIndex = 3;
// The nested pass runs after an Otsu pass of fewer runs than this whose dark samples
// spread over at least kNestedMinSpread grey levels.
constexpr size_t kNestedMaxRuns = 16;
constexpr int kNestedMinSpread = 6;
// A line position skipped between a group's lines is a blank gap when the grey values of
// kGapSamples points across the read's span spread over less than kBlankShare of the
// read's own range and their mean lies within kGroundShare of that range of the read's
// lightest grey: the ground between two symbols stacked along their bars, not bars that
// failed to read, nor a band of another grey laid across them.
constexpr int kGapSamples = 64;
constexpr float kBlankShare = 0.25f;
constexpr float kGroundShare = 0.1f;
// Group filters.
constexpr float kSecondaryMaxError = 0.14f;
constexpr uint64_t kLocatedMinSupport = 3;
constexpr float kLocatedMaxError = 0.08f;
// Direction check: a 5 × 64 sample grid, and the measure a group needs.
constexpr int kDirectionRows = 5;
constexpr int kDirectionColumns = 64;
constexpr double kNoDominantDirection = 0.35;
constexpr double kMinGradient = 100.0;
constexpr double kMinAgreement = 0.55;
// Single-line groups on thin frames: the greys of kBesideSamples points along the read's
// span, on its own line and on a line 1 .. kBesideLines pixels beside it (shifted up to a
// pixel along, for bars that slant), must correlate by kBesideCorrelation on one such line.
constexpr int kBesideSamples = 256;
constexpr int kBesideLines = 3;
constexpr double kBesideCorrelation = 0.5;

// Formats whose groups the lines at their place must settle (Engine::outvoted), and each
// one's parameters of the vote.
bool is_voted_format(std::string_view f) {
  return dravik::acceptance::votes(dravik::acceptance::kCode39LinesVote, f) ||
         dravik::acceptance::votes(dravik::acceptance::kEan8LinesVote, f);
}

// Whether the EAN-8 texts a and b differ, and only in digits that a module of bar gain
// turns into each other: 1 and 7, 2 and 8 (every element of one is a module wider or
// narrower than the other's, bars and spaces the other way round).
bool turned_by_gain(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a == b) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const char lo = std::min(a[i], b[i]), hi = std::max(a[i], b[i]);
    if (!((lo == '1' && hi == '7') || (lo == '2' && hi == '8'))) return false;
  }
  return true;
}

// Whether a line beside a group's own line shows its bars. A frame thinner than kSmallSide
// is crossed by one or two of the engine's lines, so a read there stands on one line; a
// symbol's bars run on across the frame's other rows (or columns), which a read that
// random greys happened to pass has no reason to repeat: on each line beside it the greys
// under the read's span correlate with its own line's by chance alone (below 0.35 on 99.9 %
// of grey-noise strips), where a strip of bars gives above 0.9.
bool bars_shown_beside(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Group& g) {
  const float cs = std::cos(g.angle), sn = std::sin(g.angle);
  const float step = (g.end - g.start) / static_cast<float>(kBesideSamples);
  if (!(step > 0.0f)) return false;
  // The grey at along-coordinate a and across-coordinate b, or -1 outside the frame.
  const auto grey_at = [&](float a, float b) {
    const Point p = line_point(a, b, cs, sn);
    const int64_t x = saturate_cast<int64_t>(std::round(p.x)), y = saturate_cast<int64_t>(std::round(p.y));
    if (x < 0 || y < 0 || x >= static_cast<int64_t>(width) || y >= static_cast<int64_t>(height)) return -1;
    return static_cast<int>(grey[static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)]);
  };
  std::array<int, kBesideSamples> own{};
  for (int j = 0; j < kBesideSamples; ++j)
    own[static_cast<size_t>(j)] = grey_at(g.start + (static_cast<float>(j) + 0.5f) * step, g.first_offset);
  for (int k = 1; k <= kBesideLines; ++k) {
    for (const float sign : {-1.0f, 1.0f}) {
      const float b = g.first_offset + sign * static_cast<float>(k);
      for (const float shift : {-1.0f, 0.0f, 1.0f}) {
        double n = 0.0, su = 0.0, sv = 0.0, suu = 0.0, svv = 0.0, suv = 0.0;
        for (int j = 0; j < kBesideSamples; ++j) {
          const int u = own[static_cast<size_t>(j)];
          const int v = grey_at(g.start + (static_cast<float>(j) + 0.5f) * step + shift, b);
          if (u < 0 || v < 0) continue;
          n += 1.0;
          su += u;
          sv += v;
          suu += static_cast<double>(u) * u;
          svv += static_cast<double>(v) * v;
          suv += static_cast<double>(u) * v;
        }
        const double cuu = suu - su * su / n, cvv = svv - sv * sv / n, cuv = suv - su * sv / n;
        if (n > 0.0 && cuu > 0.0 && cvv > 0.0 && cuv >= kBesideCorrelation * std::sqrt(cuu * cvv)) return true;
      }
    }
  }
  return false;
}

// A read of one line with the binarisation it came from: `index` as recorded (the nested
// pass records 0) and `plan`, its place in the line's binarisation plan.
struct CachedRead {
  uint32_t index = 0;
  uint32_t plan = 0;
  linear::Read read;
  uint64_t first = 0;
  uint64_t last = 0;
};

struct ContentBox {
  int64_t minx = 0, miny = 0, maxx = 0, maxy = 0;
};

std::optional<ContentBox> content_box(std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  const uint8_t background = grey[0];
  std::optional<ContentBox> box;
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* row = grey.data() + y * width;
    uint64_t first = width;
    for (uint64_t x = 0; x < width; ++x) {
      if (row[x] != background) {
        first = x;
        break;
      }
    }
    if (first == width) continue;
    uint64_t last = width - 1;
    while (row[last] == background) --last;
    const auto fx = static_cast<int64_t>(first), lx = static_cast<int64_t>(last), iy = static_cast<int64_t>(y);
    if (!box) {
      box = ContentBox{fx, iy, lx, iy};
    } else {
      box->minx = std::min(box->minx, fx);
      box->maxx = std::max(box->maxx, lx);
      box->maxy = iy;
    }
  }
  return box;
}

// Per-pass list work of read_line and read_pass as loops over plain pointers, which the
// compiler vectorises (the lists never overlap).

// The run widths of `offsets` as floats: every difference is below 2^31 (a line has at
// most 33,554,432 samples), so it converts through 32 bits to the same float.
void integer_widths_into(std::span<const uint64_t> offsets, std::vector<float>& widths) {
  const size_t runs = offsets.size() - 1;
  widths.resize(runs);
  const uint64_t* __restrict o = offsets.data();
  float* __restrict w = widths.data();
  for (size_t k = 0; k < runs; ++k) w[k] = static_cast<float>(static_cast<int32_t>(o[k + 1] - o[k]));
}

// `from` in reverse order.
void reversed_into(std::span<const float> from, std::vector<float>& to) {
  const size_t n = from.size();
  to.resize(n);
  const float* __restrict f = from.data();
  float* __restrict t = to.data();
  for (size_t k = 0; k < n; ++k) t[k] = f[n - 1 - k];
}

// Where each run of `widths` begins, from 0, and where the last one ends.
void run_edges_into(std::span<const float> widths, std::vector<float>& edges) {
  const size_t n = widths.size();
  edges.resize(n + 1);
  float at = 0.0f;
  edges[0] = at;
  for (size_t k = 0; k < n; ++k) {
    at += widths[k];
    edges[k + 1] = at;
  }
}

// The offsets of a line of `length` samples read from its end.
void reversed_offsets_into(std::span<const uint64_t> offsets, uint64_t length, std::vector<uint64_t>& to) {
  const size_t n = offsets.size();
  to.resize(n);
  const uint64_t* __restrict f = offsets.data();
  uint64_t* __restrict t = to.data();
  for (size_t k = 0; k < n; ++k) t[k] = length - f[n - 1 - k];
}

// The least and the greatest grey of the samples whose binary value is 1; false when there
// are none.
bool dark_range(std::span<const uint8_t> grey, std::span<const uint8_t> binary, int& lo, int& hi) {
  const size_t n = std::min(grey.size(), binary.size());
  const uint8_t* __restrict g = grey.data();
  const uint8_t* __restrict b = binary.data();
  uint8_t least = 255, most = 0, any = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t dark = b[k] == 1 ? 0xFF : 0;
    least = std::min<uint8_t>(least, g[k] | static_cast<uint8_t>(~dark));
    most = std::max<uint8_t>(most, g[k] & dark);
    any |= dark;
  }
  lo = least;
  hi = most;
  return any != 0;
}

#if defined(__x86_64__)
// Engine::sample's slanted samples first … last (the extent, inside the frame) eight at a
// time, lane by lane its four-lane steps' products, sums and rounding; the content box test
// and the pixel index (below 2^31: the frame has at most 33,554,432 pixels) also in
// lanes. Returns the first sample not done.
DRAVIK_AVX2 uint64_t slanted_samples_avx2(const uint8_t* pixels, uint64_t width, uint64_t first, uint64_t last,
                                          float a_min, float cos_a, float sin_a, float cs, float cc,
                                          const int64_t (&box)[4], uint8_t background, uint8_t* out) {
  const __m256 lane_cos = _mm256_set1_ps(cos_a), lane_sin = _mm256_set1_ps(sin_a);
  const __m256 lane_cs = _mm256_set1_ps(cs), lane_cc = _mm256_set1_ps(cc), lane_min = _mm256_set1_ps(a_min);
  const __m256 half = _mm256_set1_ps(0.5f), minus_half = _mm256_set1_ps(-0.5f);
  // The box bounds as 32-bit lanes, clamped far outside any frame that takes this path.
  auto bound = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30)); };
  const __m256i x0 = _mm256_set1_epi32(bound(box[0]) - 1), x1 = _mm256_set1_epi32(bound(box[1]) + 1);
  const __m256i y0 = _mm256_set1_epi32(bound(box[2]) - 1), y1 = _mm256_set1_epi32(bound(box[3]) + 1);
  const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(width));
  const auto start = static_cast<int32_t>(first);
  __m256i index = _mm256_setr_epi32(start, start + 1, start + 2, start + 3, start + 4, start + 5, start + 6, start + 7);
  alignas(32) int32_t at[8];
  uint64_t i = first;
  for (; i + 7 <= last; i += 8) {
    const __m256 a = _mm256_add_ps(lane_min, _mm256_cvtepi32_ps(index));
    const __m256 vx = _mm256_sub_ps(_mm256_mul_ps(a, lane_cos), lane_cs);
    const __m256 vy = _mm256_add_ps(_mm256_mul_ps(a, lane_sin), lane_cc);
    // rounded_coordinate: the truncation, one more from a fraction of at least one half,
    // one less from one of at most minus one half (a true comparison is −1 in every bit).
    const __m256i tx = _mm256_cvttps_epi32(vx), ty = _mm256_cvttps_epi32(vy);
    const __m256 fx = _mm256_sub_ps(vx, _mm256_cvtepi32_ps(tx)), fy = _mm256_sub_ps(vy, _mm256_cvtepi32_ps(ty));
    const __m256i ix = _mm256_add_epi32(_mm256_sub_epi32(tx, _mm256_castps_si256(_mm256_cmp_ps(fx, half, _CMP_GE_OQ))),
                                        _mm256_castps_si256(_mm256_cmp_ps(fx, minus_half, _CMP_LE_OQ)));
    const __m256i iy = _mm256_add_epi32(_mm256_sub_epi32(ty, _mm256_castps_si256(_mm256_cmp_ps(fy, half, _CMP_GE_OQ))),
                                        _mm256_castps_si256(_mm256_cmp_ps(fy, minus_half, _CMP_LE_OQ)));
    const __m256i in_box = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(ix, x0), _mm256_cmpgt_epi32(x1, ix)),
        _mm256_and_si256(_mm256_cmpgt_epi32(iy, y0), _mm256_cmpgt_epi32(y1, iy)));
    // −1 outside the box, the pixel's index inside it.
    const __m256i pixel = _mm256_or_si256(_mm256_add_epi32(_mm256_mullo_epi32(iy, w), ix), _mm256_andnot_si256(in_box, _mm256_set1_epi32(-1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), pixel);
    for (size_t l = 0; l < 8; ++l) out[i - first + l] = at[l] < 0 ? background : pixels[static_cast<uint32_t>(at[l])];
    index = _mm256_add_epi32(index, _mm256_set1_epi32(8));
  }
  return i;
}
#endif

}  // namespace

struct StackedCollectors {
  databar::Stacked databar;
  expanded::Stacked expanded;
};

void StackedCollectorsDelete::operator()(StackedCollectors* collectors) const { delete collectors; }

namespace {

// The scratch's collectors, made on its first scan.
StackedCollectors& collectors(LineScratch& scratch) {
  if (!scratch.stacked) scratch.stacked.reset(new StackedCollectors);
  return *scratch.stacked;
}

class Engine {
 public:
  Engine(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats, uint64_t effort,
         regions::Regions& regions, LineScratch& scratch)
      : grey_(grey),
        width_(width),
        height_(height),
        formats_(formats),
        effort_(std::min<uint64_t>(effort, 3)),
        regions_(regions),
        line_(scratch.line),
        last_line_(scratch.last_line),
        binary_(scratch.binary),
        previous_binary_(scratch.previous_binary),
        sharpened_(scratch.sharpened),
        offsets_(scratch.offsets),
        reversed_offsets_(scratch.reversed_offsets),
        widths_(scratch.widths),
        integer_widths_(scratch.integer_widths),
        reversed_widths_(scratch.reversed_widths),
        reversed_integer_(scratch.reversed_integer),
        reversed_line_(scratch.reversed_line),
        edges_(scratch.edges),
        profile_(scratch.profile),
        reads_(scratch.reads),
        databar_(collectors(scratch).databar),
        expanded_(collectors(scratch).expanded) {
    databar_.clear();
    expanded_.clear();
    const uint64_t side = std::min(width, height);
    step_ = static_cast<float>(std::clamp(side / (effort_ == 0 ? kStepDivisorFast : kStepDivisor), kMinStep, kMaxStep));
    min_support_ = side < kSmallSide ? 1 : 2;
    stacked_ = (formats & (bits::kDataBar | bits::kDataBarExpanded)) != 0;
  }

  LinearScan run() {
    box_ = content_box(grey_, width_, height_);
    for (size_t k = 0; k < kAngleCount[effort_]; ++k) scan_angle(kAngles[k]);
    LinearScan out;
    out.detections = finish();
    out.lines = lines_;
    if (formats_ & bits::kDataBar) {
      Found stacked = databar_.finish(step_);
      out.databar_stacked = std::move(stacked.detections);
      out.databar_limited = stacked.limited;
    }
    if (formats_ & bits::kDataBarExpanded) {
      Found stacked = expanded_.finish(step_);
      out.expanded_stacked = std::move(stacked.detections);
      out.expanded_limited = stacked.limited;
    }
    return out;
  }

 private:
  void scan_angle(float theta) {
    cached_.clear();
    have_last_line_ = false;
    angle_ = theta * kDegreesToRadians;
    if (theta == 0.0f) {
      cos_ = 1.0f, sin_ = 0.0f;
    } else if (theta == 90.0f) {
      cos_ = 0.0f, sin_ = 1.0f;
    } else {
      cos_ = std::cos(angle_), sin_ = std::sin(angle_);
    }
    row_mode_ = theta == 0.0f;
    column_mode_ = theta == 90.0f;
    axis_ = std::fabs(theta) < kAxisToleranceDegrees || std::fabs(theta - 90.0f) < kAxisToleranceDegrees;

    const float wm = static_cast<float>(width_ - 1), hm = static_cast<float>(height_ - 1);
    const std::array<float, 4> xs = {0.0f, wm, wm, 0.0f}, ys = {0.0f, 0.0f, hm, hm};
    amin_ = amax_ = 0.0f;
    float cmin = 0.0f, cmax = 0.0f;
    for (size_t i = 0; i < 4; ++i) {
      const float a = xs[i] * cos_ + ys[i] * sin_;
      const float b = -xs[i] * sin_ + ys[i] * cos_;
      if (i == 0 || a < amin_) amin_ = a;
      if (i == 0 || a > amax_) amax_ = a;
      if (i == 0 || b < cmin) cmin = b;
      if (i == 0 || b > cmax) cmax = b;
    }
    band_ = false;
    if (box_) {
      const float bx0 = static_cast<float>(box_->minx), bx1 = static_cast<float>(box_->maxx);
      const float by0 = static_cast<float>(box_->miny), by1 = static_cast<float>(box_->maxy);
      const std::array<float, 4> bxs = {bx0, bx1, bx1, bx0}, bys = {by0, by0, by1, by1};
      float bmin = 0.0f, bmax = 0.0f;
      for (size_t i = 0; i < 4; ++i) {
        const float b = -bxs[i] * sin_ + bys[i] * cos_;
        if (i == 0 || b < bmin) bmin = b;
        if (i == 0 || b > bmax) bmax = b;
      }
      band_ = true;
      band_lo_ = bmin - kBandMargin;
      band_hi_ = bmax + kBandMargin;
    }
    path_length_ = dravik::numeric::to_index_saturating(std::ceil(amax_ - amin_));

    // 32-bit offsets: a step too small to move c any more ends the family.
    float c = cmin + std::min((cmax - cmin) / 2.0f, step_ / 2.0f);
    while (c <= cmax) {
      visit(c);
      const float next = c + step_;
      if (next == c) break;
      c = next;
    }
  }

  void visit(float c) {
    if (!band_ || !(c >= band_lo_ && c <= band_hi_) || !sample(c)) {
      dravik::numeric::saturating_increment(lines_);
      return;
    }
    dravik::numeric::saturating_increment(lines_);
    const uint64_t index = lines_;
    if (line_.size() < kMinLineSamples) return;
    if (std::all_of(line_.begin(), line_.end(), [&](uint8_t v) { return v == line_[0]; })) return;
    if (!stacked_ && have_last_line_ && line_ == last_line_) {
      merge_cached(index, c);
      return;
    }
    cached_.clear();
    read_line(index, c);
    if (!stacked_) {
      last_line_ = line_;
      have_last_line_ = true;
    }
    merge_cached(index, c);
  }

  bool pixel_index(float v, uint64_t limit, uint64_t& out) const {
    const int64_t i = saturate_cast<int64_t>(v);
    if (i < 0 || static_cast<uint64_t>(i) >= limit) return false;
    out = static_cast<uint64_t>(i);
    return true;
  }

  // Samples the line at across-coordinate c into line_ and sets t0_; false when no
  // sample lies inside the frame or when the line cannot reach kMinLineSamples samples
  // (the caller drops such a line either way, so it is not sampled).
  bool sample(float c) {
    line_.clear();
    if (row_mode_) {
      if (width_ < kMinLineSamples) return false;
      uint64_t y = 0;
      if (!pixel_index(std::round(c), height_, y)) return false;
      const uint8_t* row = grey_.data() + y * width_;
      line_.assign(row, row + width_);
      t0_ = amin_;
      return true;
    }
    if (column_mode_) {
      if (height_ < kMinLineSamples) return false;
      uint64_t x = 0;
      if (!pixel_index(std::round(-c), width_, x)) return false;
      line_.resize(height_);
      uint8_t* out = line_.data();
      const uint8_t* column = grey_.data() + x;
      const uint64_t width = width_, height = height_;
      for (uint64_t y = 0; y < height; ++y) out[y] = column[y * width];
      t0_ = amin_;
      return true;
    }
    const float cs = c * sin_, cc = c * cos_;
    // Only indices near the frame can be inside: bound them in double with a slack of
    // several pixels, then test each exactly.
    double lo = 0.0, hi = static_cast<double>(path_length_);
    const double slack = 4.0 + (std::fabs(amin_) + hi + std::fabs(c)) * 0x1p-20;
    auto bound = [&](double rate, double offset, double limit) {
      if (rate == 0.0) {
        if (offset < -slack || offset > limit + slack) hi = -1.0;
        return;
      }
      double i1 = (-slack - offset) / rate - amin_, i2 = (limit + slack - offset) / rate - amin_;
      if (i1 > i2) std::swap(i1, i2);
      lo = std::max(lo, i1);
      hi = std::min(hi, i2);
    };
    bound(cos_, -static_cast<double>(cs), static_cast<double>(width_ - 1));
    bound(sin_, static_cast<double>(cc), static_cast<double>(height_ - 1));
    if (!(hi >= lo)) return false;
    const uint64_t from = dravik::numeric::to_index_saturating(std::floor(lo));
    const uint64_t to = std::min(path_length_, dravik::numeric::to_index_saturating(std::ceil(hi)));
    if (from > to) return false;
    // The kept part lies within [from, to].
    if (to - from + 1 < kMinLineSamples) return false;
    const auto extent = line_extent(amin_, cos_, sin_, c, width_, height_, from, to, kMinLineSamples);
    if (!extent) return false;
    const auto [first, last] = *extent;
    // Every index of the extent is inside the frame; outside the content box it reads as
    // the background.
    line_.resize(last - first + 1);
    const SampleBox box{box_->minx - kContentMargin, box_->maxx + kContentMargin, box_->miny - kContentMargin,
                        box_->maxy + kContentMargin};
    slanted_samples(grey_, width_, height_, amin_, cos_, sin_, c, first, last, box, line_.data());
    t0_ = amin_ + static_cast<float>(first);
    return true;
  }

  // Every binarisation of the line's plan, decoded in both directions.
  void read_line(uint64_t index, float c) {
    const bool ean8 = (formats_ & bits::kEan8) != 0;
    const bool upce2 = (formats_ & bits::kUpcE) != 0 && effort_ >= 2;
    const uint32_t n = effort_ == 0 ? 1 : ((ean8 || upce2) && axis_ ? kSixPlan : kTwoPlan);
    const uint32_t count = n + (effort_ > 0 && (formats_ & kNestedFormats) != 0 ? 1 : 0);
    bool nested = false;
    uint8_t cap = 0;
    bool have_previous = false;
    have_sharpened_ = false;
    grid_verdict_count_ = 0;
    if (formats_ & bits::kItf) reversed_line_.assign(line_.rbegin(), line_.rend());

    for (uint32_t m = 0; m < count; ++m) {
      uint32_t decoder_mask = formats_;
      uint32_t recorded = m;
      std::span<const uint8_t> source = line_;
      std::span<const uint8_t> binary;
      std::span<const uint64_t> offsets;
      std::span<const float> widths;
      const bool profile_pass = n == kSixPlan && m == kProfilePlanIndex;
      if (m == n) {
        if (!nested) continue;
        nested_threshold_into(line_, histogram_, cap, binary_);
        decoder_mask = formats_ & kNestedPasses;
        recorded = 0;
      } else if (m == 0) {
        otsu_threshold_into(line_, binary_, histogram_);
      } else if (m == 1) {
        threshold_into(line_, m, binary_);
        if (have_previous && binary_ == previous_binary_) continue;
      } else if (profile_pass) {
        if (axis_ && upce2 && !ean8) continue;
        retail_profile::runs_into(line_, profile_);
        decoder_mask = kEan8Passes & formats_;
        binary = profile_.binary;
        offsets = profile_.offsets;
        widths = profile_.widths;
      } else {
        if (!have_sharpened_) {
          retail_profile::sharpen_row_into(line_, sharpened_);
          have_sharpened_ = true;
        }
        source = sharpened_;
        threshold_into(sharpened_, m - kSharpenedPlanIndex, binary_);
        decoder_mask = (effort_ == 1 ? kEan8Passes : kSharpenedPasses) & formats_;
      }
      if (!profile_pass) {
        transition_offsets_into(binary_, offsets_);
        refine_run_offsets_into(offsets_, source, false, widths_);
        binary = binary_;
        offsets = offsets_;
        widths = widths_;
      }
      integer_widths_.clear();
      if ((decoder_mask & bits::kCodabar) && offsets.size() > 1) {
        integer_widths_into(offsets, integer_widths_);
      }
      for (bool reversed : {false, true}) {
        read_pass(binary, offsets, widths, decoder_mask, recorded, m, reversed, index, c);
      }
      // Only the second Otsu-or-adaptive pass compares with an earlier binarisation, the first's.
      if (m == 0) {
        previous_binary_.assign(binary.begin(), binary.end());
        have_previous = true;
      }

      if (m == 0 && offsets.size() - 1 < kNestedMaxRuns) {
        int lo = 255, hi = -1;
        if (dark_range(line_, binary, lo, hi) && hi - lo >= kNestedMinSpread) {
          nested = true;
          cap = static_cast<uint8_t>(hi);
        }
      }
    }
  }

  void read_pass(std::span<const uint8_t> binary, std::span<const uint64_t> offsets, std::span<const float> widths,
                 uint32_t decoder_mask, uint32_t recorded, uint32_t plan, bool reversed, uint64_t index, float c) {
    if (binary.empty()) return;
    const uint64_t length = line_.size();
    std::span<const uint64_t> pass_offsets = offsets;
    std::span<const float> pass_widths = widths;
    std::span<const float> pass_integer = integer_widths_;
    if (reversed) {
      reversed_into(widths, reversed_widths_);
      reversed_into(integer_widths_, reversed_integer_);
      reversed_offsets_into(offsets, length, reversed_offsets_);
      pass_offsets = reversed_offsets_;
      pass_widths = reversed_widths_;
      pass_integer = reversed_integer_;
    }
    const uint8_t first_dark = reversed ? binary.back() : binary.front();
    const LineRecord record{pass_widths, pass_offsets, length, index, t0_, c, angle_, step_, first_dark, reversed};
    if (formats_ & bits::kDataBar) databar_.observe(record);
    if ((formats_ & bits::kDataBarExpanded) && (formats_ & bits::kDataBar)) {
      expanded_.observe(record, databar_.windows());
    } else if (formats_ & bits::kDataBarExpanded) {
      expanded_.observe(record);
    }

    std::vector<linear::Read>& reads = reads_;
    reads.clear();
    const linear::Readers& walk = databar::line_readers(!(formats_ & bits::kDataBar) || databar_.line_decodable(),
                                                        !(formats_ & bits::kDataBarExpanded) || expanded_.line_decodable());
    // ITF settles a digit whose narrow/wide split its run widths leave in doubt from the
    // grey line.
    const linear::LineGrey* grey = nullptr;
    linear::LineGrey line_grey;
    if (decoder_mask & bits::kItf) {
      line_grey.samples = reversed ? std::span<const uint8_t>(reversed_line_) : std::span<const uint8_t>(line_);
      run_edges_into(pass_widths, edges_);
      line_grey.edges = edges_;
      grey = &line_grey;
    }
    linear::decode_with_into(walk, pass_widths, first_dark == 1, decoder_mask, true, regions_.limited, reads, grey);
    if (decoder_mask & bits::kCodabar) {
      linear::decode_codabar_into(pass_integer, first_dark == 1, true, regions_.limited, reads);
    }
    for (linear::Read& read : reads) {
      // The profile pass reads an EAN-8 from the line's greys where its runs only located
      // the symbol, and where they read it with digits that fit too loosely for a group of
      // the secondary passes' lines to be reported: there the greys' fit stands for the
      // line when they read the same text.
      const bool loose = read.decoded && read.error > kSecondaryMaxError;
      if ((!read.decoded || loose) && std::string_view(read.format) == "EAN8" && plan == kProfilePlanIndex) {
        if (auto grey_read = retail_gray::decode(line_, pass_widths, read.start, reversed)) {
          if (!read.decoded) {
            read.text = std::move(grey_read->text);
            read.error = grey_read->error;
            read.decoded = true;
          } else if (grey_read->text == read.text) {
            read.error = std::min(read.error, grey_read->error);
          }
        }
      }
      if (read.decoded && std::string_view(read.format) == "UPCE" &&
          grid_contradicts(read, pass_widths, reversed))
        continue;
      if (read.end >= pass_offsets.size() || read.start > read.end) continue;
      CachedRead cached;
      cached.index = recorded;
      cached.plan = plan;
      if (reversed) {
        cached.first = length - pass_offsets[read.end];
        cached.last = length - pass_offsets[read.start];
      } else {
        cached.first = pass_offsets[read.start];
        cached.last = pass_offsets[read.end];
      }
      cached.read = std::move(read);
      cached_.push_back(std::move(cached));
    }
  }

  // Whether the line's own greys, on a module grid fitted to them, read a UPC-E of the
  // run read's place as another text whose check holds. Whatever the pass, a threshold's
  // edges of a symbol of little more than a pixel a module (bars rounded to whole pixels,
  // or softened by blur at two), or of a blurred symbol partly under a light band at any
  // module, may lie a module off in some digits, which then read as other digits, or as
  // digits of the other number set, and UPC-E carries its check digit only in those sets;
  // the grid reads each digit from the grey share of every pixel. The grid reads the
  // line's own greys, the same for every pass, from trials around the run read's place:
  // a pass that reads the same text in the same direction again, its place within the
  // grid's offset slack of one the grid has judged on this line, takes that verdict.
  bool grid_contradicts(const linear::Read& read, std::span<const float> widths, bool reversed) {
    std::array<uint8_t, 8> text{};
    if (read.text.size() != text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(read.text[i] - '0');
    const auto place = upce_grid::place_of(widths, read.start);
    if (!place) return false;
    for (size_t i = 0; i < grid_verdict_count_; ++i) {
      const GridVerdict& v = grid_verdicts_[i];
      if (v.reversed == reversed && v.text == text &&
          std::fabs(v.place.start - place->start) <= upce_grid::kOffsetSlack &&
          std::fabs(v.place.length - place->length) <= upce_grid::kOffsetSlack)
        return v.contradicts;
    }
    const auto grid = upce_grid::read(line_, *place, reversed, text);
    const bool contradicts = grid && *grid != text;
    if (grid_verdict_count_ < grid_verdicts_.size())
      grid_verdicts_[grid_verdict_count_++] = GridVerdict{reversed, text, *place, contradicts};
    return contradicts;
  }

  void merge_cached(uint64_t index, float c) {
    for (const CachedRead& cached : cached_) merge(cached, index, c);
  }

  void merge(const CachedRead& cached, uint64_t index, float c) {
    const linear::Read& read = cached.read;
    const float a0 = static_cast<float>(cached.first) + t0_;
    const float a1 = static_cast<float>(cached.last) + t0_;
    const float q = (a1 - a0) * kGroupEndTolerance;
    const bool secondary = cached.index >= 2;
    // Only groups of the read's format, text and kind can take it; they are indexed, each
    // list in group order, so the first group that takes it is the one a walk over every
    // group would find.
    const uint64_t key = group_key(read.format, read.text, read.decoded);
    for (uint32_t candidate = group_index_.first(key); candidate != OrderedIndex::kNone;
         candidate = group_index_.next(candidate)) {
      Group& g = groups_[candidate];
      if (g.format != read.format || g.decoded != read.decoded || g.text != read.text) continue;
      if (g.ean_add_on && read.add_on && *g.ean_add_on != *read.add_on) continue;
      if (!(std::fabs(g.angle - angle_) < kGroupAngleTolerance)) continue;
      if (!(std::fabs(g.start - a0) < q && std::fabs(g.end - a1) < q)) continue;
      if (!(kGroupLineGap * step_ >= c - g.last_offset)) continue;
      if (blank_between(g, cached, c)) continue;
      g.secondary_only = g.secondary_only && secondary;
      if (g.last_line == index) return;
      dravik::numeric::saturating_increment(g.support);
      if (read.add_on) {
        g.ean_add_on = read.add_on;
        dravik::numeric::saturating_increment(g.add_on_lines);
      }
      g.last_line = index;
      g.last_offset = c;
      g.start = std::min(g.start, a0);
      g.end = std::max(g.end, a1);
      g.error = std::min(g.error, read.error);
      return;
    }
    Group g;
    g.format = read.format;
    g.text = read.text;
    g.ean_add_on = read.add_on;
    g.add_on_lines = read.add_on ? 1 : 0;
    g.support = 1;
    g.last_line = index;
    g.angle = angle_;
    g.start = a0;
    g.end = a1;
    g.first_offset = g.last_offset = c;
    g.error = read.error;
    g.secondary_only = secondary;
    g.decoded = read.decoded;
    g.gs1 = read.gs1;
    group_index_.add(key);
    groups_.push_back(std::move(g));
  }

  // Whether a line position between the group's last line and the line at c (positions
  // where no line gave this read) shows a blank gap across the read's span: an even line
  // of the ground the bars are printed on (the read's lightest grey), as between two
  // symbols of one text stacked along their bars. A line that failed to read the symbol
  // (noise, a flaw, a band of shade, ink or glare laid across it) still shows its bars or
  // has another grey.
  bool blank_between(const Group& g, const CachedRead& cached, float c) const {
    if (!(c - g.last_offset > 1.5f * step_)) return false;
    const uint64_t first = std::min<uint64_t>(cached.first, line_.size());
    const uint64_t last = std::min<uint64_t>(cached.last, line_.size());
    if (last <= first) return false;
    const auto [lo, hi] = std::minmax_element(line_.begin() + static_cast<std::ptrdiff_t>(first),
                                              line_.begin() + static_cast<std::ptrdiff_t>(last));
    const float range = static_cast<float>(*hi - *lo);
    const float a0 = static_cast<float>(cached.first) + t0_, a1 = static_cast<float>(cached.last) + t0_;
    for (int k = 1; k < static_cast<int>(kGroupLineGap); ++k) {
      const float gap = g.last_offset + static_cast<float>(k) * step_;
      if (!(gap < c - 0.5f * step_)) break;
      int inside = 0, least = 255, most = 0, sum = 0;
      for (int j = 0; j < kGapSamples; ++j) {
        const float a = a0 + (static_cast<float>(j) + 0.5f) * (a1 - a0) / static_cast<float>(kGapSamples);
        const Point p = line_point(a, gap, cos_, sin_);
        const int64_t x = rounded_coordinate(p.x), y = rounded_coordinate(p.y);
        if (x < 0 || y < 0 || static_cast<uint64_t>(x) >= width_ || static_cast<uint64_t>(y) >= height_) continue;
        const int v = grey_[static_cast<uint64_t>(y) * width_ + static_cast<uint64_t>(x)];
        ++inside;
        least = std::min(least, v);
        most = std::max(most, v);
        sum += v;
      }
      if (2 * inside < kGapSamples) continue;
      const float mean = static_cast<float>(sum) / static_cast<float>(inside);
      if (static_cast<float>(most - least) < kBlankShare * range &&
          std::fabs(mean - static_cast<float>(*hi)) < kGroundShare * range)
        return true;
    }
    return false;
  }

  // Whether a group passes finish's filters of support and error (its frame aside): a
  // read it would report.
  bool stands(const Group& h) const {
    return h.support >= 2 && !(h.secondary_only && h.error > kSecondaryMaxError);
  }

  // Whether lines at a Code 39 or EAN-8 group's place read other texts there too often
  // for its own lines to settle the text: the lines of its text there must outnumber
  // those of the other texts together and double the most of any one of them: the one
  // vote of reads at one place (holds_place, common/place_vote.h), over lines, with the
  // parameters kCode39LinesVote and kEan8LinesVote. Code 39 carries no check
  // character, so a character misread on a few neighbouring lines (an edge moved by a
  // pixel, a start character's gain that the later characters do not share) is a text of
  // its own; an EAN-8's check holds for its 1s and 7s, or 2s and 8s, turned into each
  // other in both halves by a bar gain that fits neither (linear/ean_upc.cpp). The lines
  // that read the symbol right may lie apart, each a group of one line that is never
  // reported and so no rival to it, or come from a pass whose groups are dropped for
  // their error. A group is at g's place when its format and angle are g's, its span
  // overlaps g's by the vote's share of the shorter and its lines lie within g's, widened by the gap a
  // group bridges: a symbol stacked beside g, whose lines reach beyond, is none. An
  // EAN-8's place reaches over the bars of its outline `quad` (refine_axes follows them
  // to their ends), where lines that read it, lines that read another text and lines
  // that read it again alternate.
  // An EAN-8's rivals there are the texts a bar gain turns its text into
  // (turned_by_gain), the one doubt its check digit leaves, and the groups of other texts
  // that stand (stands): lines of a blurred symbol that a sharpened pass reads as digits
  // of another kind, at an error that drops their group, or a text read on one line alone,
  // are no evidence against it, but a group that finish would report is another read of
  // the same bars, which all the lines of both texts there settle (acceptance::settle
  // would weigh one group of each). Its lines must double the largest group of any one
  // rival text,
  // as a reported read's support is one group's lines (finish adds none for repeats):
  // lines that read a rival in places apart, groups too small to stand, count among the
  // rivals together.
  bool outvoted(const Group& g, const Quad& quad) {
    const bool ean8 = dravik::acceptance::votes(dravik::acceptance::kEan8LinesVote, g.format);
    const dravik::acceptance::PlaceVote& vote =
        ean8 ? dravik::acceptance::kEan8LinesVote : dravik::acceptance::kCode39LinesVote;
    const float reach = kGroupLineGap * step_;
    float first = g.first_offset - reach, last = g.last_offset + reach;
    if (ean8) {
      const float cs = std::cos(g.angle), sn = std::sin(g.angle);
      for (const Point& p : quad) {
        const float across = -p.x * sn + p.y * cs;
        first = std::min(first, across);
        last = std::max(last, across);
      }
    }
    // Every group in voted_ is a decoded Code 39 or EAN-8 group.
    const auto at_place = [&](const Group& h) {
      if (h.format != g.format) return false;
      if (!(std::fabs(h.angle - g.angle) < kGroupAngleTolerance)) return false;
      const float overlap = std::min(g.end, h.end) - std::max(g.start, h.start);
      if (!dravik::acceptance::at_one_place(vote, overlap, std::min(g.end - g.start, h.end - h.start))) return false;
      return h.first_offset >= first && h.last_offset <= last;
    };
    // Every group has one line or more, so a rival met is a rival of lines.
    dravik::acceptance::PlaceTally tally;
    rivals_.clear();
    for (const Group* h : voted_) {
      if (!at_place(*h)) continue;
      if (h->text == g.text) {
        tally.own = dravik::numeric::saturating_add(tally.own, h->support);
      } else if (ean8) {
        // One rival is one group.
        if (turned_by_gain(g.text, h->text) || stands(*h)) tally.add_rival(h->support);
      } else {
        rivals_.push_back({&h->text, h->support});
      }
    }
    // One rival is one text: the other texts' lines summed per text, sorted by text, each
    // run one text.
    std::sort(rivals_.begin(), rivals_.end(),
              [](const RivalLines& a, const RivalLines& b) { return *a.text < *b.text; });
    for (size_t i = 0; i < rivals_.size();) {
      uint64_t lines = 0;
      size_t j = i;
      for (; j < rivals_.size() && *rivals_[j].text == *rivals_[i].text; ++j)
        lines = dravik::numeric::saturating_add(lines, rivals_[j].lines);
      tally.add_rival(lines);
      i = j;
    }
    return !dravik::acceptance::holds_place(vote, tally);
  }

  static uint64_t group_key(std::string_view format, std::string_view text, bool decoded) {
    return dravik::hash::format_text(format, text) * 2 + (decoded ? 1 : 0);
  }

  std::vector<Detection> finish() {
    std::stable_sort(groups_.begin(), groups_.end(),
                     [](const Group& a, const Group& b) { return a.support > b.support; });
    std::vector<Detection> out;
    OrderedIndex kept_index;  // the detections in `out`, by format and text
    add_on_votes_.clear();
    voted_.clear();
    for (const Group& h : groups_) {
      if (h.decoded && is_voted_format(h.format)) voted_.push_back(&h);
    }
    const uint64_t side = std::min(width_, height_);
    const float half = step_ / 2.0f;
    for (const Group& g : groups_) {
      if (g.secondary_only && g.error > kSecondaryMaxError) continue;
      if (g.support < 2 && (side >= kSmallSide || !bars_shown_beside(grey_, width_, height_, g))) continue;
      const bool add_on_ok = g.add_on_lines >= min_support_;
      if (g.decoded) {
        if (dravik::acceptance::lacks_required_add_on(add_ons_required(), g.format, add_on_ok)) continue;
      } else if (g.support < kLocatedMinSupport || g.error > kLocatedMaxError) {
        continue;
      }
      if (!direction_agrees(grey_, width_, height_, g).first) continue;

      const float cs = std::cos(g.angle), sn = std::sin(g.angle);
      const float lo = g.first_offset - half, hi = g.last_offset + half;
      Quad quad;
      const std::array<std::pair<float, float>, 4> corners = {
          std::pair{g.start, lo}, std::pair{g.end, lo}, std::pair{g.end, hi}, std::pair{g.start, hi}};
      for (size_t k = 0; k < 4; ++k) quad[k] = line_point(corners[k].first, corners[k].second, cs, sn);
      quad = linear_geometry::refine_axes(grey_, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), quad,
                                          g.format == "EAN8");
      quad = linear_geometry::held_in_frame(quad, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
      if (g.decoded && is_voted_format(g.format) && outvoted(g, quad)) continue;
      if (!g.decoded) {
        regions_.add(g.format, quad, g.support, 1.0f - g.error);
        continue;
      }
      float cx = 0.0f, cy = 0.0f;
      for (const Point& p : quad) {
        cx += p.x;
        cy += p.y;
      }
      cx /= 4.0f;
      cy /= 4.0f;
      // Only earlier detections of the same format and text can repeat this one.
      const uint64_t key = group_key(g.format, g.text, true);
      uint32_t repeated = OrderedIndex::kNone;
      for (uint32_t k = kept_index.first(key); k != OrderedIndex::kNone; k = kept_index.next(k)) {
        const Detection& d = out[k];
        if (d.format == g.format && d.text == g.text && box_contains(d.polygon, {cx, cy}, step_)) {
          repeated = k;
          break;
        }
      }
      const uint32_t detection = repeated != OrderedIndex::kNone ? repeated : static_cast<uint32_t>(out.size());
      if (g.ean_add_on && g.add_on_lines > 0) add_on_votes_.push_back({detection, &*g.ean_add_on, g.add_on_lines});
      if (repeated != OrderedIndex::kNone) continue;
      kept_index.add(key);
      Detection d;
      d.ean_add_on = add_on_ok ? g.ean_add_on : std::nullopt;
      d.format = g.format;
      d.text = g.text;
      d.polygon = quad;
      d.support = g.support;
      d.error = g.error;
      d.gs1 = g.gs1;
      out.push_back(std::move(d));
    }
    settle_add_ons(out);
    return out;
  }

  // The add-on of each detection that read one, from every group of its text at its
  // place: the add-on its lines read when they outnumber the lines that read other add-on
  // digits there together, else none. Groups that repeat a detection without an add-on of
  // its own give it none: bars beside a symbol that few of its lines read as an add-on
  // are not taken for one. A two-digit add-on carries only a parity, so one of its digits
  // misread on some lines still passes; those lines disagree with the others digit by
  // digit, and an add-on the lines do not agree on is not read. Where add-ons are
  // required, a detection left without one is dropped.
  void settle_add_ons(std::vector<Detection>& out) {
    if (add_on_votes_.empty()) return;
    std::sort(add_on_votes_.begin(), add_on_votes_.end(), [](const AddOnVote& a, const AddOnVote& b) {
      return a.detection != b.detection ? a.detection < b.detection : *a.add_on < *b.add_on;
    });
    std::vector<uint32_t> dropped;
    for (size_t i = 0; i < add_on_votes_.size();) {
      const uint32_t detection = add_on_votes_[i].detection;
      const std::string* best = nullptr;
      uint64_t best_lines = 0, total = 0;
      while (i < add_on_votes_.size() && add_on_votes_[i].detection == detection) {
        const std::string* add_on = add_on_votes_[i].add_on;
        uint64_t lines = 0;
        for (; i < add_on_votes_.size() && add_on_votes_[i].detection == detection && *add_on_votes_[i].add_on == *add_on;
             ++i)
          lines = dravik::numeric::saturating_add(lines, add_on_votes_[i].lines);
        total = dravik::numeric::saturating_add(total, lines);
        if (lines > best_lines) {
          best_lines = lines;
          best = add_on;
        }
      }
      if (detection >= out.size()) continue;
      Detection& d = out[detection];
      if (!d.ean_add_on) continue;
      const bool agreed = best != nullptr && best_lines >= min_support_ && best_lines > total - best_lines;
      if (agreed) {
        d.ean_add_on = *best;
      } else {
        d.ean_add_on.reset();
        if (dravik::acceptance::lacks_required_add_on(add_ons_required(), d.format, d.ean_add_on.has_value()))
          dropped.push_back(detection);
      }
    }
    for (auto k = dropped.rbegin(); k != dropped.rend(); ++k) out.erase(out.begin() + *k);
  }

  bool add_ons_required() const { return (formats_ & bits::kAddOnRequired) != 0; }

  std::span<const uint8_t> grey_;
  uint64_t width_, height_;
  uint32_t formats_;
  uint64_t effort_;
  regions::Regions& regions_;
  float step_ = 2.0f;
  uint64_t min_support_ = 2;
  bool stacked_ = false;
  std::optional<ContentBox> box_;
  uint64_t lines_ = 0;

  // The current angle.
  float angle_ = 0.0f, cos_ = 1.0f, sin_ = 0.0f, amin_ = 0.0f, amax_ = 0.0f;
  bool row_mode_ = false, column_mode_ = false, axis_ = false, band_ = false;
  float band_lo_ = 0.0f, band_hi_ = 0.0f;
  uint64_t path_length_ = 0;

  // The current line and its scratch (the caller's lists).
  std::vector<uint8_t>& line_;
  std::vector<uint8_t>& last_line_;
  bool have_last_line_ = false;
  float t0_ = 0.0f;
  std::vector<uint8_t>& binary_;
  std::vector<uint8_t>& previous_binary_;
  std::vector<uint8_t>& sharpened_;
  bool have_sharpened_ = false;
  // The module grid's verdicts on the UPC-E run reads of the current line
  // (Engine::grid_contradicts).
  struct GridVerdict {
    bool reversed = false;
    std::array<uint8_t, 8> text{};
    upce_grid::Place place;
    bool contradicts = false;
  };
  std::array<GridVerdict, 8> grid_verdicts_{};
  size_t grid_verdict_count_ = 0;
  GreyHistogram histogram_{};  // of the line, from its Otsu pass, for its nested pass
  std::vector<uint64_t>& offsets_;
  std::vector<uint64_t>& reversed_offsets_;
  std::vector<float>& widths_;
  std::vector<float>& integer_widths_;
  std::vector<float>& reversed_widths_;
  std::vector<float>& reversed_integer_;
  std::vector<uint8_t>& reversed_line_;  // the line read from its end, for reversed passes
  std::vector<float>& edges_;            // where each run of the pass begins
  retail_profile::Runs& profile_;
  std::vector<linear::Read>& reads_;
  std::vector<CachedRead> cached_;
  std::vector<Group> groups_;
  // One group's add-on lines, for the detection (index in finish's output) it reads.
  struct AddOnVote {
    uint32_t detection;
    const std::string* add_on;
    uint64_t lines;
  };
  std::vector<AddOnVote> add_on_votes_;
  // Lines of another text at a Code 39 group's place (Engine::outvoted).
  struct RivalLines {
    const std::string* text;
    uint64_t lines;
  };
  std::vector<RivalLines> rivals_;
  std::vector<const Group*> voted_;  // the decoded Code 39 and EAN-8 groups, for Engine::outvoted
  OrderedIndex group_index_;  // groups by group_key, in group order
  databar::Stacked& databar_;
  expanded::Stacked& expanded_;
};

}  // namespace

int64_t rounded_coordinate(float v) {
  // Below 2^22 in magnitude the fraction v − trunc(v) is exact, so comparing it with ±0.5
  // rounds half away from zero without the library call.
  if (!(std::fabs(v) < 4194304.0f)) return saturate_cast<int64_t>(std::round(v));
  auto i = static_cast<int64_t>(v);
  const float f = v - static_cast<float>(i);
  if (f >= 0.5f) {
    ++i;
  } else if (f <= -0.5f) {
    --i;
  }
  return i;
}

std::optional<std::pair<uint64_t, uint64_t>> line_extent(float a0, float cs, float sn, float c, uint64_t width,
                                                         uint64_t height, uint64_t from, uint64_t to,
                                                         uint64_t min_length) {
  if (from > to) return std::nullopt;
  const float c_sn = c * sn, c_cs = c * cs;
  auto x_of = [&](uint64_t i) { return rounded_coordinate((a0 + static_cast<float>(i)) * cs - c_sn); };
  auto y_of = [&](uint64_t i) { return rounded_coordinate((a0 + static_cast<float>(i)) * sn + c_cs); };
  // The first index of [from, to] where a predicate that turns true once holds (to + 1 when none).
  auto first_true = [&](auto holds) {
    uint64_t lo = from, hi = to + 1;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (holds(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  uint64_t first = from, end = to + 1;  // inside: [first, end)
  auto at_or_past = [&](int64_t v, uint64_t bound) { return v >= 0 && static_cast<uint64_t>(v) >= bound; };
  // The lower ends first: with a coordinate non-decreasing in i the inside part starts at
  // the first index at or past 0, otherwise at the first below the limit.
  auto lower = [&](auto coordinate, float rate, uint64_t limit) {
    if (rate >= 0.0f) {
      first = std::max(first, first_true([&](uint64_t i) { return coordinate(i) >= 0; }));
    } else {
      first = std::max(first, first_true([&](uint64_t i) { return !at_or_past(coordinate(i), limit); }));
    }
  };
  // ... and it ends before the first index at or past the limit, or the first below 0.
  auto upper = [&](auto coordinate, float rate, uint64_t limit) {
    if (rate >= 0.0f) {
      end = std::min(end, first_true([&](uint64_t i) { return at_or_past(coordinate(i), limit); }));
    } else {
      end = std::min(end, first_true([&](uint64_t i) { return coordinate(i) < 0; }));
    }
  };
  lower(x_of, cs, width);
  lower(y_of, sn, height);
  if (first > to || to - first + 1 < min_length) return std::nullopt;
  // The inside indices form one interval starting at `first`: when the index min_length − 1
  // further on is outside, the interval is shorter.
  if (min_length > 1) {
    const uint64_t probe = first + (min_length - 1);
    const int64_t x = x_of(probe), y = y_of(probe);
    if (x < 0 || y < 0 || at_or_past(x, width) || at_or_past(y, height)) return std::nullopt;
  }
  upper(x_of, cs, width);
  upper(y_of, sn, height);
  if (first >= end || end - first < min_length) return std::nullopt;
  return std::make_pair(first, end - 1);
}

void slanted_samples(std::span<const uint8_t> grey, uint64_t width, uint64_t height, float a_min, float cos_a,
                     float sin_a, float c, uint64_t first, uint64_t last, const SampleBox& box, uint8_t* out) {
  const float cs = c * sin_a, cc = c * cos_a;
  const uint8_t background = grey[0];
  const int64_t bx0 = box.x0, bx1 = box.x1, by0 = box.y0, by1 = box.y1;
  const uint8_t* pixels = grey.data();
  uint64_t i = first;
#if defined(__x86_64__)
  if (width < kMaxLaneCoordinate && height < kMaxLaneCoordinate && dravik::dispatch::avx2()) {
    const int64_t bounds[4] = {bx0, bx1, by0, by1};
    i = slanted_samples_avx2(pixels, width, first, last, a_min, cos_a, sin_a, cs, cc, bounds, background, out);
  }
#endif
#if defined(__SSE2__)
  // Four samples at a time while the frame is small enough for every inside coordinate
  // to round through 32-bit truncation as rounded_coordinate does (the extent lies in
  // the frame): the same products, sums and rounding lane by lane, the pixels read after.
  if (width < kMaxLaneCoordinate && height < kMaxLaneCoordinate) {
    const __m128 lane_cos = _mm_set1_ps(cos_a), lane_sin = _mm_set1_ps(sin_a);
    const __m128 lane_cs = _mm_set1_ps(cs), lane_cc = _mm_set1_ps(cc), lane_min = _mm_set1_ps(a_min);
    const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
    auto rounded = [&](__m128 v) {
      const __m128i t = _mm_cvttps_epi32(v);
      const __m128 f = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
      // A true comparison is −1 in every bit: subtracting it adds one.
      return _mm_add_epi32(_mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(f, half))),
                           _mm_castps_si128(_mm_cmple_ps(f, minus_half)));
    };
    const auto start = static_cast<int32_t>(i);
    __m128i index = _mm_set_epi32(start + 3, start + 2, start + 1, start);
    alignas(16) std::array<int32_t, 4> xs, ys;
    for (; i + 3 <= last; i += 4) {
      const __m128 a = _mm_add_ps(lane_min, _mm_cvtepi32_ps(index));
      _mm_store_si128(reinterpret_cast<__m128i*>(xs.data()), rounded(_mm_sub_ps(_mm_mul_ps(a, lane_cos), lane_cs)));
      _mm_store_si128(reinterpret_cast<__m128i*>(ys.data()), rounded(_mm_add_ps(_mm_mul_ps(a, lane_sin), lane_cc)));
      for (size_t l = 0; l < 4; ++l) {
        const int64_t ix = xs[l], iy = ys[l];
        uint8_t v = background;
        if (ix >= bx0 && ix <= bx1 && iy >= by0 && iy <= by1) v = pixels[static_cast<uint64_t>(iy) * width + static_cast<uint64_t>(ix)];
        out[i - first + l] = v;
      }
      index = _mm_add_epi32(index, _mm_set1_epi32(4));
    }
  }
#endif
  for (; i <= last; ++i) {
    const float a = a_min + static_cast<float>(i);
    const int64_t ix = rounded_coordinate(a * cos_a - cs), iy = rounded_coordinate(a * sin_a + cc);
    uint8_t v = background;
    if (ix >= bx0 && ix <= bx1 && iy >= by0 && iy <= by1) v = pixels[static_cast<uint64_t>(iy) * width + static_cast<uint64_t>(ix)];
    out[i - first] = v;
  }
}

bool box_contains(const Quad& polygon, Point p, float margin) {
  float x0 = polygon[0].x, x1 = x0, y0 = polygon[0].y, y1 = y0;
  for (const Point& v : polygon) {
    x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
  }
  return p.x >= x0 - margin && p.x <= x1 + margin && p.y >= y0 - margin && p.y <= y1 + margin;
}

std::pair<bool, double> direction_agrees(std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                                         const Group& group) {
  const float cs = std::cos(group.angle), sn = std::sin(group.angle);
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int m = 0; m < kDirectionRows; ++m) {
    const float b = group.first_offset +
                    (static_cast<float>(m) + 0.5f) * (group.last_offset - group.first_offset) / static_cast<float>(kDirectionRows);
    for (int j = 0; j < kDirectionColumns; ++j) {
      const float a = group.start + (static_cast<float>(j) + 0.5f) * (group.end - group.start) *
                                        (1.0f / static_cast<float>(kDirectionColumns));
      const int64_t x = saturate_cast<int64_t>(std::round(a * cs - b * sn));
      const int64_t y = saturate_cast<int64_t>(std::round(a * sn + b * cs));
      if (x <= 0 || y <= 0 || x >= static_cast<int64_t>(width) - 1 || y >= static_cast<int64_t>(height) - 1) continue;
      auto p = [&](int64_t px, int64_t py) { return static_cast<double>(grey[static_cast<uint64_t>(py) * width + px]); };
      const double gx = p(x + 1, y) - p(x - 1, y);
      const double gy = p(x, y + 1) - p(x, y - 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  const double t = std::hypot(sxx - syy, 2.0 * sxy);
  if (t < kNoDominantDirection * (sxx + syy)) return {true, t};
  if (t < kMinGradient) return {true, kMinGradient};
  const float twice = 2.0f * group.angle;
  const double measure = (2.0 * sxy * static_cast<double>(std::sin(twice)) +
                          (sxx - syy) * static_cast<double>(std::cos(twice))) / t;
  return {measure >= kMinAgreement, measure};
}

LinearScan scan_lines(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                      uint64_t effort, regions::Regions& regions) {
  LineScratch scratch;
  return scan_lines(grey, width, height, formats, effort, regions, scratch);
}

LinearScan scan_lines(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                      uint64_t effort, regions::Regions& regions, LineScratch& scratch) {
  if (width == 0 || height == 0) return {};
  LinearScan scan = Engine(grey, width, height, formats, effort, regions, scratch).run();
  release_long_lines(scratch);
  return scan;
}

void release_long_lines(LineScratch& scratch) {
  auto release = [](auto& buffer) {
    if (buffer.capacity() > kKeptLineSamples) std::decay_t<decltype(buffer)>().swap(buffer);
  };
  release(scratch.line);
  release(scratch.last_line);
  release(scratch.binary);
  release(scratch.previous_binary);
  release(scratch.sharpened);
  release(scratch.reversed_line);
  release(scratch.offsets);
  release(scratch.reversed_offsets);
  release(scratch.widths);
  release(scratch.integer_widths);
  release(scratch.reversed_widths);
  release(scratch.reversed_integer);
  release(scratch.edges);
  release(scratch.profile.binary);
  release(scratch.profile.widths);
  release(scratch.profile.offsets);
  if (scratch.stacked) {
    scratch.stacked->databar.release_line_over(kKeptLineSamples);
    scratch.stacked->expanded.release_line_over(kKeptLineSamples);
  }
}

}  // namespace barcode_multiformat
