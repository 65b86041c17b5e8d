// The scan orchestration across both engines, and the multi-format side of it: the
// multi-format pass, the covered quads of confident linear reads, and the merging of
// multi-format reads and regions into the result document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/json.h"
#include "multiformat/scan.h"
#include "native-core/stripes.h"
#include "scanner/scanner.h"

namespace dravik::formats {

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

// ---- Cross-engine merging ----
// Two fractions of the intersection of two polygons: over the smaller area, and over
// the first polygon's own area.
struct Overlap {
  double over_smaller = 0.0;
  double over_first = 0.0;
};

// The "polygon" of a read or region as four f64 corners; a missing or non-numeric
// coordinate reads as 0.
Quad quad(const json::Value& object);

// How much the polygons of two reads or regions share (0 when either is degenerate).
Overlap overlap(const json::Value& a, const json::Value& b);
// The same for two quads.
Overlap overlap(const Quad& a, const Quad& b);

// The located, unread retail regions of a diagnostics document, as RegionEntries.
std::vector<json::Value> unread_regions(const json::Value& document, const std::vector<json::Value>& barcodes);

// Copies found add-ons onto matching reads; with policy 2 drops EAN/UPC reads without one.
void apply_supplement_policy(std::vector<json::Value>& barcodes, std::vector<json::Value>& regions, uint8_t policy,
                             bool diagnostics);

// Drops duplicate reads (same content, overlapping polygons), keeping the first.
std::vector<json::Value> distinct(std::vector<json::Value> entries);

// Drops every UPC-E read that is a piece of an EAN-13 or UPC-A read: its six data digits
// are that read's left-half digits and their bar fields share at least 0.65 of the
// smaller extent across and along the bars, or, whatever its digits, at least 0.65 of its
// extent across the bars lies in that read's and they share 0.65 of the smaller extent
// along them (barcode_multiformat::linear_conflicts::bar_fields: the retail outline covers
// only about three quarters of the bars' height). The multi-format pass can read that
// fragment on lines that miss the whole symbol the retail pass reads, or leave it through
// the bars' ends.
void drop_upce_fragments(std::vector<json::Value>& barcodes);

// Drops the regions that some barcode covers for at least 0.65 of the region's area.
void drop_covered_regions(std::vector<json::Value>& regions, const std::vector<json::Value>& barcodes);

// Drops every Aztec read of three digits 000 to 255 (what a rune carries) whose centre lies
// inside another read of another format or inside a larger Aztec read: the bullseye of a
// MaxiCode or an Aztec symbol, or a finder-like spot of a QR Code, can pass the rune's
// weak test, and a rune is never printed inside another symbol.
void drop_nested_runes(std::vector<json::Value>& barcodes);

// One place, one text, across formats: among reads whose polygons overlap by more than
// half of the smaller one and whose texts differ (an "EAN13" text is the same as the
// "UPCA" text it holds after its leading 0), a read stays only when its support exceeds
// the sum of its rivals'; when no read outweighs its rivals together, none of them stays.
// A UPC-E read and an EAN-13 or UPC-A read are at one place when their bar fields share
// more than half of the smaller extent across and along the bars. Other reads keep their
// order.
void settle_places(std::vector<json::Value>& barcodes);

// Moves every coordinate of each read's polygon beyond [0, width] × [0, height] onto the
// frame edge. Run after the merge steps, which compare the outlines as the engines drew
// them (a cut symbol's reads still overlap there); a host gets outlines in the frame.
void hold_outlines_in_frame(std::vector<json::Value>& barcodes, uint64_t width, uint64_t height);

// ---- end of cross-engine merging ----

// ---- Retry coverage of the retail pass ----
// True when the point lies inside the quad or on its edge (either winding); false for a
// degenerate quad or any non-finite coordinate.
bool contains_point(barcode_research_core::Point point, const Quad& quad);
// Clears the retry bit of every proposal lying wholly inside a covered quad: a
// confident multi-format read is already there. The full-frame bit is never cleared.
uint64_t uncovered_mask(std::span<const barcode_research_core::Proposal> proposals, std::span<const Quad> covered,
                        uint64_t mask);
// ---- end of retry coverage ----

// A multi-format detection as a BarcodeEntry, and a located region as a RegionEntry.
json::Value barcode_entry(const barcode_multiformat::Detection& detection);
json::Value region_entry(const barcode_multiformat::regions::Region& region);

// ---- Multi-format pass: retail formats, confident reads, covered quads ----
// True when a JSON read's "format" is "UPCA", "EAN8", "UPCE" or "EAN13".
bool is_retail(const json::Value& read);
// A linear multi-format read confident enough that the retail pass need not retry its place.
bool is_confident(const barcode_multiformat::Detection& detection);
// The polygons of a scan's confident reads, in the engine's order, appended to `covered`.
void append_covered(const barcode_multiformat::Scan& scan, std::vector<Quad>& covered);
// ---- end of multi-format pass ----

// Test seam: replaces the engines the orchestration calls. Null restores the real ones.
struct EngineOverride {
  std::function<Outcome<Result>(Scanner&, const Image&, ScanFlags, std::span<const Quad>, bool)> retail;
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
