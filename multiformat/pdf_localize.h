// PDF417 symbols at any orientation: oriented candidate quadrilaterals found from the
// start and stop patterns along lines at several angles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::pdf_localize {

// An oriented PDF417 candidate: its corners in the frame and the strip points behind it.
struct PdfProposal {
  Quad polygon{};
  uint64_t support = 0;
};

struct Proposals {
  std::vector<PdfProposal> proposals;
  bool limited = false;
};

// The candidates of a grey frame (width × height bytes). Orientations other than the
// image axes are not searched yet: the list is empty.
Proposals proposals(std::span<const uint8_t> grey, uint64_t width, uint64_t height);

}  // namespace barcode_multiformat::pdf_localize
