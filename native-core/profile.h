// The module-grid profile decoder: reads one EAN-13 symbol from one luminance profile
// (values in [0, 1], 1 dark, 0.5 the bar/space threshold) by hypothesising the symbol's
// ends from 0.5 crossings, laying a 95-module grid between them, ranking the grids by
// their guard fit and decoding the best four sharply and, when blurred, by templates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_research_core::profile {

// The profile decoders' error codes.
enum class Error : uint8_t {
  Length,  // the profile length is not accepted
  Value,   // a value is not finite or lies outside [0, 1]
};

// The result of a profile decode. With tag 3 the first byte of the record holds the
// Error code (see error()); with tag 2 only the tag is meaningful. A backward read (tag 1)
// reports start and end on the reversed profile: position p there is n - 1 - p here.
struct ProfileDecode {
  float cost = 0.0f;
  float margin = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
  std::array<uint8_t, 13> digits{};
  uint8_t tag = 2;  // 0 read forwards, 1 read backwards, 2 no read, 3 error

  static ProfileDecode failure(Error error);
  Error error() const;
};

// How many start/end hypotheses a direction keeps for decoding.
inline constexpr size_t kHypotheses = 4;

// One start/end hypothesis kept for decoding.
struct GuardCandidate {
  float guard_cost;  // +infinity while the slot is empty
  float start;
  float end;
};

// A span on the forward profile, in samples.
struct ConflictSpan {
  float start = 0.0f;
  float end = 0.0f;
};

// Counters that the caller owns and adds into its work counters; the decoder only adds.
struct ProfileStats {
  std::vector<ConflictSpan> conflict_spans;  // where the sharp and blurred decodes disagreed
  uint64_t boundary_pairs = 0;               // start x end candidates, over both directions
  uint64_t digit_hypotheses = 0;             // min(start x end candidates, 4), over both directions
  uint64_t blur_windows = 0;                 // hypotheses handed to the blurred decoder
  uint64_t blur_model_attempts = 0;          // 3 per blurred hypothesis
  uint64_t blur_accepted_windows = 0;        // hypotheses the blurred decoder accepted
  uint64_t blur_conflicts = 0;               // sharp and blurred accepted with different digits
};

// The profile lengths a decoder accepts, inclusive.
struct LengthWindow {
  size_t min = 0;
  size_t max = 0;
};

// Exactly 512 values: the length every sampled scan line has.
inline constexpr LengthWindow kFixedLength{512, 512};
// The very-high build's length mode.
inline constexpr LengthWindow kLengthMode{76, 1536};
// The high build's length mode.
inline constexpr LengthWindow kHighLengthMode{76, 384};

// Whether every value is finite and within [0, 1] (-0 passes).
bool values_valid(std::span<const float> values);

// The decode with the accepted profile lengths as a parameter; every build's profile
// decoder is this one with its own window.
ProfileDecode decode_in_window(std::span<const float> values, LengthWindow accepted, ProfileStats& stats);

// Whether the 95-module grid from start to end on the profile as read (reversed: entry j
// is value n - 1 - j) reads digits other than `digits`, sharply or by its blurred
// templates, with the decode_in_window gates and limits. A run decode places its edges
// from the widths alone; the grid weighs every module's grey against the same text.
bool grid_reads_other(std::span<const float> values, bool reversed, float start, float end,
                      const std::array<uint8_t, 13>& digits);

// The build's profile decoder: exactly 512 values with length mode off, the build's
// length-mode window with it on.
ProfileDecode decode_impl_length(std::span<const float> values, bool length_mode, ProfileStats& stats);

// The kHypotheses start/end pairs (every start with every end, starts outer) with the
// lowest guard cost (the mean squared difference of the 11 guard modules from their bar
// and space values) on the profile as read, cheapest first; equal costs keep the earlier
// pair, and slots without a pair have cost +infinity. The profile must not be empty and
// its values must lie in [0, 1].
std::array<GuardCandidate, kHypotheses> rank_guard_pairs(std::span<const float> values, bool reversed,
                                                         std::span<const float> starts, std::span<const float> ends);

// The value of module k (0..94) of a 95-module grid laid from start to end on the profile
// as read (reversed: entry j is value n - 1 - j): the mean of three interpolated samples
// over the module's middle third.
float module_sample(std::span<const float> values, size_t k, bool reversed, float start, float end);

// Point samples at the centres of the listed modules of the same grid, one per index.
void point_samples(std::span<const float> values, bool reversed, float start, float end,
                   std::span<const uint8_t> modules, std::span<float> out);

}  // namespace barcode_research_core::profile
