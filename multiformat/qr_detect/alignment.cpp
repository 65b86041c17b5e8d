#include "multiformat/qr_detect/alignment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "common/numeric.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::qr_detect {

namespace {

// The 25 pattern samples (i, j) in the order they are tested: whether a candidate
// survives (at most 3 mismatches) and its mismatch count do not depend on the order, so
// the centre and the light ring, interleaved with the outer ring, come first and most
// candidates are abandoned after a few samples.
struct Sample {
  int8_t i;
  int8_t j;
};
constexpr std::array<Sample, 25> kSampleOrder = {{
    {0, 0},  {-1, -1}, {-2, -2}, {1, 1},  {2, 2},  {1, -1}, {2, -2}, {-1, 1}, {-2, 2},
    {0, -1}, {0, -2},  {0, 1},   {0, 2},  {-1, 0}, {-2, 0}, {1, 0},  {2, 0},  {-2, -1},
    {-1, -2}, {1, -2}, {2, -1},  {2, 1},  {1, 2},  {-1, 2}, {-2, 1},
}};
constexpr size_t kSamples = kSampleOrder.size();

// Candidate lists up to this long are sorted in place.
constexpr size_t kShortList = 48;

// Grid columns one row of the bit-parallel test holds (one bit each).
constexpr int64_t kLanes = 64;

// Bits of lanes [lo, hi) of a 64-lane word.
uint64_t lane_range(int64_t lo, int64_t hi) {
  if (hi <= lo) return 0;
  const uint64_t below_hi = hi >= kLanes ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
  const uint64_t below_lo = (uint64_t{1} << lo) - 1;
  return below_hi & ~below_lo;
}

// Lanes t < count of `p` whose byte differs from `value`, one bit each. The bytes
// p[0 … 16 · ⌈count / 16⌉) must lie in the image.
uint64_t differing(const uint8_t* p, int64_t count, uint8_t value) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  uint64_t equal = 0;
  for (int64_t c = 0; 16 * c < count; ++c) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
    equal |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v)))} << (16 * c);
  }
  return ~equal;
#else
  uint64_t bits = 0;
  for (int64_t t = 0; t < count; ++t) bits |= uint64_t{p[t] != value} << t;
  return bits;
#endif
}

// Mismatch counts of up to 64 lanes, one bit of each lane's count in each of two words; a
// lane is dead at its fourth mismatch, and the live lanes' counts are exact.
struct LaneCounts {
  uint64_t ones = 0, twos = 0, dead;

  explicit LaneCounts(uint64_t lanes) : dead(~lanes) {}
  bool all_dead() const { return dead == ~uint64_t{0}; }
  // Adds one mismatch to every lane whose bit `miss` sets.
  void add(uint64_t miss) {
    const uint64_t carry = ones & miss;
    ones ^= miss;
    dead |= twos & carry;
    twos ^= carry;
  }
  // Calls f(lane, mismatches) for each live lane in lane order.
  template <class F>
  void for_each_live(F&& f) const {
    for (uint64_t live = ~dead; live != 0; live &= live - 1) {
      const int t = std::countr_zero(live);
      f(t, static_cast<unsigned>((ones >> t & 1) + 2 * (twos >> t & 1)));
    }
  }
};

}  // namespace

void alignment_into(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point centre, Point step_x,
                    Point step_y, AlignmentScratch& scratch, std::vector<Point>& kept) {
  using dravik::numeric::saturate_cast;
  kept.clear();
  // No pixels: every sample mismatches and no candidate is kept.
  if (image.empty()) return;
  const float m = (std::hypot(step_x.x, step_x.y) + std::hypot(step_y.x, step_y.y)) / 2.0f;
  // A module this large (or not a number) puts every candidate outside the image.
  if (!std::isfinite(m) || m >= static_cast<float>(std::max(width, height))) return;
  const int64_t radius = saturate_cast<int64_t>(std::ceil(8.0f * m));
  const int64_t step = std::max<int64_t>(1, saturate_cast<int64_t>(std::round(0.4f * m)));
  // Grid columns (and rows): dx = −radius, −radius + step, … ≤ radius.
  const int64_t count = 2 * radius / step + 1;

  // i·step_x and j·step_y for i, j = −2 … 2, the products of every pattern sample.
  std::array<Point, 5> along_x{}, along_y{};
  for (int k = -2; k <= 2; ++k) {
    const float f = static_cast<float>(k);
    along_x[static_cast<size_t>(k + 2)] = {f * step_x.x, f * step_x.y};
    along_y[static_cast<size_t>(k + 2)] = {f * step_y.x, f * step_y.y};
  }
  // A sample's column depends only on the candidate's x and its row only on y: both are
  // computed once per column and per row of candidates (the same sums as a sample at a
  // time): the pixel column (any value; outside the image when not below the width),
  // and the row's first index, or −1 outside the image.
  std::array<uint8_t, kSamples> expected{};
  for (size_t k = 0; k < kSamples; ++k) {
    expected[k] = std::max(std::abs(kSampleOrder[k].i), std::abs(kSampleOrder[k].j)) != 1 ? 1 : 0;
  }
  auto column = [&](float x, size_t k) -> int64_t {
    const int i = kSampleOrder[k].i, j = kSampleOrder[k].j;
    return floor_to_pixel(x + along_x[static_cast<size_t>(i + 2)].x + along_y[static_cast<size_t>(j + 2)].x);
  };
  auto row = [&](float y, size_t k) -> int64_t {
    const int i = kSampleOrder[k].i, j = kSampleOrder[k].j;
    const int64_t py = floor_to_pixel(y + along_x[static_cast<size_t>(i + 2)].y + along_y[static_cast<size_t>(j + 2)].y);
    return py < 0 || static_cast<uint64_t>(py) >= height ? -1 : py * static_cast<int64_t>(width);
  };
  auto inside = [&](int64_t px) { return px >= 0 && static_cast<uint64_t>(px) < width; };
  // columns[k · count + t]: the column of sample k for grid column t.
  std::vector<int64_t>& columns = scratch.columns;
  columns.resize(kSamples * static_cast<size_t>(count));
  bool filled = false;
#if defined(__SSE2__)
  // Four grid columns at a time (the same single-precision sums, the floor in 32-bit
  // lanes) where every sum is far inside the 32-bit range: |centre| < 2^29, radius < 2^28
  // and sample offsets of at most 4m < 2^28.
  if (std::fabs(centre.x) < 0x1p29f && radius < (int64_t{1} << 28) && m < 0x1p26f) {
    const __m128 cx = _mm_set1_ps(centre.x);
    const __m128i offsets = _mm_setr_epi32(0, static_cast<int32_t>(step), static_cast<int32_t>(2 * step),
                                           static_cast<int32_t>(3 * step));
    alignas(16) std::array<int32_t, 4> lanes{};
    for (size_t k = 0; k < kSamples; ++k) {
      const int i = kSampleOrder[k].i, j = kSampleOrder[k].j;
      const __m128 ax = _mm_set1_ps(along_x[static_cast<size_t>(i + 2)].x);
      const __m128 ay = _mm_set1_ps(along_y[static_cast<size_t>(j + 2)].x);
      int64_t* c = columns.data() + k * static_cast<size_t>(count);
      for (int64_t t = 0; t < count; t += 4) {
        const __m128i dx = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(-radius + step * t)), offsets);
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_add_ps(cx, _mm_cvtepi32_ps(dx)), ax), ay);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), floor_to_pixel_lanes(v));
        for (int64_t l = 0; l < 4 && t + l < count; ++l) c[t + l] = lanes[static_cast<size_t>(l)];
      }
    }
    filled = true;
  }
#endif
  for (size_t k = 0; k < kSamples && !filled; ++k) {
    int64_t* c = columns.data() + k * static_cast<size_t>(count);
    int64_t dx = -radius;
    for (int64_t t = 0; t < count; ++t, dx += step) c[t] = column(centre.x + static_cast<float>(dx), k);
  }
  // The bit-parallel test applies when one row of the grid fits a word and every
  // sample's columns run on one pixel per grid column.
  bool parallel = step == 1 && count <= kLanes;
  for (size_t k = 0; k < kSamples && parallel; ++k) {
    const int64_t* c = columns.data() + k * static_cast<size_t>(count);
    for (int64_t t = 1; t < count && parallel; ++t) parallel = c[t] == c[0] + t;
  }

  std::vector<AlignmentCandidate>& candidates = scratch.candidates;
  candidates.clear();
  auto add = [&](int64_t dx, int64_t dy, unsigned mismatches) {
    const float d2 = static_cast<float>(dx * dx + dy * dy);
    candidates.push_back({3.0f * static_cast<float>(mismatches) + 0.04f * d2 / (m * m),
                          centre.x + static_cast<float>(dx), centre.y + static_cast<float>(dy)});
  };
  std::array<int64_t, kSamples> rows{};
  if (parallel) {
    // One bit per grid column: each sample's mismatches of a grid row are one word (an
    // outside pixel mismatches), summed in a two-bit counter per lane that marks a lane
    // dead at its fourth mismatch. Exact counts come out for the lanes that live.
    // Columns are clamped far beyond any image so that the sums below cannot overflow.
    constexpr int64_t kFar = int64_t{1} << 62;
    std::array<int64_t, kSamples> left{};  // the column of grid column 0
    std::array<uint64_t, kSamples> valid{};
    const int64_t w = static_cast<int64_t>(std::min<uint64_t>(width, kFar));
    for (size_t k = 0; k < kSamples; ++k) {
      left[k] = std::clamp<int64_t>(columns[k * static_cast<size_t>(count)], -kFar, kFar);
      valid[k] = lane_range(std::clamp<int64_t>(-left[k], 0, count), std::clamp<int64_t>(w - left[k], 0, count));
    }
    const uint64_t lanes = lane_range(0, count);
    const int64_t loaded = (count + 15) / 16 * 16;  // bytes `differing` reads
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(image.size(), kFar));
    for (int64_t dy = -radius; dy <= radius; ++dy) {
      const float y = centre.y + static_cast<float>(dy);
      LaneCounts counts(lanes);
      for (size_t k = 0; k < kSamples && !counts.all_dead(); ++k) {
        const int64_t first = row(y, k);
        uint64_t miss = ~uint64_t{0};
        if (first >= 0) {
          const int64_t start = first + left[k];
          uint64_t bits = 0;
          if (start >= 0 && start + loaded <= size) {
            bits = differing(image.data() + start, count, expected[k]);
          } else {
            for (int64_t t = 0; t < count; ++t) {
              if (valid[k] >> t & 1) bits |= uint64_t{image[static_cast<uint64_t>(start + t)] != expected[k]} << t;
            }
          }
          miss = (bits & valid[k]) | ~valid[k];
        }
        counts.add(miss);
      }
      counts.for_each_live([&](int t, unsigned mismatches) { add(-radius + t, dy, mismatches); });
    }
  } else if (count <= kLanes) {
    // One bit per grid column as above, the pixels read one by one for the lanes still
    // alive: a sample's test runs across a grid row instead of a column's samples
    // stopping at their own fourth mismatch.
    const uint64_t lanes = lane_range(0, count);
    for (int64_t dy = -radius; dy <= radius; dy += step) {
      const float y = centre.y + static_cast<float>(dy);
      LaneCounts counts(lanes);
      for (size_t k = 0; k < kSamples && !counts.all_dead(); ++k) {
        const int64_t first = row(y, k);
        uint64_t miss = ~uint64_t{0};
        if (first >= 0) {
          miss = 0;
          const int64_t* c = columns.data() + k * static_cast<size_t>(count);
          for (uint64_t live = ~counts.dead; live != 0; live &= live - 1) {
            const int t = std::countr_zero(live);
            const int64_t px = c[t];
            const bool in = inside(px);
            const uint64_t at = in ? static_cast<uint64_t>(first + px) : 0;
            miss |= static_cast<uint64_t>(!in | (image[at] != expected[k])) << t;
          }
        }
        counts.add(miss);
      }
      counts.for_each_live([&](int t, unsigned mismatches) { add(-radius + step * t, dy, mismatches); });
    }
  } else {
    for (int64_t dy = -radius; dy <= radius; dy += step) {
      const float y = centre.y + static_cast<float>(dy);
      for (size_t k = 0; k < kSamples; ++k) rows[k] = row(y, k);
      int64_t dx = -radius;
      for (int64_t t = 0; t < count; ++t, dx += step) {
        unsigned mismatches = 0;
        for (size_t k = 0; k < kSamples && mismatches <= kMaxAlignmentMismatches; ++k) {
          // Without branches on the pixels: a sample outside reads pixel 0 and mismatches.
          const int64_t px = columns[k * static_cast<size_t>(count) + static_cast<size_t>(t)], first = rows[k];
          const bool in = inside(px) & (first >= 0);
          const uint64_t at = in ? static_cast<uint64_t>(first + px) : 0;
          mismatches += static_cast<unsigned>(!in | (image[at] != expected[k]));
        }
        if (mismatches <= kMaxAlignmentMismatches) add(dx, dy, mismatches);
      }
    }
  }
  // Best first, ties in grid order (short lists by a stable insertion sort).
  auto better = [](const AlignmentCandidate& a, const AlignmentCandidate& b) {
    return dravik::numeric::total_less(a.score, b.score);
  };
  if (candidates.size() > kShortList) {
    std::stable_sort(candidates.begin(), candidates.end(), better);
  } else {
    for (size_t i = 1; i < candidates.size(); ++i) {
      const AlignmentCandidate c = candidates[i];
      size_t j = i;
      for (; j > 0 && better(c, candidates[j - 1]); --j) candidates[j] = candidates[j - 1];
      candidates[j] = c;
    }
  }
  for (const AlignmentCandidate& c : candidates) {
    const bool apart = std::all_of(kept.begin(), kept.end(), [&](Point k) { return std::hypot(c.x - k.x, c.y - k.y) > m; });
    if (!apart) continue;
    kept.push_back({c.x, c.y});
    if (kept.size() == kMaxAlignmentCentres) break;
  }
}

std::vector<Point> alignment(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point centre,
                             Point step_x, Point step_y) {
  AlignmentScratch scratch;
  std::vector<Point> kept;
  alignment_into(image, width, height, centre, step_x, step_y, scratch, kept);
  return kept;
}

}  // namespace barcode_multiformat::qr_detect
