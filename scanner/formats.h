// The scan orchestration across both engines, and the multi-format side of it: the
// multi-format pass, the covered quads of confident linear reads, and the merging of
// multi-format reads and regions into the result document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "multiformat/scan.h"
#include "native-core/stripes.h"
#include "scanner/scanner.h"

namespace dravik::formats {

// The format bits the retail pass reads: EAN-13 (bit 0) and UPC-A (bit 1).
inline constexpr uint32_t kRetailPassFormats = 0x3;

// What the multi-format pass returns: at most one Scan for the linear group and one for
// the matrix group, and the quads of confident linear reads (which the retail pass does
// not retry).
struct Additional {
  std::vector<barcode_multiformat::Scan> scans;
  std::vector<Quad> covered;
};

// The level differences of the multi-format pass: the engine's effort for each group,
// and whether confident linear reads give covered quads.
struct AdditionalProfile {
  uint64_t linear_effort = 2;  // the linear group
  uint64_t qr_effort = 3;      // the matrix group when QR Code is requested
  uint64_t matrix_effort = 1;  // the matrix group otherwise
  bool collect_covered = true;
};

inline constexpr AdditionalProfile kVeryHighAdditional{2, 3, 1, true};
inline constexpr AdditionalProfile kHighAdditional{2, 2, 1, true};
inline constexpr AdditionalProfile kMediumAdditional{1, 1, 1, true};
inline constexpr AdditionalProfile kLowAdditional{0, 0, 1, false};

// The efforts a profile gives the two groups of one request.
struct GroupEfforts {
  uint64_t linear = 0;
  uint64_t matrix = 0;
};
GroupEfforts group_efforts(uint32_t matrix_group, const AdditionalProfile& profile);

// The multi-format pass body: the grey copy, the grouping of the requested formats (the
// retail formats only with a supplement policy), the add-on bits, linear group first,
// and the covered quads of confident linear reads when the profile collects them.
Outcome<Additional> scan_additional_with(const Image& image, uint32_t formats, uint8_t policy,
                                         barcode_multiformat::LineScratch& lines,
                                         barcode_multiformat::MatrixScratch& matrix, const AdditionalProfile& profile);

// The multi-format pass over the image for the requested symbologies.
Outcome<Additional> scan_additional(const Image& image, uint32_t formats, uint8_t policy);
// This build's pass with the caller's scan-line work lists and matrix buffers (a warm
// scanner's grow no more): a one-line call of `scan_additional_with`.
Outcome<Additional> scan_additional(const Image& image, uint32_t formats, uint8_t policy,
                                    barcode_multiformat::LineScratch& lines, barcode_multiformat::MatrixScratch& matrix);

// ---- Retry coverage of the retail pass ----
// Clears the retry bit of every proposal lying wholly inside a covered quad: a
// confident multi-format read is already there. The full-frame bit is never cleared.
uint64_t uncovered_mask(std::span<const barcode_research_core::Proposal> proposals, std::span<const Quad> covered,
                        uint64_t mask);
// ---- end of retry coverage ----

// ---- Multi-format pass: confident reads, covered quads ----
// A linear multi-format read confident enough that the retail pass need not retry its place.
bool is_confident(const barcode_multiformat::Detection& detection);
// The polygons of a scan's confident reads, in the engine's order, appended to `covered`.
void append_covered(const barcode_multiformat::Scan& scan, std::vector<Quad>& covered);
// ---- end of multi-format pass ----

// Test seam: replaces the engines the orchestration calls. Null restores the real ones.
struct EngineOverride {
  std::function<Outcome<Result>(Scanner&, const Image&, ScanFlags, std::span<const Quad>)> retail;
  std::function<Outcome<Additional>(const Image&, uint32_t, uint8_t)> additional;
};
void set_engine_override(const EngineOverride* engines);

// Test seam: replaces the retail pass's stripe localizers and shear refinement (an empty
// member keeps the real one), and shows the quads and options its region scan is given.
// Null restores the real ones.
struct LocalizerOverride {
  std::function<Outcome<barcode_research_core::stripes::Result>(const barcode_research_core::sampling::ImageView&)>
      detect;
  std::function<Outcome<barcode_research_core::stripes::Result>(const barcode_research_core::sampling::ImageView&)>
      detect_secondary;
  std::function<std::optional<barcode_research_core::Proposal>(const barcode_research_core::sampling::ImageView&,
                                                               const Quad&)>
      refine;
  std::function<void(std::span<const Quad>, const barcode_research_core::RegionScanOptions&)> region_scan;
};
void set_localizer_override(const LocalizerOverride* localizers);

}  // namespace dravik::formats
