#include "native-core/profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/ean.h"
#include "native-core/ean_blur.h"

namespace barcode_research_core::profile {

namespace {

using dravik::numeric::saturating_increment;
using dravik::numeric::to_index_saturating;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kThreshold = 0.5f;
constexpr size_t kMaxCandidates = 10;
// Start candidates lie in the first 35 % of the profile, end candidates in the last 35 %.
constexpr float kStartZone = 0.35f;
constexpr float kEndZone = 0.65f;
constexpr float kMaxSharpGuardError = 0.1f;
constexpr float kMaxSharpCost = 0.1f;
constexpr float kMinSharpMargin = 0.02f;
constexpr uint8_t kTagForward = 0;
constexpr uint8_t kTagBackward = 1;
constexpr uint8_t kTagNoRead = 2;
constexpr uint8_t kTagError = 3;

// Blur guard points: the modules whose centres the blur gate tests.
constexpr std::array<uint8_t, 7> kBlurGuardModules{0, 1, 46, 47, 48, 93, 94};
constexpr std::array<uint8_t, ean::kModules> kAllModules = [] {
  std::array<uint8_t, ean::kModules> m{};
  for (size_t k = 0; k < m.size(); ++k) m[k] = uint8_t(k);
  return m;
}();

// The profile as read in one direction.
struct Reading {
  std::span<const float> v;
  bool reversed;

  float at(size_t j) const { return reversed ? v[v.size() - 1 - j] : v[j]; }

  // Linear interpolation at a position clamped to [0, n - 1].
  float interpolate(float position) const {
    const float last = float(v.size() - 1);
    // Clamped, and NaN taken as 0, so that truncation is the floor and stays in range.
    const float p = position >= 0.0f ? std::min(position, last) : 0.0f;
    const size_t i0 = static_cast<size_t>(p);
    const size_t i1 = std::min(i0 + 1, v.size() - 1);
    const float a = at(i0);
    const float b = at(i1);
    return a + (p - float(i0)) * (b - a);
  }

  float module(size_t k, float start, float end) const {
    const float w = (end - start) / 95.0f;
    const float centre = start + (float(k) + 0.5f) * w;
    const float d = w / 6.0f;
    return (interpolate(centre - d) + interpolate(centre) + interpolate(centre + d)) / 3.0f;
  }

  float point(size_t k, float start, float end) const {
    return interpolate(((float(k) + 0.5f) * (end - start)) / 95.0f + start);
  }
};

bool in_unit_range(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

// A read accepted by one of the decoders for one hypothesis.
struct Read {
  float cost;
  float margin;
  std::array<uint8_t, 13> digits;
};

ProfileDecode no_read() { return ProfileDecode{}; }

// The start and end candidates of one direction; pair q is (starts[q / end_count],
// ends[q % end_count]), the order in which the pairs are ranked.
struct Boundaries {
  const float* starts;
  size_t start_count;
  const float* ends;
  size_t end_count;

  size_t pairs() const { return start_count * end_count; }
  float start(size_t q) const { return starts[q / end_count]; }
  float end(size_t q) const { return ends[q % end_count]; }
};

// Enters a pair with the given guard cost into the four slots unless its cost reaches the
// last slot's: the cost goes after every slot whose cost it does not undercut, so equal
// costs keep the earlier pair first.
void enter_pair(std::array<GuardCandidate, kHypotheses>& slots, float cost, float s, float e) {
  if (!(cost < slots[kHypotheses - 1].guard_cost)) return;
  size_t place = 0;
  while (place < kHypotheses - 1 && !(cost < slots[place].guard_cost)) ++place;
  for (size_t k = kHypotheses - 1; k > place; --k) slots[k] = slots[k - 1];
  slots[place] = {cost, s, e};
}

// The guard cost of every pair, one after the other, each given up once its running sum
// reaches the last slot's cost. The terms are not negative and a rounded sum never falls
// when a non-negative term is added, so a pair is given up exactly when its full cost
// would reach that limit.
void rank_pairs(const Reading& r, const Boundaries& b, std::array<GuardCandidate, kHypotheses>& slots) {
  for (size_t q = 0; q < b.pairs(); ++q) {
    const float s = b.start(q);
    const float e = b.end(q);
    const float limit = slots[kHypotheses - 1].guard_cost;
    float cost = 0.0f;
    for (size_t g = 0; g < ean::GUARD_MODULES.size() && cost < limit; ++g) {
      const float d = r.module(ean::GUARD_MODULES[g], s, e) - float(ean::GUARD_VALUES[g]);
      cost += d * d / 11.0f;
    }
    enter_pair(slots, cost, s, e);
  }
}

// Profiles up to this length, with at most kMaxCandidates starts and ends, take the
// batched ranking, over a copy of the profile as read on the stack.
constexpr size_t kBatchMaxLength = 2048;

// Reading::interpolate at four positions, one a lane, with the same operations in the
// same order. `padded` is the profile as read with its last value repeated once more, so
// that the right neighbour of the last index is itself, as the clamp makes it.
inline __m128 interpolate4(const float* padded, __m128 position, __m128 last) {
  // position >= 0 ? min(position, last) : 0, lane by lane.
  const __m128 p = _mm_and_ps(_mm_cmpge_ps(position, _mm_setzero_ps()), _mm_min_ps(last, position));
  const __m128i i0 = _mm_cvttps_epi32(p);
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), i0);
  // Each load takes the value at an index and its right neighbour.
  const auto pair_at = [&](size_t l) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(padded + index[l])));
  };
  const __m128 p01 = _mm_movelh_ps(pair_at(0), pair_at(1));  // a0 b0 a1 b1
  const __m128 p23 = _mm_movelh_ps(pair_at(2), pair_at(3));  // a2 b2 a3 b3
  const __m128 va = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 vb = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(p, _mm_cvtepi32_ps(i0)), _mm_sub_ps(vb, va)));
}

// The ranking of rank_pairs, four pairs at a time: each lane computes one pair's guard
// cost with the scalar operations in the scalar order, so the costs are the same bits.
// A batch stops early only once every lane has reached the last slot's cost as it stood
// before the batch (slots only get cheaper, so those pairs would be given up anyway);
// otherwise its pairs are entered one by one in pair order.
void rank_pairs_batched(const Reading& r, const Boundaries& b, std::array<GuardCandidate, kHypotheses>& slots) {
  const size_t n = r.v.size();
  if (n == 0 || n > kBatchMaxLength) dravik::internal_error("rank_pairs_batched: bad length");
  std::array<float, kBatchMaxLength + 1> padded;
  for (size_t j = 0; j < n; ++j) padded[j] = r.at(j);
  padded[n] = padded[n - 1];
  const float* v = padded.data();
  const __m128 last = _mm_set1_ps(float(n - 1));
  const __m128 ninety_five = _mm_set1_ps(95.0f);
  const __m128 six = _mm_set1_ps(6.0f);
  const __m128 three = _mm_set1_ps(3.0f);
  const __m128 eleven = _mm_set1_ps(11.0f);
  const size_t pairs = b.pairs();
  if (b.start_count > kMaxCandidates || b.end_count > kMaxCandidates)
    dravik::internal_error("rank_pairs_batched: too many boundaries");
  // Every pair's start and end in pair order, the last pair repeated up to a whole batch;
  // lanes past the last pair are not entered.
  constexpr size_t kMaxPairs = kMaxCandidates * kMaxCandidates + 3;
  alignas(16) std::array<float, kMaxPairs> pair_starts;
  alignas(16) std::array<float, kMaxPairs> pair_ends;
  size_t q = 0;
  for (size_t i = 0; i < b.start_count; ++i) {
    for (size_t k = 0; k < b.end_count; ++k, ++q) {
      pair_starts[q] = b.starts[i];
      pair_ends[q] = b.ends[k];
    }
  }
  for (; q % 4 != 0; ++q) {
    pair_starts[q] = pair_starts[q - 1];
    pair_ends[q] = pair_ends[q - 1];
  }
  for (size_t first = 0; first < pairs; first += 4) {
    const size_t lanes = std::min<size_t>(4, pairs - first);
    const float* s4 = pair_starts.data() + first;
    const float* e4 = pair_ends.data() + first;
    const __m128 s = _mm_load_ps(s4);
    const __m128 e = _mm_load_ps(e4);
    const __m128 w = _mm_div_ps(_mm_sub_ps(e, s), ninety_five);
    const __m128 d = _mm_div_ps(w, six);
    const __m128 limit = _mm_set1_ps(slots[kHypotheses - 1].guard_cost);
    __m128 cost = _mm_setzero_ps();
    bool given_up = false;
    for (size_t g = 0; g < ean::GUARD_MODULES.size(); ++g) {
      const __m128 centre = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(float(ean::GUARD_MODULES[g]) + 0.5f), w));
      const __m128 sum = _mm_add_ps(_mm_add_ps(interpolate4(v, _mm_sub_ps(centre, d), last),
                                               interpolate4(v, centre, last)),
                                    interpolate4(v, _mm_add_ps(centre, d), last));
      const __m128 diff = _mm_sub_ps(_mm_div_ps(sum, three), _mm_set1_ps(float(ean::GUARD_VALUES[g])));
      cost = _mm_add_ps(cost, _mm_div_ps(_mm_mul_ps(diff, diff), eleven));
      if (_mm_movemask_ps(_mm_cmpge_ps(cost, limit)) == 0xF) {
        given_up = true;
        break;
      }
    }
    if (given_up) continue;
    float c4[4];
    _mm_storeu_ps(c4, cost);
    for (size_t l = 0; l < lanes; ++l) enter_pair(slots, c4[l], s4[l], e4[l]);
  }
}

// The grid that the read's own edges place: every bar edge of the ideal pattern of
// `digits` on the grid from start to end matched to the profile's 0.5 crossing of the
// same direction nearest to it (within one module), and a line fitted to the matched
// crossings by least squares over their module indices. At 1.2 to 1.5 samples a module
// with bar edges on whole samples, the outermost edges lie up to half a sample off, which
// shifts a grid laid between them by a third of a module; its module centres then lie on
// edges and read a text of other digits. False when fewer than half the edges match.
bool edge_grid(const Reading& r, const std::array<uint8_t, 13>& digits, float start, float end, float& fit_start,
               float& fit_end) {
  const std::array<float, ean::kModules> ideal = ean::encode(digits);
  const size_t n = r.v.size();
  const double w = (double(end) - double(start)) / 95.0;
  if (!(w > 0.0)) return false;
  double sk = 0.0, sp = 0.0, skk = 0.0, skp = 0.0;
  size_t matched = 0, edges = 0;
  for (size_t k = 0; k <= ean::kModules; ++k) {
    const float before = k == 0 ? 0.0f : ideal[k - 1];
    const float after = k == ean::kModules ? 0.0f : ideal[k];
    if (before == after) continue;
    ++edges;
    const bool rise = after > before;
    const double p = double(start) + double(k) * w;
    const size_t lo = std::max<size_t>(1, to_index_saturating(std::floor(p - w)));
    const size_t hi = std::min<size_t>(n - 1, to_index_saturating(std::ceil(p + w + 1.0)));
    double best = std::numeric_limits<double>::infinity();
    double at = 0.0;
    for (size_t j = lo; j <= hi; ++j) {
      const float a = r.at(j - 1);
      const float b = r.at(j);
      const bool crosses = rise ? (a < kThreshold && b >= kThreshold) : (a >= kThreshold && b < kThreshold);
      if (!crosses) continue;
      const double x = double(j - 1) + (double(kThreshold) - double(a)) / (double(b) - double(a));
      if (std::fabs(x - p) < best) {
        best = std::fabs(x - p);
        at = x;
      }
    }
    if (!(best <= w)) continue;
    ++matched;
    const double kk = double(k);
    sk += kk;
    sp += at;
    skk += kk * kk;
    skp += kk * at;
  }
  if (2 * matched < edges) return false;
  const double m = double(matched);
  const double var = skk - sk * sk / m;
  if (!(var > 0.0)) return false;
  const double slope = (skp - sk * sp / m) / var;
  const double origin = (sp - slope * sk) / m;
  fit_start = static_cast<float>(origin);
  fit_end = static_cast<float>(origin + 95.0 * slope);
  return std::isfinite(fit_start) && std::isfinite(fit_end) && fit_end > fit_start;
}

// A sharp decode on the grid that the read's own edges place, halves within the cost;
// start and end become that grid's. False (all untouched) when no grid is placed.
bool decode_on_edges(const Reading& r, const ean::Digits& digits, float& start, float& end, ean::ModuleDecode& out) {
  float fs = 0.0f;
  float fe = 0.0f;
  if (!edge_grid(r, digits, start, end, fs, fe)) return false;
  start = fs;
  end = fe;
  std::array<float, ean::kModules> modules{};
  for (size_t k = 0; k < ean::kModules; ++k) modules[k] = r.module(k, fs, fe);
  out = ean::decode(modules, kMaxSharpCost, kMinSharpMargin);
  if (out.ok && !(out.left_cost <= kMaxSharpCost && out.right_cost <= kMaxSharpCost)) out.ok = 0;
  return true;
}

// Whether every module in which the patterns of `read` and `other` differ lies on
// `read`'s side of the threshold on the grid from start to end.
bool decides_for(const Reading& r, float start, float end, const ean::Digits& read, const ean::Digits& other) {
  const std::array<float, ean::kModules> mine = ean::encode(read);
  const std::array<float, ean::kModules> theirs = ean::encode(other);
  for (size_t k = 0; k < ean::kModules; ++k) {
    if (mine[k] == theirs[k]) continue;
    if ((r.module(k, start, end) >= kThreshold) != (mine[k] > 0.5f)) return false;
  }
  return true;
}

// The sharp read of the grid from start to end as its edges hold it: unchanged where the
// grid its edges place reads the same digits or none (or too few edges match to place
// one), and where that grid reads other digits without taking every module in which the
// two texts differ to the other text's side: a grid moved off the edges reads those
// modules clearly, while a grid moved by noise alone (a tenth of a module on a noisy
// 4 px profile) leaves them where they were, some on each side, and only flips a near
// tie between the two texts. Where the grid takes them all, its read if the grid that
// read's own edges place reads it again, else no read.
ean::ModuleDecode held_on_edges(const Reading& r, float start, float end, const ean::ModuleDecode& sharp) {
  ean::ModuleDecode moved;
  if (!decode_on_edges(r, sharp.digits, start, end, moved)) return sharp;
  if (!moved.ok || moved.digits == sharp.digits) return sharp;
  if (!decides_for(r, start, end, moved.digits, sharp.digits)) return sharp;
  ean::ModuleDecode again;
  if (decode_on_edges(r, moved.digits, start, end, again) && again.ok && again.digits == moved.digits) return moved;
  return ean::ModuleDecode{};
}

// The blurred read of the grid from start to end as the grids about it hold it: the read
// of the lowest cost among that grid and those whose ends lie half a sample or a sample
// from its own, either way. A boundary candidate lies midway between the two samples a
// 0.5 crossing falls between, up to half a sample off the crossing, and under blur the
// crossing of a one-module guard bar lies off its edge; at about a sample a module, a
// grid half a sample off at each end samples the modules near its ends half on their
// neighbours, where the templates match another text of a valid check digit at a cost
// the drawn text's grid undercuts.
ean::blurred::BlurredDecode held_blurred(const Reading& r, float start, float end,
                                         const ean::blurred::BlurredDecode& read) {
  constexpr std::array<float, 5> kShifts{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
  ean::blurred::BlurredDecode best = read;
  std::array<float, ean::kModules> points{};
  for (const float ds : kShifts) {
    for (const float de : kShifts) {
      if (ds == 0.0f && de == 0.0f) continue;
      const float s = start + ds;
      const float e = end + de;
      for (size_t k = 0; k < ean::kModules; ++k) points[k] = r.point(k, s, e);
      const ean::blurred::BlurredDecode d = ean::blurred::decode_blurred(points);
      if (d.ok && d.cost < best.cost) best = d;
    }
  }
  return best;
}

// The decodes of one 95-module grid: the sharp one where the guard modules fit within
// kMaxSharpGuardError (each half within the cost, held on the read's edges), the blurred
// one where the guard points allow a blurred symbol (held on the grids about it).
struct GridDecodes {
  bool sharp_gate = false;
  bool blur_gate = false;
  ean::ModuleDecode sharp;
  ean::blurred::BlurredDecode blurred;
};

GridDecodes decode_grid(const Reading& r, float s, float e) {
  GridDecodes out;
  float guard_sum = 0.0f;
  for (size_t g = 0; g < ean::GUARD_MODULES.size(); ++g) {
    const float d = r.module(ean::GUARD_MODULES[g], s, e) - float(ean::GUARD_VALUES[g]);
    guard_sum += d * d;
  }
  out.sharp_gate = guard_sum / 11.0f <= kMaxSharpGuardError;

  std::array<float, kBlurGuardModules.size()> guard_points{};
  for (size_t k = 0; k < guard_points.size(); ++k) guard_points[k] = r.point(kBlurGuardModules[k], s, e);
  out.blur_gate = ean::blurred::blurred_guard_possible(guard_points);
  if (!out.sharp_gate && !out.blur_gate) return out;

  if (out.sharp_gate) {
    std::array<float, ean::kModules> modules{};
    for (size_t k = 0; k < ean::kModules; ++k) modules[k] = r.module(k, s, e);
    out.sharp = ean::decode(modules, kMaxSharpCost, kMinSharpMargin);
    // Each half within the cost on its own: a grid whose end lies on other bars (the
    // mirror image of the left half, a neighbour) fits a right half of no digits, which
    // the left half's close fit would carry through the mean of both.
    if (out.sharp.ok && !(out.sharp.left_cost <= kMaxSharpCost && out.sharp.right_cost <= kMaxSharpCost)) {
      out.sharp.ok = 0;
    }
    if (out.sharp.ok) out.sharp = held_on_edges(r, s, e, out.sharp);
  }
  if (out.blur_gate) {
    std::array<float, ean::kModules> points{};
    for (size_t k = 0; k < ean::kModules; ++k) points[k] = r.point(k, s, e);
    out.blurred = ean::blurred::decode_blurred(points);
    if (out.blurred.ok) out.blurred = held_blurred(r, s, e, out.blurred);
  }
  return out;
}

}  // namespace

ProfileDecode ProfileDecode::failure(Error error) {
  ProfileDecode r;
  r.tag = kTagError;
  const uint8_t code = static_cast<uint8_t>(error);
  std::memcpy(&r.cost, &code, 1);
  return r;
}

Error ProfileDecode::error() const {
  uint8_t code = 0;
  std::memcpy(&code, &cost, 1);
  return static_cast<Error>(code);
}

bool values_valid(std::span<const float> values) {
  // Four values at a time: a value lies in [0, 1] exactly when both comparisons hold
  // (not-a-number fails both, the infinities one), so no finiteness test is needed.
  const float* v = values.data();
  const size_t n = values.size();
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __m128 ok = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (size_t k = 0; k < kBlock; k += 4) {
      const __m128 x = _mm_loadu_ps(v + i + k);
      ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmple_ps(x, one)));
    }
    if (_mm_movemask_ps(ok) != 0xF) return false;
  }
  for (; i < n; ++i) {
    if (!in_unit_range(v[i])) return false;
  }
  return true;
}

float module_sample(std::span<const float> values, size_t k, bool reversed, float start, float end) {
  if (values.empty()) dravik::internal_error("module_sample: empty profile");
  return Reading{values, reversed}.module(k, start, end);
}

void point_samples(std::span<const float> values, bool reversed, float start, float end,
                   std::span<const uint8_t> modules, std::span<float> out) {
  if (values.empty() || out.size() < modules.size()) dravik::internal_error("point_samples: bad spans");
  const Reading r{values, reversed};
  for (size_t i = 0; i < modules.size(); ++i) out[i] = r.point(modules[i], start, end);
}

std::array<GuardCandidate, kHypotheses> rank_guard_pairs(std::span<const float> values, bool reversed,
                                                         std::span<const float> starts, std::span<const float> ends) {
  if (values.empty()) dravik::internal_error("rank_guard_pairs: empty profile");
  std::array<GuardCandidate, kHypotheses> slots;
  slots.fill({kInfinity, 0.0f, 0.0f});
  const Reading r{values, reversed};
  const Boundaries boundaries{starts.data(), starts.size(), ends.data(), ends.size()};
  if (boundaries.pairs() == 0) return slots;
  if (values.size() <= kBatchMaxLength && starts.size() <= kMaxCandidates && ends.size() <= kMaxCandidates) {
    rank_pairs_batched(r, boundaries, slots);
  } else {
    rank_pairs(r, boundaries, slots);
  }
  return slots;
}

bool grid_reads_other(std::span<const float> values, bool reversed, float start, float end,
                      const std::array<uint8_t, 13>& digits) {
  if (values.size() < 2 || !(end > start) || !std::isfinite(start) || !std::isfinite(end)) return false;
  const GridDecodes grid = decode_grid(Reading{values, reversed}, start, end);
  return (grid.sharp.ok && grid.sharp.digits != digits) || (grid.blurred.ok && grid.blurred.digits != digits);
}

ProfileDecode decode_in_window(std::span<const float> values, LengthWindow accepted, ProfileStats& stats) {
  const size_t n = values.size();
  if (n < accepted.min || n > accepted.max || n < 2) return ProfileDecode::failure(Error::Length);
  if (!values_valid(values)) return ProfileDecode::failure(Error::Value);

  const float start_limit = kStartZone * float(n);
  const float end_limit = kEndZone * float(n);
  const float last = float(n - 1);
  // The zones as index ranges: float(i) never falls as i grows, so the indices from 1 with
  // float(i) < start_limit are [1, start_end) and those with float(i) > end_limit are
  // [end_begin, n).
  size_t start_end = std::min(n, std::max<size_t>(1, size_t(start_limit)));
  while (start_end > 1 && !(float(start_end - 1) < start_limit)) --start_end;
  while (start_end < n && float(start_end) < start_limit) ++start_end;
  size_t end_begin = std::min(n, std::max<size_t>(1, size_t(end_limit)));
  while (end_begin > 1 && float(end_begin - 1) > end_limit) --end_begin;
  while (end_begin < n && !(float(end_begin) > end_limit)) ++end_begin;
  ProfileDecode best = no_read();
  bool have_best = false;

  for (bool reversed : {false, true}) {
    const Reading r{values, reversed};

    // Boundary candidates: the first ten bar entries near the start, the last ten bar
    // exits near the end.
    // Only the two zones are scanned: entries from the front until ten are found or the
    // start zone ends, exits from the back until ten are found or the end zone ends
    // (float(i) grows with i, so each zone is one run of indices).
    // Each value is read once, carried to the next index as its neighbour.
    std::array<float, kMaxCandidates> starts{};
    std::array<float, kMaxCandidates> ends{};
    size_t start_count = 0;
    size_t end_count = 0;
    float before = r.at(0);
    for (size_t i = 1; i < start_end && start_count < kMaxCandidates; ++i) {
      const float after = r.at(i);
      if (before < kThreshold && after >= kThreshold) starts[start_count++] = float(i) - 0.5f;
      before = after;
    }
    std::array<float, kMaxCandidates> last_ends{};  // latest first
    float after = r.at(n - 1);
    for (size_t i = n - 1; i >= end_begin && end_count < kMaxCandidates; --i) {
      const float previous = r.at(i - 1);
      if (previous >= kThreshold && after < kThreshold) last_ends[end_count++] = float(i) - 0.5f;
      after = previous;
    }
    for (size_t k = 0; k < end_count; ++k) ends[k] = last_ends[end_count - 1 - k];
    const uint64_t pairs = uint64_t(start_count) * end_count;
    saturating_increment(stats.boundary_pairs, pairs);
    saturating_increment(stats.digit_hypotheses, std::min<uint64_t>(pairs, kHypotheses));

    // The four pairs with the lowest guard cost, best first; equal costs keep the earlier.
    const std::array<GuardCandidate, kHypotheses> slots = rank_guard_pairs(
        values, reversed, std::span<const float>(starts.data(), start_count), std::span<const float>(ends.data(), end_count));

    for (const GuardCandidate& slot : slots) {
      if (!std::isfinite(slot.guard_cost)) continue;
      const float s = slot.start;
      const float e = slot.end;

      const GridDecodes grid = decode_grid(r, s, e);
      if (!grid.sharp_gate && !grid.blur_gate) continue;
      if (grid.blur_gate) {
        saturating_increment(stats.blur_windows);
        saturating_increment(stats.blur_model_attempts, ean::blurred::kBlurWidths);
        if (grid.blurred.ok) saturating_increment(stats.blur_accepted_windows);
      }
      const ean::ModuleDecode& sharp = grid.sharp;
      const ean::blurred::BlurredDecode& blurred = grid.blurred;

      if (sharp.ok && blurred.ok && sharp.digits != blurred.digits) {
        saturating_increment(stats.blur_conflicts);
        stats.conflict_spans.push_back(reversed ? ConflictSpan{last - e, last - s} : ConflictSpan{s, e});
        return no_read();
      }
      Read read;
      if (sharp.ok && blurred.ok) {
        read = blurred.cost < sharp.cost ? Read{blurred.cost, blurred.margin, blurred.digits}
                                         : Read{sharp.cost, sharp.margin, sharp.digits};
      } else if (sharp.ok) {
        read = {sharp.cost, sharp.margin, sharp.digits};
      } else if (blurred.ok) {
        read = {blurred.cost, blurred.margin, blurred.digits};
      } else {
        continue;
      }

      if (have_best) {
        if (best.digits != read.digits) return no_read();
        if (best.cost <= read.cost) continue;
      }
      have_best = true;
      best.cost = read.cost;
      best.margin = read.margin;
      best.start = s;
      best.end = e;
      best.digits = read.digits;
      best.tag = reversed ? kTagBackward : kTagForward;
    }
  }
  return best;
}

}  // namespace barcode_research_core::profile
