#include "native-core/extrema_runs.h"

#include <algorithm>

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

Reads capped_result() {
  Reads r;
  r.truncated = true;
  return r;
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

Reads decode_segment(std::span<const EdgeRun> runs, uint64_t limit, bool bias) {
  Reads r = decode_positions_mode(runs, limit, false, false);
  if (bias) r = transition::merge_reads(std::move(r), decode_positions_mode(runs, limit, true, false), limit);
  return r;
}

}  // namespace

void keep_strong_windows(Reads& reads) {
  std::erase_if(reads.windows, [](const WindowRead& w) { return w.cost > kStrongCost || w.margin < kStrongMargin; });
}

Reads decode_extrema_validated(std::span<const float> v, uint64_t limit, bool bias, local_signal::Scratch& scratch) {
  scratch.extrema.clear();
  scratch.edge_runs.clear();
  scratch.segments.clear();
  scratch.walk_steps = 0;
  scratch.walk_decoder_calls = 0;
  scratch.walk_ran = false;
  scratch.walk_capped = false;
  scratch.walk_ambiguous = false;

  const uint64_t n = v.size();
  if (n < 2) return Reads{};
  uint64_t transitions = 0;
  for (uint64_t i = 1; i < n; ++i) {
    if ((v[i] >= kDarkThreshold) != (v[i - 1] >= kDarkThreshold)) ++transitions;
  }
  if (transitions < kMinTransitions || transitions > kMaxTransitions) return Reads{};
  scratch.walk_ran = true;

  Budget budget{scratch};
  if (!walk_extrema(v, scratch, budget)) return capped_result();
  if (scratch.extrema.size() < 2) return Reads{};

  bool has_edge = false;
  double previous = 0.0;
  for (size_t p = 0; p + 1 < scratch.extrema.size(); ++p) {
    const local_signal::Extremum a = scratch.extrema[p];
    const uint64_t b = scratch.extrema[p + 1].index;
    const double level = (static_cast<double>(v[a.index]) + static_cast<double>(v[b])) / 2.0;
    uint64_t crossings = 0;
    double edge = 0.0;
    for (uint64_t j = a.index + 1; j <= b; ++j) {
      if (!budget.visit()) return capped_result();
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
        Reads r;
        r.truncated = scratch.walk_capped;
        return r;
      } else {
        scratch.edge_runs.push_back(EdgeRun{previous, edge, a.is_max});
      }
      previous = edge;
    } else {
      scratch.walk_ambiguous = true;
      scratch.segments.push_back(decode_segment(scratch.edge_runs, limit, bias));
      scratch.edge_runs.clear();
      has_edge = false;
    }
  }

  Reads result;
  if (has_edge) {
    scratch.edge_runs.push_back(EdgeRun{previous, static_cast<double>(n), scratch.extrema.back().is_max});
    result = decode_segment(scratch.edge_runs, limit, bias);
  }
  if (scratch.walk_ambiguous) {
    keep_strong_windows(result);
    for (Reads& segment : scratch.segments) {
      keep_strong_windows(segment);
      result = transition::merge_reads(std::move(result), std::move(segment), limit);
    }
  }
  scratch.walk_decoder_calls = result.decoder_calls;
  return result;
}

}  // namespace barcode_research_core::multi_profile::extrema_runs
