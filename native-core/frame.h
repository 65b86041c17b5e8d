// The retail engine's result for one image: the candidates, the reconciled frame
// barcodes, the reconciliation counters and the unfinished flag.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/identity.h"
#include "native-core/sampling.h"

namespace barcode_research_core::frame {

// Counters of one reconciliation and its truncated flag, in the frame report's order.
struct Reconciliation {
  uint64_t comparisons = 0;
  uint64_t merged = 0;
  uint64_t ambiguous = 0;
  uint64_t conflicting = 0;
  uint64_t pending_observations = 0;
  bool truncated = false;
  uint64_t source_pairs = 0;
  uint64_t source_matches = 0;
  uint64_t source_pixels = 0;
  uint64_t source_capped = 0;
  uint64_t pending_coverage_checks = 0;
  uint64_t pending_quarantined = 0;
  uint64_t optional_identity_deferred = 0;
  uint64_t source_cache_hits = 0;
};

// One reconciled frame barcode.
struct Barcode {
  std::vector<uint64_t> candidate_indices;  // ascending, without repeats
  Quad polygon{};
  uint64_t support = 0;
  uint64_t axis = 0;
  std::array<uint8_t, 13> digits{};
};

struct Frame {
  std::vector<experiment::Candidate> candidates;
  std::vector<Barcode> barcodes;
  Reconciliation reconciliation;
  bool unfinished = false;
};

// A detection by reference: positions in the candidate list and in that candidate's
// detection list.
struct DetectionRef {
  uint64_t candidate = 0;
  uint64_t detection = 0;
};

// Detections that describe one symbol; a group is plain while its conflict flag is clear.
struct Group {
  std::vector<DetectionRef> members;
  uint8_t conflict = 0;
};

// Half the absolute shoelace sum of a quad's corners.
double area(const Quad& quad);

// The area of the part of a inside b (a clipped by each edge of b); 0 when nothing
// remains. Never fails.
double intersection(const Quad& a, const Quad& b);

// Whether two detection polygons cover the same place: intersection over union at least
// 0.5, or at least 0.85 of the smaller area. False for zero or non-finite areas.
bool same_space(const Quad& a, const Quad& b);

// Groups the detections of all candidates into frame barcodes: same-place and verified
// fragments join, disagreeing digits keep groups apart, groups overlapping unfinished
// regions are held back. Paid from what the region scan's budgets left. Never fails.
Frame reconcile_image(std::vector<experiment::Candidate> candidates, const sampling::ImageView& image,
                      const RegionScanOptions& options);

// Samples of one profile of the pattern test.
inline constexpr size_t kPatternSamples = 384;

// One minus the squared correlation of a dark-high profile with the best blurred,
// shifted and scaled ideal bar pattern of the 13 digits, either way round; only
// positive correlation counts. +infinity when a digit exceeds 9, the profile is nearly
// flat or no template fits.
double pattern_residual(std::span<const double, kPatternSamples> values, const std::array<uint8_t, 13>& digits);

// Settles conflicts between detections of different digits against the image before
// grouping: a strong majority read re-reads thin stray reads inside it, and the bar
// patterns of both digit strings are fitted to the pixels. Entries that lose are
// removed from list (order kept). Paid from budget; never fails.
void resolve_conflicts(std::span<const experiment::Candidate> candidates, std::vector<DetectionRef>& list,
                       const sampling::ImageView& image, identity::BudgetPair& budget, Reconciliation& counters);

// Drops reads whose decoder choice was a near tie (the clearest of the read's lines has
// a digit margin below 0.2) when a check-valid text with two digits moved to near codes
// fits every line of the read's polygon clearly better than its own: at about 1.27 px a
// module with bars on whole pixels two digits can lie halfway between two codes each, and
// two such changes can keep the check digit. Dropped too when a check-valid text whose
// left-hand digits take codes one module away in the other set fits two of the lines
// clearly better and none clearly worse: grey print over light modules (a line screen)
// darkens single modules, the digits there read in the other set and the first digit
// follows; the text may also move one right-hand digit to a near code, as darkened
// modules in the right half, of one set, give another code two modules away. A polygon under two modules tall is weighed on lines across six modules of
// its bars. Dropped entries leave the list (order kept). Paid from budget; never fails.
void drop_tied_reads(std::span<const experiment::Candidate> candidates, std::vector<DetectionRef>& list,
                     const sampling::ImageView& image, identity::BudgetPair& budget, Reconciliation& counters);

// Drops reads whose polygon is a strip under two modules tall when the halves disagree
// along the bars: one half's bars, on the read's middle line, show again on both sides 1.5
// modules along the bars and the other half's clearly less on either side. A real
// symbol's halves run the same height; where both end, as a short or partly covered
// symbol's do, the read stands. Dropped entries leave the list (order kept). Paid from
// budget; never fails.
void drop_strip_half_reads(std::span<const experiment::Candidate> candidates, std::vector<DetectionRef>& list,
                           const sampling::ImageView& image, identity::BudgetPair& budget,
                           Reconciliation& counters);

}  // namespace barcode_research_core::frame
