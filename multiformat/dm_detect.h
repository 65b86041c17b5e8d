// Data Matrix detection. The polygon fitting that the matrix detectors share lives
// here: convex hulls, the reduction of a convex polygon to four corners, and the
// smallest quadrilateral bounded by four of a hull's longest edge lines.
//
// The detector itself: connected components of dark pixels become candidate quads
// (`candidates`), candidates with an L-shaped finder border (`l_border_edges`) are fitted
// with module grids of every size and orientation whose border matches, and the best
// grids are sampled and decoded (`detect`, declared with the other detector entries).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/datamatrix.h"
#include "multiformat/detection.h"

namespace barcode_multiformat::dm_detect {

// One row stretch [start, end) of a component.
struct Span {
  size_t row = 0;
  size_t start = 0;
  size_t end = 0;
};

// One 8-connected set of dark pixels.
struct Component {
  // One per covered row: leftmost start, rightmost end; a view of the labelling's pooled
  // storage, valid until its next run.
  std::span<const Span> spans;
  size_t parent = 0;        // the record it was merged into (run-based labelling)
  size_t first_pixel = 0;   // raster index of its first pixel
  size_t pixels = 0;
  size_t min_x = 0;
  size_t max_x = 0;
  size_t min_y = 0;
  size_t max_y = 0;
  Span first_span{};
};

// The candidate quads of one binary image and whether work was cut.
struct CandidateList {
  std::vector<Quad> quads;
  bool cut = false;
};

// Projective map of the unit square onto a quad: x = (a·s + b·t + c) / (g·s + h·t + 1),
// y = (d·s + e·t + f) / (g·s + h·t + 1).
struct SquareMap {
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f, e = 0.0f, f = 0.0f, g = 0.0f, h = 0.0f;
};

// One fitted module grid.
struct Hypothesis {
  SquareMap map{};
  const datamatrix::SymbolSize* size = nullptr;
  float ratio = 0.0f;  // border mismatches over border modules
  Quad polygon{};      // grid corners (0, 0), (C, 0), (C, R), (0, R)
  uint8_t hand = 0;
  uint8_t rotation = 0;
  uint32_t place = 0;  // its place in the search order, which breaks ties of the ranking
};

// Which labelling finds the components; automatic starts run-based and falls back to
// the flood fill on images with too many runs; `Runs` keeps the run-based labelling
// whatever the run count (both give the same components).
enum class Labelling : uint8_t { Automatic, Runs, FloodFill };

// Observation counters of the detector for tests; never change a result. Set
// `stage_counter` to a record to have one scan on this thread fill it.
struct Stages {
  std::vector<size_t> images;  // binary images scanned, in order
  uint64_t flood_fills = 0;    // labellings that fell back to the flood fill
  uint64_t near_skips = 0;     // candidates skipped beside a decoded symbol
  uint64_t tries = 0;          // grids sampled for decoding
};
inline thread_local Stages* stage_counter = nullptr;

// Candidate search with its reusable scratch.
class CandidateSearch {
 public:
  // Candidates of a binary image of width × height bytes (1 dark): at most 200 quads,
  // largest components first; the flag reports a cut list or a hull with edges unseen.
  CandidateList run(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                    Labelling labelling = Labelling::Automatic);
  // The same into `out`, whose list is reused.
  void run(std::span<const uint8_t> image, uint64_t width, uint64_t height, CandidateList& out,
           Labelling labelling = Labelling::Automatic);
  // The candidates of the image's dark components and of its light ones (those `run`
  // finds on the inverse image, in the same order), both colours labelled in one sweep
  // where both take the run-based labelling; `components` then gives the light ones.
  void run_both(std::span<const uint8_t> image, uint64_t width, uint64_t height, CandidateList& dark,
                CandidateList& light);

  // The components passing the size filter (width ≥ 9, height ≥ 7, ≥ 30 pixels,
  // fill ≤ 0.92) of the last run, in labelling order; and whether it used the flood fill.
  const std::vector<Component>& components() const { return components_; }
  bool used_flood_fill() const { return used_flood_fill_; }

  // The detector's lists for the candidates of a scan, kept here so that one object holds
  // all of the Data Matrix scratch a caller keeps between scans.
  struct DetectLists {
    std::array<CandidateList, 4> candidates;  // by binary image
    std::vector<Hypothesis> hypotheses;
    std::vector<uint8_t> grid;
    std::vector<Point> centres;  // of the symbols decoded so far
    datamatrix::DecodeScratch decode;
  };
  DetectLists& detect_lists() { return detect_lists_; }

 private:
  struct Run {
    size_t start = 0;
    size_t end = 0;
    size_t record = 0;
  };
  // The run-based labelling of one colour: its runs row by row, the records they were
  // merged into, and where the previous row's runs lie while a row is labelled.
  struct RunLabels {
    std::vector<Run> runs;
    std::vector<Component> records;
    std::vector<size_t> record_spans;
    std::vector<size_t> row_first_run;
    size_t next_above = 0;
    size_t above_end = 0;
  };
  // The labellings and the run counts work on the bit mask `pack` makes of the image.
  bool pack_checked(std::span<const uint8_t> image, uint64_t width, uint64_t height);
  void pack(std::span<const uint8_t> image, size_t width, size_t height);
  std::array<bool, 2> runs_within_cap(size_t width, size_t height) const;
  void label_runs(size_t width, size_t height, bool dark, bool light);
  void add_run(RunLabels& labels, size_t y, size_t start, size_t end, size_t width);
  void label_flood(size_t width, size_t height, std::vector<uint64_t>& mask);
  size_t find(RunLabels& labels, size_t record);
  size_t unite(RunLabels& labels, size_t a, size_t b);
  void gather_run_components(RunLabels& labels);
  // One colour's components (from its run labelling, or by the flood fill of `mask`
  // without one) and their candidates.
  void deliver(size_t width, size_t height, RunLabels* labels, std::vector<uint64_t>& mask, CandidateList& out);

  // Points the components' span views at the pool once labelling has stopped growing it.
  void bind_spans();

  std::vector<size_t> slot_of_record_, row_extents_, component_rows_;
  std::vector<Span> span_pool_;                         // every component's spans, in order
  std::vector<std::pair<size_t, size_t>> span_ranges_;  // first and count in the pool, by component
  std::vector<Component> components_;
  std::array<RunLabels, 2> labels_;  // dark, light
  struct Stretch {  // pixels [first, last] of a row
    size_t row = 0;
    size_t first = 0;
    size_t last = 0;
  };
  std::vector<uint64_t> pending_;  // one bit a pixel, set while dark (and, in the flood fill, unfilled)
  std::vector<uint64_t> light_pending_;  // the same for light pixels, for their flood fill
  std::vector<size_t> leftmost_, rightmost_;
  std::vector<Stretch> fill_stack_;
  std::vector<Point> points_;
  std::vector<size_t> column_starts_;  // counting sort of the extents' ends by column
  struct Survivor {
    size_t component = 0;
    size_t first_point = 0;  // its hull in `hull_pool_`
    size_t points = 0;
  };
  std::vector<Survivor> survivors_;
  std::vector<Point> hull_pool_, chain_;
  bool used_flood_fill_ = false;
  DetectLists detect_lists_;
};

// Candidates of one binary image, with fresh scratch.
CandidateList candidates(std::span<const uint8_t> image, uint64_t width, uint64_t height);

// Dark samples along each candidate edge (edge i from corner i to corner i + 1), the
// best of five insets, 0 … 18; four zeros for a candidate too small to have insets.
// `dark` is the byte of a dark pixel: 1, or 0 to read the image as its inverse.
std::array<uint32_t, 4> l_border_edges(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                       const Quad& candidate, uint8_t dark = 1);

// Whether two cyclically adjacent edges are solid (18 dark samples): a finder corner.
bool adjacent_solid_edges(const std::array<uint32_t, 4>& edges);

// Whether a side of len1 pixels across the columns and len2 down the rows can hold the
// size: at least 0.8 pixel a module, and an aspect within [0.65, 1.55] of the size's.
bool plausible_size(float len1, float len2, const datamatrix::SymbolSize& size);

// The grids of every hand, rotation, size and expansion whose border matches the image
// with at most a fifth of its modules wrong, best first (stable); `dark` as for
// `l_border_edges`.
void hypotheses(std::span<const uint8_t> image, uint64_t width, uint64_t height, const Quad& candidate,
                const std::array<uint32_t, 4>& edges, std::vector<Hypothesis>& out, uint8_t dark = 1);

// Edges of a hull that `enclosing_quad` considers, longest first.
inline constexpr size_t kEnclosingEdges = 12;

// Convex hull by monotone chain: starts at the smallest x (smallest y on ties), runs
// along the side of smaller y first (clockwise on an image whose y axis points down);
// collinear and repeated points are dropped. Three or fewer distinct points come back
// sorted by x, then y.
std::vector<Point> hull(std::vector<Point> points);
// The same into `out`, with `points` reordered (and its repeats dropped) on the way.
void hull(std::vector<Point>& points, std::vector<Point>& out);

// Four corners of a convex polygon: repeatedly drops the vertex that spans the smallest
// triangle with its neighbours. Nothing with fewer than four vertices.
std::optional<Quad> quad(std::vector<Point> polygon);
// The same, with `work` as the shrinking polygon.
std::optional<Quad> quad(std::span<const Point> polygon, std::vector<Point>& work);

// The smallest proper quadrilateral bounded by four of the hull's longest edge lines
// (at most 12 considered), each moved outwards by `margin` pixels. Sets `limited` when
// the hull has more edges than were considered. Nothing with fewer than four points or
// when no four lines close a quadrilateral that contains them.
std::optional<Quad> enclosing_quad(std::span<const Point> hull, bool& limited, float margin);

}  // namespace barcode_multiformat::dm_detect
