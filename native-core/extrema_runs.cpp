#include "native-core/extrema_runs.h"

#include <algorithm>

#include <xmmintrin.h>
#include <emmintrin.h>

#include "native-core/profile.h"
#include "native-core/transition.h"

namespace barcode_research_core::multi_profile::extrema_runs {
namespace {

constexpr uint64_t kMinTransitions = 44;
constexpr uint64_t kMaxTransitions = 511;
constexpr uint64_t kStepBudget = 8192;
constexpr float kHysteresis = 0.04f;

enum class Seeking { Start, Peak, Valley };

// Sample visits of one call, paid before each visit.
struct Budget {
  local_signal::Scratch& scratch;
  bool visit() {
    if (scratch.walk_steps >= kStepBudget) {
      scratch.walk_capped = true;
      return false;
    }
    ++scratch.walk_steps;
    return true;
  }
};

// The result of a walk stopped by the step budget.
void capped_result(Reads& out) {
  clear(out);
  out.truncated = true;
}

// Records the extrema of the profile; false when the step budget ran out.
bool walk_extrema(std::span<const float> v, local_signal::Scratch& scratch, Budget& budget) {
  Seeking seeking = Seeking::Start;
  uint64_t lowest = 0;
  uint64_t highest = 0;
  uint64_t first = 0;  // plateau of the pending candidate
  uint64_t last = 0;
  for (uint64_t i = 1; i < v.size(); ++i) {
    if (!budget.visit()) return false;
    const float x = v[i];
    switch (seeking) {
      case Seeking::Start:
        if (x - v[lowest] >= kHysteresis) {
          scratch.extrema.push_back({lowest, false});
          seeking = Seeking::Peak;
          first = last = i;
        } else if (v[highest] - x >= kHysteresis) {
          scratch.extrema.push_back({highest, true});
          seeking = Seeking::Valley;
          first = last = i;
        } else {
          if (x < v[lowest]) lowest = i;
          if (x > v[highest]) highest = i;
        }
        break;
      case Seeking::Peak: {
        const float candidate = v[first];
        if (x > candidate) {
          first = last = i;
        } else if (x == candidate && i == last + 1) {
          last = i;
        } else if (candidate - x >= kHysteresis) {
          scratch.extrema.push_back({(first + last) / 2, true});
          seeking = Seeking::Valley;
          first = last = i;
        }
        break;
      }
      case Seeking::Valley: {
        const float candidate = v[first];
        if (x < candidate) {
          first = last = i;
        } else if (x == candidate && i == last + 1) {
          last = i;
        } else if (x - candidate >= kHysteresis) {
          scratch.extrema.push_back({(first + last) / 2, false});
          seeking = Seeking::Peak;
          first = last = i;
        }
        break;
      }
    }
  }
  if (seeking != Seeking::Start) scratch.extrema.push_back({(first + last) / 2, seeking == Seeking::Peak});
  return true;
}

// The measured-width decode of one edge-run segment into `out`, merged with the
// bias-corrected one when asked.
void decode_segment(std::span<const EdgeRun> runs, uint64_t limit, bool bias, local_signal::Scratch& scratch,
                    Reads& out) {
  decode_positions_into(runs, limit, false, false, out, scratch.pass_scratch);
  if (bias) {
    decode_positions_into(runs, limit, true, false, scratch.segment_pass, scratch.pass_scratch);
    transition::merge_into(out, scratch.segment_pass, limit, scratch.pass_scratch);
  }
}

}  // namespace

void keep_strong_windows(Reads& reads) {
  std::erase_if(reads.windows, [](const WindowRead& w) { return w.cost > kStrongCost || w.margin < kStrongMargin; });
}

Reads decode_extrema_validated(std::span<const float> v, uint64_t limit, bool bias, local_signal::Scratch& scratch) {
  Reads out;
  decode_extrema_into(v, limit, bias, scratch, out);
  return out;
}

void decode_extrema_into(std::span<const float> v, uint64_t limit, bool bias, local_signal::Scratch& scratch,
                         Reads& out) {
  clear(out);
  scratch.extrema.clear();
  scratch.edge_runs.clear();
  scratch.segment_count = 0;
  scratch.walk_steps = 0;
  scratch.walk_decoder_calls = 0;
  scratch.walk_ran = false;
  scratch.walk_capped = false;
  scratch.walk_ambiguous = false;

  const uint64_t n = v.size();
  if (n < 2) return;
  // Four neighbour pairs at a time: each lane's comparisons as the scalar ones, a
  // differing pair subtracting its all-ones mask (minus one) from the lane's count.
  uint64_t transitions = 0;
  uint64_t i = 1;
  {
    const __m128 threshold = _mm_set1_ps(kDarkThreshold);
    __m128i counts = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      const __m128 here = _mm_cmpge_ps(_mm_loadu_ps(v.data() + i), threshold);
      const __m128 before = _mm_cmpge_ps(_mm_loadu_ps(v.data() + i - 1), threshold);
      counts = _mm_sub_epi32(counts, _mm_castps_si128(_mm_xor_ps(here, before)));
    }
    alignas(16) uint32_t lane_counts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane_counts), counts);
    transitions = uint64_t(lane_counts[0]) + lane_counts[1] + lane_counts[2] + lane_counts[3];
  }
  for (; i < n; ++i) {
    if ((v[i] >= kDarkThreshold) != (v[i - 1] >= kDarkThreshold)) ++transitions;
  }
  if (transitions < kMinTransitions || transitions > kMaxTransitions) return;
  scratch.walk_ran = true;

  Budget budget{scratch};
  if (!walk_extrema(v, scratch, budget)) return capped_result(out);
  if (scratch.extrema.size() < 2) return;

  bool has_edge = false;
  double previous = 0.0;
  for (size_t p = 0; p + 1 < scratch.extrema.size(); ++p) {
    const local_signal::Extremum a = scratch.extrema[p];
    const uint64_t b = scratch.extrema[p + 1].index;
    const double level = (static_cast<double>(v[a.index]) + static_cast<double>(v[b])) / 2.0;
    uint64_t crossings = 0;
    double edge = 0.0;
    for (uint64_t j = a.index + 1; j <= b; ++j) {
      if (!budget.visit()) return capped_result(out);
      const double before = static_cast<double>(v[j - 1]);
      const double after = static_cast<double>(v[j]);
      if ((level <= before) != (level <= after)) {
        if (++crossings == 1) edge = (level - before) / (after - before) + static_cast<double>(j) - 0.5;
      }
    }
    if (crossings == 1) {
      if (!has_edge) {
        // The segment opened by the first extremum pair starts at 0.0, like every run
        // list of a profile, so that a quiet zone from the profile's start is a run.
        if (p == 0) scratch.edge_runs.push_back(EdgeRun{0.0, edge, a.is_max});
        has_edge = true;
      } else if (edge <= previous) {
        scratch.walk_ambiguous = true;
        out.truncated = scratch.walk_capped;
        return;
      } else {
        scratch.edge_runs.push_back(EdgeRun{previous, edge, a.is_max});
      }
      previous = edge;
    } else {
      scratch.walk_ambiguous = true;
      if (scratch.segment_count == scratch.segments.size()) scratch.segments.emplace_back();
      decode_segment(scratch.edge_runs, limit, bias, scratch, scratch.segments[scratch.segment_count++]);
      scratch.edge_runs.clear();
      has_edge = false;
    }
  }

  if (has_edge) {
    scratch.edge_runs.push_back(EdgeRun{previous, static_cast<double>(n), scratch.extrema.back().is_max});
    decode_segment(scratch.edge_runs, limit, bias, scratch, out);
  }
  if (scratch.walk_ambiguous) {
    keep_strong_windows(out);
    for (size_t k = 0; k < scratch.segment_count; ++k) {
      Reads& segment = scratch.segments[k];
      keep_strong_windows(segment);
      transition::merge_into(out, segment, limit, scratch.pass_scratch);
    }
  }
  // Under blur the midpoint edges of one-module elements lie far from their modules' own
  // edges, and the widths can fit another text of a valid check digit; the line's greys on
  // the module grid between the read's ends, forwards or backwards, weigh the text itself.
  const float last = float(n - 1);
  std::erase_if(out.windows, [&](const WindowRead& w) {
    const float s = float(w.start);
    const float e = float(w.end);
    return profile::grid_reads_other(v, false, s, e, w.digits) ||
           profile::grid_reads_other(v, true, last - e, last - s, w.digits);
  });
  scratch.walk_decoder_calls = out.decoder_calls;
}

}  // namespace barcode_research_core::multi_profile::extrema_runs
