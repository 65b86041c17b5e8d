/*
 * Carries frames through one shared grey buffer to a JSON document. A prepare call sizes the
 * buffer for the host to fill; capturing then copies it aside, so that several crops can each be
 * sampled from the same frame back into the grey buffer. Scanning reads whatever that buffer holds
 * at the recorded size, and the RGBA path first overwrites it with converted pixels.
 */
#include "multiformat/session.h"

#include <new>
#include <optional>
#include <span>
#include <string>

#include "common/grey.h"
#include "common/numeric.h"
#include "multiformat/json_forms.h"
#include "multiformat/scan.h"

namespace barcode_multiformat {
namespace {

constexpr uint64_t kRgbaChannels = 4;

// The pixel count of a frame a session accepts.
std::optional<uint64_t> session_pixels(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const auto count = dravik::numeric::checked_mul(width, height);
  // An overflowing product counts as too large; 8192 × 4096 is exactly the limit and still passes.
  if (!count || *count > kMaxSessionPixels) return std::nullopt;
  return count;
}

}  // namespace

SessionStatus Session::prepare(uint64_t new_width, uint64_t new_height) {
  const auto count = session_pixels(new_width, new_height);
  // A refused size returns before any change, so the previous buffer and size stay paired.
  if (!count) return SessionStatus::BadSize;
  grey.resize(*count);
  width = new_width;
  height = new_height;
  return SessionStatus::Ok;
}

SessionStatus Session::prepare_rgba(uint64_t new_width, uint64_t new_height) {
  const auto count = session_pixels(new_width, new_height);
  if (!count) return SessionStatus::BadSize;
  grey.resize(*count);
  rgba.resize(*count * kRgbaChannels);
  width = new_width;
  height = new_height;
  return SessionStatus::Ok;
}

SessionStatus Session::capture_source() {
  const auto count = dravik::numeric::checked_mul(width, height);
  if (width == 0 || height == 0 || !count || *count != grey.size()) {
    source.pixels.clear();
    source.width = 0;
    source.height = 0;
    return SessionStatus::NullOrRefused;
  }
  source.pixels = grey;
  source.width = width;
  source.height = height;
  return SessionStatus::Ok;
}

SessionStatus Session::crop(uint64_t new_width, uint64_t new_height) {
  // The size is recorded only once sampling succeeds.
  if (!source.sample(grey, new_width, new_height)) return SessionStatus::BadSize;
  width = new_width;
  height = new_height;
  return SessionStatus::Ok;
}

SessionStatus Session::scan(uint32_t formats, uint64_t effort) {
  const Scan result = scan_observed(grey, width, height, formats, effort, line_scratch, matrix_scratch);
  output.clear();
  // Running out of memory here still returns Ok, with an empty output.
  try {
    const std::string document =
        write_scan_document(result.barcodes, result.regions, result.unfinished, result.lines);
    output.assign(document.begin(), document.end());
  } catch (const std::bad_alloc&) {
    output.clear();  // a partly written document is never exposed
  }
  return SessionStatus::Ok;
}

SessionStatus Session::scan_rgba(uint32_t formats, uint64_t effort) {
  const auto rgba_length = dravik::numeric::checked_mul(grey.size(), kRgbaChannels);
  // A plain prepare leaves the RGBA buffer alone: after prepare_rgba(10, 10) it holds 400 bytes,
  // so prepare(20, 10) makes this expect 800 and refuse.
  if (!rgba_length || *rgba_length != rgba.size()) return SessionStatus::RgbaSize;
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = rgba.data() + i * kRgbaChannels;
    grey[i] = dravik::grey::rounded(p[0], p[1], p[2]);
  }
  return scan(formats, effort);
}

}  // namespace barcode_multiformat
