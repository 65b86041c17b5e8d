/*
 * Combines decoded read sets and repairs clusters of very narrow runs before decoding a run list
 * again. The merge appends one set to the other, turns windows that disagree into conflict spans,
 * then drops windows touching a conflict and near duplicates. The repair scans the runs, collects
 * patches, and paints them over a thresholded mask of the profile, whose new runs go to the
 * position decoder. With nothing to patch, it reuses the caller's base reads or decodes the runs
 * as given. Buffers for both paths come from the caller's scratch objects.
 */
#include "native-core/transition.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "common/numeric.h"

namespace barcode_research_core::transition {
namespace {

using multi_profile::PassScratch;
using multi_profile::Reads;
using multi_profile::Run;
using multi_profile::Span;
using multi_profile::WindowRead;
using dravik::numeric::saturating_add;

// Window decodes of the same digits overlapping by more than this share of the longer
// span are one decode.
constexpr double kDuplicateOverlap = 0.8;

// Spans that merely touch, such as 0 to 10 and 10 to 20, do not count as overlapping.
bool overlaps_strictly(double s1, double e1, double s2, double e2) { return e2 > s1 && e1 > s2; }

double overlap(double s1, double e1, double s2, double e2) {
  return std::max(0.0, std::min(e1, e2) - std::max(s1, s2));
}

// Clears only the tallies of work done; the reads, windows, conflicts, conflict_count and
// truncated mark stay as they were.
void zero_work_counters(Reads& r) {
  r.windows_examined = 0;
  r.quiet_passes = 0;
  r.guard_passes = 0;
  r.bias_passes = 0;
  r.bias_guard_passes = 0;
  r.decoder_calls = 0;
}

uint64_t width(const Run& r) { return r.end - r.start; }

// Runs of a byte mask (1 dark), tiling [0, mask length).
void mask_runs(const std::vector<uint8_t>& mask, std::vector<Run>& runs) {
  runs.clear();
  if (mask.empty()) return;
  uint64_t start = 0;
  for (uint64_t i = 1; i < mask.size(); ++i) {
    // A run closes where the value changes: 0 0 1 1 1 0 gives light [0,2), dark [2,5) and, after
    // the loop, light [5,6).
    if (mask[i] != mask[i - 1]) {
      runs.push_back(Run{start, i, mask[i - 1] != 0});
      start = i;
    }
  }
  runs.push_back(Run{start, mask.size(), mask.back() != 0});
}

}  // namespace

Reads merge_reads(Reads a, Reads b, uint64_t limit) {
  PassScratch pass_scratch;
  merge_into(a, b, limit, pass_scratch);
  return a;
}

// Merges b into a in place, overwriting pass_scratch.flags. On overlapping duplicates a's window
// wins, because a's entries come first among the candidates.
void merge_into(Reads& a, const Reads& b, uint64_t limit, PassScratch& pass_scratch) {
  // Self-merging would grow the vectors being read from, so it is rejected up front.
  if (&a == &b) dravik::internal_error("read set merged into itself");
  std::vector<uint8_t>& marked = pass_scratch.flags;
  a.invalid = a.invalid || b.invalid;
  for (const multi_profile::ProfileRead& r : b.reads) multi_profile::add_read(a.reads, a.invalid, r);

  a.windows_examined = saturating_add(a.windows_examined, b.windows_examined);
  a.quiet_passes = saturating_add(a.quiet_passes, b.quiet_passes);
  a.guard_passes = saturating_add(a.guard_passes, b.guard_passes);
  a.bias_passes = saturating_add(a.bias_passes, b.bias_passes);
  a.bias_guard_passes = saturating_add(a.bias_guard_passes, b.bias_guard_passes);
  a.decoder_calls = saturating_add(a.decoder_calls, b.decoder_calls);
  a.conflict_count = saturating_add(a.conflict_count, b.conflict_count);
  a.truncated = a.truncated || b.truncated;
  a.conflicts.insert(a.conflicts.end(), b.conflicts.begin(), b.conflicts.end());

  // Candidates: a's window decodes followed by b's.
  std::vector<WindowRead>& candidates = a.windows;
  candidates.insert(candidates.end(), b.windows.begin(), b.windows.end());
  const size_t count = candidates.size();
  marked.assign(count, 0);
  // Marking finishes before anything is removed, so a window that disagrees with several others
  // condemns them all, whatever their order.
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      const WindowRead& x = candidates[i];
      const WindowRead& y = candidates[j];
      if (overlaps_strictly(x.start, x.end, y.start, y.end) && x.digits != y.digits) {
        marked[i] = 1;
        marked[j] = 1;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (!marked[i]) continue;
    a.conflicts.push_back(Span{candidates[i].start, candidates[i].end});
    dravik::numeric::saturating_increment(a.conflict_count);
  }
  a.conflict_count = std::max<uint64_t>(a.conflict_count, a.conflicts.size());

  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (marked[i]) continue;
    const WindowRead w = candidates[i];
    bool drop = false;
    // Conflicts carried in from either input count here too, so a span once disputed also rejects
    // later windows that overlap it, even if their digits agree with each other.
    for (const Span& c : a.conflicts) {
      if (overlaps_strictly(c.start, c.end, w.start, w.end)) {
        drop = true;
        break;
      }
    }
    for (size_t d = 0; !drop && d < kept; ++d) {
      const WindowRead& held = candidates[d];
      if (held.digits != w.digits) continue;
      // Spans 0 to 100 and 10 to 105 share 90, above 80 percent of 100, so the second goes. With 0
      // to 100 and 20 to 120 the share is exactly 80 and both stay.
      const double longer = std::max(held.end - held.start, w.end - w.start);
      if (overlap(held.start, held.end, w.start, w.end) > kDuplicateOverlap * longer) drop = true;
    }
    // Compacts in place: kept never passes i, so no unread candidate is overwritten.
    if (!drop) candidates[kept++] = w;
  }
  candidates.resize(kept);
  multi_profile::sort_windows(candidates, pass_scratch);
  // The cut follows the sort, so which windows survive the limit depends on the sorted order, not
  // on which input they came from.
  if (candidates.size() > limit) {
    a.truncated = true;
    candidates.resize(static_cast<size_t>(limit));
  }
}

ClusteredReads decode_clustered_runs(std::span<const float> values, uint64_t limit,
                                     std::optional<Reads> base, std::span<const Run> runs,
                                     ClusterScratch& scratch) {
  ClusteredReads out;
  decode_clustered_runs_into(values, limit, base ? &*base : nullptr, runs, scratch, out);
  return out;
}

// A non-null base stands in for decoding the unpatched runs, so it should hold reads of those same
// runs. It must not point at out.reads, which is cleared before base is copied.
void decode_clustered_runs_into(std::span<const float> values, uint64_t limit, const Reads* base,
                                std::span<const Run> runs, ClusterScratch& scratch, ClusteredReads& out) {
  multi_profile::clear(out.reads);
  out.runs_before = 0;
  out.runs_after = 0;
  out.pairs_examined = 0;
  out.widths_examined = 0;
  out.runs_removed = 0;
  out.repainted_samples = 0;
  out.flag = 0;
  const uint64_t count = runs.size();
  // The split below indexes values by run positions; checking the last end suffices only while
  // runs are in ascending order.
  if (count > 0 && runs.back().end > values.size()) dravik::internal_error("clustered runs beyond their profile");
  scratch.patches.clear();

  for (uint64_t j = 0; count >= 3 && j + 2 < count;) {
    dravik::numeric::saturating_increment(out.pairs_examined);
    const uint64_t wj = width(runs[j]);
    const uint64_t narrow = width(runs[j + 1]);
    bool repaired = false;
    uint64_t m = 0;
    if (wj > 3 * narrow) {
      uint64_t examined = 0;
      const uint64_t q = multi_profile::neighbourhood_quartile(runs, j, examined);
      dravik::numeric::saturating_increment(out.widths_examined, examined);

      if (5 * narrow < q) {
        // The cluster ends at the first run at least a fifth of q wide. If the three runs from j +
        // 2 are all narrower, j + 5 is taken as the far side, and the width test below still has
        // to accept it.
        m = j + 5;
        for (uint64_t c = j + 2; c <= j + 4; ++c) {
          if (c >= count || 5 * width(runs[c]) >= q) {
            m = c;
            break;
          }
        }
        if (m < count) {
          const uint64_t s = runs[j + 1].start;
          const uint64_t e = runs[m].start;
          const uint64_t d = e - s;
          const bool l = runs[j].dark;
          const bool h = runs[m].dark;
          const uint64_t wm = width(runs[m]);
          // With q = 40 and alternating runs 60, 4, 3, 5, 50, m is the 50 and d is 12. Since 1200
          // < 1400, both sides share a colour and 50 >= 36, the 12 samples take that colour.
          if (100 * d < 35 * q && (l == h ? wm >= 3 * d : wm >= q / 2)) {
            if (l == h) {
              scratch.patches.push_back(Patch{s, e, l});
            } else {
              // Between sides of different colour, the edge is placed so the dark part is as long
              // as the summed values. For s = 100, e = 104 and a sum of 1.2, a dark left side
              // gives split 101; a light one gives 103.
              double mass = 0.0;
              for (uint64_t i = s; i < e; ++i) mass += static_cast<double>(values[i]);
              const double split_at = l ? static_cast<double>(s) + mass : static_cast<double>(e) - mass;
              const uint64_t split =
                  std::clamp<uint64_t>(dravik::numeric::to_index_saturating(std::round(split_at)), s, e);
              scratch.patches.push_back(Patch{s, split, l});
              scratch.patches.push_back(Patch{split, e, h});
            }
            dravik::numeric::saturating_increment(out.repainted_samples, d);
            repaired = true;
          }
        }
      }
    }
    // After a repair the scan resumes at the far side, which may itself be the wide run before
    // another cluster.
    j = repaired ? m : j + 1;
  }

  // Patches are applied only after the scan, so every width was judged on the original runs.
  if (!scratch.patches.empty()) {
    scratch.mask.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) scratch.mask[i] = values[i] >= multi_profile::kDarkThreshold ? 1 : 0;
    for (const Patch& p : scratch.patches) {
      std::fill(scratch.mask.begin() + static_cast<std::ptrdiff_t>(p.start),
                scratch.mask.begin() + static_cast<std::ptrdiff_t>(p.end), p.dark ? 1 : 0);
    }
    mask_runs(scratch.mask, scratch.runs);
    multi_profile::decode_positions_into(std::span<const Run>(scratch.runs), limit, false, false, out.reads,
                                         scratch.pass_scratch);
    out.runs_before = count;
    out.runs_after = scratch.runs.size();
    // Saturates at zero because the mask is thresholded afresh from values and could yield more
    // runs than were passed in.
    out.runs_removed = dravik::numeric::saturating_sub(out.runs_before, out.runs_after);
    return;
  }

  if (base != nullptr) {
    // No decode happens on this path, so the copied work counters are zeroed to avoid counting
    // base's work twice.
    out.reads = *base;
    zero_work_counters(out.reads);
  } else {
    multi_profile::decode_positions_into(runs, limit, false, false, out.reads, scratch.pass_scratch);
  }
  out.runs_before = count;
  out.runs_after = count;
  out.runs_removed = 0;
}

}  // namespace barcode_research_core::transition
