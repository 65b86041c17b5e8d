// The multi-format engine's result for one grey frame, and its entry: the matrix and
// stacked detectors in a fixed order, then the scan-line engine for the linear
// symbologies, then one cleaned list of detections and located regions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/acceptance.h"
#include "multiformat/aztec_detect/detect.h"
#include "multiformat/binarization.h"
#include "multiformat/detection.h"
#include "multiformat/dm_detect.h"
#include "multiformat/pdf417.h"
#include "multiformat/qr_detect/driver.h"
#include "multiformat/qr_enhance.h"
#include "multiformat/regions.h"
#include "multiformat/scan_lines.h"

namespace barcode_multiformat {

struct Scan {
  std::vector<Detection> barcodes;         // in the engine's order
  std::vector<regions::Region> regions;    // located but undecoded symbols
  uint64_t lines = 0;                      // scan lines examined
  bool unfinished = false;                 // a detector stopped early or the region list overflowed
};

// The matrix detectors' large buffers, kept by a caller from one scan to the next (they
// carry nothing from one scan to the next): sized by the largest frame seen, so a frame no
// larger than an earlier one allocates none of them. Held between scans: at most one
// byte a pixel of the largest frame for each binary image a scan built (six), as much
// again and the sharpened copy for the sharpened QR pass (frames of at most
// kSharpenedPassMaxPixels), the row caches within their budgets, and the Data Matrix
// labelling's bit mask (a bit a pixel), runs and spans, with the detector's hulls (two
// points a row of a kept component) and its lists of candidates, grids and decoding work;
// the Aztec search's centre grids (a word a 32 × 32 cell) and its lists of centres and
// poses; the QR detector's sampling grids, triple lists and flood-fill marks; and the
// PDF417 oriented search's line buffers and strip points (a few lines of the frame's
// longer side).
struct MatrixScratch {
  binarization::Planes planes;            // the frame's binary images
  binarization::Planes sharpened_planes;  // those of the sharpened QR pass
  qr_enhance::Sharpened sharpened;        // the sharpened copy
  dm_detect::CandidateSearch dm_search;   // the Data Matrix labelling
  aztec_detect::Scratch aztec;            // the Aztec centres and poses
  qr_detect::Scratch qr;                  // the QR call's sampling and triple lists
  pdf417::Scratch pdf417;                 // the PDF417 oriented search's lines and strips
};

// FormatMask groups read by the entry.
namespace format_bits {
inline constexpr uint32_t kLinear = 0x61FF;  // bits 0-8, 13, 14: the scan-line engine
inline constexpr uint32_t kQrCode = 1u << 9;
inline constexpr uint32_t kDataMatrix = 1u << 10;
inline constexpr uint32_t kPdf417 = 1u << 11;
inline constexpr uint32_t kAztec = 1u << 12;
inline constexpr uint32_t kMaxiCode = 1u << 17;
}  // namespace format_bits

// Highest effort level; larger values act as this one.
inline constexpr uint64_t kMaxEffort = 3;
// The sharpened second QR pass runs only on frames of at most this many pixels.
inline constexpr uint64_t kSharpenedPassMaxPixels = 1'048'576;
// A second-pass QR read overlapping a kept one of equal content at least this much repeats it.
inline constexpr float kSecondPassOverlap = dravik::acceptance::kSamePlaceF32;

// Scans `grey` (width × height bytes, row-major, stride = width; `grey.size()` is the
// buffer length) for the symbologies of `formats` at `effort` 0..3. Bad sizes give the
// empty Scan; nothing here fails.
Scan scan(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats, uint64_t effort);
// The body of `scan`.
Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort);

// The same with the caller's scan-line work lists.
Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort, LineScratch& line_scratch);
// The same with the caller's scan-line work lists and matrix buffers.
Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort, LineScratch& line_scratch, MatrixScratch& matrix_scratch);

}  // namespace barcode_multiformat
