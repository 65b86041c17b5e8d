// The scan-line engine of the multi-format scan: families of parallel lines over the
// whole grey frame at two to eight angles, each line binarised in up to six ways and
// decoded in both directions by the linear readers, reads of neighbouring lines merged
// into groups, and groups seen often enough turned into detections (or, when they only
// located a symbol, into regions). Stacked DataBar symbols are collected line by line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/linear/framework.h"
#include "multiformat/regions.h"
#include "multiformat/retail_profile.h"

namespace barcode_multiformat {

// A linear read merged across scan lines.
struct Group {
  std::string format;
  std::string text;
  std::optional<std::string> ean_add_on;  // add-on of the latest read that had one
  uint64_t add_on_lines = 0;
  uint64_t support = 0;
  uint64_t last_line = 0;
  float angle = 0.0f;  // radians
  float start = 0.0f;  // along-coordinates
  float end = 0.0f;
  float first_offset = 0.0f;  // across-coordinates
  float last_offset = 0.0f;
  float error = 0.0f;
  bool secondary_only = false;  // every read came from profile runs or sharpened rows
  bool decoded = false;
  bool gs1 = false;
};

// One pass over one line, as the stacked DataBar collectors see it.
struct LineRecord {
  std::span<const float> widths;
  std::span<const uint64_t> offsets;  // run k begins at offsets[k]; the last is the length
  uint64_t length = 0;
  uint64_t line = 0;  // current line index
  float t0 = 0.0f;    // along-coordinate of sample 0
  float c = 0.0f;     // across-coordinate of the line
  float angle = 0.0f;  // radians
  float s = 0.0f;      // distance between neighbouring lines
  uint8_t first_dark = 0;
  bool reversed = false;
};

// What the scan-line engine hands back to the scan entry.
struct LinearScan {
  std::vector<Detection> detections;
  std::vector<Detection> databar_stacked;
  bool databar_limited = false;
  std::vector<Detection> expanded_stacked;
  bool expanded_limited = false;
  uint64_t lines = 0;  // line positions visited
};

// Work lists of the scan-line engine. A caller that keeps one across scans (a session)
// lets a warm engine take its lines without allocating; contents between scans mean nothing.
// The stacked DataBar and DataBar Expanded collectors of a scan (defined with the
// engine), and what frees them.
struct StackedCollectors;
struct StackedCollectorsDelete {
  void operator()(StackedCollectors* collectors) const;
};

struct LineScratch {
  std::vector<uint8_t> line, last_line, binary, previous_binary, sharpened, reversed_line;
  std::vector<uint64_t> offsets, reversed_offsets;
  std::vector<float> widths, integer_widths, reversed_widths, reversed_integer, edges;
  retail_profile::Runs profile;
  std::vector<linear::Read> reads;
  // Made by the first scan; each scan starts them empty, their lists keeping their storage.
  std::unique_ptr<StackedCollectors, StackedCollectorsDelete> stacked;
};

// The longest line whose buffers a LineScratch keeps after a scan. A line's buffers take
// about 80 bytes a sample, so a frame thousands of times longer than wide (up to 11
// million samples a line) would otherwise leave the scanner holding most of a gigabyte;
// lines of frames up to 16384 pixels a side stay kept.
inline constexpr uint64_t kKeptLineSamples = 16384;

// Releases each buffer of `scratch` that holds more than kKeptLineSamples elements.
void release_long_lines(LineScratch& scratch);

// The pixel of along-coordinate a and across-coordinate b on lines of direction (cs, sn).
inline Point line_point(float a, float b, float cs, float sn) { return {a * cs - b * sn, a * sn + b * cs}; }

// std::round(v) as a saturated integer (half away from zero).
int64_t rounded_coordinate(float v);

// The first and last index i of [from, to] whose pixel lies inside a width × height frame,
// the pixel of i being (rounded_coordinate(a·cs − c·sn), rounded_coordinate(a·sn + c·cs))
// with a = a0 + i in 32-bit floats. Both coordinates are monotone in i, so the inside
// indices form one interval, found by bisection; nothing when it holds fewer than
// `min_length` indices (or none).
std::optional<std::pair<uint64_t, uint64_t>> line_extent(float a0, float cs, float sn, float c, uint64_t width,
                                                         uint64_t height, uint64_t from, uint64_t to,
                                                         uint64_t min_length = 1);

// The content box of a frame's samples, bounds included: outside it a line reads the
// background grey (the frame's first byte).
struct SampleBox {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Samples first … last of the line of direction (cos_a, sin_a) at across-coordinate c
// into out[0 …]: sample i is the pixel (rounded_coordinate(a·cos_a − c·sin_a),
// rounded_coordinate(a·sin_a + c·cos_a)) with a = a_min + i in 32-bit floats, which must
// lie inside the width × height frame (as line_extent's indices do), or the background
// where it lies outside `box`.
void slanted_samples(std::span<const uint8_t> grey, uint64_t width, uint64_t height, float a_min, float cos_a,
                     float sin_a, float c, uint64_t first, uint64_t last, const SampleBox& box, uint8_t* out);

// Whether (x, y) lies in the bounding box of `polygon` widened by `margin` (bounds included).
bool box_contains(const Quad& polygon, Point p, float margin);

// Stripe-direction check of a group: true unless the frame's gradients under the group
// point clearly along its lines (the bars would run along the lines, not across them).
std::pair<bool, double> direction_agrees(std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                                         const Group& group);

// Runs the engine over the frame (width × height bytes, stride = width) for `formats` at
// `effort` 0..3; located-only symbols go to `regions`.
LinearScan scan_lines(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                      uint64_t effort, regions::Regions& regions);
// The same with the caller's work lists.
LinearScan scan_lines(std::span<const uint8_t> grey, uint64_t width, uint64_t height, uint32_t formats,
                      uint64_t effort, regions::Regions& regions, LineScratch& scratch);

}  // namespace barcode_multiformat
