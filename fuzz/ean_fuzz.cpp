// The EAN-13 module decoder, directly (`ean::decode`) and through the exported ean_*
// block, which must agree; and ideal symbols with bounded damage, which must read back.
#include <cmath>
#include <cstring>

#include "fuzz/support/fuzz.h"
#include "fuzz/support/retail.h"
#include "include/dravik_stages.h"
#include "native-core/ean.h"

namespace ean = barcode_research_core::ean;
using dravik_fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  // Thresholds: the common ones, or any float (negative, NaN, infinite).
  const float max_cost = mode & 1 ? in.f32() : float(in.u8()) / 255.0f;
  const float min_margin = mode & 2 ? in.f32() : float(in.u8()) / 1024.0f;
  std::array<float, ean::kModules> modules{};
  if (mode & 4) {
    // An ideal symbol of valid digits, some modules moved toward the other colour.
    std::array<uint8_t, ean::kDigits> digits{};
    for (size_t i = 0; i + 1 < ean::kDigits; ++i) digits[i] = in.u8() % 10;
    for (uint8_t c = 0; c < 10; ++c) {
      digits[12] = c;
      if (ean::check_digit_valid(digits)) break;
    }
    modules = ean::encode(digits);
    // One module moved less than 0.4 keeps the true code ahead of every other (which differs
    // in at least two modules); two or three can bring two codes level, which a zero margin
    // lets through.
    const size_t damaged = in.u8() % 2;
    for (size_t i = 0; i < damaged; ++i) {
      float& m = modules[in.below(ean::kModules)];
      m = std::fabs(m - float(in.u8() % 40) / 100.0f);  // stays on its side of 0.5
    }
    const auto r = ean::decode(modules, 1.0f, 0.0f);
    FUZZ_CHECK(r.ok == 1);
    FUZZ_CHECK(r.digits == digits);
  } else {
    for (auto& m : modules) m = mode & 8 ? in.f32() : float(in.u8()) / 255.0f;
  }
  const auto r = ean::decode(modules, max_cost, min_margin);
  FUZZ_CHECK(r.ok <= 1);
  if (r.ok) {
    FUZZ_CHECK(dravik_fuzz::valid_digits(r.digits));
    FUZZ_CHECK(r.cost <= max_cost && r.margin >= min_margin);
    FUZZ_CHECK(std::isfinite(r.guard_cost) && r.guard_cost >= 0.0f);
  }
  // The exported block: the same answer, and an untouched block on a failure.
  EanBlock* block = ean_new();
  FUZZ_CHECK(block != nullptr);
  std::memcpy(ean_input(block), modules.data(), sizeof modules);
  const uint32_t ok = ean_decode(block, max_cost, min_margin);
  FUZZ_CHECK(ok == r.ok);
  if (ok) {
    FUZZ_CHECK(std::memcmp(&block->cost, &r.cost, sizeof r.cost) == 0);
    FUZZ_CHECK(std::memcmp(&block->margin, &r.margin, sizeof r.margin) == 0);
    FUZZ_CHECK(std::memcmp(ean_output(block), r.digits.data(), ean::kDigits) == 0);
  } else {
    FUZZ_CHECK(block->cost == 1.0f && block->margin == 0.0f);
    for (uint8_t d : block->digits) FUZZ_CHECK(d == 0);
  }
  ean_destroy(block);
  FUZZ_CHECK(ean_decode(nullptr, max_cost, min_margin) == 0 && ean_input(nullptr) == nullptr);
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  for (const auto& digits : ean_numbers()) {
    // Ideal symbols through the damage path, and as plain module bytes.
    Seed ideal;
    ideal.u8(4).u8(64).u8(16);
    for (size_t i = 0; i < 12; ++i) ideal.u8(digits[i]);
    ideal.u8(2).u8(10).u8(30).u8(60).u8(35);
    out.push_back(ideal);
    Seed plain;
    plain.u8(0).u8(64).u8(16);
    for (float m : ean::encode(digits)) plain.u8(uint8_t(m * 230.0f + 10.0f));
    out.push_back(plain);
  }
}
