// PDF417 symbols at any orientation: start- and stop-pattern hits along scan lines at
// four angles are chained into strips, straight lines are fitted to the strips, and a
// start line with a matching stop line (or a start line alone, with the symbol size its
// row indicators vote) becomes an oriented candidate quadrilateral. `rectify` resamples
// the frame inside a candidate into an upright crop for the axis scan.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::pdf_localize {

enum class Kind : uint8_t { start, stop };

// Hits of one pattern kind and reading direction on nearby lines: (position along the
// line in forward coordinates, line offset).
struct Strip {
  std::vector<std::pair<float, float>> points;
  float module = 0.0f;  // running estimate, pixels
  Kind kind = Kind::start;
  bool reversed = false;
};

// The straight line through a strip: position = intercept + slope × line offset.
struct StripLine {
  uint64_t count = 0;   // points
  float module = 0.0f;  // measured across the line
  float slope = 0.0f;
  float intercept = 0.0f;
  float first = 0.0f;  // line offsets of the first and last point
  float last = 0.0f;
  Kind kind = Kind::start;
  bool reversed = false;
};

// An oriented PDF417 candidate: its corners in the frame and the strip points behind it.
struct PdfProposal {
  Quad polygon{};
  uint64_t support = 0;
  // The same candidate with parallel sides across the strips: both the start and the stop
  // side run over the extent of the two together. A strip found over less of its symbol's
  // height than the other slants `polygon`'s top or bottom edge, and a crop through it
  // turns the rows against the crop's lines.
  Quad even{};
};

struct Proposals {
  std::vector<PdfProposal> proposals;
  bool limited = false;
};

// The scan lines of one angle: a frame point (x, y) has line coordinates
// u = c·x + s·y − umin (position) and v = c·y − s·x − vmin (line offset).
struct Geometry {
  float c = 1.0f, s = 0.0f;
  float umin = 0.0f, vmin = 0.0f;
  uint64_t step = 1;  // lines between scanned lines

  // The frame point of line coordinates (position x, line offset l).
  Point frame(float x, float l) const;
};

// A start or stop pattern on one line: its position, module and reading direction.
struct Hit {
  float x = 0.0f;
  float module = 0.0f;
  Kind kind = Kind::start;
  bool reversed = false;
};

// One binarisation's strips over one angle, and the current line: the edges and integer
// run widths of the whole line, whether its first and last samples are dark, and scratch.
struct MethodState {
  std::vector<Strip> strips;
  std::vector<size_t> active;
  std::vector<uint8_t> binary;
  std::vector<uint64_t> edges;
  std::vector<uint32_t> widths;
  bool first_dark = false, last_dark = false;
  std::vector<uint8_t> padded;
  // The point lists of strips dropped, emptied, for the next strips to take.
  std::vector<std::vector<std::pair<float, float>>> spare;
};

// The buffers of the proposal search, reused from call to call (each call starts with
// empty lists; nothing carries over).
struct ProposalScratch {
  std::array<MethodState, 2> methods;
  std::vector<uint8_t> run, previous, probe;
  std::vector<int32_t> indices;
  std::vector<Hit> hits;
  std::vector<StripLine> lines;
  std::vector<PdfProposal> paired, alone;
  std::vector<float> modules;  // a start-only proposal's row indicator modules
};

// The longest line whose buffers a ProposalScratch keeps after a call, in samples: the
// line buffers take about 30 bytes a sample, so a frame thousands of times longer than
// wide (up to 11 million samples a line) would otherwise leave the scanner holding a
// third of a gigabyte; lines of frames up to 16384 pixels a side stay kept.
inline constexpr uint64_t kKeptLineSamples = 16384;

// Releases each buffer of `scratch` that holds more than kKeptLineSamples elements.
void release_long_lines(ProposalScratch& scratch);

// Work caps of one call.
inline constexpr size_t kMaxStrips = 1024;  // per angle and binarisation
inline constexpr size_t kMaxProposals = 24;
inline constexpr size_t kMaxStartOnlyAttempts = 64;
// Largest crop `rectify` makes, in pixels.
inline constexpr uint64_t kMaxCropPixels = 8'388'608;

// Counts of what the localizer produced (test-visible; never changes a result), per thread.
struct Stages {
  uint64_t paired = 0;      // start–stop proposals kept
  uint64_t start_only = 0;  // proposals from a start line and its row indicators
};
Stages& stages();

// The samples of scan line k of an angle, one for each position i < line.size(): the frame
// pixel nearest to the point of line coordinates (umin + i, vmin + k) (halves rounded away
// from zero), or 255 outside the frame. `scratch` is reusable work space.
void sample_line(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Geometry& g, uint64_t k,
                 std::vector<uint8_t>& line, std::vector<int32_t>& scratch);

// The same for a line of n positions, as the run of positions whose pixel lies inside the
// frame (one run: a point's column and row each move one way along the line): refills
// `samples` with their pixels and returns the first one's position (0 when none is).
uint64_t sample_run(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Geometry& g, uint64_t k,
                    uint64_t n, std::vector<uint8_t>& samples, std::vector<int32_t>& scratch);

// Whether the first and the last sample of a binarised line are dark.
struct LineEnds {
  bool first_dark = false;
  bool last_dark = false;
};

// Refills `edges` with the transition offsets of a line of `n` samples, binarised by
// threshold_into's `method` (0 or 1), that are 255 but for the run `samples` from
// position `lo`. A sample of 255 is light under both methods (Otsu's level lies below the
// largest level of a line of two levels or more; the moving mean never lies 3 above
// 255), so only the run is thresholded: method 0 with the histogram of the whole line,
// method 1 over the run and the window radius of 255s on either side. `binary` and
// `padded` are scratch.
LineEnds line_edges(std::span<const uint8_t> samples, uint64_t lo, uint64_t n, unsigned method,
                    std::vector<uint8_t>& binary, std::vector<uint8_t>& padded, std::vector<uint64_t>& edges);

// The line fitted to a strip: nothing for fewer than 4 points, points within one line,
// a slope steeper than 1.4, a poor fit or a strip shorter than two modules.
std::optional<StripLine> fit(const Strip& strip);

// The quadrilateral (frame corners) of a start line and a stop line of one angle,
// method and direction, when their slopes, modules, distance and extents agree: each
// side over its own line's extent, or with `even` both over the extent of the two.
std::optional<Quad> pair(const StripLine& start, const StripLine& stop, const Geometry& g, bool even = false);

// The candidates of a grey frame (width × height bytes).
Proposals proposals(std::span<const uint8_t> grey, uint64_t width, uint64_t height);
// The same in the caller's scratch.
Proposals proposals(std::span<const uint8_t> grey, uint64_t width, uint64_t height, ProposalScratch& scratch);

struct Crop {
  std::vector<uint8_t> grey;
  uint64_t width = 0;
  uint64_t height = 0;
  qr_detect::Homography map;  // crop coordinates → frame
};

// The frame resampled (bilinear, 255 outside) inside the polygon into an upright crop of
// its first and last edges' lengths; nothing for polygons narrower than 30, lower than 8,
// larger than kMaxCropPixels or not finite, and for degenerate maps.
std::optional<Crop> rectify(std::span<const uint8_t> grey, uint64_t width, uint64_t height, const Quad& polygon);

}  // namespace barcode_multiformat::pdf_localize
