// Width decoding of the experiment's current profile: the profile's runs at 0.5, every
// window of one quiet run, 59 symbol runs and one quiet run decoded in both directions.
#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "native-core/ean.h"
#include "native-core/experiment.h"
#include "native-core/run_ean.h"

namespace barcode_research_core::experiment {
namespace {

using dravik::numeric::saturating_increment;

constexpr size_t kWindowRuns = 61;
constexpr double kSymbolModules = 95.0;
constexpr double kMinModule = 0.8;
constexpr double kQuietModules = 7.0;
// Relative to one module, so a guard element passes from 0.35 to 1.65 modules wide.
constexpr float kGuardTolerance = 0.65f;
// Indices into the 59 symbol runs: three at each end and five in the middle. The set maps onto
// itself under k to 58 - k, so one test serves both reading directions.
constexpr std::array<size_t, 11> kGuardElements{0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

double width(const multi_profile::Run& r) { return double(r.end - r.start); }

}  // namespace

std::optional<RunRead> LineScratch::run_decode(LineCounts& work) {
  runs.clear();
  const uint64_t n = profile.size();
  for (uint64_t i = 0; i < n;) {
    const bool dark = profile[i] >= multi_profile::kDarkThreshold;
    uint64_t j = i + 1;
    while (j < n && (profile[j] >= multi_profile::kDarkThreshold) == dark) ++j;
    // Runs are half-open, tile the whole profile and alternate in darkness; a not-a-number sample
    // compares false and counts as light.
    runs.push_back(multi_profile::Run{i, j, dark});
    i = j;
  }
  if (runs.size() < kWindowRuns) return std::nullopt;

  std::optional<RunRead> best;
  std::array<float, run_ean::kElements> widths{};
  for (size_t s = 0; s + kWindowRuns <= runs.size(); ++s) {
    // Since runs alternate, a dark run at s + 1 makes s + 59 dark too and both quiet runs light.
    if (!runs[s + 1].dark) continue;
    saturating_increment(work.run_windows);
    // For example, 190 samples across the symbol give a module of 2.0, so each quiet run needs at
    // least 14 samples.
    const double module = double(runs[s + 59].end - runs[s + 1].start) / kSymbolModules;
    if (!(module >= kMinModule) || !(width(runs[s]) >= kQuietModules * module) ||
        !(width(runs[s + 60]) >= kQuietModules * module)) {
      continue;
    }
    saturating_increment(work.quiet_pass);
    for (size_t k = 0; k < run_ean::kElements; ++k) widths[k] = static_cast<float>(width(runs[s + 1 + k]));
    const float module_f = static_cast<float>(module);
    const bool guards = std::all_of(kGuardElements.begin(), kGuardElements.end(), [&](size_t k) {
      return std::fabs(widths[k] / module_f - 1.0f) <= kGuardTolerance;
    });
    // The guard result feeds only this counter; a window failing it is still decoded.
    if (guards) saturating_increment(work.guard_pass);

    for (uint8_t reversed = 0; reversed < 2; ++reversed) {
      // Reversing in place is fine because the next window refills the widths.
      if (reversed) std::reverse(widths.begin(), widths.end());
      saturating_increment(work.run_decoder_calls);
      const run_ean::WidthDecode d = run_ean::decode_visual_evidence(widths);
      if (d.ok != 1 || !ean::check_digit_valid(d.digits)) continue;
      // Two valid reads with different digits, from any windows or directions, void the whole
      // line, whatever their costs.
      if (best && best->digits != d.digits) {
        saturating_increment(work.conflicts);
        return std::nullopt;
      }
      if (!best || d.cost < best->cost) {
        // Half a sample is taken off to give edges between sample centres: runs covering samples
        // 10 to 199 read as 9.5 to 199.5. Ends stay on the forward axis even for a reversed read.
        best = RunRead{double(runs[s + 1].start) - 0.5, double(runs[s + 59].end) - 0.5, d.cost, d.margin, d.digits,
                       reversed};
      }
    }
  }
  return best;
}

}  // namespace barcode_research_core::experiment
