// Region sessions: the state behind the exported `regions_*` functions. A host prepares a
// session for one image geometry, fills its input and quads buffers, and either localizes
// the image's striped regions (a JSON proposal document) or runs a full retail region scan
// over its own quads (the frame report). Sessions live in a registry of the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/proposal.h"
#include "native-core/region_scan.h"
#include "native-core/sampling.h"
#include "native-core/stripes.h"

namespace barcode_research_core::region_abi {

// The image geometry accepted by the last successful prepare.
struct Geometry {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;
  uint64_t stride = 0;
};

// One region session.
struct State {
  std::optional<Geometry> geometry;    // absent: unprepared
  region_scan::RegionScanner scanner;  // reused by every scan of the session
  std::vector<uint8_t> input;          // exactly `need` bytes once prepared
  std::vector<double> quads;           // exactly kQuadValues once prepared
  std::string output;                  // the last successful call's JSON text, no NUL
  stripes::Workspace workspace;        // the stripe localizer's buffers, reused by every localize
};

// The sessions of one thread.
struct RegionRegistry {
  std::map<uint32_t, State> sessions;
  uint32_t next_id = 1;
};

// What a localization found, as the proposal document writes it.
struct ProposalDocument {
  std::vector<Proposal> proposals;  // primary proposals, their refinements, then the secondary ones
  uint64_t omitted = 0;
  bool work_limited = false;
  std::array<uint64_t, 13> trace{};  // the primary pass's counters, in document order
  uint64_t shear_examined = 0;
  uint64_t shear_added = 0;
  uint64_t shear_unexamined = 0;
  // The secondary pass's three keys; absent in a build without that pass.
  struct Secondary {
    uint64_t proposals = 0;
    uint64_t added = 0;
    uint64_t omitted = 0;
  };
  std::optional<Secondary> secondary;
};

// Status values of the region functions.
enum Status : uint32_t {
  kOk = 0,
  kUnknownSession = 1,
  kGeometryRejected = 2,
  kNoMemory = 3,
  kUnprepared = 4,
  kOutOfRange = 5,
  kImageFailed = 6,
};

inline constexpr size_t kMaxSessions = 4;
inline constexpr size_t kMaxQuads = 64;
inline constexpr size_t kQuadValues = kMaxQuads * 8;
inline constexpr uint64_t kMaxRefine = 8;
inline constexpr uint32_t kMaxFlags = 63;
inline constexpr uint32_t kUnissuedId = 4294967295u;  // never handed out: ids end below it
inline constexpr uint64_t kSecondarySide = 640;   // the secondary pass runs on longer sides above this
inline constexpr size_t kSecondaryTaken = 8;      // secondary proposals appended as they are
inline constexpr size_t kSecondaryRefined = 4;    // secondary proposals given to shear refinement

// The calling thread's registry, created on first use; null while the thread's registry
// is being released at thread exit (callers then act as on an empty registry).
RegionRegistry* thread_registry();

// The session with this id on the calling thread, or null.
State* find(uint32_t id);

// The session's image: its stored geometry over its input, or nothing when unprepared or
// when the input does not hold the geometry.
std::optional<sampling::ImageView> session_image(const State& state);

// The region scan options of a scan call: the candidate mask from its two halves, the five
// limits unchecked, `unbounded` from flag bit 5 and the five switches from bits 0 to 4.
RegionScanOptions scan_options(uint32_t flags, uint64_t max_candidate_paths, uint64_t max_total_paths,
                               uint64_t association_check_budget, uint64_t association_sample_budget,
                               uint64_t max_barcodes, uint32_t mask_low, uint32_t mask_high);

// The localization behind `regions_localize`: the primary stripe pass, shear refinement of
// the first min(max_refine, n) proposals and, when `secondary_pass` is set and the longer
// side exceeds 640 pixels, the secondary pass with refinement of its leading proposals.
// Fails with the primary pass's error.
sampling::Result<ProposalDocument> localize_with(const sampling::ImageView& image, stripes::Workspace& workspace,
                                                 uint64_t max_refine, bool secondary_pass);

// This build's localization (its own translation unit, so that a build re-versions it by
// choosing the secondary pass).
sampling::Result<ProposalDocument> localize(const sampling::ImageView& image, stripes::Workspace& workspace,
                                            uint64_t max_refine);

// The compact JSON text of a proposal document.
std::string write_document(const ProposalDocument& document);

// Runs one exported body; any failure inside it becomes `failure`.
template <class T, class F>
T guarded(T failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// As `guarded` for a call on session `id` that writes its output: a body that fails
// leaves the output empty, never a partial or earlier text.
template <class F>
uint32_t guarded_session(uint32_t id, uint32_t failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      if (State* s = find(id)) s->output.clear();
    } catch (...) {
    }
    return failure;
  }
}

}  // namespace barcode_research_core::region_abi
