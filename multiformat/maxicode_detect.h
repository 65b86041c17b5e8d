// MaxiCode detection: bullseye centres found along sampled rows of the binary images and
// confirmed by a vertical and a horizontal cross and a radial test, an affine pose per
// centre searched over rotation and scale against the fixed modules around the
// bullseye, and the 990 modules sampled through the best poses and decoded. A centre
// that no pose reads has its best poses, and those of a search over other row pitches,
// refitted to the module centres the image shows and decoded again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::maxicode_detect {

// A bullseye centre in pixels, with the hits merged into it and the module size along
// the image's axes.
struct MaxiCodeCentre {
  uint64_t count = 0;
  float x = 0.0f;
  float y = 0.0f;
  float mx = 0.0f;
  float my = 0.0f;
};

// The bullseye across one axis: the centre along it, the module and the light centre's
// length in modules.
struct CrossResult {
  bool found = false;
  float centre = 0.0f;
  float module = 0.0f;
  float centre_ratio = 0.0f;
};

// A fixed module near the bullseye, as an offset in modules from the centre.
struct TemplatePoint {
  float dx = 0.0f;
  float dy = 0.0f;
  bool dark = false;
};

// An affine map from module offsets to pixels, x = a·dx + b·dy + x0, y = c·dx + d·dy + y0,
// with the template points it gets wrong.
struct MaxiCodePose {
  uint64_t mismatches = 0;
  float a = 0.0f;
  float b = 0.0f;
  float x0 = 0.0f;
  float c = 0.0f;
  float d = 0.0f;
  float y0 = 0.0f;
};

// A projective map from module offsets to pixels, x = (a·dx + b·dy + x0) / w,
// y = (c·dx + d·dy + y0) / w with w = g·dx + h·dy + 1: a pose (g = h = 0, the same
// values as the pose's own map) or a pose fitted to the module centres the image shows.
struct GridMap {
  float a = 0.0f;
  float b = 0.0f;
  float x0 = 0.0f;
  float c = 0.0f;
  float d = 0.0f;
  float y0 = 0.0f;
  float g = 0.0f;
  float h = 0.0f;

  Point map(float dx, float dy) const;
};

inline constexpr size_t kTemplatePoints = 25;
// Centres per image and poses per centre that are used; more set the limit flag.
inline constexpr size_t kMaxCentres = 32;
inline constexpr size_t kMaxPoses = 32;

// The 25 fixed modules that lie outside the bullseye, in grid order.
std::array<TemplatePoint, kTemplatePoints> template_points();

// The module of eleven runs across a bullseye (dark, light, … the light centre at index
// 5, … dark) when they pass the ring proportions; nothing otherwise.
std::optional<float> ring_runs(std::array<float, 11> runs);

// A test of eleven integer run lengths without divisions that is false only for runs
// whose float values ring_runs refuses: the row scan asks it first.
bool ring_runs_possible(const std::array<uint64_t, 11>& lengths);

// The bullseye across column `column` (vertical) or row `row` through the light pixel
// (column, row).
CrossResult cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column, uint64_t row,
                  bool vertical);

// Whether the rings around the light centre (x, y) lie where the module sizes (mh, mv)
// and the light centre's lengths in modules (gv, gh) put them, in 16 directions: at most
// 16 of the 96 samples may be wrong, a sample outside the image being wrong.
bool radial_test(std::span<const uint8_t> image, uint64_t width, uint64_t height, float x, float y, float mh,
                 float mv, float gv, float gh);

// What the row scans of one frame carry from image to image: the radial tests still
// allowed, whether they ran out, and the work list of transition offsets for the rows
// the image cache lacks (a frame of very long rows then allocates it once). An image of
// ring-like texture everywhere (a fine checkerboard) passes both crosses at nearly every
// pixel, and the radial test is the costly step after them: the scans stop where the
// allowance runs out and say so.
struct RowScan {
  uint64_t radial_tests_left = 0;
  bool exhausted = false;
  std::vector<uint64_t> offsets;
};
// One radial test per this many pixels of the frame, never fewer than the minimum.
// Frames of symbols, photos and noise make a tenth of that at most.
inline constexpr uint64_t kPixelsPerRadialTest = 16;
inline constexpr uint64_t kMinRadialTests = 4096;
uint64_t radial_budget(uint64_t pixels);

// Bullseye centres of one binary image, most hits first, from rows at a step of
// height / 700; `cache` (may be null) holds transition offsets of some of those rows.
// With `scan`, each radial test spends one of its tests and the scan ends (setting
// `exhausted`) at a hit that finds none left.
std::vector<MaxiCodeCentre> centers_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                              const binarization::RunCache* cache, RowScan* scan = nullptr);

// A cross remembered for one line of an image: the long light run [s, e) it walked
// from and its result (an empty run for a line without one).
struct CrossMemoEntry {
  uint64_t s = 0;
  uint64_t e = 0;
  CrossResult result;
};

// The storage of one image's row scan, reused from image to image and scan to scan (it
// carries nothing from one to the next): a remembered cross for each column and each row
// (along an axis of at least 64 pixels), the centres and the sort's buffer.
struct CentreScratch {
  std::vector<CrossMemoEntry> crosses;
  std::vector<MaxiCodeCentre> sorting;
};
// The same into `centres`, in the caller's storage.
void centers_with_rows_into(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                            const binarization::RunCache* cache, RowScan* scan, CentreScratch& scratch,
                            std::vector<MaxiCodeCentre>& centres);

// The template points that the pose gets wrong, stopping once `limit` are found.
uint64_t pose_mismatches(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                         std::span<const TemplatePoint> points, const MaxiCodePose& pose, uint64_t limit);

// The pose as a grid map.
GridMap grid_map(const MaxiCodePose& pose);

// The 990 modules sampled through the map into `grid` (1 dark): a module that carries a
// codeword bit and has its centre outside the image is maxicode::kUnknownModule, since
// nothing is known of it (the decoder takes it as light and bounds how many codewords of
// a block may hold one). The number of such modules.
size_t sample_grid(std::span<const uint8_t> image, uint64_t width, uint64_t height, const GridMap& map,
                   std::span<uint8_t> grid);

// The map fitted to the centres of the dark modules around the bullseye: starting from
// `start`, each module that samples dark moves to the centroid of the dark pixels within
// half a module of it, and the map is fitted to those centroids by least squares, first
// affinely over the modules near the bullseye, then projectively over the whole symbol.
// It follows grids whose row pitch, scale, turn or perspective the pose search does not
// reach; `start` itself when too few modules show.
GridMap refine_map(std::span<const uint8_t> image, uint64_t width, uint64_t height, const GridMap& start);

// The MaxiCode symbols of the frame, over binary images 0 to 3.
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images);

}  // namespace barcode_multiformat::maxicode_detect
