/*
 * Turns a line of samples into alternating light and dark runs and tries to decode a symbol at
 * every window of runs that starts on a dark one. decode_positions does this for a single run
 * list, and the other decoders differ in which lists and width modes they feed it.
 * decode_local_variants_into builds whole-sample runs, interpolated edge runs and a variant with
 * weak runs removed, then merges their decodes. It leaves the first two lists in PreparedRuns,
 * where decode_prepared_short_into expects them, so it has to run first. The pass scratch and the
 * two pass results are overwritten from one decode to the next.
 */
#include "native-core/multi_profile.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "native-core/ean.h"
#include "native-core/run_ean.h"
#include "native-core/transition.h"

namespace barcode_research_core::multi_profile {
namespace {

// Window layout: run k is the left quiet zone, runs k + 1 .. k + 59 the symbol and
// run k + 60 the right quiet zone.
constexpr size_t kWindowRuns = kSymbolRuns + 2;
// An EAN-13 symbol is 95 modules wide: two outer guards of 3, a centre guard of 5 and twelve
// digits of 7.
constexpr double kSymbolModules = 95.0;
// In samples, so a symbol narrower than 76 samples is not tried.
constexpr double kMinModule = 0.8;
constexpr double kNormalQuietModules = 7.0;
constexpr float kGuardTolerance = 0.65f;
// Runs 0 to 2 and 56 to 58 are the outer guards and 27 to 31 the centre guard, after 3 + 6 * 4 =
// 27 runs. Each of them is one module wide.
constexpr std::array<size_t, 11> kGuardElements = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};
// Short-quiet-zone acceptance of a window whose quiet zone only shows further runs.
constexpr float kInteriorCost = 0.035f;
constexpr float kInteriorMargin = 0.2f;
// A read that is not strong stands only when its similar-edge distances overturn none of
// its digits by more than this many squared modules (run_ean::similar_edges_agree).
constexpr float kEdgeSlack = 0.4f;
// Neighbourhood of a run-width quartile: 15 runs before the index, 18 from it on.
constexpr uint64_t kNeighboursBefore = 15;
constexpr uint64_t kNeighboursAfter = 18;
constexpr size_t kMaxNeighbourhood = kNeighboursBefore + kNeighboursAfter;
// A weak run: its samples stay this close to the threshold, its neighbours show their
// own colour clearly (at most kClearLight, at least kClearDark).
constexpr float kWeakBand = 0.1f;
constexpr float kClearLight = 0.25f;
constexpr float kClearDark = 0.75f;

// These overloads give both run types the same view in doubles, so that one template can decode
// either list.
double start_of(const Run& r) { return static_cast<double>(r.start); }
double end_of(const Run& r) { return static_cast<double>(r.end); }
double start_of(const EdgeRun& r) { return r.start; }
double end_of(const EdgeRun& r) { return r.end; }

template <class R>
float width_f32(const R& r) {
  // The difference is taken in double before narrowing, so that a run far along the profile does
  // not lose its fraction.
  return static_cast<float>(end_of(r) - start_of(r));
}

// With a module of 2 samples, a guard run may measure from about 0.7 to 3.3. The negated
// comparison also fails a width that is not a number. The result only feeds counters and rejects
// no window.
bool guards_fit(const std::array<float, kSymbolRuns>& w, float module) {
  for (size_t i : kGuardElements) {
    if (!(std::fabs(w[i] / module - 1.0f) <= kGuardTolerance)) return false;
  }
  return true;
}

// Spans that merely touch, such as 0 to 10 and 10 to 20, do not overlap.
bool spans_overlap_strictly(double s1, double e1, double s2, double e2) { return e2 > s1 && e1 > s2; }

// The quiet-zone ratio tests of one window.
bool ratio_test(float rl, float rr) {
  // Ratios of 6 and 3.5 pass in either order, while 5 and 3.5 fail.
  return (rl >= 4.0f && rr >= 4.0f) || (rl >= 6.0f && rr >= 3.0f) || (rl >= 3.0f && rr >= 6.0f);
}

// Decodes every window of one run list into `out`, which is cleared first, so its counters
// describe this pass alone. In short_quiet mode it takes the windows that normal mode leaves
// because of a narrow quiet zone, and asks more of their decodes.
template <class R>
void decode_positions(std::span<const R> runs, uint64_t limit, bool bias, bool short_quiet, Reads& out,
                      PassScratch& pass_scratch) {
  std::vector<uint8_t>& marked = pass_scratch.flags;
  clear(out);
  const size_t count = runs.size();
  if (count < kWindowRuns) return;

  // A list of exactly 61 runs has one window, at k = 0.
  for (size_t k = 0; k + kWindowRuns <= count; ++k) {
    if (!runs[k + 1].dark) continue;
    const float ql = width_f32(runs[k]);
    const float qr = width_f32(runs[k + 60]);
    // Each quiet zone is measured against the guard next to it, three runs of one module each, so
    // the ratio follows the local scale even when the module differs between the two ends.
    const float gl = static_cast<float>(end_of(runs[k + 3]) - start_of(runs[k + 1])) / 3.0f;
    const float gr = static_cast<float>(end_of(runs[k + 59]) - start_of(runs[k + 57])) / 3.0f;
    const float rl = ql / gl;
    const float rr = qr / gr;
    const bool ratio_ok = ratio_test(rl, rr);
    bool interior = false;
    if (!ratio_ok) {
      // One side has to be at least 9 modules wide, while the other may shrink to 1 if it is not
      // the first or last run of the profile. A run at the end of the profile may be cut off
      // there, so its width would prove nothing.
      if (rl >= 9.0f && rr >= 1.0f && k + 60 != count - 1) {
        interior = true;
      } else if (rl >= 1.0f && rr >= 9.0f && start_of(runs[k]) > start_of(runs[0])) {
        interior = true;
      }
    }
    dravik::numeric::saturating_increment(out.windows_examined);

    const double module = (end_of(runs[k + 59]) - start_of(runs[k + 1])) / kSymbolModules;
    // The negated form also drops a module that is not a number.
    if (!(module >= kMinModule)) continue;
    const double ql64 = end_of(runs[k]) - start_of(runs[k]);
    const double qr64 = end_of(runs[k + 60]) - start_of(runs[k + 60]);
    if (!short_quiet) {
      if (!(ql64 >= kNormalQuietModules * module && qr64 >= kNormalQuietModules * module)) continue;
    } else {
      if (!ratio_ok && !interior) continue;
      // Windows with full quiet zones on both sides belong to the normal mode; skipping them keeps
      // the two modes from decoding the same window twice.
      if (ql64 / module >= kNormalQuietModules && qr64 / module >= kNormalQuietModules) continue;
    }

    std::array<float, kSymbolRuns> widths;
    for (size_t i = 0; i < kSymbolRuns; ++i) widths[i] = width_f32(runs[k + 1 + i]);
    dravik::numeric::saturating_increment(out.quiet_passes);
    if (guards_fit(widths, static_cast<float>(module))) dravik::numeric::saturating_increment(out.guard_passes);

    if (bias) {
      const std::optional<std::array<float, kSymbolRuns>> corrected = run_ean::guard_bias_widths(widths);
      if (!corrected) continue;
      widths = *corrected;
      dravik::numeric::saturating_increment(out.bias_passes);
      float sum = 0.0f;
      for (float w : widths) sum += w;
      // The module is taken afresh from the corrected widths, since their sum may differ from the
      // measured span.
      const float corrected_module = sum / 95.0f;
      if (guards_fit(widths, corrected_module)) dravik::numeric::saturating_increment(out.bias_guard_passes);
    }

    // Run positions count sample boundaries while read spans count sample centres, so a run that
    // starts at sample 10 begins at 9.5, midway between samples 9 and 10.
    const double span_start = start_of(runs[k + 1]) - 0.5;
    const double span_end = end_of(runs[k + 59]) - 0.5;
    const bool bad_span = span_start >= span_end || !std::isfinite(span_end);
    // Both directions are counted here, even if the gate below skips one of them.
    dravik::numeric::saturating_increment(out.decoder_calls, 2);

    // When the quiet zones are unequal, only the direction that enters through the wider one is
    // tried. With rl = 3 and rr = 6 the forward pass is skipped, and the reversed pass sees lead =
    // 6 and trail = 3.
    const bool gate_directions = short_quiet && !(rl >= 4.0f && rr >= 4.0f);
    for (int direction = 0; direction < 2; ++direction) {
      // The widths are reversed in place, so the similar-edge check below also sees them in
      // reading order. The span stays in profile order for both directions.
      if (direction == 1) std::reverse(widths.begin(), widths.end());
      if (gate_directions) {
        const float lead = direction == 0 ? rl : rr;
        const float trail = direction == 0 ? rr : rl;
        const bool pass = interior ? (lead >= 9.0f && trail >= 1.0f) : (lead >= 6.0f && trail >= 3.0f);
        if (!pass) continue;
      }
      const run_ean::WidthDecode decoded = run_ean::decode_visual_evidence(widths);
      if (decoded.ok != 1) continue;
      const bool check = ean::check_digit_valid(decoded.digits);
      const bool strong = decoded.cost <= kStrongCost && decoded.margin >= kStrongMargin;
      // A short quiet zone is weaker evidence, so a valid check digit cannot make up for a decode
      // that is not strong. Normal mode accepts either, but then tests the edges of a decode that
      // is not strong.
      if (short_quiet) {
        if (!strong) continue;
        if (interior && !(decoded.cost <= kInteriorCost && decoded.margin >= kInteriorMargin)) continue;
      }
      if (!check && !strong) continue;
      if (!strong && !run_ean::similar_edges_agree(widths, decoded.digits, kEdgeSlack)) continue;

      if (!std::isfinite(span_start) || !std::isfinite(decoded.cost) || !std::isfinite(decoded.margin) || bad_span) {
        out.invalid = true;
      } else {
        ProfileRead read{span_start, span_end, decoded.cost, decoded.margin, decoded.digits,
                         static_cast<uint8_t>(check ? 1 : 0)};
        add_read(out.reads, out.invalid, read);
      }
      // A strong decode with a wrong check digit stays in reads with check = 0 and never becomes a
      // window.
      if (check) out.windows.push_back(WindowRead{span_start, span_end, decoded.cost, decoded.margin, decoded.digits});
    }
  }

  // Overlapping window decodes with different digits are conflicts: both leave the
  // list and their spans are recorded.
  const size_t decodes = out.windows.size();
  // Conflicts are marked first and removed afterwards. If A overlaps B and B overlaps C with
  // different digits, all three go; removing A and B at once would let C survive.
  marked.assign(decodes, 0);
  for (size_t i = 0; i < decodes; ++i) {
    for (size_t j = i + 1; j < decodes; ++j) {
      const WindowRead& a = out.windows[i];
      const WindowRead& b = out.windows[j];
      if (spans_overlap_strictly(a.start, a.end, b.start, b.end) && a.digits != b.digits) {
        marked[i] = 1;
        marked[j] = 1;
      }
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < decodes; ++i) {
    // Copied by value because the list is compacted in place and kept never runs ahead of i.
    const WindowRead w = out.windows[i];
    if (marked[i]) {
      out.conflicts.push_back(Span{w.start, w.end});
      dravik::numeric::saturating_increment(out.conflict_count);
      continue;
    }
    bool duplicate = false;
    for (size_t d = 0; d < kept; ++d) {
      WindowRead& held = out.windows[d];
      if (held.start == w.start && held.end == w.end && held.digits == w.digits) {
        // Of several decodes with the same span and digits the cheapest stays, in the position of
        // the first.
        if (w.cost < held.cost) held = w;
        duplicate = true;
        break;
      }
    }
    if (!duplicate) out.windows[kept++] = w;
  }
  out.windows.resize(kept);
  // Sorting after duplicates are gone and before the cut means that the limit keeps the leftmost
  // distinct windows.
  sort_windows(out.windows, pass_scratch);
  if (out.windows.size() > limit) {
    out.truncated = true;
    out.windows.resize(static_cast<size_t>(limit));
  }
}

uint64_t run_width(const Run& r) { return r.end - r.start; }

// Run k + 1 is weak and narrow between two clearly coloured neighbours, so runs k to
// k + 2 may be read as one run of run k's colour.
bool weak_run_between(std::span<const float> q, std::span<const Run> runs, size_t k) {
  // For a weak run 2 samples wide, both neighbours need at least 4 samples and the lower quartile
  // of nearby widths must exceed 4. A profile whose ordinary narrow bars are 2 wide therefore
  // keeps the run. The caller must ensure that run k + 2 exists.
  const uint64_t narrow = run_width(runs[k + 1]);
  if (!(run_width(runs[k]) >= 2 * narrow && run_width(runs[k + 2]) >= 2 * narrow)) return false;
  for (uint64_t i = runs[k + 1].start; i < runs[k + 1].end; ++i) {
    if (!(std::fabs(q[i] - 0.5f) <= kWeakBand)) return false;
  }
  if (!neighbourhood_quartile_above(runs, k, 2 * narrow)) return false;
  // Colours alternate, so a dark weak run has light neighbours. One clearly coloured sample in
  // each neighbour is enough.
  const bool neighbours_light = runs[k + 1].dark;
  const auto clear = [&](const Run& r) {
    for (uint64_t i = r.start; i < r.end; ++i) {
      if (neighbours_light ? q[i] <= kClearLight : q[i] >= kClearDark) return true;
    }
    return false;
  };
  return clear(runs[k]) && clear(runs[k + 2]);
}

// Appends a run, joining it to the last one when both have one colour.
void append_joined(std::vector<Run>& list, const Run& r) {
  // Only the end moves, so r has to start where the last run stops. Joining keeps the colours
  // alternating, which decode_positions relies on when it checks only the first run of a window.
  if (!list.empty() && list.back().dark == r.dark) {
    list.back().end = r.end;
  } else {
    list.push_back(r);
  }
}

// Builds the weak-run variant into prepared.variant; false when no run was merged.
bool build_weak_variant(std::span<const float> q, PreparedRuns& prepared) {
  // The variant is filled only from the first merge on; until then nothing is copied, and a
  // profile without weak runs leaves it empty.
  const std::span<const Run> runs(prepared.runs);
  std::vector<Run>& variant = prepared.variant;
  variant.clear();
  bool exists = false;
  size_t k = 0;
  while (k + 2 < runs.size()) {
    if (weak_run_between(q, runs, k)) {
      if (!exists) {
        variant.assign(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(k));
        exists = true;
      }
      append_joined(variant, Run{runs[k].start, runs[k + 2].end, runs[k].dark});
      // All three runs are used up, so runs of 8, 2 and 9 samples become one of 19 and the scan
      // goes on after it.
      k += 3;
    } else {
      if (exists) append_joined(variant, runs[k]);
      k += 1;
    }
  }
  if (exists) {
    // The scan stops when fewer than three runs remain, and these still have to be carried over.
    for (; k < runs.size(); ++k) append_joined(variant, runs[k]);
  }
  return exists;
}

}  // namespace

uint64_t neighbourhood_quartile(std::span<const Run> runs, uint64_t index, uint64_t& examined) {
  // The neighbourhood is cut off at both ends of the list. At index 0 of a long list it holds 18
  // widths, and 18 / 4 = 4 selects the fifth smallest. An empty one returns 0 with examined = 0.
  const uint64_t lo = index >= kNeighboursBefore ? index - kNeighboursBefore : 0;
  const uint64_t hi = std::min<uint64_t>(index + kNeighboursAfter, runs.size());
  std::array<uint64_t, kMaxNeighbourhood> widths;
  size_t used = 0;
  for (uint64_t i = lo; i < hi; ++i) widths[used++] = run_width(runs[i]);
  examined = used;
  if (used == 0) return 0;
  const auto quartile = widths.begin() + static_cast<std::ptrdiff_t>(used / 4);
  std::nth_element(widths.begin(), quartile, widths.begin() + static_cast<std::ptrdiff_t>(used));
  return *quartile;
}

// The element at floor(count / 4) of the ascending widths exceeds limit exactly when at
// most floor(count / 4) of them do not, so counting those settles it.
bool neighbourhood_quartile_above(std::span<const Run> runs, uint64_t index, uint64_t limit) {
  const uint64_t lo = index >= kNeighboursBefore ? index - kNeighboursBefore : 0;
  const uint64_t hi = std::min<uint64_t>(index + kNeighboursAfter, runs.size());
  // This has to come before the division below, where hi - lo would wrap if index lay far past the
  // end.
  if (lo >= hi) return false;
  uint64_t not_above = 0;
  for (uint64_t i = lo; i < hi; ++i) not_above += run_width(runs[i]) <= limit ? 1 : 0;
  // Among 33 widths, up to 8 may be at or below the limit.
  return not_above <= (hi - lo) / 4;
}

void decode_local_variants_into(std::span<const float> q, uint64_t limit, bool bias, PreparedRuns& prepared,
                                Reads& out) {
  // Builds both run lists in one scan and merges their decodes into `out`, with guard-corrected
  // widths as well when bias is set.
  prepared.runs.clear();
  prepared.edge_runs.clear();
  const uint64_t n = q.size();
  if (n > 0) {
    uint64_t start = 0;
    double edge_start = 0.0;
    bool dark = q[0] >= kDarkThreshold;
    for (uint64_t i = 1; i < n; ++i) {
      const bool d = q[i] >= kDarkThreshold;
      if (d == dark) continue;
      const double before = static_cast<double>(q[i - 1]);
      const double after = static_cast<double>(q[i]);
      // Interpolates where the profile crosses 0.5, on the same scale as the integer starts. With
      // 0.2 at sample 9 and 0.6 at sample 10 the edge is 9.5 + 0.3 / 0.4 = 10.25; a symmetric step
      // from 0.2 to 0.8 gives 10, the integer start. The two samples lie on different sides of the
      // threshold, so the divisor is not zero.
      const double edge = (static_cast<double>(i) - 0.5) + (0.5 - before) / (after - before);
      prepared.runs.push_back(Run{start, i, dark});
      prepared.edge_runs.push_back(EdgeRun{edge_start, edge, dark});
      start = i;
      edge_start = edge;
      dark = d;
    }
    prepared.runs.push_back(Run{start, n, dark});
    prepared.edge_runs.push_back(EdgeRun{edge_start, static_cast<double>(n), dark});
  }
  prepared.skipped_passes = 0;
  // When every edge falls on its integer start, decoding the edge runs would only repeat the
  // integer decode, so the passes below copy that instead and count the skip.
  prepared.coincide = prepared.runs.size() == prepared.edge_runs.size();
  for (size_t i = 0; prepared.coincide && i < prepared.runs.size(); ++i) {
    const Run& r = prepared.runs[i];
    const EdgeRun& e = prepared.edge_runs[i];
    prepared.coincide = e.start == static_cast<double>(r.start) && e.end == static_cast<double>(r.end) && e.dark == r.dark;
  }

  // These spans point into the prepared lists, which must not grow from here on.
  const std::span<const Run> runs(prepared.runs);
  const std::span<const EdgeRun> edges(prepared.edge_runs);
  PassScratch& pass_scratch = prepared.pass_scratch;
  Reads& first = prepared.passes[0];
  Reads& second = prepared.passes[1];
  // A decode of the edge runs into `to`, or a copy of the integer decode when both lists
  // coincide.
  const auto edge_pass = [&](const Reads& integer_decode, bool with_bias, bool short_quiet, Reads& to) {
    if (prepared.coincide) {
      dravik::numeric::saturating_increment(prepared.skipped_passes);
      to = integer_decode;
    } else {
      decode_positions_into(edges, limit, with_bias, short_quiet, to, pass_scratch);
    }
  };

  // The edge decode is merged with the integer decode (or its copy).
  decode_positions_into(edges, limit, false, false, out, pass_scratch);
  if (prepared.coincide) {
    dravik::numeric::saturating_increment(prepared.skipped_passes);
    first = out;
  } else {
    decode_positions_into(runs, limit, false, false, first, pass_scratch);
  }
  transition::merge_into(out, first, limit, pass_scratch);
  if (bias) {
    // The earlier contents of first are already merged into `out`, so its storage can be reused.
    // It has to be decoded before edge_pass, which may copy it.
    decode_positions_into(runs, limit, true, false, first, pass_scratch);
    edge_pass(first, true, false, second);
    transition::merge_into(out, first, limit, pass_scratch);
    transition::merge_into(out, second, limit, pass_scratch);
  }

  if (build_weak_variant(q, prepared)) {
    const std::span<const Run> variant(prepared.variant);
    // The variant has only whole-sample runs, so there is no edge decode. Both width modes are
    // gathered in first and merged into `out` once.
    decode_positions_into(variant, limit, false, false, first, pass_scratch);
    if (bias) {
      decode_positions_into(variant, limit, true, false, second, pass_scratch);
      transition::merge_into(first, second, limit, pass_scratch);
    }
    transition::merge_into(out, first, limit, pass_scratch);
  }
}

Reads decode_local_variants_validated(std::span<const float> q, uint64_t limit, bool bias, PreparedRuns& prepared) {
  Reads out;
  decode_local_variants_into(q, limit, bias, prepared, out);
  return out;
}

// Works on the run lists left by the last decode_local_variants_into and adds to its skip count.
// It overwrites both pass results, so `out` must be neither of them, and it does not decode the
// weak-run variant.
void decode_prepared_short_into(PreparedRuns& prepared, uint64_t limit, bool bias, Reads& out) {
  const std::span<const Run> runs(prepared.runs);
  const std::span<const EdgeRun> edges(prepared.edge_runs);
  PassScratch& pass_scratch = prepared.pass_scratch;
  // The integer and edge decodes of one width mode, merged into `to`.
  const auto pair = [&](bool with_bias, Reads& to, Reads& edge_decode) {
    decode_positions_into(runs, limit, with_bias, true, to, pass_scratch);
    if (prepared.coincide) {
      dravik::numeric::saturating_increment(prepared.skipped_passes);
      edge_decode = to;
    } else {
      decode_positions_into(edges, limit, with_bias, true, edge_decode, pass_scratch);
    }
    transition::merge_into(to, edge_decode, limit, pass_scratch);
  };
  pair(false, out, prepared.passes[0]);
  if (!bias) return;
  // passes[0] is free again after the first pair and serves as the edge decode once more, while
  // passes[1] collects the bias result.
  pair(true, prepared.passes[1], prepared.passes[0]);
  transition::merge_into(out, prepared.passes[1], limit, pass_scratch);
}

Reads decode_prepared_short(PreparedRuns& prepared, uint64_t limit, bool bias) {
  Reads out;
  decode_prepared_short_into(prepared, limit, bias, out);
  return out;
}

// Sorts by start and keeps windows with equal starts in their order: by insertion up to 16
// entries, by merging above that.
void sort_windows(std::vector<WindowRead>& windows, PassScratch& pass_scratch) {
  const auto less = [](const WindowRead& a, const WindowRead& b) {
    return dravik::numeric::total_less(a.start, b.start);
  };
  const size_t n = windows.size();
  if (n < 2) return;
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      const WindowRead v = windows[i];
      size_t j = i;
      // The strict comparison stops at an equal start, so ties are not reordered.
      for (; j > 0 && less(v, windows[j - 1]); --j) windows[j] = windows[j - 1];
      windows[j] = v;
    }
    return;
  }
  // Bottom-up merge sort, ping-ponging between the list and the buffer; a tie takes the
  // element of the left run first.
  std::vector<WindowRead>& buffer = pass_scratch.sorted;
  buffer.resize(n);
  WindowRead* from = windows.data();
  WindowRead* to = buffer.data();
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      // At the end of the list the right run may be empty. The merge then just copies the left
      // one, which is still needed because the buffers swap roles after each pass.
      std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
    }
    std::swap(from, to);
  }
  // An odd number of passes ends in the buffer: 17 windows take five passes (widths 1 to 16) and
  // are copied back, while 40 take six and are already in place.
  if (from != windows.data()) std::copy(from, from + n, windows.data());
}

// Resets every counter and flag but lets the lists keep their capacity, so repeated passes can
// reuse it.
void clear(Reads& reads) {
  reads.reads.clear();
  reads.windows.clear();
  reads.conflicts.clear();
  reads.windows_examined = 0;
  reads.quiet_passes = 0;
  reads.guard_passes = 0;
  reads.bias_passes = 0;
  reads.bias_guard_passes = 0;
  reads.decoder_calls = 0;
  reads.conflict_count = 0;
  reads.invalid = false;
  reads.truncated = false;
}

void add_read(std::vector<ProfileRead>& reads, bool& invalid, const ProfileRead& read) {
  if (!std::isfinite(read.start) || !std::isfinite(read.cost) || !std::isfinite(read.margin) ||
      read.start >= read.end || !std::isfinite(read.end)) {
    invalid = true;
    return;
  }
  // Looking for a duplicate before testing the capacity lets a repeat improve a full list without
  // marking it invalid. On equal cost the earlier read stays.
  for (ProfileRead& held : reads) {
    if (held.check == read.check && held.digits == read.digits && held.start == read.start && held.end == read.end) {
      if (read.cost < held.cost) held = read;
      return;
    }
  }
  if (reads.size() >= kMaxReads) {
    invalid = true;
    return;
  }
  reads.push_back(read);
}

uint8_t sample_runs(std::span<const float> values, uint64_t limit, std::vector<Run>& runs) {
  const uint64_t n = values.size();
  // Both error returns come before runs is cleared, so a rejected profile leaves the caller's
  // previous runs in place.
  if (n < kMinProfileLength || n > kMaxProfileLength || limit < 1 || limit > kMaxWindowLimit) {
    return kSampleBadParameters;
  }
  // Finite and within [0, 1] is 0 <= v <= 1 (not a number fails both); one pass without
  // an exit per value, so that it vectorises.
  const float* const v = values.data();
  uint32_t outside = 0;
  for (uint64_t i = 0; i < n; ++i) outside |= uint32_t(!(v[i] >= 0.0f)) | uint32_t(!(v[i] <= 1.0f));
  if (outside != 0) return kSampleBadValues;
  runs.clear();
  uint64_t start = 0;
  bool dark = values[0] >= kDarkThreshold;
  for (uint64_t i = 1; i < n; ++i) {
    const bool d = values[i] >= kDarkThreshold;
    if (d != dark) {
      runs.push_back(Run{start, i, dark});
      start = i;
      dark = d;
    }
  }
  // Runs are half-open and cover the profile without gaps; the last one has no transition to close
  // it and ends at n.
  runs.push_back(Run{start, n, dark});
  return kSampleOk;
}

std::variant<Reads, uint8_t> decode_mode(std::span<const float> values, uint64_t limit, bool bias,
                                         std::vector<Run>& runs) {
  Reads out;
  PassScratch pass_scratch;
  const uint8_t code = decode_mode_into(values, limit, bias, runs, out, pass_scratch);
  if (code != kSampleOk) return code;
  return out;
}

std::variant<Reads, uint8_t> decode_mode(std::span<const float> values, uint64_t limit, bool bias) {
  std::vector<Run> runs;
  return decode_mode(values, limit, bias, runs);
}

uint8_t decode_mode_into(std::span<const float> values, uint64_t limit, bool bias, std::vector<Run>& runs, Reads& out,
                         PassScratch& pass_scratch) {
  // If the samples are rejected, `out` is not even cleared, so callers must check the code before
  // reading it.
  const uint8_t code = sample_runs(values, limit, runs);
  if (code == kSampleOk) decode_positions(std::span<const Run>(runs), limit, bias, false, out, pass_scratch);
  return code;
}

Reads decode_positions_mode(std::span<const Run> runs, uint64_t limit, bool bias, bool short_quiet) {
  Reads out;
  PassScratch pass_scratch;
  decode_positions(runs, limit, bias, short_quiet, out, pass_scratch);
  return out;
}

Reads decode_positions_mode(std::span<const EdgeRun> runs, uint64_t limit, bool bias, bool short_quiet) {
  Reads out;
  PassScratch pass_scratch;
  decode_positions(runs, limit, bias, short_quiet, out, pass_scratch);
  return out;
}

// These two overloads expose the file-local template for both run types and let the caller's
// scratch serve many passes.
void decode_positions_into(std::span<const Run> runs, uint64_t limit, bool bias, bool short_quiet, Reads& out,
                           PassScratch& pass_scratch) {
  decode_positions(runs, limit, bias, short_quiet, out, pass_scratch);
}

void decode_positions_into(std::span<const EdgeRun> runs, uint64_t limit, bool bias, bool short_quiet, Reads& out,
                           PassScratch& pass_scratch) {
  decode_positions(runs, limit, bias, short_quiet, out, pass_scratch);
}

}  // namespace barcode_research_core::multi_profile
