// The recovery pass: grid cells of strongly oriented texture that no read accounts for
// become seeds; around at most two of them trial quads along the texture's gradient are
// kept when they show bar transitions, the window about the seed is upscaled three times
// and each kept quad is scanned by the recovery engine. Reads the retail pass does not
// hold yet are appended to its barcodes; every attempt is recorded in the document.
#include "scanner/recovery.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "common/dispatch.h"
#include "common/grey.h"
#include "common/numeric.h"
#include "common/outline.h"
#include "recovery-core/region_json.h"
#include "scanner/detail.h"
#include "scanner/scanner.h"

namespace dravik::detail::recovery_steps {
namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
using barcode_research_core::sampling::Error;
using barcode_research_core::sampling::ImageView;
using barcode_research_core::sampling::Result;

// Seed grid: cells of 24 px from (1, 1), 6 x 6 samples 4 px apart, and the score a cell
// must exceed.
constexpr int64_t kCellStart = 1;
constexpr int64_t kCellStep = 24;
constexpr int64_t kCellMargin = 24;
constexpr int64_t kCellSamples = 6;
constexpr int64_t kSampleStep = 4;
constexpr double kCellCentre = 12.0;
constexpr double kMinScore = 5.0;
// Seed selection: at most two, at least 128 px apart; a later seed needs 0.6 of the
// first one's score.
constexpr size_t kMaxSeeds = 2;
constexpr double kSeedSpacing = 128.0;
constexpr double kScoreShare = 0.6;
// Orientation block half-size and trial quads: 192 x 48 px at 0, -3 and +3 degrees,
// kept with 32 transitions.
constexpr int64_t kOrientationRadius = 12;
constexpr double kHalfLength = 96.0;
constexpr double kHalfWidth = 24.0;
constexpr std::array<double, 3> kTrialDegrees{0.0, -3.0, 3.0};
constexpr uint64_t kTrialTransitions = 32;
// Window side at most, and the upscaling factor.
constexpr uint64_t kWindowSide = 256;
constexpr uint64_t kFactor = 3;
// Reads thinner than this (px) are deferred.
constexpr double kMinThickness = 1.0;

// The grey of a pixel (grey::real), all three bytes the one byte of a one-channel image.
double luma(const ImageView& image, int64_t x, int64_t y) {
  const uint8_t* p = image.data + uint64_t(y) * image.stride + uint64_t(x) * image.channels;
  const double c0 = p[0];
  const double c1 = image.channels == 1 ? p[0] : p[1];
  const double c2 = image.channels == 1 ? p[0] : p[2];
  return grey::real(c0, c1, c2);
}

// The nearest integer, halves away from zero, saturated.
int64_t nearest(double v) { return dravik::numeric::saturate_cast<int64_t>(std::round(v)); }

double point_distance(const RecoverySeed& a, const RecoverySeed& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

bool is_seed(double score) { return score > kMinScore; }

// The seeds: every cell whose oriented-texture score exceeds 5, in grid order (rows outer).
// The bounds are signed, so a side of 25 px or less has no cell.
std::vector<RecoverySeed> grid_seeds(const ImageView& image) {
  std::vector<RecoverySeed> seeds;
  const int64_t width = int64_t(image.width);
  const int64_t height = int64_t(image.height);
  constexpr double n = double(kCellSamples * kCellSamples);
  for (int64_t y = kCellStart; y < height - kCellMargin; y += kCellStep) {
    for (int64_t x = kCellStart; x < width - kCellMargin; x += kCellStep) {
      double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
      for (int64_t j = 0; j < kCellSamples; ++j) {
        for (int64_t i = 0; i < kCellSamples; ++i) {
          const int64_t px = x + kSampleStep * i;
          const int64_t py = y + kSampleStep * j;
          const double l = luma(image, px, py);
          const double gx = luma(image, px + 1, py) - l;
          const double gy = luma(image, px, py + 1) - l;
          sx += gx;
          sy += gy;
          sxx += gx * gx;
          syy += gy * gy;
          sxy += gx * gy;
        }
      }
      const double a = std::max(sxx - sx * sx / n, 0.0);
      const double b = std::max(syy - sy * sy / n, 0.0);
      const double c = sxy - sx * sy / n;
      const double coherence = std::sqrt((b - a) * (b - a) + 4.0 * c * c) / (a + b + 1.0);
      const double score = std::sqrt((a + b) / n) * (coherence * coherence);
      if (is_seed(score)) seeds.push_back({double(x) + kCellCentre, double(y) + kCellCentre, score});
    }
  }
  return seeds;
}

// The selected seeds: the strongest, stably by score, at most two, none within 128 px of one
// already selected.
std::vector<RecoverySeed> select_seeds(std::vector<RecoverySeed> seeds) {
  std::stable_sort(seeds.begin(), seeds.end(),
                   [](const RecoverySeed& a, const RecoverySeed& b) { return a.score > b.score; });
  std::vector<RecoverySeed> selected;
  for (const RecoverySeed& s : seeds) {
    if (selected.size() == kMaxSeeds) break;
    const bool near = std::any_of(selected.begin(), selected.end(), [&](const RecoverySeed& t) {
      return point_distance(s, t) < kSeedSpacing;
    });
    if (!near) selected.push_back(s);
  }
  return selected;
}

namespace {

// The dominant gradient direction (radians) of the Scharr gradients in the
// 24 x 24 block about the seed.
double orientation(const ImageView& image, const RecoverySeed& s) {
  const int64_t ylo = std::max<int64_t>(nearest(s.y) - kOrientationRadius, 1);
  const int64_t yhi = std::min<int64_t>(int64_t(image.height) - 1,
                                        dravik::numeric::saturate_cast<int64_t>(std::ceil(s.y + double(kOrientationRadius))));
  const int64_t xlo = std::max<int64_t>(nearest(s.x) - kOrientationRadius, 1);
  const int64_t xhi = std::min<int64_t>(int64_t(image.width) - 1,
                                        dravik::numeric::saturate_cast<int64_t>(std::ceil(s.x + double(kOrientationRadius))));
  double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  double m = 0.0;
  const auto L = [&](int64_t x, int64_t y) { return luma(image, x, y); };
  for (int64_t y = ylo; y < yhi; ++y) {
    for (int64_t x = xlo; x < xhi; ++x) {
      const double gx = (3.0 * (L(x + 1, y - 1) - L(x - 1, y - 1)) + 10.0 * (L(x + 1, y) - L(x - 1, y)) +
                         3.0 * (L(x + 1, y + 1) - L(x - 1, y + 1))) /
                        16.0;
      const double gy = (3.0 * (L(x - 1, y + 1) - L(x - 1, y - 1)) + 10.0 * (L(x, y + 1) - L(x, y - 1)) +
                         3.0 * (L(x + 1, y + 1) - L(x + 1, y - 1))) /
                        16.0;
      sx += gx;
      sy += gy;
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
      m += 1.0;
    }
  }
  if (m == 0.0) return 0.0;
  return 0.5 * std::atan2(2.0 * (sxy - sx * sy / m), (sxx - sx * sx / m) - (syy - sy * sy / m));
}

// The trial quad of the seed at angle phi: 192 px along (cos phi, sin phi),
// 48 px across.
Quad trial_quad(const RecoverySeed& s, double phi) {
  const double ux = std::cos(phi), uy = std::sin(phi);
  const double vx = -uy, vy = ux;
  return Quad{{{s.x - kHalfLength * ux - kHalfWidth * vx, s.y - kHalfLength * uy - kHalfWidth * vy},
               {s.x + kHalfLength * ux - kHalfWidth * vx, s.y + kHalfLength * uy - kHalfWidth * vy},
               {s.x + kHalfLength * ux + kHalfWidth * vx, s.y + kHalfLength * uy + kHalfWidth * vy},
               {s.x - kHalfLength * ux + kHalfWidth * vx, s.y - kHalfLength * uy + kHalfWidth * vy}}};
}

}  // namespace

Window window_of(const ImageView& image, const RecoverySeed& s) {
  Window win;
  win.w = std::min<uint64_t>(image.width, kWindowSide);
  win.h = std::min<uint64_t>(image.height, kWindowSide);
  const int64_t x0 = std::min(std::max<int64_t>(nearest(s.x - double(win.w) / 2.0), 0), int64_t(image.width - win.w));
  const int64_t y0 = std::min(std::max<int64_t>(nearest(s.y - double(win.h) / 2.0), 0), int64_t(image.height - win.h));
  win.x0 = uint64_t(x0);
  win.y0 = uint64_t(y0);
  return win;
}

namespace {

// The taps of n output coordinates over a source side of `size` pixels: centres at
// (i + 0.5) / 3 - 0.5, clamped to the side.
void upscale_taps(std::vector<UpscaleTap>& taps, uint64_t n, uint64_t size) {
  taps.resize(n);
  const double last = double(size - 1);
  for (uint64_t i = 0; i < n; ++i) {
    const double u = std::min(std::max((double(i) + 0.5) / double(kFactor) - 0.5, 0.0), last);
    const double a = std::floor(u);
    taps[i].a = uint64_t(a);
    taps[i].a1 = std::min<uint64_t>(taps[i].a + 1, size - 1);
    taps[i].t = u - a;
  }
}

// A bilinear value as a byte: the nearest integer, halves away from zero, within 0..255.
// Clamping before rounding gives the same byte as after, and within 0..255 the truncation
// plus one where the remainder is at least a half is that rounding, without a branch on
// the remainder (which mispredicts on textured windows).
inline uint8_t upscaled_byte(double value) {
  const double v = std::min(std::max(value, 0.0), 255.0);
  const int whole = int(v);
  return uint8_t(whole + (v - double(whole) >= 0.5 ? 1 : 0));
}

// One output row of a grey window from its two source rows interpolated along x: each
// pixel's value once, as (v, v, v, 255).
void grey_row(const double* top, const double* bottom, double ty, uint64_t n, uint8_t* line) {
  const double wt = 1.0 - ty;
  for (uint64_t c = 0; c < n; ++c) {
    const uint32_t v = upscaled_byte(top[c] * wt + bottom[c] * ty);
    const uint32_t word = v * 0x010101u + 0xff000000u;
    std::memcpy(line + 4 * c, &word, 4);
  }
}

#if defined(__x86_64__)
// grey_row four pixels a step, with upscaled_byte's clamp, truncation and half test.
DRAVIK_AVX2 void grey_row_avx2(const double* top, const double* bottom, double ty, uint64_t n, uint8_t* line) {
  const __m256d wt = _mm256_set1_pd(1.0 - ty);
  const __m256d tyv = _mm256_set1_pd(ty);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d high = _mm256_set1_pd(255.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m128i spread = _mm_set1_epi32(0x010101);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xff000000u));
  uint64_t c = 0;
  for (; c + 4 <= n; c += 4) {
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(top + c), wt),
                                    _mm256_mul_pd(_mm256_loadu_pd(bottom + c), tyv));
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(v, zero), high);
    const __m256d whole = _mm256_round_pd(clamped, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(clamped, whole), half, _CMP_GE_OQ), one);
    const __m128i bytes = _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4 * c), _mm_or_si128(_mm_mullo_epi32(bytes, spread), alpha));
  }
  grey_row(top + c, bottom + c, ty, n - c, line + 4 * c);
}
#endif

}  // namespace

// The window upscaled three times, bilinear. Each source row is interpolated
// along x once, for every output row between it and the next, and a grey window's value
// is computed once a pixel: the same operations in the same order as the value of each
// output byte written out in full.
std::span<const uint8_t> upscale(const ImageView& image, const Window& win, UpscaleScratch& scratch) {
  const uint64_t ow = kFactor * win.w;
  const uint64_t oh = kFactor * win.h;
  const uint64_t stride = 4 * ow;
  const uint64_t ch = image.channels;
  const uint64_t colours = ch == 1 ? 1 : 3;
  scratch.window.resize(stride * oh);
  upscale_taps(scratch.columns, ow, win.w);
  upscale_taps(scratch.rows, oh, win.h);
  scratch.across.resize(2 * ow * colours);
  // The source row held in each half of `across` (a row and the next differ in parity).
  std::array<uint64_t, 2> held{~uint64_t{0}, ~uint64_t{0}};
  const auto across = [&](uint64_t j) -> const double* {
    double* row = scratch.across.data() + (j % 2) * ow * colours;
    if (held[j % 2] == j) return row;
    held[j % 2] = j;
    const uint8_t* src = image.data + (win.y0 + j) * image.stride + win.x0 * ch;
    for (uint64_t c = 0; c < ow; ++c) {
      const UpscaleTap& tx = scratch.columns[c];
      const uint8_t* p = src + tx.a * ch;
      const uint8_t* p1 = src + tx.a1 * ch;
      for (uint64_t k = 0; k < colours; ++k)
        row[c * colours + k] = (1.0 - tx.t) * double(p[k]) + tx.t * double(p1[k]);
    }
    return row;
  };
#if defined(__x86_64__)
  const bool avx2 = dravik::dispatch::avx2();
#endif
  for (uint64_t r = 0; r < oh; ++r) {
    const UpscaleTap& ty = scratch.rows[r];
    const double* top = across(ty.a);
    const double* bottom = across(ty.a1);
    uint8_t* line = scratch.window.data() + r * stride;
    if (colours == 1) {
#if defined(__x86_64__)
      if (avx2) {
        grey_row_avx2(top, bottom, ty.t, ow, line);
        continue;
      }
#endif
      grey_row(top, bottom, ty.t, ow, line);
      continue;
    }
    for (uint64_t c = 0; c < ow; ++c) {
      for (uint64_t k = 0; k < 3; ++k)
        line[4 * c + k] = upscaled_byte(top[3 * c + k] * (1.0 - ty.t) + bottom[3 * c + k] * ty.t);
      line[4 * c + 3] = 255;
    }
  }
  return {scratch.window.data(), stride * oh};
}

namespace {

json::Value point_json(const Point& p) { return json::Value::array({p.x, p.y}); }

json::Value quad_json(const Quad& q) {
  json::Value v = json::Value::array();
  for (const Point& p : q) v.push_back(point_json(p));
  return v;
}

json::Value proposal_entry(const Quad& q, double score) {
  json::Value v = json::Value::object();
  v["polygon"] = quad_json(q);
  v["score"] = score;
  v["text"] = "";
  return v;
}

// The polygon's thickness, |(p1 - p0) x (p3 - p0)| over |p1 - p0|.
double thickness(const Quad& p) {
  const double ax = p[1].x - p[0].x, ay = p[1].y - p[0].y;
  const double bx = p[3].x - p[0].x, by = p[3].y - p[0].y;
  return std::fabs(ax * by - ay * bx) / std::max(std::hypot(ax, ay), 1e-9);
}

}  // namespace

bool contradicted(std::span<const barcode_research_core::experiment::Candidate> held, const Quad& polygon,
                  uint64_t support, const std::array<uint8_t, 13>& digits) {
  for (const auto& candidate : held) {
    for (const auto& d : candidate.detections) {
      if (d.digits != digits && d.support >= support && barcode_research_core::frame::same_space(polygon, d.polygon))
        return true;
    }
  }
  return false;
}

namespace {

// What becomes of one read of an attempt.
enum class ReadFate { kDeferred, kAdded, kKnown };

// The first `count` reads of `found` in image coordinates, in order: each is passed to
// `each(i, polygon, fate)`, and those the primary list does not hold and `held` does not
// contradict are appended to `primary`. Whether a read thick enough to stand covers the seed.
template <class Each>
bool place_reads(const ImageView& image, std::span<const barcode_research_core::frame::Barcode> found, size_t count,
                 const Window& win, const RecoverySeed& s, std::vector<barcode_research_core::frame::Barcode>& primary,
                 std::span<const barcode_research_core::experiment::Candidate> held, Each&& each) {
  const double x0 = double(win.x0), y0 = double(win.y0);
  const double factor = double(kFactor);
  bool covers_seed = false;
  for (size_t i = 0; i < count; ++i) {
    const auto& b = found[i];
    Quad p;
    for (size_t c = 0; c < 4; ++c) p[c] = Point{b.polygon[c].x / factor + x0, b.polygon[c].y / factor + y0};
    if (thickness(p) < kMinThickness) {
      each(i, p, ReadFate::kDeferred);
      continue;
    }
    const bool hit = covered(image, p, Point{s.x, s.y});
    const Point mid = outline::centre_of(p);
    const bool known = std::any_of(primary.begin(), primary.end(), [&](const auto& held) {
      return held.digits == b.digits && covered(image, held.polygon, mid);
    });
    const bool added = !known && !contradicted(held, p, b.support, b.digits);
    if (added) primary.push_back(barcode_research_core::frame::Barcode{{}, p, b.support, b.axis, b.digits});
    each(i, p, added ? ReadFate::kAdded : ReadFate::kKnown);
    covers_seed = covers_seed || hit;
  }
  return covers_seed;
}

}  // namespace

AttemptReads collect_reads(const ImageView& image, std::span<const barcode_research_core::frame::Barcode> found,
                           const json::Value& entries, const Window& win, const RecoverySeed& s,
                           std::vector<barcode_research_core::frame::Barcode>& primary, json::Value& additions,
                           std::span<const barcode_research_core::experiment::Candidate> held) {
  AttemptReads got;
  const size_t k = std::min(entries.size(), found.size());
  got.covers_seed = place_reads(image, found, k, win, s, primary, held, [&](size_t i, const Quad& p, ReadFate fate) {
    json::Value r = entries[i];
    r["polygon"] = quad_json(p);
    if (fate == ReadFate::kDeferred) {
      got.deferred.push_back(std::move(r));
      return;
    }
    if (fate == ReadFate::kAdded) additions.push_back(r);
    got.reads.push_back(std::move(r));
    got.read_from.insert(got.read_from.end(), found[i].candidate_indices.begin(), found[i].candidate_indices.end());
  });
  return got;
}

namespace {

// The state of one recovery call.
struct Pass {
  const ImageView& image;
  std::vector<barcode_research_core::frame::Barcode>& primary;
  std::span<const barcode_research_core::experiment::Candidate> held;
  dravik_recovery_core::region_scan::RegionScanner& scanner;
  UpscaleScratch& scratch;
  bool unlimited;
  // Whether the pass writes its document; without it an attempt only adds its reads.
  bool document;
  json::Value additions = json::Value::array();
  json::Value attempts = json::Value::array();
  json::Value proposals = json::Value::array();
  std::vector<RecoveryAttempt> typed{};  // the attempts, as the unread regions take them

  // One attempt of trial quad q of seed s over the upscaled window; whether it
  // read something covering the seed, or the error that ends the pass.
  Result<bool> attempt(const ImageView& view, const Window& win, const RecoverySeed& s, const Quad& q) {
    const double x0 = double(win.x0), y0 = double(win.y0);
    const double factor = double(kFactor);
    Quad window_quad;
    for (size_t i = 0; i < 4; ++i) window_quad[i] = Point{(q[i].x - x0) * factor, (q[i].y - y0) * factor};
    dravik_recovery_core::RecoveryScanOptions options;
    options.max_candidate_paths = 64;
    options.max_total_paths = 64;
    options.association_check_budget = 200'000;
    options.association_sample_budget = 2'000'000;
    options.max_barcodes = 1024;
    options.unbounded = unlimited;
    options.local_decoders = true;
    options.identity_checks = true;
    options.interior_retry = true;
    options.bias_decoder = true;
    options.strong_read_assembly = false;
    const auto scanned = scanner.scan(view, std::span<const Quad>(&window_quad, 1), options);
    if (!scanned) return Error::Parameters;
    if (!document) {
      const auto& found = scanned->frame.barcodes;
      return place_reads(image, found, found.size(), win, s, primary, held, [](size_t, const Quad&, ReadFate) {});
    }
    json::Value frame = dravik_recovery_core::region_json::frame_value(*scanned);
    AttemptReads got = collect_reads(image, scanned->frame.barcodes, frame["barcodes"], win, s, primary, additions, held);
    typed.push_back(RecoveryAttempt{q, std::move(got.read_from)});
    const json::Value entry = proposal_entry(q, s.score);
    proposals.push_back(entry);
    json::Value a = json::Value::object();
    const bool deferred = !got.deferred.empty();
    a["deferredReads"] = std::move(got.deferred);
    a["factor"] = kFactor;
    a["frame"] = std::move(frame);
    a["h"] = win.h;
    a["proposals"] = json::Value::array({entry});
    a["reads"] = std::move(got.reads);
    a["unfinished"] = scanned->frame.unfinished || deferred;
    a["w"] = win.w;
    a["x"] = win.x0;
    a["y"] = win.y0;
    attempts.push_back(std::move(a));
    return got.covers_seed;
  }

  // One selected seed: its trial quads, the window about it and an attempt on each quad
  // until one reads something covering the seed.
  Result<bool> seed(const RecoverySeed& s, double first_score, uint64_t trial_limit, std::span<const Quad> covered_quads) {
    const Point at{s.x, s.y};
    for (const Quad& q : covered_quads) {
      if (outline::contains_point(at, q)) return true;
    }
    if (kScoreShare * first_score > s.score) return true;
    for (const auto& b : primary) {
      if (covered(image, b.polygon, at)) return true;
    }
    const double theta = orientation(image, s);
    std::vector<Quad> trials;
    for (const double degrees : kTrialDegrees) {
      const Quad q = trial_quad(s, theta + degrees * std::numbers::pi / 180.0);
      if (evidence(image, q, true, kTrialTransitions) >= kTrialTransitions) trials.push_back(q);
      if (trials.size() >= trial_limit) break;
    }
    if (trials.empty()) return true;
    const Window win = window_of(image, s);
    const std::span<const uint8_t> buffer = upscale(image, win, scratch);
    const auto view = ImageView::create(buffer.data(), buffer.size(), kFactor * win.w, kFactor * win.h, 4,
                                        4 * kFactor * win.w);
    if (!view) return Error::Parameters;
    for (const Quad& q : trials) {
      const auto hit = attempt(*view, win, s, q);
      if (!hit) return hit.error();
      if (*hit) break;
    }
    return true;
  }
};

}  // namespace
}  // namespace dravik::detail::recovery_steps

namespace dravik::detail {

barcode_research_core::sampling::Result<Recovery> recover(
    const ImageView& image, std::vector<barcode_research_core::frame::Barcode>& primary,
    dravik_recovery_core::region_scan::RegionScanner& scanner, recovery_steps::UpscaleScratch& scratch,
    uint64_t trial_limit, std::span<const Quad> covered, bool unlimited,
    std::span<const barcode_research_core::experiment::Candidate> held, bool document) {
  using namespace recovery_steps;
  const auto start = std::chrono::steady_clock::now();
  Pass pass{image, primary, held, scanner, scratch, unlimited, document};
  const std::vector<RecoverySeed> seeds = select_seeds(grid_seeds(image));
  for (const RecoverySeed& s : seeds) {
    const auto done = pass.seed(s, seeds.front().score, trial_limit, covered);
    if (!done) return done.error();
  }
  Recovery out;
  if (!document) return out;
  json::Value& doc = out.document;
  doc["additions"] = std::move(pass.additions);
  doc["attempts"] = std::move(pass.attempts);
  doc["proposals"] = std::move(pass.proposals);
  doc["searchLimited"] = true;
  doc["extraMs"] = elapsed_ms(std::chrono::steady_clock::now() - start);
  out.attempts = std::move(pass.typed);
  return out;
}

}  // namespace dravik::detail
