// The retail EAN-13/UPC-A pass driver and its three level seams: the localization step
// (stripe localizer, shear refinement, secondary pass, window limit and the localization
// counts), the retry mask and the recovery call. Each seam is one body with the level differences as a
// profile; a build's version of the seam is a one-line call of the body with its profile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/json.h"
#include "native-core/frame.h"
#include "native-core/proposal.h"
#include "native-core/sampling.h"
#include "native-core/stripes.h"
#include "scanner/scanner.h"

namespace dravik::retail {

// What the localization step hands the driver: the windows to scan (the full-frame
// window is not among them) and how much localization work was left out.
struct Localization {
  std::vector<barcode_research_core::Proposal> proposals;
  uint64_t omitted = 0;
  bool work_limited = false;
};

// The level differences of the localization step.
struct LocalizationProfile {
  uint64_t primary_refinements = 1;  // leading primary proposals given to shear refinement
  bool secondary = true;             // the secondary stripe pass runs on frames wider or taller than 640
  uint64_t max_proposals = 63;       // a longer window list is refused with Parameters
};

// The level differences of the recovery call.
struct RecoveryProfile {
  bool enabled = true;     // the build has a recovery pass
  uint64_t trial_limit = 2;  // trial quads accepted per seed
};

// The level differences of the retry mask.
struct RetryMaskProfile {
  bool sampled = true;  // the window evidence is sampled (the build's scan policy reads the mask)
};

inline constexpr LocalizationProfile kVeryHighLocalization{1, true, 63};
inline constexpr LocalizationProfile kHighLocalization{4, false, 32};
inline constexpr LocalizationProfile kMediumLocalization{1, false, 32};
inline constexpr LocalizationProfile kLowLocalization{0, false, 32};

inline constexpr RetryMaskProfile kSampledRetryMask{true};
// The low build's scan policy never reads the candidate mask.
inline constexpr RetryMaskProfile kUnreadRetryMask{false};

inline constexpr RecoveryProfile kVeryHighRecovery{true, 2};
inline constexpr RecoveryProfile kMediumRecovery{true, 1};
// The low build has no recovery pass.
inline constexpr RecoveryProfile kLowRecovery{false, 0};

// The secondary pass's part of the candidates it proposes: at most this many are scanned,
// and at most kSecondaryRefinements of those are refined.
inline constexpr uint64_t kSecondaryProposals = 8;
inline constexpr uint64_t kSecondaryRefinements = 4;
// Frames whose larger side exceeds this get the secondary stripe pass.
inline constexpr uint64_t kSecondaryMinSide = 640;

// The localization body: primary stripe pass, refinement of its leading proposals, the
// secondary pass on large frames, and the window limit. Localizer errors of the primary
// pass are passed on; a failed secondary pass only marks localization as limited.
Outcome<Localization> localize_with(const barcode_research_core::sampling::ImageView& view,
                                    barcode_research_core::stripes::Workspace& workspace,
                                    const LocalizationProfile& profile);
// This build's localization step (a one-line call of `localize_with`).
Outcome<Localization> localize(const barcode_research_core::sampling::ImageView& view,
                               barcode_research_core::stripes::Workspace& workspace);

// The retry-mask body: the candidate mask of the region scan from each proposal's window
// evidence (`detail::retry_mask`) when the build's scan policy reads it; otherwise every
// window is marked and no evidence is sampled.
uint64_t retry_mask_with(const barcode_research_core::sampling::ImageView& view,
                         std::span<const barcode_research_core::Proposal> proposals, const RetryMaskProfile& profile);
// This build's retry mask (a one-line call of `retry_mask_with`).
uint64_t retry_mask(const barcode_research_core::sampling::ImageView& view,
                    std::span<const barcode_research_core::Proposal> proposals);

// The recovery body: runs the recovery pass over what the region scan left unread,
// appending its reads to the frame barcodes, and marks the frame unfinished after it.
// Nothing when the build has no recovery pass (the frame is then left as it is). The
// pass's document is built only with `document` (the result's diagnostics write it).
Outcome<std::optional<Recovery>> recover_with(Scanner& scanner,
                                              const barcode_research_core::sampling::ImageView& view,
                                              barcode_research_core::frame::Frame& frame,
                                              std::span<const Quad> covered, bool unlimited, bool document,
                                              const RecoveryProfile& profile);
// This build's recovery call (a one-line call of `recover_with`).
Outcome<std::optional<Recovery>> recover_unread(Scanner& scanner,
                                                const barcode_research_core::sampling::ImageView& view,
                                                barcode_research_core::frame::Frame& frame,
                                                std::span<const Quad> covered, bool unlimited, bool document);

// The region-scan options of the retail pass: the candidate mask, the fixed work caps
// (lifted by `unlimited`) and the five switches.
barcode_research_core::RegionScanOptions scan_options(uint64_t mask, bool unlimited);

}  // namespace dravik::retail
