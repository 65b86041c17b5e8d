// The QR Code detector of the multi-format scan: finder search in up to six binary
// images, one-finder recovery, finder triples in a fixed order, version candidates,
// the attempt stage, and two-finder recovery over the finders that were left.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "multiformat/qr_detect/attempts.h"
#include "multiformat/qr_detect/finder_index.h"
#include "multiformat/qr_detect/finders.h"
#include "multiformat/qr_detect/partial.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::qr_detect {

// Finders of the first triple stage, neighbours kept per finder, and the largest finder
// list that still gets the exhaustive triple stage.
inline constexpr size_t kFirstFinders = 12;
inline constexpr size_t kMaxNeighbours = 12;
inline constexpr size_t kMaxExhaustiveFinders = 80;

// Three finder indices, ascending.
using Triple = std::array<uint32_t, 3>;

// What one call did, for tests: never changes a result.
struct DriverStats {
  uint64_t images_searched = 0;    // images whose finders were searched
  uint64_t exhaustive_stages = 0;  // images that ran the exhaustive triple stage
  uint64_t attempts = 0;           // sampling attempts started (the cap's count)
  uint64_t bent_attempts = 0;      // bent attempts made
  curved::BendStats bends;
  std::vector<size_t> image_indices;
};

// Reusable lists of the triple order.
struct TripleScratch {
  std::vector<uint64_t> neighbour_triples;  // packed triples, ascending, no repeats
  std::vector<uint64_t> scored;             // score order key and position in neighbour_triples
  std::vector<uint64_t> neighbours;         // one finder's neighbour keys
  std::vector<uint64_t> sort_buffer;        // the counting sort's second list and counts
  std::vector<uint32_t> sort_counts;
  std::vector<float> xs, ys, modules;       // the finders' fields in columns
  std::vector<float> distances;             // squared distances to one finder
  std::vector<float> ratios;                // module ratios to one finder
};

// What the detector keeps from one call to the next, so that a later call on a frame no
// larger allocates little: the call state's buffers and the triple order's lists (each
// call starts with empty lists and counters; nothing carries over).
struct Scratch {
  CallState state;
  TripleScratch triples;
  FinderScratch finders;                        // the finder search's index and outlines
  component_geometry::OutlineScratch single;    // the one-finder recovery's ring outlines
  partial::Scratch pairs;                       // the two-finder recovery's lists
  // Each searched image's index and finders left for the two-finder recovery; a call
  // uses the first few, whose lists keep their storage for the next call.
  std::vector<std::pair<size_t, std::vector<FinderCandidate>>> saved;
};

// A triple visitor passed by reference: unlike std::function it never allocates. The
// visitor must outlive the call it is passed to.
class TripleVisitor {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TripleVisitor>)
  TripleVisitor(F&& visit)  // NOLINT(google-explicit-constructor): a lambda converts as to std::function
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(visit)))),
        call_([](void* object, const Triple& t) -> bool { return (*static_cast<std::remove_reference_t<F>*>(object))(t); }) {}

  bool operator()(const Triple& t) const { return call_(object_, t); }

 private:
  void* object_;
  bool (*call_)(void*, const Triple&);
};

// Whether f lies within 2 × the smaller module size of a used finder.
bool near_used(const FinderCandidate& f, const std::vector<FinderCandidate>& used);

// Calls `visit` with every triple of `finders` in the driver's order (first twelve,
// scored neighbour triples, then the exhaustive stage for at most 80 finders) until it
// returns false. Returns whether the exhaustive stage ran.
bool for_each_triple(const std::vector<FinderCandidate>& finders, TripleScratch& scratch, TripleVisitor visit);

// The versions tried for one version estimate, in order; a fixed list, so that the
// triples of a scan allocate nothing for it.
struct VersionList {
  std::array<unsigned, 5> versions{};
  size_t count = 0;

  const unsigned* begin() const { return versions.data(); }
  const unsigned* end() const { return versions.data() + count; }
};

// The versions tried for a version estimate: round(e), then ∓1, ∓2, within 1 … 40.
VersionList version_candidates(float estimate);

// Orders the triple a, b, c (ascending indices) into corner, right and lower finder and
// applies the side-ratio and angle tests; the version estimate and the effective module
// size come back when they pass. The order points at the arguments.
struct TripleGeometry {
  OrderedTriple order;
  float module = 0.0f;    // effective module size u
  float estimate = 0.0f;  // version estimate e
};
std::optional<TripleGeometry> triple_geometry(const FinderCandidate& a, const FinderCandidate& b,
                                              const FinderCandidate& c);

// detect_with_recovery with its stage counts.
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             uint32_t level, bool additional, DriverStats* stats);
// The same in the caller's scratch.
Found detect(uint64_t width, uint64_t height, regions::Regions& regions, binarization::Images& images,
             uint32_t level, bool additional, DriverStats* stats, Scratch& scratch);

}  // namespace barcode_multiformat::qr_detect
