// A multi-format session: the grey (or RGBA) input buffer a host fills in the library's
// memory, an optional captured frame with a perspective crop map, and the JSON output of
// the last scan. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "multiformat/rectify.h"
#include "multiformat/scan.h"
#include "multiformat/scan_lines.h"

namespace barcode_multiformat {

// Largest frame a session prepares, in pixels.
inline constexpr uint64_t kMaxSessionPixels = 33'554'432;

// Status codes of the session operations.
enum class SessionStatus : uint32_t {
  Ok = 0,
  NullOrRefused = 1,  // null session, or capture refused
  BadSize = 2,        // bad size, or crop refused
  RgbaSize = 3,       // RGBA buffer of the wrong size
};

struct Session {
  std::vector<uint8_t> grey;    // width × height after a prepare; also the crop destination
  std::vector<uint8_t> rgba;    // 4 bytes a pixel (R, G, B, ignored)
  rectify::Source source;       // captured frame and crop coefficients
  std::vector<uint8_t> output;  // last MultiScanDocument, no terminating NUL
  LineScratch line_scratch;     // the scan-line engine's work lists, reused by every scan
  MatrixScratch matrix_scratch;  // the matrix detectors' buffers, reused by every scan
  uint64_t width = 0;
  uint64_t height = 0;

  // Resizes the grey input to width × height (kept bytes stay, new ones are 0) and records the size.
  SessionStatus prepare(uint64_t width, uint64_t height);
  // As prepare, and the RGBA input to 4 × width × height bytes.
  SessionStatus prepare_rgba(uint64_t width, uint64_t height);
  // Copies the grey input into the source at the recorded size; empties the source when
  // the recorded size does not describe the grey input.
  SessionStatus capture_source();
  // Replaces the grey input with a crop of the source and records its size.
  SessionStatus crop(uint64_t width, uint64_t height);
  // Scans the grey input at the recorded size and writes the output document.
  SessionStatus scan(uint32_t formats, uint64_t effort);
  // Converts the RGBA input to grey, then scans.
  SessionStatus scan_rgba(uint32_t formats, uint64_t effort);
};

}  // namespace barcode_multiformat
