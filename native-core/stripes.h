// The stripe localizer: finds the regions of a frame that hold parallel bars and
// proposes each as an oriented rectangle for the retail region scan. It works on a
// reduced grey copy of the frame (8 × 8 gradient structure-tensor cells, components,
// merging and growth of hypotheses, edge-direction search, bands) and re-measures
// its proposals on the full-resolution frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/reserve.h"
#include "native-core/proposal.h"
#include "native-core/sampling.h"
#include "native-core/shear_scratch.h"

namespace barcode_research_core {

namespace stripes {

// The most proposals a result holds; further ones are counted in `omitted`.
inline constexpr size_t kMaxProposals = 24;

// The localizer's result with its trace counters.
struct Result {
  std::vector<Proposal> proposals;   // at most kMaxProposals
  uint64_t omitted = 0;              // results dropped by a cap
  uint64_t original_components = 0;  // components of at least three stripe cells
  uint64_t merge_eligible = 0;       // components taking part in merging and growth
  uint64_t merged_hypotheses = 0;
  uint64_t merge_checks = 0;
  uint64_t refined_hypotheses = 0;
  uint64_t unrefined_hypotheses = 0;
  uint64_t valid_before_cap = 0;
  uint64_t extent_unexamined = 0;
  uint64_t extent_eligible = 0;
  uint64_t extent_examined = 0;
  uint64_t extent_ineligible = 0;
  uint64_t band_refined = 0;
  uint64_t band_unexamined = 0;
  bool work_limited = false;
};

// The summed structure tensor of one 8 × 8 block of the working image.
struct StripeCell {
  double sxx = 0.0;
  double sxy = 0.0;
  double syy = 0.0;
  double angle = 0.0;
  bool stripe = false;
};

// A strong edge pixel of a hypothesis: working-pixel centre and gradient magnitude.
struct EdgePoint {
  double x = 0.0;
  double y = 0.0;
  double weight = 0.0;
};

// The bounds of a band along the bars (v = y cos φ − x sin φ at the band's angle φ).
struct Band {
  double lower = 0.0;
  double upper = 0.0;
};

// Which proposals are worth re-measuring at full resolution.
struct ExtentPlan {
  std::vector<uint64_t> examine;  // ascending, at most 24
  uint64_t eligible = 0;
  uint64_t ineligible = 0;
};

// Proposals that the full-resolution refinements lengthened or added.
struct SourceRefinements {
  std::vector<Proposal> extended;
  std::vector<Proposal> added;
};

// A stretch of a flat list of cell indices: one component or hypothesis.
struct CellList {
  size_t begin = 0;
  size_t size = 0;
};

// The extent of a cell list along (u) and across (v) a direction, in working pixels.
struct CellExtent {
  double min_u, max_u, min_v, max_v;
};

// Reusable buffers of the localizer: the working image, its gradients and cells, and the
// edge points and histograms of the hypothesis evaluation. A caller that localizes many
// frames keeps one and passes it to every call; nothing in it carries over between calls.
// The working image and the gradient planes grow without a fill: each call writes all of
// the working image and every gradient it reads (subsampled mode writes and reads only
// the pixels of subsampled_columns).
struct Workspace {
  dravik::Buffer<float> working;
  dravik::Buffer<float> gx;
  dravik::Buffer<float> gy;
  std::vector<double> row_gx;  // one row of gradients before they are rounded to float
  std::vector<double> row_gy;
  std::vector<StripeCell> cells;
  std::vector<EdgePoint> points;
  std::vector<float> bins;
  std::vector<uint32_t> bin_counts;
  std::vector<double> profile;
  std::vector<EdgePoint> band_points;
  std::vector<float> band_bins;
  // The nearest-pixel working image's source column offsets.
  std::vector<uint64_t> column_offset;
  // The cell lists of the components, merged and grown hypotheses, each list a stretch
  // of its flat cell store, and the work lists that build them.
  std::vector<uint32_t> component_cells, merged_cells, grown_cells;
  std::vector<CellList> components, merged, grown, sort_buffer;
  std::vector<uint8_t> visited;
  std::vector<uint32_t> queue, hypothesis, frontier, next;
  std::vector<double> component_angle;
  std::vector<uint8_t> taken;
  std::vector<CellExtent> extents;
  std::vector<size_t> group;
  // The proposal lists of the hypothesis evaluation and of the later steps.
  std::vector<Proposal> own_main, own_grown, bands_main, bands_tall, bands_grown, refined_bands;
  std::vector<Proposal> list, offered, remeasured, joined;
  ExtentPlan plan;
  SourceRefinements refinements;
  // The shear refinement's lists, for callers that refine the proposals they localize.
  shear::Scratch refine;
};

// Primary pass (working size 768, nearest-pixel working image). Dimensions when the
// image is narrower or lower than 3 pixels.
sampling::Result<Result> detect(const sampling::ImageView& image);
sampling::Result<Result> detect(const sampling::ImageView& image, Workspace& workspace);

// Secondary pass (working size 640, bilinear working image).
sampling::Result<Result> detect_secondary(const sampling::ImageView& image);
sampling::Result<Result> detect_secondary(const sampling::ImageView& image, Workspace& workspace);

// The localizer body behind `detect`; each build links its own version.
sampling::Result<Result> detect_grid(const sampling::ImageView& image, Workspace& workspace);

// Fills the w × h working image by bilinear resampling with half-pixel centres and
// counts the integer part of each value into the 256-bin histogram.
void secondary_gray(const sampling::ImageView& image, uint64_t working_width, uint64_t working_height,
                    std::span<float> working, std::span<uint64_t, 256> histogram);

// Chooses the proposals whose size qualifies for full-resolution re-measurement
// (the first 24 eligible ones; with all = false only indices below 24 are taken).
ExtentPlan extent_plan(std::span<const Proposal> proposals, bool all);
// The same into `plan`, whose list keeps its storage.
void extent_plan(std::span<const Proposal> proposals, bool all, ExtentPlan& plan);

// Re-measures a proposal along its long side on the source image and returns a
// lengthened copy when the bars run on past either end.
std::optional<Proposal> source_extent(const sampling::ImageView& image, const Proposal& proposal);

// Joins two collinear pieces of one symbol, separated along their length by a gap of
// at most gap_limit, into one enclosing rectangle.
std::optional<Proposal> join_fragments(const Proposal& a, const Proposal& b, double gap_limit);

// Whether every corner of `fragment` lies inside the convex `container` or at most
// `tolerance` pixels outside one of its sides.
bool covers_fragment(const Proposal& container, const Proposal& fragment, double tolerance);

// Re-fits the bar angle of one band of a hypothesis' edge points on the working
// gradients and returns the band's rectangle at that angle, in source pixels.
std::optional<Proposal> refine_band_angle(std::span<const EdgePoint> points, std::span<const float> gx,
                                          std::span<const float> gy, uint64_t grid_width, double angle, double x_scale,
                                          double y_scale, Band band);

// Measures the bar direction of each of the first `count` proposals on the source
// image and turns them to it: lengthened turned copies go to `extended`, small sure
// turns overwrite their proposal in place, the other turned copies go to `added`.
SourceRefinements source_refinements_replacing(const sampling::ImageView& image, std::span<Proposal> proposals,
                                               size_t count);

}  // namespace stripes
}  // namespace barcode_research_core
