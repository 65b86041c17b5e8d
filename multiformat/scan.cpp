/*
 * Scans one grey frame. The shorter overloads only supply local buffers and forward to the longest
 * scan_observed, which checks the sizes, runs the detectors chosen by the format bits, then the
 * scan-line engine, and passes every read through acceptance::accept_frame. The detectors share
 * one region list, and all but PDF417 take the same binary images. Each stage's early stop is
 * gathered into one flag, so a partial result is returned and marked, not discarded.
 */
#include "multiformat/scan.h"

#include <algorithm>
#include <utility>

#include "common/numeric.h"
#include "multiformat/acceptance/frame_rules.h"
#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "multiformat/scan_lines.h"

namespace barcode_multiformat {
namespace {

// A second-pass QR read repeats a kept one: equal text and structured-append position,
// and polygons overlapping at least kSecondPassOverlap.
bool repeats(const Detection& kept, const Detection& found) {
  // Two symbols of one structured-append series may carry equal text, so a differing position
  // keeps both. Formats are not compared.
  return kept.text == found.text && kept.structured_append == found.structured_append &&
         regions::overlap(kept.polygon, found.polygon) >= kSecondPassOverlap;
}

void append(std::vector<Detection>& to, std::vector<Detection>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// QR Code: one pass over the frame and, at effort 2 and more on small frames, a second
// pass over a sharpened copy whose repeats of kept reads are dropped.
bool scan_qr(std::span<const uint8_t> frame, uint64_t width, uint64_t height, uint64_t effort,
             regions::Regions& regions, binarization::Images& images, MatrixScratch& scratch,
             std::vector<Detection>& out) {
  // Effort 0 and 1 give level 0, effort 2 gives level 1, and effort 3 gives level 1 with the
  // additional work.
  const uint32_t level = effort >= 2 ? 1 : 0;
  const bool additional = effort >= 3;
  Found first = qr_detect::detect_with_recovery(width, height, regions, images, level, additional, scratch.qr);
  bool limited = first.limited;
  append(out, std::move(first.detections));
  // A 1024 × 1024 frame is exactly at the limit and still gets the second pass; 1025 × 1024 does
  // not.
  if (effort < 2 || frame.size() > kSharpenedPassMaxPixels) return limited;

  qr_enhance::sharpen_into(frame, width, height, scratch.sharpened);
  // Separate planes keep the first pass's binary images intact for the detectors that run after
  // QR.
  binarization::Images sharpened_images(scratch.sharpened.pixels, width, height, scratch.sharpened_planes);
  Found second =
      qr_detect::detect_with_recovery(width, height, regions, sharpened_images, level, additional, scratch.qr);
  limited = limited || second.limited;
  for (Detection& found : second.detections) {
    // `out` grows in this loop, so a read is also checked against second-pass reads just kept. It
    // must hold QR reads only, which is why QR runs before the other detectors.
    const bool repeat = std::any_of(out.begin(), out.end(), [&](const Detection& kept) { return repeats(kept, found); });
    if (!repeat) out.push_back(std::move(found));
  }
  return limited;
}

}  // namespace

Scan scan(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats, uint64_t effort) {
  return scan_observed(grey, width, height, formats, effort);
}

Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort) {
  // These buffers die with the call.
  LineScratch line_scratch;
  return scan_observed(grey, width, height, formats, effort, line_scratch);
}

Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort, LineScratch& line_scratch) {
  MatrixScratch matrix_scratch;
  return scan_observed(grey, width, height, formats, effort, line_scratch, matrix_scratch);
}

// Both scratches are written throughout, so two scans running at once need their own.
Scan scan_observed(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                   uint64_t effort, LineScratch& line_scratch, MatrixScratch& matrix_scratch) {
  Scan result;
  if (width == 0 || height == 0) return result;
  const auto pixels = dravik::numeric::checked_mul(width, height);
  // A 100 × 50 frame needs 5000 bytes: a shorter buffer, or a product that overflows, gives the
  // empty Scan, and extra bytes are cut off below.
  if (!pixels || *pixels > grey.size()) return result;
  effort = std::min(effort, kMaxEffort);
  const std::span<const uint8_t> frame = grey.first(*pixels);

  binarization::Images images(frame, width, height, matrix_scratch.planes);
  regions::Regions regions;
  bool unfinished = false;
  std::vector<Detection> matrix;

  if (formats & format_bits::kQrCode) {
    unfinished = scan_qr(frame, width, height, effort, regions, images, matrix_scratch, matrix) || unfinished;
  }
  auto take = [&](Found found) {
    unfinished = unfinished || found.limited;
    append(matrix, std::move(found.detections));
  };
  if (formats & format_bits::kDataMatrix) take(dm_detect::detect(width, height, regions, images, matrix_scratch.dm_search));
  if (formats & format_bits::kAztec) take(aztec_detect::detect(width, height, regions, images, matrix_scratch.aztec));
  if (formats & format_bits::kMaxiCode) take(maxicode_detect::detect(width, height, regions, images));
  if (formats & format_bits::kPdf417) take(pdf417::detect(frame, width, height, regions, matrix_scratch.pdf417));

  acceptance::FrameReads reads;
  reads.grey = frame;
  reads.width = width;
  reads.height = height;
  // This is a pointer, so regions added by scan_lines below are visible to accept_frame; the list
  // may be moved out only after that call.
  reads.regions = &regions.regions;
  reads.matrix = std::move(matrix);
  if (formats & format_bits::kLinear) {
    LinearScan linear = scan_lines(frame, width, height, formats, effort, regions, line_scratch);
    unfinished = unfinished || linear.databar_limited || linear.expanded_limited;
    result.lines = linear.lines;
    reads.linear = true;
    reads.lines = std::move(linear.detections);
    reads.databar_stacked = std::move(linear.databar_stacked);
    reads.expanded_stacked = std::move(linear.expanded_stacked);
  }
  acceptance::accept_frame(reads);
  result.barcodes = std::move(reads.barcodes);
  result.regions = std::move(regions.regions);
  result.unfinished = unfinished || regions.limited;
  return result;
}

}  // namespace barcode_multiformat
