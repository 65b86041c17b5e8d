/*
 * Thresholds a profile into alternating dark and light runs, then slides a 59-run window over
 * them. Windows that begin dark, are wide enough and have quiet neighbours go to the width
 * decoder, forwards and reversed, and must pass the check digit. Reads with equal digits compete
 * on cost, while two different texts leave no read at all. Bad input is reported through the
 * result itself, with the error code packed into a field.
 */
#include "native-core/run_profile.h"

#include <cstring>

#include "native-core/ean.h"
#include "native-core/run_ean.h"

namespace barcode_research_core::run_profile {

namespace {

constexpr size_t kProfileLength = 512;
constexpr float kThreshold = 0.5f;
constexpr size_t kWindowRuns = 59;
// A window needs a run before it and after it: at least 61 runs in all.
constexpr size_t kMinRuns = kWindowRuns + 2;
constexpr double kMinModule = 0.8;
constexpr double kQuietModules = 7.0;

struct Run {
  uint32_t start;
  uint32_t end;  // exclusive
  bool dark;
};

}  // namespace

RunProfileDecode RunProfileDecode::failure(profile::Error error) {
  RunProfileDecode r;
  r.tag = 2;
  const uint8_t code = static_cast<uint8_t>(error);
  std::memcpy(&r.start, &code, 1);
  return r;
}

profile::Error RunProfileDecode::error() const {
  uint8_t code = 0;
  std::memcpy(&code, &start, 1);
  return static_cast<profile::Error>(code);
}

RunProfileDecode decode(std::span<const float> profile) {
  if (profile.size() != kProfileLength) return RunProfileDecode::failure(profile::Error::Length);
  if (!profile::values_valid(profile)) return RunProfileDecode::failure(profile::Error::Value);

  // One slot per sample is enough, since each sample opens at most one run.
  std::array<Run, kProfileLength> runs;
  size_t count = 0;
  for (size_t i = 0; i < kProfileLength; ++i) {
    const bool dark = profile[i] >= kThreshold;
    if (count > 0 && runs[count - 1].dark == dark) {
      runs[count - 1].end = uint32_t(i + 1);
    } else {
      runs[count++] = {uint32_t(i), uint32_t(i + 1), dark};
    }
  }

  RunProfileDecode held;
  if (count < kMinRuns) return held;
  auto length = [&](size_t k) { return double(runs[k].end - runs[k].start); };
  std::array<float, kWindowRuns> forward{};
  std::array<float, kWindowRuns> backward{};
  // Starting at 1 and stopping while k + 59 is below count keeps both neighbours, k - 1 and last +
  // 1, inside the filled runs.
  for (size_t k = 1; k + kWindowRuns < count; ++k) {
    if (!runs[k].dark) continue;
    const size_t last = k + kWindowRuns - 1;
    const double module = double(runs[last].end - runs[k].start) / 95.0;
    if (!(module >= kMinModule)) continue;
    // A window 190 samples wide has a module of 2, so each neighbouring run needs at least 14
    // samples.
    if (!(length(k - 1) >= kQuietModules * module) || !(length(last + 1) >= kQuietModules * module)) continue;
    for (size_t e = 0; e < kWindowRuns; ++e) {
      forward[e] = float(runs[k + e].end - runs[k + e].start);
      backward[kWindowRuns - 1 - e] = forward[e];
    }
    for (const auto* widths : {&forward, &backward}) {
      const run_ean::WidthDecode r = run_ean::decode_visual_evidence(*widths);
      if (!r.ok || !ean::check_digit_valid(r.digits)) continue;
      if (held.tag == 1) {
        if (held.digits != r.digits) return RunProfileDecode{};
        // On equal cost the earlier read stays.
        if (held.cost <= r.cost) continue;
      }
      held.tag = 1;
      // Sample i covers i - 0.5 to i + 0.5, so runs spanning samples 100 to 289 give 99.5 and
      // 289.5.
      held.start = double(runs[k].start) - 0.5;
      held.end = double(runs[last].end) - 0.5;
      held.cost = r.cost;
      held.margin = r.margin;
      held.digits = r.digits;
    }
  }
  return held;
}

}  // namespace barcode_research_core::run_profile
