// The PDF417 detector: symbols whose rows run along the image rows or columns are read
// line by line in both directions, their rows grouped per symbol, the grid's codewords
// voted, corrected over GF(929) and decoded. `detect` (declared with the other
// detectors) runs a cheap pass, a dense one when something is left unexplained, and the
// oriented candidates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/detectors.h"
#include "multiformat/pdf417_rows.h"
#include "multiformat/pdf_localize.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::pdf417 {

// A symbol's size from its row indicators.
struct Metadata {
  unsigned rows = 0;     // R, 3 … 90
  unsigned columns = 0;  // C, 1 … 30
  unsigned check = 0;    // E = 2^(level + 1) error-correction codewords

  bool operator==(const Metadata&) const = default;
};

// Lines of the first pass and of every dense scan.
inline constexpr uint64_t kFirstPassLines = 96;
inline constexpr uint64_t kDenseLines = 500;

// Which stages the detector ran (test-visible; never changes a result). Counted per
// thread, from its start.
struct Stages {
  uint64_t first_passes = 0;
  uint64_t dense_passes = 0;       // after the first pass
  uint64_t late_dense_passes = 0;  // for a region left uncovered at the end
  uint64_t crops = 0;              // oriented candidates straightened and scanned
};
Stages& stages();

// Row count, column count and check codewords voted by the rows' indicators; with
// `majority` each winner also needs two votes and more than half of its kind's votes.
std::optional<Metadata> group_metadata(std::span<const Row> rows, bool majority);

// Cells whose votes leave their codeword in doubt.
struct Disputes {
  size_t contested = 0;  // rows read them as different codewords
  size_t lone = 0;       // one row read a codeword there, more rows that cross them none
};

// Votes the codeword of every cell (row-major) of a symbol of size `md` from the rows
// that agree with it: the most frequent reading, ties to the larger value. A cell no row
// read gets 0 and its index in `erasures`. `votes` is scratch.
Disputes vote_cells(std::span<const Row> rows, const Metadata& md, std::vector<std::pair<uint32_t, uint32_t>>& votes,
                    std::vector<uint64_t>& codewords, std::vector<size_t>& erasures);

// Whether a corrected grid stands: erasures cost one check codeword each and errors (the
// other corrected positions) two, and a correction that leaves fewer than two of the
// `check` codewords unused has little or nothing left to show that the grid it made is
// the symbol's. Such a grid stands only when no cell was contested; one that leaves none
// unused cannot notice even one misread cell, so it also needs every cell read by more
// than a lone row where other rows read nothing.
bool confirmed(size_t erasures, size_t corrected, size_t check, const Disputes& disputes);

// The colours a line shows over one module's middle half: kLightSeen, kDarkSeen or both
// (where an edge that the blur or the binarisation moved crosses it).
inline constexpr uint8_t kLightSeen = 1;
inline constexpr uint8_t kDarkSeen = 2;

// Whether codeword `value` of `cluster` (0 … 2) can be what a line shows across one cell,
// `seen` per module in reading order. It fits when the line, but for at most one module,
// differs from it one way only: shows dark where it is light (a dark stroke or a stain
// over the cell) or light where it is dark (a light scratch), never both. A right
// codeword under a dark line across its cell, read there as another codeword or not at
// all, differs from the line only by the line's dark modules; a codeword that a
// correction made up differs from it both ways.
bool fits_line(uint64_t value, unsigned cluster, const std::array<uint8_t, 17>& seen);

// The symbols along the image axes of a grey frame (width × height bytes), scanning at
// most about `budget` lines per axis and binarisation. Adds located but undecoded
// symbols to `regions`. The flag is always clear. With `outlines`, it is refilled with
// one quadrilateral per detection: where the read's row numbers place the whole symbol
// (all its rows, across the extent its rows span along them).
Found detect_axes(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
                  uint64_t budget, std::vector<Quad>* outlines = nullptr);


// The rows that the frame's lines read (both axes, both binarisations), kept for the
// scans of straightened crops: each row's cells lie in `cells` from `first` on.
struct FrameRows {
  struct Kept {
    Row row;  // its cells empty
    unsigned axis = 0;
    size_t first = 0, count = 0;
  };
  std::vector<Kept> rows;
  std::vector<Cell> cells;
};

// The lines of one axis and one binarisation, read both ways and grouped into symbols:
// detect_axes' lists, reused from call to call (each call starts them afresh).
struct AxisScratch {
  std::vector<uint8_t> line, previous, binary;
  std::vector<uint64_t> edges;
  std::vector<float> widths;
  std::vector<Row> rows;
  std::vector<std::vector<Cell>> spare_cells;  // cell lists of rows let go, for new rows
  std::vector<std::vector<Row>> groups;  // the first `group_count` are in use
  size_t group_count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> votes;  // (cell, codeword)
  std::vector<uint64_t> codewords;
  std::vector<size_t> erasures;
  std::vector<uint8_t> erased;  // per cell of one group's grid: 1 when erased
  std::vector<uint64_t> read;    // one group's voted codewords before the correction
  std::vector<uint8_t> unfit;    // per cell a correction changed, the lines across it that its codeword does not fit
  // Scratch of the placement fit: (row number, line) of a group's rows, per row number its
  // median line and its rows, (value, weight) pairs for weighted medians.
  struct Number {
    double number, line, rows;
  };
  std::vector<std::pair<uint64_t, float>> lines;
  std::vector<Number> numbers;
  std::vector<std::pair<double, double>> pairs;
  std::vector<double> values;
  std::vector<Quad>* outlines = nullptr;  // whole-symbol outlines of the call's detections
  // A scan of the frame keeps its rows in `keep` (refilled by each call); a scan of a
  // crop judges its fills by the frame's rows as well, `to_crop` mapping frame points
  // into the crop.
  FrameRows* keep = nullptr;
  const FrameRows* frame = nullptr;
  qr_detect::Homography to_crop;
};

// The same in the caller's lists; afterwards the line buffers of over
// pdf_localize::kKeptLineSamples samples are released.
Found detect_axes(std::span<const uint8_t> grey, uint64_t width, uint64_t height, regions::Regions& regions,
                  uint64_t budget, std::vector<Quad>* outlines, AxisScratch& scratch);

// What the detector keeps from one scan to the next, so that a later scan allocates
// less (it carries nothing from one scan to the next): the oriented search's buffers and
// the axis passes' lists.
struct Scratch {
  pdf_localize::ProposalScratch localize;
  AxisScratch axes;
  FrameRows frame_rows;
};

}  // namespace barcode_multiformat::pdf417
