#include "multiformat/row_threshold.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/dispatch.h"
#include "common/error.h"

namespace barcode_multiformat {
namespace {

// Threshold of a histogram when no split improves on nothing: mid grey.
constexpr unsigned kOtsuDefault = 128;
constexpr size_t kLevels = 256;
// An edge is placed between samples only across a step larger than this.
constexpr int kMinEdgeStep = 1;
#if defined(__SSE2__)
// Samples of one step of the vectorised adaptive threshold, and the largest window whose
// sums (and 258 × its size) stay below 2^16.
constexpr size_t kAdaptiveLanes = 8;
constexpr uint64_t kMaxLaneWindow = 65535 / (255 + kAdaptiveOffset);
#endif

// Histograms of at most this many samples sum their levels in 32 bits (255 × 2^24 < 2^32).
constexpr uint64_t kMaxNarrowSum = uint64_t{1} << 24;

// An integer below 2^63 as a double: the same value as the unsigned conversion, without
// its test for the top bit.
inline double as_double(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

// Otsu's threshold over a histogram of `total` samples: the level that maximises the
// between-class variance (strict improvement, first level wins). Counts, sums and
// `total` are below 2^63 (a sum is at most 255 × total).
template <typename Count>
unsigned otsu(const std::array<Count, kLevels>& h, uint64_t total) {
  uint64_t sum_all = 0;
  if (total <= kMaxNarrowSum) {
    // A loop the compiler vectorises; every partial sum stays below 2^32.
    uint32_t narrow = 0;
    for (uint32_t v = 0; v < kLevels; ++v) narrow += v * static_cast<uint32_t>(h[v]);
    sum_all = narrow;
  } else {
    for (size_t v = 0; v < kLevels; ++v) sum_all += v * h[v];
  }
  const double n = as_double(total);
  unsigned t = kOtsuDefault;
  double best = 0.0;
  uint64_t w0 = 0, s0 = 0;
  for (size_t v = 0; v < kLevels; ++v) {
    if (h[v] == 0) continue;
    w0 += h[v];
    s0 += v * h[v];
    // Past the last occupied level the split can no longer improve.
    if (w0 >= total) break;
    if (w0 > 0) {
      const double fw0 = as_double(w0);
      const double mu0 = as_double(s0) / fw0;
      const double mu1 = as_double(sum_all - s0) / (n - fw0);
      const double b = fw0 * (n - fw0) * (mu0 - mu1) * (mu0 - mu1);
      if (b > best) {
        best = b;
        t = static_cast<unsigned>(v);
      }
    }
  }
  return t;
}

// Rows of at most this many samples count their partial histograms in 16 bits: the first
// part holds at most a quarter of them and three more.
constexpr size_t kMaxNarrowPartSamples = 4 * (size_t{UINT16_MAX} - 3);

// The histogram of `grey` in counters of type Count (which must hold grey.size()): four
// partial histograms in counters of type Part, so that runs of one grey level do not
// wait on the same counter, summed into one.
template <typename Count, typename Part>
std::array<Count, kLevels> histogram_in(std::span<const uint8_t> grey) {
  std::array<std::array<Part, kLevels>, 4> parts{};
  const size_t n = grey.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++parts[0][grey[i]];
    ++parts[1][grey[i + 1]];
    ++parts[2][grey[i + 2]];
    ++parts[3][grey[i + 3]];
  }
  for (; i < n; ++i) ++parts[0][grey[i]];
  std::array<Count, kLevels> h;
  for (size_t v = 0; v < kLevels; ++v) {
    h[v] = static_cast<Count>(parts[0][v]) + static_cast<Count>(parts[1][v]) + static_cast<Count>(parts[2][v]) +
           static_cast<Count>(parts[3][v]);
  }
  return h;
}

// histogram_in with 16-bit parts where they hold the row: half the counters to clear.
template <typename Count>
std::array<Count, kLevels> histogram(std::span<const uint8_t> grey) {
  if (grey.size() <= kMaxNarrowPartSamples) return histogram_in<Count, uint16_t>(grey);
  return histogram_in<Count, Count>(grey);
}

// 1 where g[i] ≤ level: a loop the compiler vectorises.
inline void mark_at_most_loop(const uint8_t* g, size_t n, uint8_t level, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = g[i] <= level ? 1 : 0;
}

#if defined(__x86_64__)
DRAVIK_AVX2_INLINED void mark_at_most_avx2(const uint8_t* g, size_t n, uint8_t level, uint8_t* out) {
  mark_at_most_loop(g, n, level, out);
}
#endif

// mark_at_most into grey.size() bytes at `out`.
[[gnu::always_inline]] inline void mark_at_most_to(std::span<const uint8_t> grey, unsigned t, uint8_t* out) {
  // Through plain pointers: a byte store through the list could change the list itself,
  // which keeps the compiler from vectorising the loop.
  const uint8_t* g = grey.data();
  const size_t n = grey.size();
  // Otsu levels are grey levels; a larger t marks every sample.
  const uint8_t level = static_cast<uint8_t>(std::min(t, 255u));
#if defined(__x86_64__)
  if (dravik::dispatch::avx2()) return mark_at_most_avx2(g, n, level, out);
#endif
  mark_at_most_loop(g, n, level, out);
}

[[gnu::always_inline]] inline void mark_at_most(std::span<const uint8_t> grey, unsigned t, std::vector<uint8_t>& binary) {
  binary.resize(grey.size());
  mark_at_most_to(grey, t, binary.data());
}

#if defined(__x86_64__)
// count_transitions thirty-two pairs a step.
DRAVIK_AVX2 size_t count_transitions_avx2(const uint8_t* b, size_t n) {
  constexpr size_t kLanes = 32;
  constexpr size_t kMaxSteps = 255;
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 1, equal = 0;
  while (i + kLanes <= n) {
    __m256i lanes = zero;
    for (size_t steps = 0; steps < kMaxSteps && i + kLanes <= n; ++steps, i += kLanes) {
      const __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i - 1));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(current, previous));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    equal += static_cast<size_t>(_mm_cvtsi128_si64(pair)) + static_cast<size_t>(_mm_extract_epi64(pair, 1));
  }
  for (; i < n; ++i) equal += b[i] == b[i - 1] ? 1 : 0;
  return n - 1 - equal;
}
#endif

// The number of indices 1 ≤ i < n where b[i] differs from b[i − 1].
size_t count_transitions(const uint8_t* b, size_t n) {
  size_t i = 1, equal = 0;
#if defined(__SSE2__)
  // Sixteen pairs a step: each equal pair adds one to its byte lane (subtracting the
  // comparison's −1), and the lanes are summed before any can pass 255.
  constexpr size_t kLanes = 16;
  constexpr size_t kMaxSteps = 255;
  const __m128i zero = _mm_setzero_si128();
  while (i + kLanes <= n) {
    __m128i lanes = zero;
    for (size_t steps = 0; steps < kMaxSteps && i + kLanes <= n; ++steps, i += kLanes) {
      const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 1));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(current, previous));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    equal += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) equal += b[i] == b[i - 1] ? 1 : 0;
  return n - 1 - equal;
}

#if defined(__SSE2__)
// Samples of one transition mask.
constexpr size_t kMaskSamples = 64;

// Bit j set when b[j] differs from b[j − 1], for j < 64.
inline uint64_t transition_mask(const uint8_t* b) {
  uint64_t equal = 0;
  for (size_t part = 0; part < kMaskSamples / 16; ++part) {
    const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part));
    const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part - 1));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(current, previous)));
    equal |= static_cast<uint64_t>(bits) << (16 * part);
  }
  return ~equal;
}
#endif

#if defined(__x86_64__)
// transition_mask in two 32-byte steps.
DRAVIK_AVX2 inline uint64_t transition_mask_avx2(const uint8_t* b) {
  uint64_t equal = 0;
  for (size_t part = 0; part < kMaskSamples / 32; ++part) {
    const __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * part));
    const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * part - 1));
    const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(current, previous)));
    equal |= static_cast<uint64_t>(bits) << (32 * part);
  }
  return ~equal;
}

// transition_offsets_into of a row of n ≥ 1 samples with the AVX2 count and masks.
DRAVIK_AVX2 void transition_offsets_avx2(const uint8_t* b, size_t n, std::vector<uint64_t>& offsets) {
  offsets.resize(count_transitions_avx2(b, n) + 2);
  uint64_t* out = offsets.data();
  size_t k = 1;
  out[0] = 0;
  size_t i = 1;
  for (; i + kMaskSamples <= n; i += kMaskSamples) {
    for (uint64_t mask = transition_mask_avx2(b + i); mask != 0; mask &= mask - 1) {
      out[k++] = i + static_cast<uint64_t>(__builtin_ctzll(mask));
    }
  }
  for (; i < n; ++i) {
    out[k] = i;
    k += b[i] != b[i - 1] ? 1 : 0;
  }
  out[k] = n;
}
#endif

}  // namespace

void threshold_into(std::span<const uint8_t> grey, unsigned method, std::vector<uint8_t>& binary) {
  if (method == 0) {
    // Rows and frames below 2^32 samples count in 32 bits: half the counters to clear and sum.
    const unsigned t = grey.size() <= UINT32_MAX ? otsu(histogram<uint32_t>(grey), grey.size())
                                                 : otsu(histogram<uint64_t>(grey), grey.size());
    mark_at_most(grey, t, binary);
    return;
  }
  binary.clear();
  adaptive_threshold_into(grey, method == 1 ? kAdaptiveRadiusNear : kAdaptiveRadiusFar, binary);
}

GreyHistogram grey_histogram(std::span<const uint8_t> grey) {
  if (grey.size() > UINT32_MAX) return histogram<uint64_t>(grey);
  const auto h = histogram<uint32_t>(grey);
  GreyHistogram counts;
  std::copy(h.begin(), h.end(), counts.begin());
  return counts;
}

void otsu_threshold_into(std::span<const uint8_t> grey, std::vector<uint8_t>& binary, GreyHistogram& counts) {
  counts = grey_histogram(grey);
  mark_at_most(grey, otsu(counts, grey.size()), binary);
}

void threshold_from_histogram_into(std::span<const uint8_t> grey, const GreyHistogram& counts,
                                   std::span<uint8_t> binary) {
  if (binary.size() < grey.size()) dravik::internal_error("threshold: output shorter than its row");
  mark_at_most_to(grey, otsu(counts, grey.size()), binary.data());
}

unsigned otsu_level(const GreyHistogram& counts, uint64_t total) { return otsu(counts, total); }

#if defined(__x86_64__)
namespace {

// The vectorised stretch of adaptive_threshold_into sixteen samples a step, in the same
// 16-bit lane arithmetic as its eight-lane form: samples i, i + 1, … while
// i + r + 16 ≤ n, from the window sum `sum` of sample i − 1. Returns the first sample
// not set and the window sum of the sample before it.
DRAVIK_AVX2 std::pair<size_t, uint64_t> adaptive_lanes_avx2(const uint8_t* g, uint8_t* out, size_t i, size_t r,
                                                            uint64_t full, size_t n, uint64_t sum) {
  constexpr size_t kLanes = 16;
  const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>(kAdaptiveOffset));
  const __m256i count = _mm256_set1_epi16(static_cast<int16_t>(full));
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i one = _mm_set1_epi8(1);
  __m256i running = _mm256_set1_epi16(static_cast<int16_t>(sum));
  for (; i + r + kLanes <= n; i += kLanes) {
    const __m256i entering = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i + r)));
    const __m256i leaving = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i - r - 1)));
    // Prefix sums within each half of eight lanes, then the low half's last added to the
    // high half.
    __m256i sums = _mm256_sub_epi16(entering, leaving);
    sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 2));
    sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 4));
    sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 8));
    const __m256i half_last = _mm256_shufflehi_epi16(sums, 0xFF);
    const __m256i low_last = _mm256_unpackhi_epi64(half_last, half_last);
    sums = _mm256_add_epi16(sums, _mm256_permute2x128_si256(low_last, low_last, 0x08));
    sums = _mm256_add_epi16(sums, running);
    const __m256i centre = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i)));
    const __m256i weighted = _mm256_mullo_epi16(_mm256_add_epi16(centre, offset), count);
    const __m256i dark = _mm256_cmpgt_epi16(_mm256_xor_si256(sums, flip), _mm256_xor_si256(weighted, flip));
    // The sixteen lanes' bytes in order: each half packs to its own eight bytes.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(dark, dark), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm256_castsi256_si128(packed), one));
    const __m256i last = _mm256_shufflehi_epi16(sums, 0xFF);
    const __m256i high_last = _mm256_unpackhi_epi64(last, last);
    running = _mm256_permute2x128_si256(high_last, high_last, 0x11);
  }
  return {i, static_cast<uint16_t>(_mm256_extract_epi16(running, 0))};
}

}  // namespace
#endif

void adaptive_threshold_into(std::span<const uint8_t> grey, size_t radius, std::vector<uint8_t>& binary) {
  const size_t n = grey.size();
  if (n == 0) return;
  const size_t base = binary.size();
  binary.resize(base + n);
  uint8_t* out = binary.data() + base;
  const uint8_t* g = grey.data();
  // Sliding window [lo, hi] = [i − r, i + r] within the row, with its byte sum: each step
  // moves either end by at most one sample.
  const size_t r = std::min(radius, n);
  size_t lo = 0, hi = std::min(n - 1, r);
  uint64_t sum = 0;
  for (size_t k = 0; k <= hi; ++k) sum += g[k];
  const auto step = [&](size_t i) {
    if (i + r < n && i + r > hi) {
      hi = i + r;
      sum += g[hi];
    }
    if (i > r) sum -= g[lo++];
    out[i] = (uint64_t{g[i]} + kAdaptiveOffset) * (hi - lo + 1) < sum ? 1 : 0;
  };
  size_t i = 0;
  for (; i < n && i <= r; ++i) step(i);
  // Where the whole window lies inside the row, both ends move at every step and the
  // window holds 2r + 1 samples.
  const uint64_t full = 2 * uint64_t{r} + 1;
#if defined(__SSE2__)
  // Eight samples at a time in 16-bit lanes: the window sums are the running sum plus a
  // prefix sum of the samples entering less those leaving. Every true sum and every
  // (g + 3) × full lies in [0, 2^16) for windows of at most kMaxLaneWindow samples, so
  // lane arithmetic that wraps at 2^16 gives them exactly; unsigned order is compared
  // as signed order after flipping the top bit.
#if defined(__x86_64__)
  if (full <= kMaxLaneWindow && dravik::dispatch::avx2()) {
    const auto [next, running] = adaptive_lanes_avx2(g, out, i, r, full, n, sum);
    i = next;
    sum = running;
  }
#endif
  if (full <= kMaxLaneWindow && i + r + kAdaptiveLanes <= n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(kAdaptiveOffset));
    const __m128i count = _mm_set1_epi16(static_cast<int16_t>(full));
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i one = _mm_set1_epi8(1);
    __m128i running = _mm_set1_epi16(static_cast<int16_t>(sum));
    for (; i + r + kAdaptiveLanes <= n; i += kAdaptiveLanes) {
      const __m128i entering = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + i + r)), zero);
      const __m128i leaving = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + i - r - 1)), zero);
      __m128i sums = _mm_sub_epi16(entering, leaving);
      sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
      sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
      sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
      sums = _mm_add_epi16(sums, running);
      const __m128i centre = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + i)), zero);
      const __m128i weighted = _mm_mullo_epi16(_mm_add_epi16(centre, offset), count);
      const __m128i dark = _mm_cmplt_epi16(_mm_xor_si128(weighted, flip), _mm_xor_si128(sums, flip));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packs_epi16(dark, dark), one));
      const __m128i last = _mm_shufflehi_epi16(sums, 0xFF);
      running = _mm_unpackhi_epi64(last, last);
    }
    sum = static_cast<uint16_t>(_mm_extract_epi16(running, 0));
  }
#endif
  for (; i + r < n; ++i) {
    sum += g[i + r];
    sum -= g[i - r - 1];
    out[i] = (uint64_t{g[i]} + kAdaptiveOffset) * full < sum ? 1 : 0;
  }
  // When that loop ran, the window of the last sample it set is [i − 1 − r, i − 1 + r].
  if (i > r + 1) {
    hi = i - 1 + r;
    lo = i - 1 - r;
  }
  for (; i < n; ++i) step(i);
}

void nested_threshold_into(std::span<const uint8_t> grey, uint8_t cap, std::vector<uint8_t>& binary) {
  std::array<uint64_t, kLevels> h{};
  uint64_t counted = 0;
  for (uint8_t v : grey) {
    if (v <= cap) {
      ++h[v];
      ++counted;
    }
  }
  mark_at_most(grey, otsu(h, counted), binary);
}

void nested_threshold_into(std::span<const uint8_t> grey, const GreyHistogram& counts, uint8_t cap,
                           std::vector<uint8_t>& binary) {
  std::array<uint64_t, kLevels> h{};
  uint64_t counted = 0;
  for (size_t v = 0; v <= cap; ++v) {
    h[v] = counts[v];
    counted += counts[v];
  }
  mark_at_most(grey, otsu(h, counted), binary);
}

void transition_offsets_into(std::span<const uint8_t> binary, std::vector<uint64_t>& offsets) {
  const size_t n = binary.size();
  if (n == 0) {
    offsets.assign(1, 0);
    return;
  }
  // The transitions are counted first, so the list is sized once to its final length and
  // no unused room is cleared.
  const uint8_t* b = binary.data();
#if defined(__x86_64__)
  if (dravik::dispatch::avx2()) return transition_offsets_avx2(b, n, offsets);
#endif
  offsets.resize(count_transitions(b, n) + 2);
  uint64_t* out = offsets.data();
  size_t k = 1;
  out[0] = 0;
  size_t i = 1;
#if defined(__SSE2__)
  // Sixty-four samples at a time: a bit mask of the transitions, one store per set bit.
  for (; i + kMaskSamples <= n; i += kMaskSamples) {
    for (uint64_t mask = transition_mask(b + i); mask != 0; mask &= mask - 1) {
      out[k++] = i + static_cast<uint64_t>(__builtin_ctzll(mask));
    }
  }
#endif
  // The rest: one store per sample and a count that moves on at a transition, with no
  // branch on the binary values; a store goes to index 1 + transitions at most.
  for (; i < n; ++i) {
    out[k] = i;
    k += b[i] != b[i - 1] ? 1 : 0;
  }
  out[k] = n;
}

namespace {

// refined_edge for one reading direction, so that the sample lookups of the inner loop
// carry no direction test.
template <bool kReversed>
float refined_edge_in(uint64_t e, std::span<const uint8_t> grey) {
  const size_t n = grey.size();
  if (e == 0 || e >= n) return static_cast<float>(e);
  auto at = [&](size_t j) -> int { return kReversed ? grey[n - 1 - j] : grey[j]; };
  const size_t first = e >= 2 ? e - 2 : 0;
  const size_t last = std::min<uint64_t>(e + 1, n - 1);
  int hi = 0, lo = 255;
  for (size_t j = first; j <= last; ++j) {
    hi = std::max(hi, at(j));
    lo = std::min(lo, at(j));
  }
  const int before = at(e - 1);
  const int after = at(e);
  const int d = after - before;
  float f = 0.5f;
  if (std::abs(d) > kMinEdgeStep) {
    const float mid = static_cast<float>(hi + lo) * 0.5f;
    f = std::clamp((mid - static_cast<float>(before)) / static_cast<float>(d), 0.0f, 1.0f);
  }
  return static_cast<float>(e) - 0.5f + f;
}

#if defined(__SSE2__)
// refined_edge_in<false> of four edges 2 ≤ e ≤ n − 2 below 2^31 at once, lane by lane the
// same operations: the window's four samples come in one 32-bit word per edge, so its
// largest and smallest byte are two byte-wise max/min steps.
inline __m128 refined_edges4(const uint64_t* e, const uint8_t* grey) {
  auto window = [&](size_t k) {
    uint32_t w;
    std::memcpy(&w, grey + e[k] - 2, sizeof w);
    return static_cast<int>(w);
  };
  const __m128i words = _mm_set_epi32(window(3), window(2), window(1), window(0));
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  __m128i hi = _mm_max_epu8(words, _mm_srli_epi32(words, 8));
  hi = _mm_and_si128(_mm_max_epu8(hi, _mm_srli_epi32(hi, 16)), low_byte);
  __m128i lo = _mm_min_epu8(words, _mm_srli_epi32(words, 8));
  lo = _mm_and_si128(_mm_min_epu8(lo, _mm_srli_epi32(lo, 16)), low_byte);
  const __m128i before = _mm_and_si128(_mm_srli_epi32(words, 8), low_byte);
  const __m128i after = _mm_and_si128(_mm_srli_epi32(words, 16), low_byte);
  const __m128i d = _mm_sub_epi32(after, before);
  // |d| > kMinEdgeStep, as kMinEdgeStep < d or d < −kMinEdgeStep.
  const __m128i step = _mm_or_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(kMinEdgeStep)),
                                    _mm_cmplt_epi32(d, _mm_set1_epi32(-kMinEdgeStep)));
  const __m128 mid = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(hi, lo)), _mm_set1_ps(0.5f));
  const __m128 q = _mm_div_ps(_mm_sub_ps(mid, _mm_cvtepi32_ps(before)), _mm_cvtepi32_ps(d));
  // std::clamp(q, 0, 1): 0 when q < 0, else 1 when 1 < q, else q.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 f = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(one, q), one), _mm_andnot_ps(_mm_cmplt_ps(one, q), q));
  f = _mm_andnot_ps(_mm_cmplt_ps(q, zero), f);
  f = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(step), f), _mm_andnot_ps(_mm_castsi128_ps(step), _mm_set1_ps(0.5f)));
  const __m128i index = _mm_set_epi32(static_cast<int>(e[3]), static_cast<int>(e[2]), static_cast<int>(e[1]),
                                      static_cast<int>(e[0]));
  return _mm_add_ps(_mm_sub_ps(_mm_cvtepi32_ps(index), _mm_set1_ps(0.5f)), f);
}
#endif

#if defined(__x86_64__)
// refined_edges4 of eight edges at once, lane by lane the same operations.
DRAVIK_AVX2 inline __m256 refined_edges8_avx2(const uint64_t* e, const uint8_t* grey) {
  int32_t w[8];
  for (size_t k = 0; k < 8; ++k) std::memcpy(&w[k], grey + e[k] - 2, sizeof w[k]);
  const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  __m256i hi = _mm256_max_epu8(words, _mm256_srli_epi32(words, 8));
  hi = _mm256_and_si256(_mm256_max_epu8(hi, _mm256_srli_epi32(hi, 16)), low_byte);
  __m256i lo = _mm256_min_epu8(words, _mm256_srli_epi32(words, 8));
  lo = _mm256_and_si256(_mm256_min_epu8(lo, _mm256_srli_epi32(lo, 16)), low_byte);
  const __m256i before = _mm256_and_si256(_mm256_srli_epi32(words, 8), low_byte);
  const __m256i after = _mm256_and_si256(_mm256_srli_epi32(words, 16), low_byte);
  const __m256i d = _mm256_sub_epi32(after, before);
  const __m256i step = _mm256_or_si256(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(kMinEdgeStep)),
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(-kMinEdgeStep), d));
  const __m256 mid = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(hi, lo)), _mm256_set1_ps(0.5f));
  const __m256 q = _mm256_div_ps(_mm256_sub_ps(mid, _mm256_cvtepi32_ps(before)), _mm256_cvtepi32_ps(d));
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 above = _mm256_cmp_ps(one, q, _CMP_LT_OQ);
  __m256 f = _mm256_or_ps(_mm256_and_ps(above, one), _mm256_andnot_ps(above, q));
  f = _mm256_andnot_ps(_mm256_cmp_ps(q, zero, _CMP_LT_OQ), f);
  f = _mm256_or_ps(_mm256_and_ps(_mm256_castsi256_ps(step), f),
                   _mm256_andnot_ps(_mm256_castsi256_ps(step), _mm256_set1_ps(0.5f)));
  int32_t index[8];
  for (size_t k = 0; k < 8; ++k) index[k] = static_cast<int32_t>(e[k]);
  const __m256i indices = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
  return _mm256_add_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(indices), _mm256_set1_ps(0.5f)), f);
}

// The forward widths of refine_runs_in eight inner edges at a time, under the same
// conditions as its four-edge steps, from edge k after edge position `prev`. Returns the
// next edge and its predecessor's position, as those steps leave them.
DRAVIK_AVX2 std::pair<size_t, float> refine_widths8_avx2(const uint64_t* offsets, size_t runs, const uint8_t* grey,
                                                         size_t n, float* out, size_t k, float prev) {
  __m256 previous = _mm256_set1_ps(prev);
  const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  for (; k + 8 <= runs && offsets[k + 7] + 2 <= n; k += 8) {
    const __m256 p = refined_edges8_avx2(offsets + k, grey);
    // (prev, p0, …, p6): each edge less the one before it.
    const __m256 shifted = _mm256_blend_ps(_mm256_permutevar8x32_ps(p, rotate), previous, 0x01);
    _mm256_storeu_ps(out + k - 1, _mm256_sub_ps(p, shifted));
    previous = _mm256_permutevar8x32_ps(p, _mm256_set1_epi32(7));
  }
  return {k, _mm256_cvtss_f32(previous)};
}
#endif

template <bool kReversed>
void refine_runs_in(std::span<const uint64_t> offsets, std::span<const uint8_t> grey, std::vector<float>& widths) {
  const size_t runs = offsets.size() - 1;
  widths.resize(runs);
  float* out = widths.data();
  float prev = 0.0f;
  size_t k = 1;
#if defined(__SSE2__)
  // Forwards, four inner edges at a time while their windows lie wholly inside the row
  // (offsets ascend, so only the first and the last can reach an end) and their indices
  // convert to float exactly as 32-bit integers.
  if constexpr (!kReversed) {
    const size_t n = grey.size();
    if (n <= INT32_MAX) {
      for (; k < runs && offsets[k] < 2; ++k) {
        const float p = refined_edge_in<false>(offsets[k], grey);
        out[k - 1] = p - prev;
        prev = p;
      }
#if defined(__x86_64__)
      if (dravik::dispatch::avx2()) {
        const auto [next, position] = refine_widths8_avx2(offsets.data(), runs, grey.data(), n, out, k, prev);
        k = next;
        prev = position;
      }
#endif
      __m128 previous = _mm_set_ss(prev);
      for (; k + 4 <= runs && offsets[k + 3] + 2 <= n; k += 4) {
        const __m128 p = refined_edges4(offsets.data() + k, grey.data());
        // (prev, p0, p1, p2): each edge less the one before it.
        const __m128 shifted =
            _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(p), 4)), previous);
        _mm_storeu_ps(out + k - 1, _mm_sub_ps(p, shifted));
        previous = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
      }
      prev = _mm_cvtss_f32(previous);
    }
  }
#endif
  for (; k < runs; ++k) {
    const float p = refined_edge_in<kReversed>(offsets[k], grey);
    out[k - 1] = p - prev;
    prev = p;
  }
  out[runs - 1] = static_cast<float>(grey.size()) - prev;
}

}  // namespace

float refined_edge(uint64_t e, std::span<const uint8_t> grey, bool reversed) {
  return reversed ? refined_edge_in<true>(e, grey) : refined_edge_in<false>(e, grey);
}

void refine_run_offsets_into(std::span<const uint64_t> offsets, std::span<const uint8_t> grey, bool reversed,
                             std::vector<float>& widths) {
  if (offsets.size() < 2) {
    widths.clear();
    return;
  }
  if (reversed) {
    refine_runs_in<true>(offsets, grey, widths);
  } else {
    refine_runs_in<false>(offsets, grey, widths);
  }
}

std::pair<std::vector<float>, std::vector<uint64_t>> refine_run_offsets(std::vector<uint64_t> offsets,
                                                                        std::span<const uint8_t> grey,
                                                                        bool reversed) {
  std::vector<float> widths;
  widths.reserve(offsets.empty() ? 0 : offsets.size() - 1);
  refine_run_offsets_into(offsets, grey, reversed, widths);
  return {std::move(widths), std::move(offsets)};
}

}  // namespace barcode_multiformat
