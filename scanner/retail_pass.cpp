// The retail EAN-13/UPC-A pass over one image: localization, the full-frame window, the
// retry mask, the region scan under fixed budgets and the recovery call.
#include "scanner/retail_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "native-core/shear.h"
#include "scanner/detail.h"
#include "scanner/formats.h"
#include "scanner/recovery.h"

namespace dravik {
namespace {

using barcode_research_core::Proposal;
using barcode_research_core::RegionScanOptions;
using barcode_research_core::sampling::ImageView;
namespace stripes = barcode_research_core::stripes;

// Null means the built-in localizers run. Only the pointer is kept, so the table must outlive
// every scan that may load it.
std::atomic<const formats::LocalizerOverride*> g_localizers{nullptr};

Outcome<stripes::Result> primary_stripes(const ImageView& view, stripes::Workspace& workspace) {
  // One load serves both the test and the call, so a table swapped in between cannot mix the two.
  // An unset hook falls through to the built-in detector.
  if (const auto* o = g_localizers.load(); o && o->detect) return o->detect(view);
  return stripes::detect(view, workspace);
}

Outcome<stripes::Result> secondary_stripes(const ImageView& view, stripes::Workspace& workspace) {
  if (const auto* o = g_localizers.load(); o && o->detect_secondary) return o->detect_secondary(view);
  return stripes::detect_secondary(view, workspace);
}

std::optional<Proposal> refined(const ImageView& view, const Proposal& proposal, stripes::Workspace& workspace) {
  if (const auto* o = g_localizers.load(); o && o->refine) return o->refine(view, proposal.corners);
  return barcode_research_core::shear::refine(view, proposal.corners, workspace.refine);
}

void observe_region_scan(std::span<const Quad> quads, const RegionScanOptions& options) {
  if (const auto* o = g_localizers.load(); o && o->region_scan) o->region_scan(quads, options);
}

constexpr uint64_t kMaxCoordinate = std::numeric_limits<uint32_t>::max();

}  // namespace

namespace formats {
void set_localizer_override(const LocalizerOverride* localizers) { g_localizers.store(localizers); }
}  // namespace formats

namespace retail {

// Builds the list in a fixed order: primary proposals, their refinements, then the secondary
// proposals and theirs. Later steps address proposals by position in this list.
Outcome<Localization> localize_with(const ImageView& view, stripes::Workspace& workspace,
                                    const LocalizationProfile& profile) {
  auto primary = primary_stripes(view, workspace);
  if (!primary) return primary.error();
  const stripes::Result& p = *primary;
  const uint64_t n = p.proposals.size();

  Localization out;
  out.proposals = p.proposals;
  const uint64_t refine_count = std::min(n, profile.primary_refinements);
  // Reads from the primary result while appending to the copy, so growth of the output cannot
  // disturb the loop. A refinement is added beside its original, and a failed one adds nothing.
  for (uint64_t i = 0; i < refine_count; ++i) {
    if (auto r = refined(view, p.proposals[i], workspace)) out.proposals.push_back(*r);
  }

  uint64_t secondary_omitted = 0;
  bool secondary_limited = false;
  if (profile.secondary && std::max(view.width, view.height) > kSecondaryMinSide) {
    auto secondary = secondary_stripes(view, workspace);
    if (!secondary) {
      // A failed secondary search does not fail the scan: the primary proposals stand and the
      // result is only marked as limited.
      secondary_limited = true;
    } else {
      const stripes::Result& s = *secondary;
      const uint64_t m = s.proposals.size();
      const uint64_t taken = std::min(m, kSecondaryProposals);
      const uint64_t first = out.proposals.size();
      out.proposals.insert(out.proposals.end(), s.proposals.begin(), s.proposals.begin() + ptrdiff_t(taken));
      const uint64_t refine_secondary = std::min(taken, kSecondaryRefinements);
      for (uint64_t i = 0; i < refine_secondary; ++i) {
        // Indexing the list, not a reference into it: appending may move it.
        const Proposal proposal = out.proposals[first + i];
        if (auto r = refined(view, proposal, workspace)) out.proposals.push_back(*r);
      }
      secondary_limited = s.work_limited;
      // Counts secondary proposals that were not put through refinement, including those that are
      // in the list: with 5 found, 2 refined and 1 already omitted, this gives 1 + 3 = 4.
      secondary_omitted = numeric::saturating_add(s.omitted, m - refine_secondary);
    }
  }

  // The cap covers refinements too, and exceeding it fails the call instead of cutting the list.
  if (out.proposals.size() > profile.max_proposals) return Error::Parameters;

  // With 10 primary proposals, 4 refinements allowed and 3 already omitted, the primary share is 3
  // + 6 = 9. The sums saturate instead of wrapping.
  out.omitted = numeric::saturating_add(numeric::saturating_add(p.omitted, n - refine_count), secondary_omitted);
  out.work_limited = secondary_omitted != 0 || n > profile.primary_refinements || p.work_limited || secondary_limited;
  return out;
}

uint64_t retry_mask_with(const ImageView& view, std::span<const Proposal> proposals, const RetryMaskProfile& profile) {
  // Without sampling all 64 bits are set, and the image is not looked at.
  if (!profile.sampled) return ~uint64_t{0};
  return detail::retry_mask(view, proposals);
}

// An empty optional means the pass is disabled, which is distinct from an error. Recovered reads
// are appended directly to the frame's barcodes, while its candidates serve as the held detections
// that can veto a read.
Outcome<std::optional<Recovery>> recover_with(Scanner& scanner, const ImageView& view,
                                              barcode_research_core::frame::Frame& frame,
                                              std::span<const Quad> covered, bool unlimited, bool document,
                                              const RecoveryProfile& profile) {
  if (!profile.enabled) return std::optional<Recovery>{};
  auto recovered = detail::recover(view, frame.barcodes, scanner.recovery, scanner.upscale, profile.trial_limit, covered,
                                  unlimited, frame.candidates, document);
  if (!recovered) return recovered.error();
  // Set after every completed recovery pass: windows the pass did not reach may still
  // hold symbols.
  frame.unfinished = true;
  return std::optional<Recovery>{std::move(recovered.value())};
}

// Only the mask and the unlimited switch vary between scans. The path limits work together: 16
// candidates using their full 512 paths reach the total of 8192.
RegionScanOptions scan_options(uint64_t mask, bool unlimited) {
  RegionScanOptions options;
  options.candidate_mask = mask;
  options.max_candidate_paths = 512;
  options.max_total_paths = 8192;
  options.association_check_budget = 200'000;
  options.association_sample_budget = 2'000'000;
  options.max_barcodes = 1024;
  options.unbounded = unlimited;
  options.retry_cleanup = true;
  options.identity_checks = true;
  options.interior_normalization = true;
  options.retry_bias = true;
  options.strong_read_anchor = false;
  return options;
}

}  // namespace retail

Outcome<Result> Scanner::scan_with_coverage(const Image& image, ScanFlags flags, std::span<const Quad> covered) {
  // Also keeps the later width - 1 and height - 1 from wrapping.
  if (image.width < 3 || image.height < 3) return Error::Parameters;
  auto view = ImageView::create(image.pixels, image.length, image.width, image.height, image.channels, image.stride);
  if (!view) return view.error();

  auto localization = retail::localize(*view, stripes);
  if (!localization) return localization.error();
  // The largest coordinate must fit 32 bits, so a side of exactly 2^32 still passes.
  if (image.width - 1 > kMaxCoordinate || image.height - 1 > kMaxCoordinate) return Error::Parameters;

  Result result;
  result.proposals = std::move(localization.value().proposals);
  result.omitted = localization->omitted;
  result.work_limited = localization->work_limited;
  result.search_window = full_frame_window(image.width, image.height);
  result.flags = flags;

  // Every proposal's corners, then the full-frame window (index = proposal count).
  std::vector<Quad> quads;
  quads.reserve(result.proposals.size() + 1);
  for (const Proposal& p : result.proposals) quads.push_back(p.corners);
  // Must stay last: write_report gives the proposal count as this window's index.
  quads.push_back(result.search_window);

  uint64_t mask = retail::retry_mask(*view, result.proposals);
  // Coverage is applied to the retry mask just computed, so the order of these two calls matters.
  mask = formats::uncovered_mask(result.proposals, covered, mask);
  const RegionScanOptions options = retail::scan_options(mask, flags.unlimited);
  observe_region_scan(quads, options);
  auto scan = primary.scan(*view, quads, options);
  if (!scan) return scan.error();
  result.scan = std::move(scan.value());

  // Runs on the frame already stored in the result, so that appended reads and the unfinished flag
  // reach the caller. An error here discards the primary reads as well.
  auto recovery = retail::recover_unread(*this, *view, result.scan.frame, covered, flags.unlimited, flags.diagnostics);
  if (!recovery) return recovery.error();
  result.recovery = std::move(recovery.value());
  return result;
}

}  // namespace dravik
