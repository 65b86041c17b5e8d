// The exported stage session: creation, geometry and the getters of its buffers, and
// the localization, association, sampling, decoding and scanning stages. Each stage
// checks its arguments and the session image, calls one operation of the retail engine
// and copies the result into the buffer layout a host reads.
#include "native-core/sampling_abi.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>

#include "common/numeric.h"
#include "common/reserve.h"
#include "dravik_stages.h"
#include "native-core/association.h"

namespace barcode_research_core::sampling_abi {

// Applies the rules of ImageView::create before any buffer exists, so that resize knows how much
// to allocate. The two must stay in step: a layout accepted here but refused there would resize
// without complaint and then make Session::image return nothing. Width 4, height 2, 3 channels and
// stride 16 need 16 + 12 = 28 bytes.
std::optional<uint64_t> needed_bytes(uint64_t width, uint64_t height, uint64_t channels, uint64_t stride) {
  using dravik::numeric::checked_add;
  using dravik::numeric::checked_mul;
  if (width == 0 || height == 0) return std::nullopt;
  if (channels != 1 && channels != 3 && channels != 4) return std::nullopt;
  const auto row_bytes = checked_mul<uint64_t>(width, channels);
  if (!row_bytes || stride < *row_bytes) return std::nullopt;
  const auto leading = checked_mul<uint64_t>(height - 1, stride);
  if (!leading) return std::nullopt;
  const auto need = checked_add<uint64_t>(*leading, *row_bytes);
  if (!need || *need > sampling::kMaxImageBytes) return std::nullopt;
  return need;
}

// Builds the view anew on each call, since it borrows the input vector, whose storage can move in
// resize. The specific error code is dropped; callers learn only that there is no usable image.
std::optional<sampling::ImageView> Session::image() const {
  auto view = sampling::ImageView::create(input.data(), input.size(), width, height, channels, stride);
  if (!view) return std::nullopt;
  return *view;
}

bool resize(Session& s, uint64_t width, uint64_t height, uint64_t channels, uint64_t stride) {
  const auto need = needed_bytes(width, height, channels, stride);
  // Bad geometry is refused before anything is changed, so the former image and crop stay usable.
  if (!need) return false;
  // The crop was cut from the former image, so it is dropped here. This comes before the
  // reservation, which means a failed reservation loses the crop too.
  s.crop_width = 0;
  s.crop_height = 0;
  if (!dravik::try_reserve(s.input, *need)) return false;
  // Growing zero-fills only the added bytes; those kept from a former image stay until the host
  // overwrites them.
  s.input.resize(static_cast<size_t>(*need));  // within the reserved capacity: cannot fail
  // The layout fields are written only once the buffer has its new size, so they never describe
  // more bytes than it holds.
  s.width = width;
  s.height = height;
  s.channels = channels;
  s.stride = stride;
  return true;
}

}  // namespace barcode_research_core::sampling_abi

namespace {

namespace core = barcode_research_core;
namespace sa = barcode_research_core::sampling_abi;
using sa::Session;

// The handle is an opaque name for a Session, so the cast is valid only for a live pointer that
// sampler_new returned.
Session* session_of(SamplerSession* s) { return reinterpret_cast<Session*>(s); }

// The catch-all shape of every export that takes a session: a null session and any
// internal failure give the function's failure value.
template <class R, class F>
R guarded(SamplerSession* handle, R failure, F&& body) {
  // R is deduced from the failure value alone, which is why callers spell out int32_t{-1} or a
  // cast null pointer; a bare nullptr would deduce the wrong type.
  if (!handle) return failure;
  // An exception must not cross into a C caller. Whatever the body changed in the session before
  // throwing stays changed.
  try {
    return body(*session_of(handle));
  } catch (...) {
    return failure;
  }
}

// The buffer of a growable output, or the session's placeholder while it is empty.
template <class T>
T* data_or(const std::vector<T>& buffer, T* empty) {
  // An empty vector may have a null data pointer; the placeholder keeps null reserved for failure.
  // The cast serves outputs that are handed over as const vectors but exported through a mutable
  // pointer.
  return buffer.empty() ? empty : const_cast<T*>(buffer.data());
}

// Writes a quad's eight coordinates from `out` on.
void put_quad(const core::Quad& q, double* out) {
  for (size_t i = 0; i < 4; ++i) {
    out[2 * i] = q[i].x;
    out[2 * i + 1] = q[i].y;
  }
}

// The quad of four consecutive points (eight values: x0, y0 .. x3, y3) from `values` on.
core::Quad quad_at(const double* values) {
  core::Quad q;
  for (size_t i = 0; i < 4; ++i) q[i] = {values[2 * i], values[2 * i + 1]};
  return q;
}

// Writes proposal k (corners, then score) at [9k .. 9k + 8].
void put_proposal(const core::Proposal& p, double* out) {
  put_quad(p.corners, out);
  out[8] = p.score;
}

// A band association key: a whole number from 0 to 4294967295 (−0.0 counts as 0).
std::optional<uint32_t> association_key(double key) {
  // The negated range test also refuses NaN, and the floor test refuses fractions such as 2.5.
  // After both, the conversion is exact and has nothing to saturate.
  if (!(key >= 0.0 && key <= 4294967295.0) || std::floor(key) != key) return std::nullopt;
  return dravik::numeric::saturate_cast<uint32_t>(key);
}

// Fills the row output with one entry per read (or grouped code); its length, or −1
// with the row output empty when the memory cannot be had.
int64_t put_rows(Session& s, std::span<const core::row_scan::RowRead> reads, bool grouped) {
  // The length counts doubles, not bytes: a fixed header followed by n entries of equal size, so a
  // scan without reads still yields the header.
  const uint64_t n = reads.size();
  const uint64_t length = sa::kRowHeader + sa::kRowEntryValues * n;
  // The zero fill matters: an entry without a valid read keeps 0 in its flag and digit slots
  // because nothing below writes them.
  if (!dravik::try_assign(s.row_output, length, 0.0)) {
    s.row_output.clear();
    return -1;
  }
  double* out = s.row_output.data();
  out[0] = double(n);
  // These counters belong to the scanner's latest run, so this must be called before another scan
  // starts.
  out[1] = double(s.row_scanner.lines);
  out[2] = double(s.row_scanner.decodes);
  out[3] = s.row_scanner.truncated ? 1.0 : 0.0;
  for (uint64_t j = 0; j < n; ++j) {
    const auto& r = reads[j];
    // An entry holds the flag at 0, digits at 1 to 13, corners at 14 to 21, the line count at 22
    // and the member count at 23. Hosts read by these positions, so moving a slot breaks them.
    double* e = out + sa::kRowHeader + sa::kRowEntryValues * j;
    if (r.valid) {
      e[0] = 1.0;
      for (size_t d = 0; d < 13; ++d) e[1 + d] = double(r.digits[d]);
    }
    // Corners and line count are written even when the digits are not valid, so a host can still
    // locate the row.
    put_quad(r.corners, e + 14);
    e[22] = double(r.lines);
    // For ungrouped reads the slot stays 0.
    if (grouped) e[23] = double(r.members);
  }
  return int64_t(length);
}

// The crop of the last successful warp as an image, or nothing when there is none.
std::optional<core::sampling::ImageView> crop_view(const Session& s) {
  // Crop rows are packed without padding, so the stride is just width times channels. After a
  // failed warp or a resize the width is 0, and ImageView::create then refuses the view.
  const auto stride = dravik::numeric::checked_mul<uint64_t>(s.crop_width, s.crop_channels);
  if (!stride) return std::nullopt;
  auto view = core::sampling::ImageView::create(s.warper.crop.data(), s.warper.length, s.crop_width, s.crop_height,
                                                s.crop_channels, *stride);
  if (!view) return std::nullopt;
  return *view;
}

}  // namespace

namespace barcode_research_core::sampling_abi {

bool warp_session(Session& s, uint64_t out_width, uint64_t out_height, bool luminance) {
  // Cleared before any check so that each early return below leaves the session without a crop,
  // rather than with old dimensions over a buffer the warper may have changed.
  s.crop_width = 0;
  s.crop_height = 0;
  s.crop_channels = 0;
  const auto image = s.image();
  if (!image) return false;
  // The same test of the matrix as a region transform: finite entries and a
  // determinant of at least 1e-12 in size.
  if (!sampling::Transform::create(s.matrix)) return false;
  auto crop = luminance ? s.warper.warp_luminance(*image, s.matrix, out_width, out_height)
                        : s.warper.warp_inner(*image, s.matrix, out_width, out_height);
  if (!crop) return false;
  // Set only after the warp has succeeded; non-zero dimensions are what makes crop_view offer the
  // crop to later steps.
  s.crop_width = out_width;
  s.crop_height = out_height;
  // A luminance warp yields one grey channel, whereas the plain warp keeps the channel count of
  // the source image.
  s.crop_channels = luminance ? 1 : image->channels;
  return true;
}

// Shared body of the two grouped exports, which differ only in the scanner call. The output is
// emptied first, so a failure cannot leave the rows of an earlier scan behind.
int64_t row_scan_grouped_mode(Session& s, bool soft) {
  s.row_output.clear();
  const auto image = s.image();
  if (!image) return -1;
  auto codes = soft ? s.row_scanner.scan_soft_grouped(*image) : s.row_scanner.scan_grouped(*image);
  if (!codes) return -1;
  return put_rows(s, *codes, true);
}

}  // namespace barcode_research_core::sampling_abi

#define SAMPLER_EXPORT __attribute__((visibility("default")))

extern "C" {

// ---- Creation, geometry and getters ----

SAMPLER_EXPORT SamplerSession* sampler_new(void) {
  // Both a failed allocation and a throwing constructor end as a null handle, which the other
  // exports accept and answer with their failure value.
  try {
    return reinterpret_cast<SamplerSession*>(new Session());
  } catch (...) {
    return nullptr;
  }
}

SAMPLER_EXPORT void sampler_destroy(SamplerSession* session) {
  try {
    // Deleting null does nothing, so a null handle needs no test here. Pointers into the session's
    // own buffers end with it.
    delete session_of(session);
  } catch (...) {
  }
}

SAMPLER_EXPORT bool sampler_resize(SamplerSession* session, uint64_t width, uint64_t height, uint64_t channels,
                                   uint64_t stride) {
  return guarded(session, false, [&](Session& s) { return sa::resize(s, width, height, channels, stride); });
}

SAMPLER_EXPORT uint8_t* sampler_input(SamplerSession* session) {
  // Fetch this pointer again after sampler_resize, which may move the buffer. The host writes its
  // pixels here in the layout it gave to that call.
  return guarded(session, static_cast<uint8_t*>(nullptr), [](Session& s) { return data_or(s.input, s.empty_bytes); });
}

SAMPLER_EXPORT double* sampler_matrix(SamplerSession* session) {
  // Nine entries in the order of Transform::h. They are checked when sampler_sample or a warp uses
  // them, not when they are written.
  return guarded(session, static_cast<double*>(nullptr), [](Session& s) { return s.matrix.data(); });
}

SAMPLER_EXPORT double* sampler_association_input(SamplerSession* session) {
  // Holds two point sets as x, y pairs: the first from the start, the second from point
  // kSetBOffset on. The overlap, continuity and run continuity calls all read this one buffer.
  return guarded(session, static_cast<double*>(nullptr), [](Session& s) { return s.association_input.data(); });
}

SAMPLER_EXPORT double* sampler_band_association_input(SamplerSession* session) {
  // A record starts with its key, then a flag of 0 or 1, then the eight coordinates of its quad;
  // records follow at steps of kBandRecordValues.
  return guarded(session, static_cast<double*>(nullptr), [](Session& s) { return s.band_association_input.data(); });
}

SAMPLER_EXPORT uint32_t* sampler_association_output(SamplerSession* session) {
  // sampler_associate writes one group number per input band, in input order, and does not clear
  // the slots beyond them.
  return guarded(session, static_cast<uint32_t*>(nullptr), [](Session& s) { return s.association_output.data(); });
}

SAMPLER_EXPORT double* sampler_scan_input(SamplerSession* session) {
  // Quads of eight coordinates one after another; sampler_bands reads only the first,
  // sampler_scan_mode the first n.
  return guarded(session, static_cast<double*>(nullptr), [](Session& s) { return s.scan_input.data(); });
}

SAMPLER_EXPORT double* sampler_scan_output(SamplerSession* session) {
  // Shared by the stripes, oriented, bands and scan calls, which zero it before writing, so
  // results must be copied out before the next of them runs.
  return guarded(session, static_cast<double*>(nullptr), [](Session& s) { return s.scan_output.data(); });
}

SAMPLER_EXPORT double* sampler_proposal_output(SamplerSession* session) {
  return guarded(session, static_cast<double*>(nullptr), [](Session& s) { return s.proposal_output.data(); });
}

SAMPLER_EXPORT float* sampler_output(SamplerSession* session) {
  // This is also what sampler_profile_decode reads, so a host can decode a profile of its own by
  // writing it here.
  return guarded(session, static_cast<float*>(nullptr), [](Session& s) { return s.sample_output.data(); });
}

SAMPLER_EXPORT float* sampler_profile_meta(SamplerSession* session) {
  // After a decode the slots are start, end, cost, margin and the tag 1 marker.
  // sampler_run_continuity reuses the first two for its steps and status.
  return guarded(session, static_cast<float*>(nullptr), [](Session& s) { return s.profile_meta.data(); });
}

SAMPLER_EXPORT uint8_t* sampler_profile_digits(SamplerSession* session) {
  return guarded(session, static_cast<uint8_t*>(nullptr), [](Session& s) { return s.profile_digits.data(); });
}

SAMPLER_EXPORT double* sampler_row_output(SamplerSession* session) {
  // Valid until the next row scan, which may move the buffer; the length in doubles is that scan's
  // return value.
  return guarded(session, static_cast<double*>(nullptr),
                 [](Session& s) { return data_or(s.row_output, s.empty_doubles); });
}

SAMPLER_EXPORT uint8_t* sampler_half_output(SamplerSession* session) {
  return guarded(session, static_cast<uint8_t*>(nullptr), [](Session& s) { return data_or(s.half.data, s.empty_bytes); });
}

SAMPLER_EXPORT uint64_t sampler_half_width(SamplerSession* session) {
  return guarded(session, uint64_t{0}, [](Session& s) { return s.half.width; });
}

SAMPLER_EXPORT uint64_t sampler_half_height(SamplerSession* session) {
  return guarded(session, uint64_t{0}, [](Session& s) { return s.half.height; });
}

SAMPLER_EXPORT uint8_t* sampler_rgba_output(SamplerSession* session) {
  return guarded(session, static_cast<uint8_t*>(nullptr), [](Session& s) { return data_or(s.rgba.data, s.empty_bytes); });
}

SAMPLER_EXPORT uint64_t sampler_rgba_width(SamplerSession* session) {
  return guarded(session, uint64_t{0}, [](Session& s) { return s.rgba.width; });
}

SAMPLER_EXPORT uint64_t sampler_rgba_height(SamplerSession* session) {
  return guarded(session, uint64_t{0}, [](Session& s) { return s.rgba.height; });
}

SAMPLER_EXPORT float* sampler_neural_output(SamplerSession* session) {
  return guarded(session, static_cast<float*>(nullptr),
                 [](Session& s) { return data_or(s.tensor.data, s.empty_floats); });
}

SAMPLER_EXPORT uint8_t* sampler_crop_output(SamplerSession* session) {
  // Rows are packed: out_width × out_height pixels of the last successful warp, with one channel
  // after sampler_warp_luminance and the image's channel count after sampler_warp.
  return guarded(session, static_cast<uint8_t*>(nullptr),
                 [](Session& s) { return data_or(s.warper.crop, s.empty_bytes); });
}

SAMPLER_EXPORT uint8_t* sampler_threshold_output(SamplerSession* session) {
  return guarded(session, static_cast<uint8_t*>(nullptr),
                 [](Session& s) { return data_or(s.thresholder.output(), s.empty_bytes); });
}

SAMPLER_EXPORT uint8_t* sampler_enhance_output(SamplerSession* session) {
  return guarded(session, static_cast<uint8_t*>(nullptr),
                 [](Session& s) { return data_or(s.enhancer.output(), s.empty_bytes); });
}

SAMPLER_EXPORT uint64_t sampler_localize_omitted(SamplerSession* session) {
  // sampler_stripes stores its own count in this same field, so after that call the value refers
  // to stripes and not to sampler_localize.
  return guarded(session, uint64_t{0}, [](Session& s) { return s.transition_localizer.omitted; });
}

SAMPLER_EXPORT uint8_t sampler_localize_limited(SamplerSession* session) {
  return guarded(session, uint8_t{0}, [](Session& s) { return uint8_t(s.transition_localizer.limited ? 1 : 0); });
}

SAMPLER_EXPORT uint64_t sampler_row_group_checks(SamplerSession* session) {
  return guarded(session, uint64_t{0}, [](Session& s) { return s.row_scanner.assembler.checks; });
}

SAMPLER_EXPORT uint64_t sampler_row_group_merged(SamplerSession* session) {
  return guarded(session, uint64_t{0}, [](Session& s) { return s.row_scanner.assembler.merged; });
}

SAMPLER_EXPORT uint8_t sampler_row_group_exhausted(SamplerSession* session) {
  return guarded(session, uint8_t{0},
                 [](Session& s) { return uint8_t(s.row_scanner.assembler.exhausted ? 1 : 0); });
}

// ---- Localization and association ----

SAMPLER_EXPORT int32_t sampler_stripes(SamplerSession* session) {
  return guarded(session, int32_t{-1}, [](Session& s) -> int32_t {
    // Zeroed before the image check, so a call that returns -1 leaves no proposals of an earlier
    // stage to be mistaken for new ones.
    s.scan_output.fill(0.0);
    const auto image = s.image();
    if (!image) return -1;
    const auto result = core::stripes::detect(*image, s.stripe_workspace);
    if (!result) return -1;
    // Copied into the transition localizer's fields because the two localize getters read from
    // there.
    s.transition_localizer.omitted = result->omitted;
    s.transition_localizer.limited = result->work_limited ? 1 : 0;
    const size_t n = std::min(result->proposals.size(), core::stripes::kMaxProposals);
    for (size_t k = 0; k < n; ++k) put_proposal(result->proposals[k], &s.scan_output[9 * k]);
    // The order is part of the layout a host reads: valid_before_cap, for example, is entry 6 and
    // lands at kTraceOffset + 6. New counters belong at the end, with both 13s raised.
    const uint64_t trace[13] = {result->original_components, result->merge_eligible,    result->merged_hypotheses,
                                result->merge_checks,        result->refined_hypotheses, result->unrefined_hypotheses,
                                result->valid_before_cap,    result->extent_unexamined,  result->extent_eligible,
                                result->extent_examined,     result->extent_ineligible,  result->band_refined,
                                result->band_unexamined};
    for (size_t i = 0; i < 13; ++i) s.scan_output[sa::kTraceOffset + i] = double(trace[i]);
    return int32_t(n);
  });
}

SAMPLER_EXPORT int32_t sampler_localize(SamplerSession* session) {
  return guarded(session, int32_t{-1}, [](Session& s) -> int32_t {
    s.proposal_output.fill(0.0);
    const auto image = s.image();
    if (!image) return -1;
    const auto boxes = s.transition_localizer.detect(*image);
    if (!boxes) return -1;
    // The cap keeps the five-value records inside the fixed output; the return value counts the
    // boxes written, not those found.
    const size_t n = std::min(boxes->size(), sa::kProposalBoxes);
    for (size_t k = 0; k < n; ++k) {
      const auto& b = (*boxes)[k];
      double* out = &s.proposal_output[5 * k];
      out[0] = b.x_min;
      out[1] = b.y_min;
      out[2] = b.x_max;
      out[3] = b.y_max;
      out[4] = b.density;
    }
    return int32_t(n);
  });
}

SAMPLER_EXPORT int32_t sampler_oriented(SamplerSession* session) {
  return guarded(session, int32_t{-1}, [](Session& s) -> int32_t {
    s.scan_output.fill(0.0);
    const auto image = s.image();
    if (!image) return -1;
    const auto rects = s.oriented_localizer.detect(*image);
    if (!rects) return -1;
    const size_t n = std::min(rects->size(), core::oriented::kMaxResults);
    // Same nine-value records as sampler_stripes, but no counters: the trace slots keep the zeros
    // of the fill.
    for (size_t k = 0; k < n; ++k) put_proposal((*rects)[k], &s.scan_output[9 * k]);
    return int32_t(n);
  });
}

SAMPLER_EXPORT int32_t sampler_bands(SamplerSession* session) {
  return guarded(session, int32_t{-1}, [](Session& s) -> int32_t {
    s.scan_output.fill(0.0);
    const auto image = s.image();
    if (!image) return -1;
    // Only the first quad of the scan input is used, as the region to search.
    const auto bands = s.band_scanner.scan(*image, quad_at(s.scan_input.data()));
    if (!bands) return -1;
    const size_t n = std::min(bands->size(), core::bands::kMaxBands);
    for (size_t k = 0; k < n; ++k) {
      const auto& b = (*bands)[k];
      double* out = &s.scan_output[sa::kScanRecordValues * k];
      // Slots match a sampler_scan_mode record, so a host can parse both alike. A band is reported
      // as a plain read (1) with a profile count of 0.
      out[0] = 1.0;
      out[1] = 0.0;
      for (size_t d = 0; d < 13; ++d) out[2 + d] = double(b.digits[d]);
      put_quad(b.corners, out + 15);
      out[23] = double(b.cost);
      out[24] = double(b.margin);
      out[25] = double(b.axis);
      out[26] = b.first.position;
      out[27] = b.first.start;
      out[28] = b.first.end;
      out[29] = b.last.position;
      out[30] = b.last.start;
      out[31] = b.last.end;
    }
    // The trace slots lie apart from the records and are filled even when no band was found.
    s.scan_output[sa::kTraceOffset] = double(s.band_scanner.lines_scanned);
    s.scan_output[sa::kTraceOffset + 1] = s.band_scanner.limited ? 1.0 : 0.0;
    return int32_t(n);
  });
}

SAMPLER_EXPORT int32_t sampler_associate(SamplerSession* session, uint64_t n) {
  return guarded(session, int32_t{-1}, [n](Session& s) -> int32_t {
    // Tested before the loop, which indexes the fixed input and band arrays by i.
    if (n > sa::kBandRecords) return -1;
    const auto image = s.image();
    if (!image) return -1;
    for (uint64_t i = 0; i < n; ++i) {
      const double* record = &s.band_association_input[sa::kBandRecordValues * i];
      const auto key = association_key(record[0]);
      // One bad key or flag fails the whole call; the association output is then still untouched,
      // since groups are written only at the end.
      if (!key || !(record[1] == 0.0 || record[1] == 1.0)) return -1;
      s.association_bands[i] = {quad_at(record + 2), *key, record[1] == 1.0};
    }
    const auto groups =
        s.associator.associate(*image, std::span<const core::band_association::AssociationBand>(
                                           s.association_bands.data(), static_cast<size_t>(n)));
    if (!groups) return -1;
    const size_t count = std::min<size_t>(groups->size(), static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i) s.association_output[i] = static_cast<uint32_t>((*groups)[i]);
    // Success returns the number of checks made, capped at kMaxChecks, and not the number of
    // groups; a host finds the groups by reading the n output slots.
    return int32_t(std::min<uint64_t>(s.associator.checks, core::band_association::kMaxChecks));
  });
}

SAMPLER_EXPORT double sampler_overlap(SamplerSession* session, uint64_t na, uint64_t nb) {
  return guarded(session, -1.0, [na, nb](Session& s) -> double {
    using core::association::kMaxPoints;
    using core::association::kMinPoints;
    // Both counts are bounded before the copies, because the local arrays hold kMaxPoints points
    // each.
    if (na < kMinPoints || na > kMaxPoints || nb < kMinPoints || nb > kMaxPoints) return -1.0;
    std::array<core::Point, kMaxPoints> a, b;
    for (size_t i = 0; i < na; ++i) a[i] = {s.association_input[2 * i], s.association_input[2 * i + 1]};
    for (size_t i = 0; i < nb; ++i) {
      // The offset counts points, not doubles, so it is added before doubling: point i of the
      // second set starts at 2 × (kSetBOffset + i).
      const size_t p = sa::kSetBOffset + i;
      b[i] = {s.association_input[2 * p], s.association_input[2 * p + 1]};
    }
    const auto ratio = core::association::overlap(std::span<const core::Point>(a.data(), na),
                                                  std::span<const core::Point>(b.data(), nb));
    return ratio ? *ratio : -1.0;
  });
}

SAMPLER_EXPORT double sampler_continuity(SamplerSession* session) {
  return guarded(session, -1.0, [](Session& s) -> double {
    const auto image = s.image();
    if (!image) return -1.0;
    const auto v = s.continuity.check(*image, quad_at(s.association_input.data()),
                                      quad_at(&s.association_input[2 * sa::kSetBOffset]));
    // Three outcomes share one number: the score when continuous, 0 when not, and -1 for another
    // verdict or when there is no image.
    if (v.verdict == core::continuity::kContinuous) return v.score;
    if (v.verdict == core::continuity::kNotContinuous) return 0.0;
    return -1.0;
  });
}

SAMPLER_EXPORT int32_t sampler_run_continuity(SamplerSession* session) {
  return guarded(session, int32_t{-1}, [](Session& s) -> int32_t {
    const auto image = s.image();
    if (!image) return -1;
    const auto v = s.correspondence.check(*image, quad_at(s.association_input.data()),
                                          quad_at(&s.association_input[2 * sa::kSetBOffset]));
    // Only the two definite verdicts are passed on; another one is reported like a failure, before
    // the digits or meta values are touched.
    if (v.verdict != core::run_continuity::kNo && v.verdict != core::run_continuity::kYes) return -1;
    // Without a match the digits of an earlier call stay in the buffer.
    if (v.matched) s.profile_digits = v.digits;
    s.profile_meta[0] = float(v.steps);
    s.profile_meta[1] = float(v.status);
    return int32_t(v.verdict);
  });
}

// ---- Sampling, decoding and scanning ----

SAMPLER_EXPORT int32_t sampler_sample(SamplerSession* session, uint64_t axis, double offset, double bow,
                                      double margin) {
  return guarded(session, int32_t{-1}, [&](Session& s) -> int32_t {
    // Cleared first, so both a failure and a flat line leave zeros for a later decode instead of
    // the previous profile.
    s.sample_output.fill(0.0f);
    const auto image = s.image();
    if (!image) return -1;
    const auto transform = core::sampling::Transform::create(s.matrix);
    if (!transform) return -1;
    const auto profile = s.sampler.sample(*image, *transform, core::sampling::SamplePath{axis, offset, bow, margin});
    if (!profile) return -1;
    // Two layers are unwrapped: the Result says whether sampling worked (-1 if not), the optional
    // inside it whether the line had contrast (0 if not).
    if (!*profile) return 0;
    const auto values = **profile;
    // Copied because the profile borrows the sampler's own buffer, which the next sample
    // overwrites.
    std::copy_n(values.begin(), std::min(values.size(), s.sample_output.size()), s.sample_output.begin());
    return 1;
  });
}

SAMPLER_EXPORT int32_t sampler_profile_decode(SamplerSession* session) {
  return guarded(session, int32_t{-1}, [](Session& s) -> int32_t {
    s.profile_digits.fill(0);
    // Fresh counters on every call; the span list keeps its capacity.
    auto spans = std::move(s.decode_stats.conflict_spans);
    spans.clear();
    // This assignment would drop the span list's storage had it not been moved out beforehand.
    s.decode_stats = core::profile::ProfileStats{};
    s.decode_stats.conflict_spans = std::move(spans);
    const auto r = core::profile::decode_impl_length(s.sample_output, false, s.decode_stats);
    // Tag 2 is reported as no read: the digits are zero from the fill above, while the meta slots
    // still hold older values.
    if (r.tag == 2) return 0;
    if (r.tag != 0 && r.tag != 1) return -1;
    s.profile_digits = r.digits;
    s.profile_meta[0] = r.start;
    s.profile_meta[1] = r.end;
    s.profile_meta[2] = r.cost;
    s.profile_meta[3] = r.margin;
    // Tags 0 and 1 both count as reads and return 1; this slot is what tells them apart.
    s.profile_meta[4] = r.tag == 1 ? 1.0f : 0.0f;
    return 1;
  });
}

SAMPLER_EXPORT int32_t sampler_scan_mode(SamplerSession* session, uint64_t n, uint64_t mode) {
  return guarded(session, int32_t{-1}, [n, mode](Session& s) -> int32_t {
    // A bad mode is refused before the fill and leaves the former output in place, while too many
    // quads fail after it and leave zeros.
    if (mode > 2) return -1;
    s.scan_output.fill(0.0);
    if (n > sa::kScanQuads) return -1;
    const auto image = s.image();
    if (!image) return -1;
    for (size_t k = 0; k < n; ++k) s.scan_quads[k] = quad_at(&s.scan_input[8 * k]);
    // Mode 0 passes false for both options, mode 1 sets the first and mode 2 the second, so the
    // two are never on together.
    const auto results = s.quad_scanner.scan_regions_options(
        *image, std::span<const core::Quad>(s.scan_quads.data(), static_cast<size_t>(n)), mode == 1, mode == 2);
    if (!results) return -1;
    const size_t count = std::min<size_t>(results->size(), static_cast<size_t>(n));
    for (size_t k = 0; k < count; ++k) {
      const auto& e = (*results)[k];
      double* out = &s.scan_output[sa::kScanRecordValues * k];
      // Written ahead of the error and read tests, so the profile count is present for quads that
      // failed or gave nothing.
      out[1] = double(e.profiles);
      const bool read = e.read.status == 0 || e.read.status == 1;
      // One quad's error marks only its own record with -1; the loop goes on and the call still
      // succeeds.
      if (e.error != core::scan::QuadScanResult::kNoError) {
        out[0] = -1.0;
        continue;
      }
      // Leaves slot 0 at the zero of the fill, which tells a host that this quad was scanned
      // without a read.
      if (!read) continue;
      const auto& r = e.read;
      // Fallback takes precedence: a read with status 1 that is also a fallback gives 3, not 2.
      out[0] = r.fallback ? 3.0 : (r.status == 1 ? 2.0 : 1.0);
      for (size_t d = 0; d < 13; ++d) out[2 + d] = double(r.digits[d]);
      put_quad(r.polygon, out + 15);
      out[23] = double(r.cost);
      out[24] = double(r.margin);
      out[25] = double(r.axis);
      out[26] = r.first_position;
      out[27] = r.first_start;
      out[28] = r.first_end;
      out[29] = r.second_position;
      out[30] = r.second_start;
      out[31] = r.second_end;
    }
    // Returns the number of quads asked for, not of reads; slot 0 of each record says what became
    // of it.
    return int32_t(n);
  });
}

SAMPLER_EXPORT int32_t sampler_scan(SamplerSession* session, uint64_t n) { return sampler_scan_mode(session, n, 0); }

SAMPLER_EXPORT int64_t sampler_row_scan(SamplerSession* session) {
  return guarded(session, int64_t{-1}, [](Session& s) -> int64_t {
    // Emptied before the image check, so after a failure sampler_row_output gives the placeholder
    // instead of old rows.
    s.row_output.clear();
    const auto image = s.image();
    if (!image) return -1;
    const auto reads = s.row_scanner.scan_mode(*image, 0);
    if (!reads) return -1;
    // Passing false leaves the member slot of each entry at 0, since these reads are not merged
    // into codes.
    return put_rows(s, *reads, false);
  });
}

SAMPLER_EXPORT int64_t sampler_row_scan_grouped(SamplerSession* session) {
  return guarded(session, int64_t{-1}, [](Session& s) { return sa::row_scan_grouped_mode(s, false); });
}

SAMPLER_EXPORT int64_t sampler_row_scan_soft(SamplerSession* session) {
  return guarded(session, int64_t{-1}, [](Session& s) { return sa::row_scan_grouped_mode(s, true); });
}

// ---- Image operations ----

SAMPLER_EXPORT bool sampler_warp(SamplerSession* session, uint64_t out_width, uint64_t out_height) {
  return guarded(session, false, [&](Session& s) { return sa::warp_session(s, out_width, out_height, false); });
}

SAMPLER_EXPORT bool sampler_warp_luminance(SamplerSession* session, uint64_t out_width, uint64_t out_height) {
  return guarded(session, false, [&](Session& s) { return sa::warp_session(s, out_width, out_height, true); });
}

SAMPLER_EXPORT bool sampler_crop_threshold(SamplerSession* session, uint64_t block, double offset) {
  return guarded(session, false, [&](Session& s) {
    const auto crop = crop_view(s);
    // Works on the crop, not the session image, so a successful warp must come first; without one
    // the test stops here and returns false. Block and offset are passed on as given.
    return crop && s.thresholder.process(*crop, block, offset).ok();
  });
}

SAMPLER_EXPORT bool sampler_crop_up2_sharpen(SamplerSession* session) {
  return guarded(session, false, [](Session& s) {
    const auto crop = crop_view(s);
    // Needs a crop in the same way, and reads the warped crop itself rather than the output of
    // sampler_crop_threshold.
    return crop && s.enhancer.process(*crop).ok();
  });
}

SAMPLER_EXPORT bool sampler_half(SamplerSession* session) {
  return guarded(session, false, [](Session& s) {
    const auto image = s.image();
    // Reads the session image and leaves it and the crop as they are; the result's size comes from
    // the half width and height getters.
    return image && s.half.reduce(*image).ok();
  });
}

SAMPLER_EXPORT bool sampler_rgba(SamplerSession* session) {
  return guarded(session, false, [](Session& s) {
    const auto image = s.image();
    return image && s.rgba.prepare(*image).ok();
  });
}

SAMPLER_EXPORT bool sampler_neural_input(SamplerSession* session, uint64_t size) {
  return guarded(session, false, [size](Session& s) {
    const auto image = s.image();
    // Takes the whole session image, so no warp is needed beforehand; the size is passed through
    // without a check here.
    return image && s.tensor.prepare(*image, size).ok();
  });
}

}  // extern "C"
