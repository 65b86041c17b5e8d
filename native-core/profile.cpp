#include "native-core/profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "common/numeric.h"
#include "native-core/ean.h"
#include "native-core/ean_blur.h"

namespace barcode_research_core::profile {

namespace {

using dravik::numeric::saturating_increment;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kThreshold = 0.5f;
constexpr size_t kMaxCandidates = 10;
constexpr size_t kHypotheses = 4;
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

bool values_valid(std::span<const float> values) { return std::all_of(values.begin(), values.end(), in_unit_range); }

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

ProfileDecode decode_in_window(std::span<const float> values, LengthWindow accepted, ProfileStats& stats) {
  const size_t n = values.size();
  if (n < accepted.min || n > accepted.max || n < 2) return ProfileDecode::failure(Error::Length);
  if (!values_valid(values)) return ProfileDecode::failure(Error::Value);

  const float start_limit = kStartZone * float(n);
  const float end_limit = kEndZone * float(n);
  const float last = float(n - 1);
  ProfileDecode best = no_read();
  bool have_best = false;

  for (bool reversed : {false, true}) {
    const Reading r{values, reversed};

    // Boundary candidates: the first ten bar entries near the start, the last ten bar
    // exits near the end.
    std::array<float, kMaxCandidates> starts{};
    std::array<float, kMaxCandidates> ends{};
    size_t start_count = 0;
    size_t end_count = 0;
    for (size_t i = 1; i < n; ++i) {
      const float prev = r.at(i - 1);
      const float cur = r.at(i);
      const float fi = float(i);
      if (prev < kThreshold && cur >= kThreshold && fi < start_limit && start_count < kMaxCandidates) {
        starts[start_count++] = fi - 0.5f;
      }
      if (prev >= kThreshold && cur < kThreshold && fi > end_limit) {
        if (end_count == kMaxCandidates) {
          std::copy(ends.begin() + 1, ends.end(), ends.begin());
          --end_count;
        }
        ends[end_count++] = fi - 0.5f;
      }
    }
    const uint64_t pairs = uint64_t(start_count) * end_count;
    saturating_increment(stats.boundary_pairs, pairs);
    saturating_increment(stats.digit_hypotheses, std::min<uint64_t>(pairs, kHypotheses));

    // The four pairs with the lowest guard cost, best first; equal costs keep the earlier.
    std::array<GuardCandidate, kHypotheses> slots;
    slots.fill({kInfinity, 0.0f, 0.0f});
    for (size_t a = 0; a < start_count; ++a) {
      for (size_t b = 0; b < end_count; ++b) {
        const float s = starts[a];
        const float e = ends[b];
        const float limit = slots[kHypotheses - 1].guard_cost;
        float cost = 0.0f;
        bool abandoned = false;
        for (size_t g = 0; g < ean::GUARD_MODULES.size(); ++g) {
          const float d = r.module(ean::GUARD_MODULES[g], s, e) - float(ean::GUARD_VALUES[g]);
          cost += d * d / 11.0f;
          if (cost >= limit) {
            abandoned = true;
            break;
          }
        }
        if (abandoned) continue;
        size_t place = 0;
        while (place < kHypotheses - 1 && !(cost < slots[place].guard_cost)) ++place;
        for (size_t k = kHypotheses - 1; k > place; --k) slots[k] = slots[k - 1];
        slots[place] = {cost, s, e};
      }
    }

    for (const GuardCandidate& slot : slots) {
      if (!std::isfinite(slot.guard_cost)) continue;
      const float s = slot.start;
      const float e = slot.end;

      float guard_sum = 0.0f;
      for (size_t g = 0; g < ean::GUARD_MODULES.size(); ++g) {
        const float d = r.module(ean::GUARD_MODULES[g], s, e) - float(ean::GUARD_VALUES[g]);
        guard_sum += d * d;
      }
      const bool sharp_ok = guard_sum / 11.0f <= kMaxSharpGuardError;

      std::array<float, kBlurGuardModules.size()> guard_points{};
      for (size_t k = 0; k < guard_points.size(); ++k) guard_points[k] = r.point(kBlurGuardModules[k], s, e);
      bool blur_ok = false;
      if (std::all_of(guard_points.begin(), guard_points.end(), in_unit_range)) {
        for (size_t blur = 0; blur < ean::blurred::kBlurWidths && !blur_ok; ++blur) {
          blur_ok = ean::blurred::guard_fit(guard_points, blur).fits;
        }
      }
      if (!sharp_ok && !blur_ok) continue;

      std::array<float, ean::kModules> modules{};
      for (size_t k = 0; k < ean::kModules; ++k) modules[k] = r.module(k, s, e);
      ean::ModuleDecode sharp;
      if (sharp_ok) sharp = ean::decode(modules, kMaxSharpCost, kMinSharpMargin);

      ean::blurred::BlurredDecode blurred;
      if (blur_ok) {
        saturating_increment(stats.blur_windows);
        saturating_increment(stats.blur_model_attempts, ean::blurred::kBlurWidths);
        std::array<float, ean::kModules> points{};
        for (size_t k = 0; k < ean::kModules; ++k) points[k] = r.point(k, s, e);
        blurred = ean::blurred::decode_blurred(points);
        if (blurred.ok) saturating_increment(stats.blur_accepted_windows);
      }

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
