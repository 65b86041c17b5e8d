// The stage session behind the exported `sampler_*` functions: one input image, the
// fixed numeric buffers a host fills or reads through pointers, the growable outputs of
// the image operations, and the reusable working state of every stage.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "native-core/band_association.h"
#include "native-core/bands.h"
#include "native-core/continuity.h"
#include "native-core/enhance.h"
#include "native-core/localize.h"
#include "native-core/neural_input.h"
#include "native-core/oriented.h"
#include "native-core/preprocess.h"
#include "native-core/profile.h"
#include "native-core/pyramid.h"
#include "native-core/rgba.h"
#include "native-core/row_scan.h"
#include "native-core/run_continuity.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"
#include "native-core/stripes.h"
#include "native-core/warp.h"

namespace barcode_research_core::sampling_abi {

// Sizes of the fixed buffers (in values).
inline constexpr size_t kBandRecords = 128;
inline constexpr size_t kBandRecordValues = 10;
inline constexpr size_t kAssociationPoints = 128;
inline constexpr size_t kSetBOffset = 64;  // first point of set B in the association input
inline constexpr size_t kScanQuads = 64;
inline constexpr size_t kScanOutputValues = 2048;
inline constexpr size_t kScanRecordValues = 32;
inline constexpr size_t kTraceOffset = 256;  // stripe counters / band totals in the scan output
inline constexpr size_t kProposalBoxes = 12;
inline constexpr size_t kMetaValues = 5;
inline constexpr size_t kRowHeader = 4;
inline constexpr size_t kRowEntryValues = 24;

// The session. Fixed buffers are arrays inside it, so their pointers live as long as it
// does; a new session has every buffer and counter zero and geometry 0.
struct Session {
  std::vector<uint8_t> input;  // first field, as in the binarisation kernel
  row_scan::Scanner row_scanner;
  std::vector<double> row_output;
  pyramid::HalfImage half;
  rgba::RgbaImage rgba;
  neural_input::Input tensor;
  band_association::Associator associator;
  warp::Warper warper;
  preprocess::AdaptiveThreshold thresholder;
  enhance::UpscaleSharpen enhancer;
  localize::Localizer transition_localizer;
  oriented::Localizer oriented_localizer;
  scan::Scanner quad_scanner;
  bands::BandScanner band_scanner;
  std::array<double, kBandRecords * kBandRecordValues> band_association_input{};
  std::array<uint32_t, kBandRecords> association_output{};
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;
  uint64_t stride = 0;
  std::array<double, 9> matrix{};
  std::array<double, 2 * kAssociationPoints> association_input{};
  sampling::Sampler sampler;
  std::array<float, sampling::kProfileLength> sample_output{};
  uint64_t crop_width = 0;
  uint64_t crop_height = 0;
  uint64_t crop_channels = 0;
  std::array<double, kProposalBoxes * 5> proposal_output{};
  run_continuity::Correspondence correspondence;
  continuity::Continuity continuity;
  std::array<double, kScanQuads * 8> scan_input{};
  std::array<double, kScanOutputValues> scan_output{};
  std::array<float, kMetaValues> profile_meta{};
  std::array<uint8_t, 13> profile_digits{};

  // Working state that keeps the stages free of per-call allocation once warm.
  stripes::Workspace stripe_workspace;
  profile::ProfileStats decode_stats;
  std::array<band_association::AssociationBand, kBandRecords> association_bands{};
  std::array<Quad, kScanQuads> scan_quads{};

  // What the getters of a growable output return before it was ever written: a
  // non-null pointer that must not be read.
  uint8_t empty_bytes[1] = {};
  float empty_floats[1] = {};
  double empty_doubles[1] = {};

  // The image check of every stage that reads the input: the view over the input, or
  // nothing when the geometry is unset or does not fit the input.
  std::optional<sampling::ImageView> image() const;
};

// Whether a geometry forms an image of at most kMaxImageBytes bytes; its byte count
// ((height − 1) × stride + width × channels) when it does.
std::optional<uint64_t> needed_bytes(uint64_t width, uint64_t height, uint64_t channels, uint64_t stride);

// Declares the input geometry and sizes the input to it: new bytes 0, old bytes kept.
// False, with the geometry and input as they were, for a geometry that forms no image
// or memory that cannot be had.
bool resize(Session& session, uint64_t width, uint64_t height, uint64_t channels, uint64_t stride);

// Warps the input through the matrix (output pixel → input pixel) into the warper's
// crop, reduced to one grey channel with `luminance`; the crop size is 0 unless it
// succeeds.
bool warp_session(Session& session, uint64_t out_width, uint64_t out_height, bool luminance);

// Scans the whole image row by row and groups the reads into codes (soft: from the run
// widths), filling the row output; its length, or −1 with the row output empty.
int64_t row_scan_grouped_mode(Session& session, bool soft);

}  // namespace barcode_research_core::sampling_abi
