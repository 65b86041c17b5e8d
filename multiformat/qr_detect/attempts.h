// The inner stage of QR detection: for one ordered finder triple and one candidate
// version, test the finders on the predicted grid, build module-to-pixel maps of four
// kinds (centres, a least-squares fit of the core corners, the core-quad centres, the
// alignment pattern) and try to sample and decode the symbol through each map at three
// sub-module offsets. Also the module reader of the header gate for a straight map.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/curved.h"
#include "multiformat/qr_detect/finder_index.h"
#include "multiformat/qr_detect/homography.h"
#include "multiformat/qr_detect/ring.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::qr_detect {

// Sampling attempts (one per map and offset) allowed to one detector call.
inline constexpr uint64_t kMaxAttempts = 1200;
// A finder test fails at this many mismatching modules of 49.
inline constexpr unsigned kFinderTestFailAt = 21;
// Sub-module offsets of the attempts through one map, in order.
inline constexpr float kAttemptOffsets[3] = {0.0f, -0.2f, 0.2f};

// What one call of the detector holds across images, triples and versions.
struct CallState {
  std::vector<Detection> detections;
  std::vector<FinderCandidate> used;  // finders of decoded symbols
  uint64_t attempts = 0;              // sampling attempts started
  uint64_t bent_attempts = 0;         // bent attempts made (at most curved::kMaxBentAttempts)
  curved::BendStats bends;
  curved::Scratch bend_search;        // scratch of the bent attempts
  ring::Scratch ring_search;          // scratch of the one-finder ring squares
  uint64_t single_attempts = 0;       // one-finder recovery counters
  uint64_t single_refinements = 0;
  bool limited = false;
  std::vector<uint8_t> modules;       // scratch of the sampling
  std::vector<uint8_t> transposed;
  AlignmentScratch alignment;         // scratch of the alignment search
  std::vector<Point> centres;         // its alignment centres
};

// A finder triple ordered into corner, right and lower finder, with its finders in
// index order.
struct OrderedTriple {
  const FinderCandidate* corner = nullptr;
  const FinderCandidate* right = nullptr;
  const FinderCandidate* lower = nullptr;
  const FinderCandidate* a = nullptr;
  const FinderCandidate* b = nullptr;
  const FinderCandidate* c = nullptr;
};

// The outline of a decoded n × n symbol through `map`: the images of its grid corners
// (0, 0), (n, 0), (n, n), (0, n), with each coordinate that lies beyond the frame by at
// most half a module and one pixel moved onto the frame's edge (0, width or height).
// The outline of a symbol whose module centres all lie in the frame reaches at most half
// a module beyond it, and a map built from finder centres measured on whole pixels about
// a pixel further; an outline reaching beyond that (a symbol whose outer modules lie
// outside the frame) is kept as the map gives it.
Quad decoded_outline(const Homography& map, float n, uint64_t width, uint64_t height);

enum class AttemptOutcome { Decoded, NotDecoded, CapReached };

// The header gate's module reader through a map at a sub-module offset: the pixel under
// (x + 0.5 + d, y + 0.5 + d), or qr::kOutsideModule.
struct StraightReader {
  std::span<const uint8_t> image;
  uint64_t width = 0;
  uint64_t height = 0;
  const Homography* map = nullptr;
  float offset = 0.0f;

  uint8_t operator()(unsigned x, unsigned y) const {
    const Point p = map->map(static_cast<float>(x) + 0.5f + offset, static_cast<float>(y) + 0.5f + offset);
    const int64_t px = floor_to_pixel(p.x), py = floor_to_pixel(p.y);
    if (px < 0 || py < 0 || static_cast<uint64_t>(px) >= width || static_cast<uint64_t>(py) >= height) {
      return qr::kOutsideModule;
    }
    return image[static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)];
  }
};

// Mismatching modules of the 7 × 7 finder template centred at p with module steps u
// and v, counting stopped at kFinderTestFailAt (outside pixels mismatch).
unsigned finder_mismatches(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p, Point u,
                           Point v);
// Whether the finder test passes (fewer than kFinderTestFailAt mismatches).
bool finder_test(std::span<const uint8_t> image, uint64_t width, uint64_t height, Point p, Point u, Point v);

// Tries one version for one triple: appends a detection and returns Decoded, adds the
// located but undecoded symbols to `regions`, or reports that the call's attempt cap
// was reached before an attempt could start.
AttemptOutcome try_version(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                           const OrderedTriple& triple, unsigned version, CallState& state,
                           regions::Regions& regions, bool bent);

}  // namespace barcode_multiformat::qr_detect
