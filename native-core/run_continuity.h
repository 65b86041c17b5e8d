// The correspondence check: whether region B shows the same EAN-13 symbol as region A.
// The symbol is read on A's centre line; three walks of scan segments from that line
// to B's centre line and to B's lines at 20 % and 80 % must all read the same digits,
// with contrast, and with the symbol spanning each segment.
#pragma once

#include <array>
#include <cstdint>

#include "native-core/sampling.h"

namespace barcode_research_core::run_continuity {

inline constexpr size_t kSegmentSamples = 512;

// Status of a check (and failure code of a segment decode).
inline constexpr uint8_t kAgreed = 0;
inline constexpr uint8_t kShortCentreLine = 1;
inline constexpr uint8_t kNoMatchingLine = 2;
inline constexpr uint8_t kOutsideImage = 3;
inline constexpr uint8_t kNoContrast = 4;
inline constexpr uint8_t kNoDecode = 5;
inline constexpr uint8_t kOtherDigits = 6;
inline constexpr uint8_t kNotSpanning = 7;

// Verdict values: 0 no, 1 yes, 2 error (then steps holds the `sampling::Error` code).
inline constexpr uint8_t kNo = 0;
inline constexpr uint8_t kYes = 1;
inline constexpr uint8_t kError = 2;

struct CorrespondenceVerdict {
  uint64_t steps = 0;
  uint8_t status = 0;
  uint8_t matched = 0;
  std::array<uint8_t, 13> digits{};
  uint8_t verdict = 0;
};

// The outcome of decoding one segment: failed 1 with a status code, or the digits,
// the segment's contrast (RMS) and the distance of the read's start from its place.
struct SegmentDecode {
  uint8_t failed = 1;
  uint8_t code = 0;
  std::array<uint8_t, 13> digits{};
  double contrast = 0.0;
  double distance = 0.0;
};

// Reusable scratch: the grey values of the last segment and the profile decoded.
class Correspondence {
 public:
  std::array<double, kSegmentSamples> samples{};
  std::array<float, kSegmentSamples> profile{};

  CorrespondenceVerdict check(const sampling::ImageView& image, const Quad& a, const Quad& b);
  // Samples the segment (x0, y0) -> (x1, y1), extended by 15 % at both ends, and reads
  // it; reference_contrast is the RMS that the segment must keep three quarters of.
  SegmentDecode decode(const sampling::ImageView& image, double x0, double y0, double x1, double y1,
                       double reference_contrast);
};

}  // namespace barcode_research_core::run_continuity
