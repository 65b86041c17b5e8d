// The exported region sessions: a per-thread registry of at most four sessions, their
// buffers, localization into a proposal document and region scans into the frame report.
// Every exported body checks its arguments in a fixed order, calls one operation and
// catches everything, so that no failure crosses the C boundary.
#include "native-core/region_abi.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/json.h"
#include "common/numeric.h"
#include "common/reserve.h"
#include "dravik_stages.h"
#include "native-core/region_json.h"
#include "native-core/sampling_abi.h"
#include "native-core/shear.h"

namespace barcode_research_core::region_abi {
namespace {

// Where the calling thread's registry is in its life. Trivially destructible, so it can be
// read by code that runs after the registry itself has been destroyed at thread exit.
enum class Phase : uint8_t { Unused, Live, Released };
thread_local constinit Phase t_phase = Phase::Unused;

// Owns the thread's registry; marks it released before its sessions are torn down.
struct RegistryOwner {
  RegionRegistry registry;
  // A destructor body runs before the members are destroyed, so a thread_registry() call made
  // while the sessions are being torn down already gets null.
  ~RegistryOwner() { t_phase = Phase::Released; }
};

// Paired by index with the array from trace_of: write_document takes the key and the value at the
// same position, so a change of order or length has to be made in both.
const char* const kTraceKeys[13] = {
    "originalComponents", "mergeEligible",  "mergedHypotheses", "mergeChecks",    "refinedHypotheses",
    "unrefinedHypotheses", "validBeforeCap", "extentUnexamined", "extentEligible", "extentExamined",
    "extentIneligible",    "bandRefined",    "bandUnexamined"};

std::array<uint64_t, 13> trace_of(const stripes::Result& r) {
  return {r.original_components, r.merge_eligible,    r.merged_hypotheses, r.merge_checks,
          r.refined_hypotheses,  r.unrefined_hypotheses, r.valid_before_cap, r.extent_unexamined,
          r.extent_eligible,     r.extent_examined,   r.extent_ineligible, r.band_refined,
          r.band_unexamined};
}

// The key goes out unescaped, so it must need no JSON escaping. Commas between counters are left
// to the caller.
void append_counter(std::string& out, const char* key, uint64_t value) {
  out.push_back('"');
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

// The registry is built on a thread's first call and belongs to that thread, so an id has meaning
// only on the thread that got it. The phase test has to come before the thread_local is touched:
// after its destruction at thread exit, using it would be undefined.
RegionRegistry* thread_registry() {
  if (t_phase == Phase::Released) return nullptr;
  thread_local RegistryOwner owner;
  t_phase = Phase::Live;
  return &owner.registry;
}

// Null covers both an id that is not registered and a registry already released, which is why the
// exported calls report both as an unknown session.
State* find(uint32_t id) {
  RegionRegistry* registry = thread_registry();
  if (!registry) return nullptr;
  auto it = registry->sessions.find(id);
  return it == registry->sessions.end() ? nullptr : &it->second;
}

// The view points into state.input and copies no pixels, so it must not be used after the buffer
// is resized. It is empty for a session without geometry and when ImageView::create refuses the
// stored values.
std::optional<sampling::ImageView> session_image(const State& state) {
  if (!state.geometry) return std::nullopt;
  const Geometry& g = *state.geometry;
  auto view = sampling::ImageView::create(state.input.data(), state.input.size(), g.width, g.height, g.channels,
                                          g.stride);
  if (!view) return std::nullopt;
  return *view;
}

// Turns the plain integers of the C interface into scan options without checking them;
// regions_scan_mask has tested the range of flags before it calls this.
RegionScanOptions scan_options(uint32_t flags, uint64_t max_candidate_paths, uint64_t max_total_paths,
                               uint64_t association_check_budget, uint64_t association_sample_budget,
                               uint64_t max_barcodes, uint32_t mask_low, uint32_t mask_high) {
  RegionScanOptions o;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A low word of 1
  // and a high word of 1 give 0x100000001.
  o.candidate_mask = (uint64_t(mask_high) << 32) | uint64_t(mask_low);
  o.max_candidate_paths = max_candidate_paths;
  o.max_total_paths = max_total_paths;
  o.association_check_budget = association_check_budget;
  o.association_sample_budget = association_sample_budget;
  o.max_barcodes = max_barcodes;
  // Holds as soon as a bit from bit 5 upwards is set, independently of the five switches below:
  // flags of 33 give unbounded and retry_cleanup together.
  o.unbounded = flags >= 32;
  o.retry_cleanup = (flags & 1u) != 0;
  o.identity_checks = (flags & 2u) != 0;
  o.interior_normalization = (flags & 4u) != 0;
  o.retry_bias = (flags & 8u) != 0;
  o.strong_read_anchor = (flags & 16u) != 0;
  return o;
}

// Builds the list in a fixed order: primary proposals, their refined versions, then, with the
// secondary pass, the secondary proposals and their refined versions. Refined quads are added
// beside the originals and replace nothing. A failed primary detection fails the whole call, while
// a failed secondary one leaves the primary results standing.
sampling::Result<ProposalDocument> localize_with(const sampling::ImageView& image, stripes::Workspace& workspace,
                                                 uint64_t max_refine, bool secondary_pass) {
  using dravik::numeric::saturating_add;
  auto primary = stripes::detect(image, workspace);
  if (!primary) return primary.error();
  ProposalDocument doc;
  const stripes::Result& p = primary.value();
  const uint64_t n = p.proposals.size();
  // Only the first e primary proposals go to shear::refine. With 10 proposals and max_refine 4,
  // the document gets the 10 plus up to 4 refined ones, shear_examined is 4 and shear_unexamined
  // is 6.
  const uint64_t e = std::min(max_refine, n);
  doc.proposals = p.proposals;
  for (uint64_t i = 0; i < e; ++i) {
    if (auto refined = shear::refine(image, p.proposals[i].corners)) {
      doc.proposals.push_back(*refined);
      ++doc.shear_added;
    }
  }
  doc.shear_examined = e;
  doc.shear_unexamined = n - e;
  doc.trace = trace_of(p);

  uint64_t secondary_omitted = 0;
  bool secondary_flag = false;
  if (secondary_pass) {
    ProposalDocument::Secondary s;
    // A smaller image skips the second detection but still stores a Secondary below, so the
    // document carries the secondary keys whenever the pass was asked for.
    if (std::max(image.width, image.height) > kSecondarySide) {
      auto second = stripes::detect_secondary(image, workspace);
      if (!second) {
        // The failure shows only as work_limited in the document; the error itself is dropped.
        secondary_flag = true;
      } else {
        const std::vector<Proposal>& found = second.value().proposals;
        const uint64_t m = found.size();
        const uint64_t k = std::min<uint64_t>(m, kSecondaryTaken);
        doc.proposals.insert(doc.proposals.end(), found.begin(), found.begin() + ptrdiff_t(k));
        uint64_t refined_added = 0;
        // Bounded by m and not by k, and refinement reads from found, so it does not depend on
        // where the proposals landed in doc.
        const uint64_t r = std::min<uint64_t>(m, kSecondaryRefined);
        for (uint64_t i = 0; i < r; ++i) {
          if (auto refined = shear::refine(image, found[i].corners)) {
            doc.proposals.push_back(*refined);
            ++refined_added;
          }
        }
        s.proposals = m;
        s.added = k + refined_added;
        // Adds up three shortfalls: proposals found but not taken, those the detector itself left
        // out, and those taken beyond the refinement limit. The comparison keeps the unsigned
        // subtraction from wrapping when k is below that limit.
        s.omitted = saturating_add(saturating_add(m - k, second.value().omitted),
                                   k > kSecondaryRefined ? k - kSecondaryRefined : 0);
        secondary_flag = second.value().work_limited;
      }
    }
    secondary_omitted = s.omitted;
    doc.secondary = s;
  }
  // The n - e part counts proposals that are in the list but were not tried for refinement, so
  // omitted is not simply the number of missing entries. In the case of 10 proposals and
  // max_refine 4 it contributes 6. Saturating sums keep a huge count from wrapping to a small one.
  doc.omitted = saturating_add(saturating_add(p.omitted, n - e), secondary_omitted);
  doc.work_limited = n > e || p.work_limited || secondary_omitted > 0 || secondary_flag;
  return doc;
}

// Writes the members in a fixed order, with text left empty for each proposal. The shear counters,
// and the secondary ones when that pass was asked for, go inside the trace object, which is why
// two braces close the document.
std::string write_document(const ProposalDocument& doc) {
  std::string out = "{\"proposals\":[";
  for (size_t i = 0; i < doc.proposals.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"polygon\":";
    region_json::append_polygon(out, doc.proposals[i].corners);
    out += ",\"text\":\"\",\"score\":";
    out += dravik::json::format_plain(doc.proposals[i].score);
    out.push_back('}');
  }
  out += "],";
  append_counter(out, "omitted", doc.omitted);
  out += ",\"workLimited\":";
  out += doc.work_limited ? "true" : "false";
  out += ",\"trace\":{";
  for (size_t i = 0; i < doc.trace.size(); ++i) {
    if (i) out.push_back(',');
    append_counter(out, kTraceKeys[i], doc.trace[i]);
  }
  out.push_back(',');
  append_counter(out, "shearExamined", doc.shear_examined);
  out.push_back(',');
  append_counter(out, "shearAdded", doc.shear_added);
  out.push_back(',');
  append_counter(out, "shearUnexamined", doc.shear_unexamined);
  if (doc.secondary) {
    out.push_back(',');
    append_counter(out, "secondaryProposals", doc.secondary->proposals);
    out.push_back(',');
    append_counter(out, "secondaryAdded", doc.secondary->added);
    out.push_back(',');
    append_counter(out, "secondaryOmitted", doc.secondary->omitted);
  }
  out += "}}";
  return out;
}

}  // namespace barcode_research_core::region_abi

namespace {

namespace ra = barcode_research_core::region_abi;
using barcode_research_core::Quad;

using ra::guarded;

// regions_scan_mask after its argument checks: the image, the first n quads, the region
// scan and its frame report.
uint32_t scan_session(ra::State& s, uint64_t n, const barcode_research_core::RegionScanOptions& options) {
  // Needs n to be at most kMaxQuads, which regions_scan_mask checks: both the local array and the
  // session's quad buffer have a fixed size. On failure the output stays as the caller cleared it.
  auto image = ra::session_image(s);
  if (!image) return ra::kImageFailed;
  std::array<Quad, ra::kMaxQuads> quads{};
  for (uint64_t k = 0; k < n; ++k) {
    // Each quad takes 8 consecutive doubles, two per corner: corner 2 of quad 1 is read from
    // entries 12 and 13.
    const double* q = s.quads.data() + k * 8;
    for (size_t c = 0; c < 4; ++c) quads[k][c] = {q[2 * c], q[2 * c + 1]};
  }
  auto result = s.scanner.scan(*image, std::span<const Quad>(quads.data(), size_t(n)), options);
  if (!result) return ra::kOutOfRange;
  s.output = barcode_research_core::region_json::frame_json(result.value());
  return ra::kOk;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t regions_version(void) { return 1; }

// The same function as regions_version.
__attribute__((visibility("default"), alias("regions_version"))) uint32_t regions_completion_supported(void);

// Returns 0 when no session could be made: the registry is released, full or out of ids. Ids count
// upwards and a destroyed session's id is not handed out again, so a stale id cannot reach a newer
// session on the same thread.
__attribute__((visibility("default"))) uint32_t regions_new(void) {
  return guarded<uint32_t>(0, [] {
    ra::RegionRegistry* r = ra::thread_registry();
    if (!r || r->sessions.size() >= ra::kMaxSessions || r->next_id == ra::kUnissuedId) return 0u;
    const uint32_t id = r->next_id;
    r->sessions.try_emplace(id);
    // Advanced after the insertion, so an insertion that throws uses up no id.
    r->next_id = id + 1;
    return id;
  });
}

// Frees the session's buffers, so pointers obtained from it are dead afterwards. Destroying the
// same id twice gives kUnknownSession the second time.
__attribute__((visibility("default"))) uint32_t regions_destroy(uint32_t id) {
  return guarded<uint32_t>(ra::kUnknownSession, [id] {
    ra::RegionRegistry* r = ra::thread_registry();
    if (!r) return uint32_t(ra::kUnknownSession);
    return r->sessions.erase(id) ? uint32_t(ra::kOk) : uint32_t(ra::kUnknownSession);
  });
}

// Must succeed before pixels or quads can be written or a scan run. The geometry is cleared first
// and set last, so a call that fails at any step leaves the session unprepared. Buffers may move,
// so the input and quad pointers have to be fetched again after each prepare.
__attribute__((visibility("default"))) uint32_t regions_prepare(uint32_t id, uint64_t width, uint64_t height,
                                                                uint64_t channels, uint64_t stride) {
  return ra::guarded_session(id, ra::kNoMemory, [&] {
    ra::State* s = ra::find(id);
    if (!s) return uint32_t(ra::kUnknownSession);
    s->output.clear();
    s->geometry.reset();
    const auto need = barcode_research_core::sampling_abi::needed_bytes(width, height, channels, stride);
    if (!need) return uint32_t(ra::kGeometryRejected);
    // Both buffers get their capacity before either is changed, so a shortage of memory is
    // reported here and the resize and assign below need no further allocation.
    if (!dravik::try_reserve(s->input, *need) || !dravik::try_reserve(s->quads, ra::kQuadValues))
      return uint32_t(ra::kNoMemory);
    // Bytes left by an earlier image are kept by the resize, so the caller has to fill the whole
    // input; the quads, in contrast, start again at zero.
    s->input.resize(size_t(*need));
    s->quads.assign(ra::kQuadValues, 0.0);
    s->geometry = ra::Geometry{width, height, channels, stride};
    return uint32_t(ra::kOk);
  });
}

__attribute__((visibility("default"))) uint8_t* regions_input_ptr(uint32_t id) {
  return guarded<uint8_t*>(nullptr, [id]() -> uint8_t* {
    ra::State* s = ra::find(id);
    return s && s->geometry ? s->input.data() : nullptr;
  });
}

__attribute__((visibility("default"))) uint64_t regions_input_len(uint32_t id) {
  return guarded<uint64_t>(0, [id]() -> uint64_t {
    ra::State* s = ra::find(id);
    return s && s->geometry ? s->input.size() : 0;
  });
}

// Room for kQuadValues doubles, laid out as scan_session reads them. The caller writes its quads
// here before scanning and passes their number as n.
__attribute__((visibility("default"))) double* regions_quads_ptr(uint32_t id) {
  return guarded<double*>(nullptr, [id]() -> double* {
    ra::State* s = ra::find(id);
    return s && s->geometry ? s->quads.data() : nullptr;
  });
}

// Does not depend on the geometry. An empty output still gives a non-null pointer, so
// regions_output_len tells whether there is a result. The pointer holds until the next prepare,
// localize, scan or destroy of this session.
__attribute__((visibility("default"))) const uint8_t* regions_output_ptr(uint32_t id) {
  return guarded<const uint8_t*>(nullptr, [id]() -> const uint8_t* {
    ra::State* s = ra::find(id);
    return s ? reinterpret_cast<const uint8_t*>(s->output.data()) : nullptr;
  });
}

__attribute__((visibility("default"))) uint64_t regions_output_len(uint32_t id) {
  return guarded<uint64_t>(0, [id]() -> uint64_t {
    ra::State* s = ra::find(id);
    return s ? s->output.size() : 0;
  });
}

// Clears the output before the other checks, so a rejected call cannot leave an older document to
// be read as its own. The range of max_refine is tested before the geometry: a call wrong in both
// ways gets kOutOfRange, where regions_scan_mask would answer kUnprepared.
__attribute__((visibility("default"))) uint32_t regions_localize(uint32_t id, uint64_t max_refine) {
  return ra::guarded_session(id, ra::kImageFailed, [&] {
    ra::State* s = ra::find(id);
    if (!s) return uint32_t(ra::kUnknownSession);
    s->output.clear();
    if (max_refine > ra::kMaxRefine) return uint32_t(ra::kOutOfRange);
    if (!s->geometry) return uint32_t(ra::kUnprepared);
    auto image = ra::session_image(*s);
    if (!image) return uint32_t(ra::kImageFailed);
    auto doc = ra::localize(*image, s->workspace, max_refine);
    if (!doc) return uint32_t(ra::kImageFailed);
    s->output = ra::write_document(doc.value());
    return uint32_t(ra::kOk);
  });
}

__attribute__((visibility("default"))) uint32_t regions_scan_mask(uint32_t id, uint64_t n, uint32_t flags,
                                                                  uint64_t max_candidate_paths,
                                                                  uint64_t max_total_paths,
                                                                  uint64_t association_check_budget,
                                                                  uint64_t association_sample_budget,
                                                                  uint64_t max_barcodes, uint32_t mask_low,
                                                                  uint32_t mask_high) {
  return ra::guarded_session(id, ra::kOutOfRange, [&] {
    ra::State* s = ra::find(id);
    if (!s) return uint32_t(ra::kUnknownSession);
    s->output.clear();
    if (!s->geometry) return uint32_t(ra::kUnprepared);
    // These limits protect scan_session, which indexes fixed-size storage by n and does not test
    // it again.
    if (n > ra::kMaxQuads || flags > ra::kMaxFlags) return uint32_t(ra::kOutOfRange);
    return scan_session(*s, n,
                        ra::scan_options(flags, max_candidate_paths, max_total_paths, association_check_budget,
                                         association_sample_budget, max_barcodes, mask_low, mask_high));
  });
}

__attribute__((visibility("default"))) uint32_t regions_scan(uint32_t id, uint64_t n, uint32_t flags,
                                                             uint64_t max_candidate_paths, uint64_t max_total_paths,
                                                             uint64_t association_check_budget,
                                                             uint64_t association_sample_budget,
                                                             uint64_t max_barcodes) {
  // An all-ones mask sets all 64 bits of candidate_mask, so this call leaves no candidate bit
  // cleared.
  return regions_scan_mask(id, n, flags, max_candidate_paths, max_total_paths, association_check_budget,
                           association_sample_budget, max_barcodes, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

}  // extern "C"
