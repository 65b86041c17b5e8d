// The module-grid profile decoder (`profile::decode_impl_length`) on any profile, in
// fixed-length and length mode: the tag in its set, reads with valid digits inside the
// profile, and counters that agree with each other.
#include <cmath>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "fuzz/support/retail.h"
#include "native-core/profile.h"

namespace profile = barcode_research_core::profile;
using dravik_fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  const bool length_mode = mode & 1;
  const bool raw = mode >= 240;  // float bits: out of range, NaN
  // Length: 512 (the sampled line) unless the input says otherwise.
  const size_t n = mode & 2 ? in.below(1600) : 512;
  static std::vector<float> values;
  values.resize(n);
  for (auto& v : values) v = raw ? in.f32() : float(in.u8()) / 255.0f;
  profile::ProfileStats stats;
  const auto r = profile::decode_impl_length(values, length_mode, stats);
  FUZZ_CHECK(r.tag <= 3);
  const profile::LengthWindow window = length_mode ? profile::kLengthMode : profile::kFixedLength;
  const bool length_ok = n >= window.min && n <= window.max;
  if (!length_ok) FUZZ_CHECK(r.tag == 3 && r.error() == profile::Error::Length);
  else if (!profile::values_valid(values)) FUZZ_CHECK(r.tag == 3 && r.error() == profile::Error::Value);
  else FUZZ_CHECK(r.tag != 3);
  if (r.tag <= 1) {
    FUZZ_CHECK(dravik_fuzz::valid_digits(r.digits));
    FUZZ_CHECK(std::isfinite(r.start) && std::isfinite(r.end) && std::isfinite(r.cost) && std::isfinite(r.margin));
    FUZZ_CHECK(r.start >= 0.0f && r.start < r.end && r.end <= float(n));
  }
  FUZZ_CHECK(stats.digit_hypotheses <= stats.boundary_pairs);
  FUZZ_CHECK(stats.blur_model_attempts == 3 * stats.blur_windows);
  FUZZ_CHECK(stats.blur_accepted_windows <= stats.blur_windows);
  FUZZ_CHECK(stats.blur_conflicts <= stats.blur_accepted_windows);
  FUZZ_CHECK(stats.conflict_spans.size() == stats.blur_conflicts);
  for (const auto& s : stats.conflict_spans) FUZZ_CHECK(s.start <= s.end && s.end <= float(n));
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Symbols at several scales, offsets and blurs, read forwards; one in length mode.
  const double scales[] = {4.0, 4.4, 3.2, 5.0};
  const double blurs[] = {0.0, 0.6, 0.9, 0.3};
  size_t i = 0;
  for (const auto& digits : ean_numbers()) {
    const double ppm = scales[i % 4];
    for (bool length_mode : {false, true}) {
      Seed s;
      s.u8(length_mode ? 1 : 0);
      for (float v : ean_profile(digits, ppm, (512 - 95 * ppm) / 2, 512, blurs[i % 4]))
        s.u8(uint8_t(std::lround(v * 255.0f)));
      out.push_back(s);
    }
    ++i;
  }
}
