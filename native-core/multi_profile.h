// Multi-profile run-window decoding: one scan-line profile is split into light and
// dark runs, a window of 59 runs (one EAN-13 symbol) slides over the run list, and
// every window whose quiet zones and module size fit is width-decoded in both
// directions. The reads, accepted window decodes, conflict spans and work counters of
// one profile are collected into a `Reads` record that later passes merge.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace barcode_research_core::multi_profile {

// One run of a thresholded profile: samples [start, end), dark when the values are at
// least 0.5. Consecutive runs alternate in colour and tile the profile.
struct Run {
  uint64_t start = 0;
  uint64_t end = 0;
  bool dark = false;
};

// A run with sub-sample edge positions.
struct EdgeRun {
  double start = 0.0;
  double end = 0.0;
  bool dark = false;
};

// One read: its span in sample-centre coordinates, scores and digits. check is 1 when
// the EAN-13 check digit holds, 0 when it fails.
struct ProfileRead {
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
  uint8_t check = 0;
};

// One accepted window decode (its check digit holds).
struct WindowRead {
  double start = 0.0;
  double end = 0.0;
  float cost = 0.0f;
  float margin = 0.0f;
  std::array<uint8_t, 13> digits{};
};

// A span along the profile where window decodes disagreed.
struct Span {
  double start = 0.0;
  double end = 0.0;
};

// Everything one profile (or several merged passes over it) yielded.
struct Reads {
  std::vector<ProfileRead> reads;
  std::vector<WindowRead> windows;
  std::vector<Span> conflicts;
  uint64_t windows_examined = 0;
  uint64_t quiet_passes = 0;
  uint64_t guard_passes = 0;
  uint64_t bias_passes = 0;
  uint64_t bias_guard_passes = 0;
  uint64_t decoder_calls = 0;
  uint64_t conflict_count = 0;
  bool invalid = false;
  bool truncated = false;
};

// Working storage of the in-place decodes and merges of read sets: one flag per window
// decode and the merge buffer of the window sort.
struct PassScratch {
  std::vector<uint8_t> flags;
  std::vector<WindowRead> sorted;
};

// The two run lists of a locally normalised profile, kept between the normal and the
// short-quiet-zone decodes of the same profile.
struct PreparedRuns {
  std::vector<Run> runs;
  std::vector<EdgeRun> edge_runs;
  // Decoder passes skipped because both run lists coincide.
  uint64_t skipped_passes = 0;
  // Both lists have the same length and every edge run equals its integer run.
  bool coincide = false;
  // Working storage: the run list with weak narrow runs merged into their neighbours,
  // the read sets of single passes before they are merged, and the passes' own storage.
  std::vector<Run> variant;
  std::array<Reads, 2> passes;
  PassScratch pass_scratch;
};

// Results of `sample_runs` (and the failure codes of `decode_mode`).
inline constexpr uint8_t kSampleBadParameters = 0;
inline constexpr uint8_t kSampleBadValues = 1;
inline constexpr uint8_t kSampleOk = 2;

inline constexpr uint64_t kMinProfileLength = 64;
inline constexpr uint64_t kMaxProfileLength = 4096;
inline constexpr uint64_t kMaxWindowLimit = 64;
inline constexpr size_t kMaxReads = 512;
// Elements of one EAN-13 symbol: 3 guard, 6 x 4 left, 5 centre, 6 x 4 right, 3 guard.
inline constexpr size_t kSymbolRuns = 59;
inline constexpr float kDarkThreshold = 0.5f;
// Acceptance of a read whose check digit fails (and of short-quiet-zone decodes).
inline constexpr float kStrongCost = 0.06f;
inline constexpr float kStrongMargin = 0.1f;

// Validates a profile and splits it into runs at 0.5 (runs is cleared first). Returns
// kSampleBadParameters when the length is outside 64..=4096 or limit outside 1..=64,
// kSampleBadValues when a value is not finite or outside [0, 1] (runs untouched in
// both cases), kSampleOk on success.
uint8_t sample_runs(std::span<const float> values, uint64_t limit, std::vector<Run>& runs);

// `sample_runs` followed by the normal-quiet-zone window decode of the runs; the
// failure code of `sample_runs` when it fails. `runs` is the caller's scratch.
std::variant<Reads, uint8_t> decode_mode(std::span<const float> values, uint64_t limit, bool bias,
                                         std::vector<Run>& runs);
std::variant<Reads, uint8_t> decode_mode(std::span<const float> values, uint64_t limit, bool bias);
// The same into `out` (left untouched on failure); returns the code of `sample_runs`.
uint8_t decode_mode_into(std::span<const float> values, uint64_t limit, bool bias, std::vector<Run>& runs, Reads& out,
                         PassScratch& pass_scratch);

// Decodes every 59-run window of a run list. bias selects guard-bias-corrected widths;
// short_quiet selects the short-quiet-zone mode (only windows whose quiet zones are
// not both normal); limit caps the window list (smallest starts kept).
Reads decode_positions_mode(std::span<const Run> runs, uint64_t limit, bool bias, bool short_quiet);
Reads decode_positions_mode(std::span<const EdgeRun> runs, uint64_t limit, bool bias, bool short_quiet);
// The same into `out`, whose lists keep their capacity, with the caller's working
// storage: the forms the line decoders use, allocating nothing once their scratch is warm.
void decode_positions_into(std::span<const Run> runs, uint64_t limit, bool bias, bool short_quiet, Reads& out,
                           PassScratch& pass_scratch);
void decode_positions_into(std::span<const EdgeRun> runs, uint64_t limit, bool bias, bool short_quiet, Reads& out,
                           PassScratch& pass_scratch);

// Empties a read set for reuse: lists cleared (capacity kept), counters and flags zero.
void clear(Reads& reads);

// Sorts window decodes by start, stably (equal starts keep their order), through the
// scratch's buffer: the order std::stable_sort gives, without its temporary allocation.
void sort_windows(std::vector<WindowRead>& windows, PassScratch& pass_scratch);

// Decodes a locally normalised profile (validated, 64..=4096 values): fills prepared
// with its integer and sub-sample runs and merges the normal-quiet-zone decodes of
// both lists (measured and, with bias, corrected widths) and of the variant in which
// weak narrow runs are merged into their neighbours.
Reads decode_local_variants_validated(std::span<const float> normalized, uint64_t limit, bool bias,
                                      PreparedRuns& prepared);
// The same into `out`, which must not be one of prepared's own lists.
void decode_local_variants_into(std::span<const float> normalized, uint64_t limit, bool bias, PreparedRuns& prepared,
                                Reads& out);

// Short-quiet-zone decodes of the runs that the last `decode_local_variants_validated`
// left in prepared; a pass over edge runs that coincide with the integer runs is
// replaced by a copy and counted in prepared.skipped_passes.
Reads decode_prepared_short(PreparedRuns& prepared, uint64_t limit, bool bias);
// The same into `out`, which must not be one of prepared's own lists.
void decode_prepared_short_into(PreparedRuns& prepared, uint64_t limit, bool bias, Reads& out);

// Adds a read to a read list: a read with a non-finite start, end, cost or margin or
// with start not below end is dropped and sets invalid; one equal in check flag, digits
// and span to a listed read replaces it only when its cost is lower; a new read when
// the list already holds 512 is dropped and sets invalid.
void add_read(std::vector<ProfileRead>& reads, bool& invalid, const ProfileRead& read);

// The lower quartile of the run widths around run index (the runs from index - 15 up
// to index + 18, exclusive): the element at floor(count / 4) of their ascending order.
// examined receives the number of widths looked at.
uint64_t neighbourhood_quartile(std::span<const Run> runs, uint64_t index, uint64_t& examined);
// Whether neighbourhood_quartile(runs, index, ...) lies above limit, found without
// ordering the widths.
bool neighbourhood_quartile_above(std::span<const Run> runs, uint64_t index, uint64_t limit);

}  // namespace barcode_research_core::multi_profile
