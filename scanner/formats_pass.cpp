// The multi-format pass of a scan: the multi-format engine over a grey copy of the image
// for the requested symbologies, and the quads of its confident linear reads.
#include <span>
#include <string_view>
#include <vector>

#include "common/acceptance.h"
#include "common/grey.h"
#include "common/numeric.h"
#include "multiformat/scan.h"
#include "scanner/formats.h"

namespace dravik::formats {
namespace {

namespace mf = barcode_multiformat;

// Symbology groups of the format mask.
constexpr uint32_t kLinearGroup = 0x61FF;
constexpr uint32_t kQrCode = 1u << 9;
// The supplement policy becomes the engine's add-on bits (1: search, 2: require).
constexpr unsigned kPolicyShift = 15;
// Confident reads.
constexpr uint64_t kConfidentSupport = 3;
constexpr float kConfidentError = 0.08f;
constexpr uint64_t kConfidentLongSupport = 8;
constexpr float kConfidentLongError = 0.035f;
constexpr size_t kConfidentLongText = 8;

// The image as packed grey bytes, rows back to back.
std::vector<uint8_t> grey_of(const Image& image) {
  const auto count = numeric::checked_mul(image.width, image.height);
  if (!count) return {};
  std::vector<uint8_t> grey(*count);
  for (uint64_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels + y * image.stride;
    uint8_t* out = grey.data() + y * image.width;
    if (image.channels == 1) {
      std::copy(row, row + image.width, out);
      continue;
    }
    for (uint64_t x = 0; x < image.width; ++x) {
      const uint8_t* p = row + x * image.channels;
      out[x] = dravik::grey::rounded(p[0], p[1], p[2]);
    }
  }
  return grey;
}

}  // namespace

bool is_confident(const mf::Detection& detection) {
  const std::string_view f = detection.format;
  if (f == "Code128" || f == "EAN8" || f == "UPCE") {
    return detection.support >= kConfidentSupport && detection.error <= kConfidentError;
  }
  if (f == "ITF" || f == "Code39") {
    return detection.support >= kConfidentLongSupport && detection.error <= kConfidentLongError &&
           detection.text.size() >= kConfidentLongText;
  }
  return false;  // also a NaN error fails every comparison above
}

void append_covered(const mf::Scan& scan, std::vector<Quad>& covered) {
  for (const mf::Detection& d : scan.barcodes) {
    if (!is_confident(d)) continue;
    Quad q;
    for (size_t i = 0; i < 4; ++i) q[i] = {static_cast<double>(d.polygon[i].x), static_cast<double>(d.polygon[i].y)};
    covered.push_back(q);
  }
}

Outcome<Additional> scan_additional(const Image& image, uint32_t formats, uint8_t policy) {
  mf::LineScratch lines;
  mf::MatrixScratch matrix;
  return scan_additional(image, formats, policy, lines, matrix);
}

GroupEfforts group_efforts(uint32_t matrix_group, const AdditionalProfile& profile) {
  return {profile.linear_effort, (matrix_group & kQrCode) ? profile.qr_effort : profile.matrix_effort};
}

Outcome<Additional> scan_additional_with(const Image& image, uint32_t formats, uint8_t policy,
                                         mf::LineScratch& lines, mf::MatrixScratch& matrix_scratch,
                                         const AdditionalProfile& profile) {
  Additional out;
  const uint32_t wanted = policy != 0 ? formats : formats & ~kRetailPassFormats;
  if (wanted == 0) return out;
  // A packed grey frame is scanned where it lies; any other layout through a grey copy.
  std::vector<uint8_t> copy;
  std::span<const uint8_t> grey;
  const auto count = numeric::checked_mul(image.width, image.height);
  if (count && image.channels == 1 && image.stride == image.width) {
    grey = std::span<const uint8_t>(image.pixels, *count);
  } else {
    copy = grey_of(image);
    grey = copy;
  }
  const uint32_t linear = wanted & kLinearGroup;
  const uint32_t matrix = wanted & ~kLinearGroup;
  const GroupEfforts efforts = group_efforts(matrix, profile);
  auto run = [&](uint32_t mask, uint64_t effort) {
    return mf::scan_observed(grey, image.width, image.height, mask, effort, lines, matrix_scratch);
  };

  if ((formats & kRetailPassFormats) != 0 && policy == 0) {
    if (linear != 0) {
      mf::Scan scan = run(linear, efforts.linear);
      if (profile.collect_covered) append_covered(scan, out.covered);
      out.scans.push_back(std::move(scan));
    }
    if (matrix != 0) out.scans.push_back(run(matrix, efforts.matrix));
    return out;
  }
  const uint32_t add_ons = static_cast<uint32_t>(policy) << kPolicyShift;
  if (linear != 0) out.scans.push_back(run(linear | add_ons, efforts.linear));
  if (matrix != 0) out.scans.push_back(run(matrix | add_ons, efforts.matrix));
  return out;
}

}  // namespace dravik::formats
