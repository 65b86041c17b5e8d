// The run-width profile reader (`run_profile::decode`) on any profile: the tag in its
// set, errors exactly for the wrong length and out-of-range values, reads with valid
// digits inside the profile.
#include <cmath>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "fuzz/support/retail.h"
#include "native-core/run_profile.h"

namespace run_profile = barcode_research_core::run_profile;
namespace profile = barcode_research_core::profile;
using dravik_fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  // Raw floats can be NaN, infinite or out of range, which reaches the value error; the byte form
  // stays within 0..1.
  const bool raw = mode >= 240;
  const size_t n = mode & 2 ? in.below(1100) : 512;
  static std::vector<float> values;
  // The buffer is kept between runs, so old values survive the resize; the loop below overwrites
  // every one.
  values.resize(n);
  for (auto& v : values) v = raw ? in.f32() : float(in.u8()) / 255.0f;
  const auto r = run_profile::decode(values);
  FUZZ_CHECK(r.tag <= 2);
  // Length is tested first: a profile of the wrong length must report Length even when its values
  // are bad too.
  if (n != 512) FUZZ_CHECK(r.tag == 2 && r.error() == profile::Error::Length);
  else if (!profile::values_valid(values)) FUZZ_CHECK(r.tag == 2 && r.error() == profile::Error::Value);
  else FUZZ_CHECK(r.tag != 2);
  if (r.tag == 1) {
    FUZZ_CHECK(dravik_fuzz::valid_digits(r.digits));
    FUZZ_CHECK(std::isfinite(r.cost) && std::isfinite(r.margin));
    FUZZ_CHECK(r.start >= 0.0 && r.start < r.end && r.end <= double(n));
  }
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  const double scales[] = {4.0, 3.5, 3.0, 4.6};
  size_t i = 0;
  for (const auto& digits : ean_numbers()) {
    const double ppm = scales[i++ % 4];
    Seed s;
    s.u8(0);
    // An EAN-13 symbol is 95 modules wide, and the left margin centres it: at 4.0 pixels a module
    // it takes 380 of 512 and starts at 66.
    for (float v : ean_profile(digits, ppm, (512 - 95 * ppm) / 2, 512, 0.2))
      s.u8(uint8_t(std::lround(v * 255.0f)));
    out.push_back(s);
  }
}
