// The multi-format engine's frame rules: once every detector of a frame has run, the
// steps that drop, join or settle its reads, as one table in the order they run. A rule
// is a row: its function, the frames it runs on, what it stops, the sentence of
// docs/read-rules.md that states it, the test that shows it, and why it sits where it
// does. A new rule is a new row, placed where its inputs are what it needs and its drops
// help the rows after it.
//
// The rules that stay beside their data (the readers, the scan-line votes, the detectors'
// repeat tests; they run before this table) are listed, each by file and function, in
// common/beside_data.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/acceptance.h"
#include "multiformat/detection.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::acceptance {

// The reads of one frame as the rules meet them: the detectors' lists until a row on the
// frame's one list asks for it (`frame()` joins them then: line reads, stacked DataBar,
// stacked DataBar Expanded, then the matrix and PDF417 reads in detector order), the
// located regions, and the grey frame the pixel tests look at.
struct FrameReads {
  std::span<const uint8_t> grey;  // width × height bytes, row-major
  uint64_t width = 0;
  uint64_t height = 0;
  bool linear = false;  // the scan-line engine ran: the request holds a linear format
  std::vector<Detection> lines;
  std::vector<Detection> databar_stacked;
  std::vector<Detection> expanded_stacked;
  std::vector<Detection> matrix;
  std::vector<Detection> barcodes;  // the frame's one list, once joined
  std::vector<regions::Region>* regions = nullptr;
  bool joined = false;  // the detectors' lists are in `barcodes`

  // The frame's one list, the detectors' lists joined into it on the first call. The rows
  // on the detectors' own lists come before every row that calls it.
  std::vector<Detection>& frame();
};

using FrameRule = dravik::acceptance::Rule<FrameReads>;

// The rows, in the order they run.
std::span<const FrameRule> frame_rules();

// Runs every row of `frame_rules` whose condition holds for this frame, in order, and
// leaves the frame's reads joined in `reads.barcodes`.
void accept_frame(FrameReads& reads);

}  // namespace barcode_multiformat::acceptance
