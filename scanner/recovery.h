// The recovery pass of the retail pass: re-reads, with the recovery engine on upscaled
// windows, strongly oriented texture that no read accounts for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/json.h"
#include "common/reserve.h"
#include "native-core/frame.h"
#include "native-core/sampling.h"
#include "recovery-core/region_scan.h"
#include "scanner/result.h"

namespace dravik::detail::recovery_steps {
struct UpscaleScratch;
}

namespace dravik::detail {

// Runs the recovery pass over one image, upscaling its windows in `scratch`: reads it
// recovers are appended to `primary`; the result holds the recovery document
// {"additions", "attempts", "extraMs", "proposals", "searchLimited"} and its attempts, or
// is Parameters when the recovery engine fails. `trial_limit` is the number of trial quads accepted per
// seed. `held` are the retail region scan's candidates: a recovered read that one of
// their detections contradicts at its place is not added (see `collect_reads`). Without
// `document` the pass adds the same reads but builds no document (the result then holds
// an empty object and no attempts): a scan that writes no diagnostics has no use for it.
barcode_research_core::sampling::Result<Recovery> recover(
    const barcode_research_core::sampling::ImageView& image, std::vector<barcode_research_core::frame::Barcode>& primary,
    dravik_recovery_core::region_scan::RegionScanner& scanner, recovery_steps::UpscaleScratch& scratch,
    uint64_t trial_limit, std::span<const barcode_research_core::Quad> covered, bool unlimited,
    std::span<const barcode_research_core::experiment::Candidate> held = {}, bool document = true);

}  // namespace dravik::detail

// The steps of the recovery pass, for the tests that check them one at a time.
namespace dravik::detail::recovery_steps {

// A grid cell that may hide an unread symbol: its centre and texture score.
struct RecoverySeed {
  double x = 0.0;
  double y = 0.0;
  double score = 0.0;
};

// Whether a cell's score makes it a seed (above 5).
bool is_seed(double score);

// The seeds of the 24 px cell grid from (1, 1), in grid order (rows outer); none when a
// side is 25 px or less.
std::vector<RecoverySeed> grid_seeds(const barcode_research_core::sampling::ImageView& image);

// At most two seeds, highest score first (equal scores in grid order), none closer than
// 128 px to one already selected.
std::vector<RecoverySeed> select_seeds(std::vector<RecoverySeed> seeds);

// The image rectangle upscaled for a seed: min(width, 256) x min(height, 256) about the
// seed, inside the image.
struct Window {
  uint64_t x0 = 0, y0 = 0, w = 0, h = 0;
};
Window window_of(const barcode_research_core::sampling::ImageView& image, const RecoverySeed& seed);

// One output coordinate of the upscale: the source pixels a and a1 it lies between and
// its offset t from a.
struct UpscaleTap {
  uint64_t a = 0, a1 = 0;
  double t = 0.0;
};

// The buffers of the upscale, kept by the scanner and reused by every seed of every scan:
// the upscaled window (at most 768 x 768 RGBA, 2.25 MiB), the taps of its columns and
// rows, and two source rows interpolated along x. They grow to the largest window seen
// and carry nothing from one call to the next; the window and the rows grow without a
// fill, as every call writes all of what it reads.
struct UpscaleScratch {
  dravik::Buffer<uint8_t> window;
  std::vector<UpscaleTap> columns;
  std::vector<UpscaleTap> rows;
  dravik::Buffer<double> across;
};

// The window upscaled three times, bilinear, as RGBA rows of 12 w bytes (channel k from
// source byte k, byte 0 of a one-channel image; alpha 255): a view of scratch.window,
// valid until the next call.
std::span<const uint8_t> upscale(const barcode_research_core::sampling::ImageView& image, const Window& window,
                                 UpscaleScratch& scratch);

// What one attempt's reads give: the reads (polygons in image coordinates), the deferred
// reads thinner than 1 px, the proposal indices the reads were made from (the deferred
// ones' not), and whether a read covers the seed. Reads the primary list
// does not hold (same digits covering the read's centre) are appended to `additions`
// and to `primary`, unless a detection of the `held` candidates contradicts them: other
// digits at the same place (`frame::same_space`) with at least the read's support. The
// retail scan then saw another number there on as many lines, and a read of the
// upscaled window does not outweigh it.
struct AttemptReads {
  json::Value reads = json::Value::array();
  json::Value deferred = json::Value::array();
  std::vector<uint64_t> read_from;
  bool covers_seed = false;
};
AttemptReads collect_reads(const barcode_research_core::sampling::ImageView& image,
                           std::span<const barcode_research_core::frame::Barcode> found, const json::Value& entries,
                           const Window& window, const RecoverySeed& seed,
                           std::vector<barcode_research_core::frame::Barcode>& primary, json::Value& additions,
                           std::span<const barcode_research_core::experiment::Candidate> held = {});

// Whether a detection of `held` has other digits than `digits` at the same place as
// `polygon` with a support of at least `support`.
bool contradicted(std::span<const barcode_research_core::experiment::Candidate> held,
                  const barcode_research_core::Quad& polygon, uint64_t support,
                  const std::array<uint8_t, 13>& digits);

}  // namespace dravik::detail::recovery_steps
