// Entry points of the matrix and stacked detectors that the multi-format scan calls in
// its fixed order. Each returns its decoded symbols and a flag set when it stopped at a
// work limit, adds what it located but could not read to the scan's region list, and
// never fails. A detector not built yet finds nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/detection.h"
#include "multiformat/regions.h"

namespace barcode_multiformat {

// What one detector found.
struct Found {
  std::vector<Detection> detections;
  bool limited = false;
};

namespace qr_detect {
struct Scratch;
// QR Code over the cache's binary images; level 1 tries more images, `additional`
// enables the costlier recovery searches.
Found detect_with_recovery(uint64_t width, uint64_t height, regions::Regions& regions,
                           binarization::Images& images, uint32_t level, bool additional);
// The same with the caller's scratch.
Found detect_with_recovery(uint64_t width, uint64_t height, regions::Regions& regions,
                           binarization::Images& images, uint32_t level, bool additional, Scratch& scratch);
}  // namespace qr_detect

namespace qr_enhance {
// A sharpened copy of the grey frame (width × height bytes) for the second QR pass.
std::vector<uint8_t> sharpen(std::span<const uint8_t> grey, uint64_t width, uint64_t height);
}  // namespace qr_enhance

namespace dm_detect {
class CandidateSearch;
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images);
// The same with the caller's labelling scratch.
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             CandidateSearch& search);
}  // namespace dm_detect

namespace aztec_detect {
struct Scratch;
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images);
// The same with the caller's scratch.
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             Scratch& scratch);
}  // namespace aztec_detect

namespace maxicode_detect {
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images);
}  // namespace maxicode_detect

namespace pdf417 {
struct Scratch;
// PDF417 on the grey frame itself (no binary image cache).
Found detect(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions);
// The same with the caller's scratch.
Found detect(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
             Scratch& scratch);
}  // namespace pdf417

}  // namespace barcode_multiformat
