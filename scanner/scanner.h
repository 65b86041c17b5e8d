// The scanner: the reusable scratch state of one scanner handle, and the scan of one
// image through both engines (the orchestration and the retail pass driver).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "common/json.h"
#include "native-core/region_scan.h"
#include "native-core/sampling.h"
#include "native-core/stripes.h"
#include "multiformat/scan.h"
#include "multiformat/scan_lines.h"
#include "recovery-core/region_scan.h"
#include "scanner/recovery.h"
#include "scanner/result.h"

namespace dravik {

using barcode_research_core::Quad;
using barcode_research_core::sampling::Error;
template <class T>
using Outcome = barcode_research_core::sampling::Result<T>;

// The host's buffer after the interface's checks; length is the bytes the image needs.
struct Image {
  const uint8_t* pixels = nullptr;
  uint64_t length = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;
  uint64_t stride = 0;
};

// The largest frame whose buffers a scanner keeps for its next scan: at most
// kKeptFramePixels pixels (4096 × 4096) and kKeptFrameSide pixels a side (the longest line
// whose buffers the scan-line and PDF417 searches keep). What frames within these need
// stays allocated between scans, so that a later scan of a frame no larger allocates none
// of it; a larger frame's buffers are given back after its scan.
inline constexpr uint64_t kKeptFramePixels = 16'777'216;
inline constexpr uint64_t kKeptFrameSide = barcode_multiformat::kKeptLineSamples;

// Add-on (supplement) policy: 0 ignore, 1 read, 2 require.
enum SupplementPolicy : uint8_t { kIgnoreAddOns = 0, kReadAddOns = 1, kRequireAddOns = 2 };

struct Scanner {
  barcode_research_core::region_scan::RegionScanner primary;
  dravik_recovery_core::region_scan::RegionScanner recovery;
  // The stripe localizer's buffers, reused by both localizer calls of every retail pass
  // (they carry nothing from one call to the next).
  barcode_research_core::stripes::Workspace stripes;
  // The recovery pass's upscaled window and its interpolation rows, reused by every seed.
  detail::recovery_steps::UpscaleScratch upscale;
  // The multi-format scan lines' work lists, reused by every multi-format pass (they carry
  // nothing from one scan to the next).
  barcode_multiformat::LineScratch lines;
  // The multi-format matrix detectors' planes and labelling buffers, sized by the largest
  // frame seen within the kept size (they carry nothing from one scan to the next).
  barcode_multiformat::MatrixScratch matrix;

  // The whole scan of one image: checks, passes, merging, ranking; the finished
  // result document or the refusal's error code. After a frame beyond the kept size, the
  // buffers sized by the frame are given back (give_back_frame_buffers).
  Outcome<json::Value> scan_formats_json_with_addons(const Image& image, ScanFlags flags, uint32_t formats,
                                                     uint8_t policy);

  // Gives back the buffers that grow with a frame's pixels or rows when width × height is
  // beyond the kept size: the multi-format matrix buffers (binary planes and row caches,
  // the sharpened QR copy, the QR, Aztec and Data Matrix indexes and labelling, the PDF417
  // lines) and the stripe localizer's planes and lists. The next scan allocates what its
  // own frame needs, as a new scanner's first scan does; what the other buffers hold is
  // bounded whatever the frame (the recovery window, the retry plans, the scan lines of up
  // to kKeptFrameSide samples).
  void give_back_frame_buffers(uint64_t width, uint64_t height);

  // The scan of scan_formats_json_with_addons, without the giving back.
  Outcome<json::Value> scan_formats_json(const Image& image, ScanFlags flags, uint32_t formats, uint8_t policy);

  // The retail EAN-13/UPC-A pass over one image; proposals lying inside a `covered` quad
  // (a confident multi-format read) keep no retries. Its reads are the frame's barcodes as
  // the pass left them, which the acceptance tables take from there.
  Outcome<Result> scan_with_coverage(const Image& image, ScanFlags flags, std::span<const Quad> covered);
};

// (seconds + nanoseconds / 1e9) × 1000 of a duration.
inline double elapsed_ms(std::chrono::steady_clock::duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (double(secs.count()) + double(nanos.count()) / 1'000'000'000.0) * 1000.0;
}

}  // namespace dravik
