#include "multiformat/databar.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/dispatch.h"
#include "multiformat/expanded.h"

namespace barcode_multiformat::databar {

namespace {

constexpr float kMinModule = 0.65f;
constexpr float kFinderLimit = 0.15f;
constexpr float kCharacterLimit = 0.22f;
// Rounded widths may miss the module count by at most this many modules.
constexpr uint32_t kMaxCorrections = 2;
constexpr uint8_t kWidestElement = 8;
constexpr size_t kGtinBodyDigits = 13;

// Run offsets of the parts of a whole symbol, from its first bar.
constexpr size_t kOuterLeft = 1;
constexpr size_t kLeftFinder = 9;
constexpr size_t kInnerLeftLast = 21;
constexpr size_t kInnerRight = 22;
constexpr size_t kRightFinder = 30;
constexpr size_t kOuterRightLast = 42;
constexpr size_t kGuardSpace = 43;
constexpr size_t kLastBar = 44;

// Characters of a symbol in checksum order: outer left, inner left, outer right, inner right.
constexpr size_t kCharacters = 4;

// The eight widths ending at `last`, last first.
std::array<float, 8> reversed8(std::span<const float> runs, size_t last) {
  std::array<float, 8> w{};
  for (size_t i = 0; i < 8; ++i) w[i] = runs[last - i];
  return w;
}

// Bit i set when element i in line order is one module in the pattern.
constexpr uint8_t one_modules(const FinderPattern& pattern, bool reversed) {
  uint8_t ones = 0;
  for (size_t i = 0; i < 5; ++i) ones |= static_cast<uint8_t>((pattern[reversed ? 4 - i : i] == 1 ? 1u : 0u) << i);
  return ones;
}

// The fit of a known finder set reads the patterns that pass its module test off small
// tables: per element (line order), the patterns whose module count there is 1 and
// passes, is 2 .. 5 and passes, or is 6 .. 9 and passes, indexed by the test's outcome
// for k = 1 (one bit) or for the four counts k = 2 .. 5 or 6 .. 9 (four bits, lane j for
// k = 2 + j or 6 + j). A pattern passes when it passes at every element. The plan also
// holds each pattern's module count per element in line order.
constexpr uint32_t kMostModules = 9;
constexpr size_t kMaxPlannedPatterns = 16;

struct ElementPlan {
  std::array<uint16_t, 2> one{};
  std::array<uint16_t, 16> low{};
  std::array<uint16_t, 16> high{};
  bool any_low = false;
  bool any_high = false;
};

struct FitPlan {
  std::array<ElementPlan, 5> elements{};
  std::array<std::array<uint8_t, 5>, kMaxPlannedPatterns> modules{};
};

template <size_t N>
constexpr FitPlan plan_of(const std::array<FinderPattern, N>& patterns, bool reversed) {
  static_assert(N <= kMaxPlannedPatterns);
  FitPlan plan;
  for (size_t p = 0; p < N; ++p) {
    for (size_t i = 0; i < 5; ++i) {
      const uint32_t k = patterns[p][reversed ? 4 - i : i];
      if (k < 1 || k > kMostModules) throw "finder element outside 1 .. 9 modules";
      plan.modules[p][i] = uint8_t(k);
      ElementPlan& e = plan.elements[i];
      const auto bit = static_cast<uint16_t>(1u << p);
      if (k == 1) e.one[1] |= bit;
      const uint32_t lane = k <= 5 ? k - 2 : k - 6;
      auto& table = k <= 5 ? e.low : e.high;
      for (uint32_t m = 0; k > 1 && m < 16; ++m) {
        if ((m >> lane) & 1u) table[m] |= bit;
      }
      e.any_low = e.any_low || (k >= 2 && k <= 5);
      e.any_high = e.any_high || k >= 6;
    }
  }
  return plan;
}

// The plans of the finder sets of DataBar and DataBar Expanded, per direction.
constexpr FitPlan kFinderPlan = plan_of(FINDERS, false);
constexpr FitPlan kFinderPlanReversed = plan_of(FINDERS, true);
constexpr FitPlan kExpandedPlan = plan_of(expanded::FINDERS, false);
constexpr FitPlan kExpandedPlanReversed = plan_of(expanded::FINDERS, true);

// The fit's deviations |w − k·r| of the five elements, slot k − 1 for k = 1 .. 9 (the
// slots of counts no pattern has at an element are left unset).
using Deviations = std::array<std::array<float, 12>, 5>;

// The patterns of `plan` that pass the fit's test |w − k·r| ≤ r at element I: the test
// for k = 1 as the fit makes it, and for four module counts at a time in a vector with
// the same single-precision operations (k·r, w − k·r, |·|, ≤ r). The deviations tested
// are kept for the fit of the passing patterns.
template <const FitPlan& plan, size_t I>
uint32_t element_passing(const float* widths, float r, __m128 module, __m128 low, __m128 high,
                         Deviations& deviations) {
  constexpr const ElementPlan& e = plan.elements[I];
  const __m128 sign_clear = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const float one = std::fabs(widths[I] - r);
  deviations[I][0] = one;
  uint32_t passing = e.one[one <= r ? 1 : 0];
  const __m128 w = _mm_set1_ps(widths[I]);
  if constexpr (e.any_low) {
    const __m128 d = _mm_and_ps(_mm_sub_ps(w, low), sign_clear);
    _mm_storeu_ps(deviations[I].data() + 1, d);
    passing |= e.low[uint32_t(_mm_movemask_ps(_mm_cmple_ps(d, module)))];
  }
  if constexpr (e.any_high) {
    const __m128 d = _mm_and_ps(_mm_sub_ps(w, high), sign_clear);
    _mm_storeu_ps(deviations[I].data() + 5, d);
    passing |= e.high[uint32_t(_mm_movemask_ps(_mm_cmple_ps(d, module)))];
  }
  return passing;
}

// The fit over the patterns of a known set: only the patterns that pass the test at every
// element can fit, and each one's summed deviation is that of the plain fit (the same
// deviations added in element order, none failing its test).
template <const FitPlan& plan>
std::optional<FinderMatch> known_fit(const float* widths, float total, float r) {
  const __m128 module = _mm_set1_ps(r);
  const __m128 low = _mm_mul_ps(_mm_setr_ps(2.0f, 3.0f, 4.0f, 5.0f), module);
  const __m128 high = _mm_mul_ps(_mm_setr_ps(6.0f, 7.0f, 8.0f, 9.0f), module);
  Deviations d;
  uint32_t passing = element_passing<plan, 0>(widths, r, module, low, high, d) &
                     element_passing<plan, 1>(widths, r, module, low, high, d) &
                     element_passing<plan, 2>(widths, r, module, low, high, d) &
                     element_passing<plan, 3>(widths, r, module, low, high, d) &
                     element_passing<plan, 4>(widths, r, module, low, high, d);
  // At most places of a line none passes.
  if (passing == 0) return std::nullopt;
  // The first best fit, in pattern order.
  uint64_t best_value = 0;
  float best_error = 0.0f;
  bool found = false;
  for (; passing != 0; passing &= passing - 1) {
    const size_t p = size_t(std::countr_zero(passing));
    const std::array<uint8_t, 5>& k = plan.modules[p];
    float deviation = 0.0f;
    for (size_t i = 0; i < 5; ++i) deviation += d[i][k[i] - 1u];
    const float error = deviation / total;
    if (!found || error < best_error) {
      found = true;
      best_value = p;
      best_error = error;
    }
  }
  return FinderMatch{best_value, best_error};
}

// The fit of a known set once total and module are known.
std::optional<FinderMatch> fit_known_set(const float* widths, float total, float r, FinderSet set, bool reversed) {
  if (set == FinderSet::DataBar) {
    return reversed ? known_fit<kFinderPlanReversed>(widths, total, r) : known_fit<kFinderPlan>(widths, total, r);
  }
  return reversed ? known_fit<kExpandedPlanReversed>(widths, total, r) : known_fit<kExpandedPlan>(widths, total, r);
}

// The known set whose patterns `patterns` are, if any.
std::optional<FinderSet> known_set(std::span<const FinderPattern> patterns) {
  if (patterns.data() == FINDERS.data() && patterns.size() == FINDERS.size()) return FinderSet::DataBar;
  if (patterns.data() == expanded::FINDERS.data() && patterns.size() == expanded::FINDERS.size()) {
    return FinderSet::Expanded;
  }
  return std::nullopt;
}

}  // namespace

uint64_t checksum_weight(size_t k) {
  static constexpr std::array<uint8_t, kChecksumWeights> weights = [] {
    std::array<uint8_t, kChecksumWeights> w{};
    uint32_t v = 1;
    for (size_t i = 0; i < kChecksumWeights; ++i) {
      w[i] = uint8_t(v);
      v = v * 3 % kChecksumModulus;
    }
    return w;
  }();
  return weights[k];
}

uint64_t checksum_finder_value(uint64_t residue) {
  uint64_t t = residue > 7 ? residue + 1 : residue;
  return t > 71 ? t + 1 : t;
}

namespace {

// rounded_modules of four scaled widths at once, as 32-bit lanes. Below 1.5 the rounded
// value is at most 1 and from 7.5 on at least 8; between, the truncation t is exact and so
// is x − t, and halves round up as std::round rounds them away from zero. NaN gives 1.
__m128i rounded_modules4(__m128 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(t));
  // t + 1 where the fraction is at least a half (the compare's all-ones lane is −1).
  const __m128i nearest = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
  const __m128i widest = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(float(kWidestElement) - 0.5f)));
  const __m128i wide = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(1.5f)));
  const __m128i upper = _mm_or_si128(_mm_and_si128(widest, _mm_set1_epi32(kWidestElement)),
                                     _mm_andnot_si128(widest, nearest));
  return _mm_or_si128(_mm_and_si128(wide, upper), _mm_andnot_si128(wide, _mm_set1_epi32(1)));
}

}  // namespace

uint8_t rounded_modules(float x) { return static_cast<uint8_t>(_mm_cvtsi128_si32(rounded_modules4(_mm_set1_ps(x)))); }

std::string gtin_text(uint64_t value) {
  std::string digits(kGtinBodyDigits, '0');
  for (size_t i = kGtinBodyDigits; i-- > 0;) {
    digits[i] = char('0' + value % 10);
    value /= 10;
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < kGtinBodyDigits; ++i) {
    // Weight 3 for the rightmost digit, alternating with 1 leftwards.
    const uint32_t weight = (kGtinBodyDigits - 1 - i) % 2 == 0 ? 3 : 1;
    sum += weight * uint32_t(digits[i] - '0');
  }
  const char check = char('0' + (10 - sum % 10) % 10);
  return "01" + digits + check;
}

namespace {

// The flags of the window of five widths at v (see finder_windows). Element i of a pattern
// fits k modules when |w − k·r| ≤ r, r = total / 15, the fit's own test. Rounding keeps
// w − k·r monotone in k, so when it is above r for k = K every k ≤ K fails too, and when
// it is below −r every k ≥ K fails: one test per element bounds every pattern of a set at
// once. The DataBar finders have one-module elements 3 and 4, element 0 of at most 3
// modules, element 1 of at most 8 and element 2 of at least 2 (mirrored for the reverse
// direction); the Expanded finders either one-module elements 3 and 4, element 0 of at
// most 3, element 1 of at least 2 and element 2 of at least 4, or the same mirrored. The
// sums are made in the fit's order.
uint8_t window_flags(const float* v) {
  float total = 0.0f;
  total += v[0];
  total += v[1];
  total += v[2];
  total += v[3];
  total += v[4];
  const float limit = total * 0.13334f;
  const int head_quick = int(!(v[0] > limit)) & int(!(v[1] > limit));
  const int tail_quick = int(!(v[3] > limit)) & int(!(v[4] > limit));
  const float r = total / float(kFinderModules);
  const int module = int(r >= kMinModule);
  auto one = [r](float x) { return int(std::fabs(x - r) <= r); };
  auto at_most = [r](float x, float k) { return int(!(x - k * r > r)); };
  auto at_least = [r](float x, float k) { return int(!(x - k * r < -r)); };
  const int head_ones = one(v[0]) & one(v[1]);
  const int tail_ones = one(v[3]) & one(v[4]);
  const int forward = tail_quick & tail_ones & at_most(v[0], 3.0f) & at_most(v[1], 8.0f) & at_least(v[2], 2.0f);
  const int reversed = head_quick & head_ones & at_most(v[4], 3.0f) & at_most(v[3], 8.0f) & at_least(v[2], 2.0f);
  const int expanded_tail = tail_ones & at_most(v[0], 3.0f) & at_least(v[1], 2.0f) & at_least(v[2], 4.0f);
  const int expanded_head = head_ones & at_most(v[4], 3.0f) & at_least(v[3], 2.0f) & at_least(v[2], 4.0f);
  const int expanded = (head_quick | tail_quick) & (expanded_tail | expanded_head);
  return static_cast<uint8_t>(module *
                              (forward * kDataBarForward | reversed * kDataBarReversed | expanded * kExpandedForward));
}

// Byte j of kSpread[m] is bit j of m: four lane bits to four flag bytes.
constexpr std::array<uint32_t, 16> kSpread = [] {
  std::array<uint32_t, 16> t{};
  for (uint32_t m = 0; m < 16; ++m) {
    for (uint32_t j = 0; j < 4; ++j) t[m] |= ((m >> j) & 1u) << (8 * j);
  }
  return t;
}();

// finder_windows' window tests of eight windows at a time (lane j holding window k + j),
// each lane the operations of the four-lane form (the not-greater and not-less compares
// are the quiet unordered predicates, true on NaN as there), for the windows k while
// k + 12 ≤ n. Returns the first window not done.
DRAVIK_AVX2 inline __m256 one_module8(__m256 x, __m256 r, __m256 sign_clear) {
  return _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(x, r), sign_clear), r, _CMP_LE_OQ);
}
DRAVIK_AVX2 inline __m256 at_most8(__m256 x, __m256 m, __m256 r) {
  return _mm256_cmp_ps(_mm256_sub_ps(x, _mm256_mul_ps(m, r)), r, _CMP_NGT_UQ);
}
DRAVIK_AVX2 inline __m256 at_least8(__m256 x, __m256 m, __m256 r, __m256 minus_r) {
  return _mm256_cmp_ps(_mm256_sub_ps(x, _mm256_mul_ps(m, r)), minus_r, _CMP_NLT_UQ);
}

DRAVIK_AVX2 size_t finder_windows_avx2(const float* w, size_t n, uint8_t* flags) {
  const __m256 sign_bit = _mm256_set1_ps(-0.0f);
  const __m256 sign_clear = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 quick_ratio = _mm256_set1_ps(0.13334f), modules = _mm256_set1_ps(float(kFinderModules));
  const __m256 min_module = _mm256_set1_ps(kMinModule);
  const __m256 two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f), four = _mm256_set1_ps(4.0f),
               eight = _mm256_set1_ps(8.0f);
  const __m256i forward_bit = _mm256_set1_epi32(kDataBarForward), reversed_bit = _mm256_set1_epi32(kDataBarReversed),
                expanded_bit = _mm256_set1_epi32(kExpandedForward);
  size_t k = 0;
  for (; k + 12 <= n; k += 8) {
    const __m256 v0 = _mm256_loadu_ps(w + k), v1 = _mm256_loadu_ps(w + k + 1), v2 = _mm256_loadu_ps(w + k + 2),
                 v3 = _mm256_loadu_ps(w + k + 3), v4 = _mm256_loadu_ps(w + k + 4);
    __m256 total = _mm256_add_ps(_mm256_setzero_ps(), v0);
    total = _mm256_add_ps(total, v1);
    total = _mm256_add_ps(total, v2);
    total = _mm256_add_ps(total, v3);
    total = _mm256_add_ps(total, v4);
    const __m256 limit = _mm256_mul_ps(total, quick_ratio);
    const __m256 head_quick =
        _mm256_and_ps(_mm256_cmp_ps(v0, limit, _CMP_NGT_UQ), _mm256_cmp_ps(v1, limit, _CMP_NGT_UQ));
    const __m256 tail_quick =
        _mm256_and_ps(_mm256_cmp_ps(v3, limit, _CMP_NGT_UQ), _mm256_cmp_ps(v4, limit, _CMP_NGT_UQ));
    if (_mm256_movemask_ps(_mm256_or_ps(head_quick, tail_quick)) == 0) {
      std::memset(flags + k, 0, 8);
      continue;
    }
    const __m256 r = _mm256_div_ps(total, modules);
    const __m256 module = _mm256_cmp_ps(r, min_module, _CMP_GE_OQ);
    const __m256 minus_r = _mm256_xor_ps(r, sign_bit);
    const __m256 head_ones = _mm256_and_ps(one_module8(v0, r, sign_clear), one_module8(v1, r, sign_clear));
    const __m256 tail_ones = _mm256_and_ps(one_module8(v3, r, sign_clear), one_module8(v4, r, sign_clear));
    const __m256 first_at_most_3 = at_most8(v0, three, r), last_at_most_3 = at_most8(v4, three, r);
    const __m256 middle_at_least_2 = at_least8(v2, two, r, minus_r), middle_at_least_4 = at_least8(v2, four, r, minus_r);
    const __m256 forward = _mm256_and_ps(_mm256_and_ps(_mm256_and_ps(tail_quick, tail_ones), first_at_most_3),
                                         _mm256_and_ps(at_most8(v1, eight, r), middle_at_least_2));
    const __m256 reversed = _mm256_and_ps(_mm256_and_ps(_mm256_and_ps(head_quick, head_ones), last_at_most_3),
                                          _mm256_and_ps(at_most8(v3, eight, r), middle_at_least_2));
    const __m256 expanded_tail = _mm256_and_ps(_mm256_and_ps(tail_ones, first_at_most_3),
                                               _mm256_and_ps(at_least8(v1, two, r, minus_r), middle_at_least_4));
    const __m256 expanded_head = _mm256_and_ps(_mm256_and_ps(head_ones, last_at_most_3),
                                               _mm256_and_ps(at_least8(v3, two, r, minus_r), middle_at_least_4));
    const __m256 expanded =
        _mm256_and_ps(_mm256_or_ps(head_quick, tail_quick), _mm256_or_ps(expanded_tail, expanded_head));
    // Each lane's flag bits as a 32-bit value, packed to one byte per lane.
    const __m256i bits = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(_mm256_and_ps(module, forward)), forward_bit),
                        _mm256_and_si256(_mm256_castps_si256(_mm256_and_ps(module, reversed)), reversed_bit)),
        _mm256_and_si256(_mm256_castps_si256(_mm256_and_ps(module, expanded)), expanded_bit));
    const __m256i halves = _mm256_packus_epi16(_mm256_packs_epi32(bits, bits), _mm256_setzero_si256());
    const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(halves)));
    const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(halves, 1)));
    const uint64_t bytes = uint64_t{high} << 32 | low;
    std::memcpy(flags + k, &bytes, sizeof bytes);
  }
  return k;
}

}  // namespace

void finder_windows(std::span<const float> widths, std::vector<uint8_t>& out) {
  const size_t n = widths.size();
  out.resize(n >= 5 ? n - 4 : 0);
  const float* w = widths.data();
  uint8_t* flags = out.data();
  // Four windows at a time, lane j holding window k + j: window_flags' operations on each
  // lane in its order (the same IEEE single-precision operations; !(a > b) and !(a < b)
  // are the not-greater and not-less compares, true on NaN as the negations are).
  const __m128 sign_bit = _mm_set1_ps(-0.0f);
  const __m128 sign_clear = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 quick_ratio = _mm_set1_ps(0.13334f), modules = _mm_set1_ps(float(kFinderModules));
  const __m128 min_module = _mm_set1_ps(kMinModule);
  const __m128 two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f), four = _mm_set1_ps(4.0f),
               eight = _mm_set1_ps(8.0f);
  size_t k = dravik::dispatch::avx2() ? finder_windows_avx2(w, n, flags) : 0;
  for (; k + 8 <= n; k += 4) {
    const __m128 v0 = _mm_loadu_ps(w + k), v1 = _mm_loadu_ps(w + k + 1), v2 = _mm_loadu_ps(w + k + 2),
                 v3 = _mm_loadu_ps(w + k + 3), v4 = _mm_loadu_ps(w + k + 4);
    __m128 total = _mm_add_ps(_mm_setzero_ps(), v0);
    total = _mm_add_ps(total, v1);
    total = _mm_add_ps(total, v2);
    total = _mm_add_ps(total, v3);
    total = _mm_add_ps(total, v4);
    const __m128 limit = _mm_mul_ps(total, quick_ratio);
    const __m128 head_quick = _mm_and_ps(_mm_cmpngt_ps(v0, limit), _mm_cmpngt_ps(v1, limit));
    const __m128 tail_quick = _mm_and_ps(_mm_cmpngt_ps(v3, limit), _mm_cmpngt_ps(v4, limit));
    // Every flag needs the quick rejection to pass at the head or the tail: at most places
    // of a line it fails in all four windows.
    if (_mm_movemask_ps(_mm_or_ps(head_quick, tail_quick)) == 0) {
      std::memset(flags + k, 0, 4);
      continue;
    }
    const __m128 r = _mm_div_ps(total, modules);
    const __m128 module = _mm_cmpge_ps(r, min_module);
    const __m128 minus_r = _mm_xor_ps(r, sign_bit);
    auto one = [&](__m128 x) { return _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(x, r), sign_clear), r); };
    auto at_most = [&](__m128 x, __m128 m) { return _mm_cmpngt_ps(_mm_sub_ps(x, _mm_mul_ps(m, r)), r); };
    auto at_least = [&](__m128 x, __m128 m) { return _mm_cmpnlt_ps(_mm_sub_ps(x, _mm_mul_ps(m, r)), minus_r); };
    const __m128 head_ones = _mm_and_ps(one(v0), one(v1));
    const __m128 tail_ones = _mm_and_ps(one(v3), one(v4));
    const __m128 first_at_most_3 = at_most(v0, three), last_at_most_3 = at_most(v4, three);
    const __m128 middle_at_least_2 = at_least(v2, two), middle_at_least_4 = at_least(v2, four);
    const __m128 forward = _mm_and_ps(_mm_and_ps(_mm_and_ps(tail_quick, tail_ones), first_at_most_3),
                                      _mm_and_ps(at_most(v1, eight), middle_at_least_2));
    const __m128 reversed = _mm_and_ps(_mm_and_ps(_mm_and_ps(head_quick, head_ones), last_at_most_3),
                                       _mm_and_ps(at_most(v3, eight), middle_at_least_2));
    const __m128 expanded_tail =
        _mm_and_ps(_mm_and_ps(tail_ones, first_at_most_3), _mm_and_ps(at_least(v1, two), middle_at_least_4));
    const __m128 expanded_head =
        _mm_and_ps(_mm_and_ps(head_ones, last_at_most_3), _mm_and_ps(at_least(v3, two), middle_at_least_4));
    const __m128 expanded =
        _mm_and_ps(_mm_or_ps(head_quick, tail_quick), _mm_or_ps(expanded_tail, expanded_head));
    const uint32_t bytes = kSpread[uint32_t(_mm_movemask_ps(_mm_and_ps(module, forward)))] * kDataBarForward |
                           kSpread[uint32_t(_mm_movemask_ps(_mm_and_ps(module, reversed)))] * kDataBarReversed |
                           kSpread[uint32_t(_mm_movemask_ps(_mm_and_ps(module, expanded)))] * kExpandedForward;
    std::memcpy(flags + k, &bytes, sizeof bytes);
  }
  for (; k + 5 <= n; ++k) flags[k] = window_flags(w + k);
}

std::optional<FinderMatch> match_finder_fit(std::span<const float> widths, std::span<const FinderPattern> patterns,
                                            bool reversed) {
  if (widths.size() < 5) return std::nullopt;
  float total = 0.0f;
  for (size_t i = 0; i < 5; ++i) total += widths[i];
  const float r = total / float(kFinderModules);
  if (!(r >= kMinModule)) return std::nullopt;
  if (const std::optional<FinderSet> set = known_set(patterns)) {
    return fit_known_set(widths.data(), total, r, *set, reversed);
  }
  // The first best fit so far, kept in scalars: the result is built once at the end.
  bool found = false;
  uint64_t best_value = 0;
  float best_error = 0.0f;
  // The fit of pattern p, kept when it is the first best.
  const auto consider = [&](size_t p) {
    float deviation = 0.0f;
    for (size_t i = 0; i < 5; ++i) {
      const float k = float(patterns[p][reversed ? 4 - i : i]);
      const float d = std::fabs(widths[i] - k * r);
      if (!(d <= r)) return;
      deviation += d;
    }
    const float error = deviation / total;
    if (!found || error < best_error) {
      found = true;
      best_value = p;
      best_error = error;
    }
  };
  // Other sets: a pattern with a one-module element where no width fits one module fails.
  uint32_t one_fits = 0;
  for (size_t i = 0; i < 5; ++i) one_fits |= (std::fabs(widths[i] - r) <= r ? 1u : 0u) << i;
  for (size_t p = 0; p < patterns.size(); ++p) {
    if ((one_modules(patterns[p], reversed) & ~one_fits) != 0) continue;
    consider(p);
  }
  if (!found) return std::nullopt;
  return FinderMatch{best_value, best_error};
}

std::optional<FinderMatch> match_finder_fit(std::span<const float> widths, FinderSet set, bool reversed) {
  if (widths.size() < 5) return std::nullopt;
  float total = 0.0f;
  for (size_t i = 0; i < 5; ++i) total += widths[i];
  const float r = total / float(kFinderModules);
  if (!(r >= kMinModule)) return std::nullopt;
  return fit_known_set(widths.data(), total, r, set, reversed);
}

std::optional<CharacterMatch> lookup_character(std::span<const float> widths, uint32_t modules,
                                               const KeyIndex& index) {
  if (widths.size() < 8) return std::nullopt;
  float total = 0.0f;
  for (size_t i = 0; i < 8; ++i) total += widths[i];
  const float b = total / float(modules);
  if (!(b >= kMinModule)) return std::nullopt;

  // The widths in modules of b and their rounding, four at a time.
  const __m128 module = _mm_set1_ps(b);
  const __m128 scaled_low = _mm_div_ps(_mm_loadu_ps(widths.data()), module);
  const __m128 scaled_high = _mm_div_ps(_mm_loadu_ps(widths.data() + 4), module);
  std::array<float, 8> scaled{};
  _mm_storeu_ps(scaled.data(), scaled_low);
  _mm_storeu_ps(scaled.data() + 4, scaled_high);
  const __m128i rounded = _mm_packs_epi32(rounded_modules4(scaled_low), rounded_modules4(scaled_high));
  const __m128i bytes = _mm_packus_epi16(rounded, rounded);
  CharacterWidths d{};
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d.data()), bytes);
  uint32_t sum = uint32_t(_mm_cvtsi128_si32(_mm_sad_epu8(_mm_unpacklo_epi64(bytes, _mm_setzero_si128()),
                                                        _mm_setzero_si128())));
  if (sum + kMaxCorrections < modules || sum > modules + kMaxCorrections) return std::nullopt;
  while (sum != modules) {
    const bool grow = sum < modules;
    std::optional<size_t> pick;
    float most = 0.0f;
    for (size_t i = 0; i < 8; ++i) {
      if (grow ? d[i] > kWidestElement - 1 : d[i] < 2) continue;
      const float off = grow ? scaled[i] - float(d[i]) : float(d[i]) - scaled[i];
      // On equal values the later element is chosen.
      if (!pick || off >= most) {
        pick = i;
        most = off;
      }
    }
    if (!pick) return std::nullopt;
    if (grow) {
      ++d[*pick];
      ++sum;
    } else {
      --d[*pick];
      --sum;
    }
  }

  // The first entry of the key, as a search of the whole key-sorted table would find it:
  // every entry of the key lies in the run of its slot, where the key's lower 16 bits tell
  // it (eight at a time; lanes past the run are left out).
  const uint32_t key = pack_key(d);
  const size_t slot = key_slot(d);
  std::optional<size_t> at;
  const __m128i tail = _mm_set1_epi16(static_cast<int16_t>(key & 0xffffu));
  for (size_t e = index.first[slot], end = index.first[slot + 1]; e < end; e += 8) {
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index.tails.data() + e));
    uint32_t hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(tails, tail)));
    if (end - e < 8) hits &= (1u << (2 * (end - e))) - 1u;
    if (hits != 0) {
      at = e + size_t(std::countr_zero(hits)) / 2;
      break;
    }
  }
  if (!at) return std::nullopt;

  // The entry's widths are d (its key holds them digit by digit), so its modules are
  // `modules` and its module width is b: the fit needs only the entry's value, which the
  // index holds beside its tail.
  const float a = b;
  float deviation = 0.0f;
  for (size_t i = 0; i < 8; ++i) {
    const float dev = std::fabs(widths[i] - float(d[i]) * a);
    if (!(dev <= a)) return std::nullopt;
    deviation += dev;
  }
  const float error = deviation / total;
  if (!(error < kCharacterLimit)) return std::nullopt;
  return CharacterMatch{index.values[*at], d, error};
}

std::optional<CharacterMatch> character(std::span<const float> widths) {
  const tables::Tables& t = *tables::TABLES;
  return lookup_character(widths, kInsideModules, t.inside_index);
}

std::optional<linear::Read> decode(std::span<const float> runs, uint64_t start) {
  if (start >= runs.size() || runs.size() - start < kSymbolRuns) return std::nullopt;
  const std::span<const float> r = runs.subspan(start, kSymbolRuns);

  const auto left_finder = match_finder(r.subspan(kLeftFinder), FINDERS, false);
  if (!left_finder || !(left_finder->error < kFinderLimit)) return std::nullopt;
  const auto right_finder = match_finder(r.subspan(kRightFinder), FINDERS, true);
  if (!right_finder || !(right_finder->error < kFinderLimit)) return std::nullopt;

  const tables::Tables& t = *tables::TABLES;
  const std::array<float, 8> inner_left_widths = reversed8(r, kInnerLeftLast);
  const std::array<float, 8> outer_right_widths = reversed8(r, kOuterRightLast);
  std::array<std::optional<CharacterMatch>, kCharacters> chars;
  chars[0] = lookup_character(r.subspan(kOuterLeft), kOutsideModules, t.outside_index);
  if (!chars[0]) return std::nullopt;
  chars[1] = lookup_character(inner_left_widths, kInsideModules, t.inside_index);
  if (!chars[1]) return std::nullopt;
  chars[2] = lookup_character(outer_right_widths, kOutsideModules, t.outside_index);
  if (!chars[2]) return std::nullopt;
  chars[3] = character(r.subspan(kInnerRight));
  if (!chars[3]) return std::nullopt;

  uint64_t checksum = 0;
  for (size_t c = 0; c < kCharacters; ++c) {
    for (size_t e = 0; e < 8; ++e) checksum += chars[c]->widths[e] * checksum_weight(8 * c + e);
  }
  const uint64_t finder_pair = 9 * left_finder->value + right_finder->value;
  if (checksum_finder_value(checksum % kChecksumModulus) != finder_pair) return std::nullopt;

  float finder_total = 0.0f;
  for (size_t i = 0; i < 5; ++i) finder_total += r[kLeftFinder + i];
  const float u = finder_total / float(kFinderModules);
  for (size_t guard : {size_t{0}, kGuardSpace, kLastBar}) {
    if (!(std::fabs(r[guard] - u) <= u)) return std::nullopt;
  }

  const uint64_t left = chars[0]->value * kInnerValues + chars[1]->value;
  const uint64_t right = chars[2]->value * kInnerValues + chars[3]->value;
  uint64_t value = left * kHalfValues + right;
  if (value >= 2 * kLinkageFlag) return std::nullopt;
  if (value >= kLinkageFlag) value -= kLinkageFlag;

  linear::Read read;
  read.text = gtin_text(value);
  read.format = "DataBar";
  read.start = start;
  read.end = start + kSymbolRuns;
  read.error = (left_finder->error + right_finder->error + chars[0]->error + chars[1]->error + chars[2]->error +
                chars[3]->error) /
               6.0f;
  read.decoded = true;
  read.gs1 = true;
  return read;
}

}  // namespace barcode_multiformat::databar
