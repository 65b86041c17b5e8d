// The invalid-visual veto: a read that fails the check digit but fits the bar pattern
// better than every valid read at the same place cancels those valid reads and turns
// the place into a blocking interval for assembly. The reads of all passes over one
// sampled line are collected first; the veto runs once per line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/numeric.h"
#include "native-core/multi_profile.h"

namespace barcode_research_core::invalid_visual {

// Every read of one sampled line across all its passes. invalid is set when a read was
// dropped (non-finite, reversed, or the list full), which disables the veto.
struct Collection {
  std::vector<multi_profile::ProfileRead> reads;
  bool invalid = false;
  // Working storage of `apply`: the vetoing reads of the line.
  std::vector<multi_profile::ProfileRead> vetoes;
};

// Increments of the work counters the veto touches, named by their report keys.
struct Counts {
  uint64_t invalid_visual_seen = 0;
  uint64_t invalid_veto_capped = 0;
  uint64_t truncated_paths = 0;
  uint64_t invalid_veto_intervals = 0;
  uint64_t invalid_veto_reads = 0;
  uint64_t invalid_soft_conflicts = 0;
  uint64_t conflicts = 0;
  uint64_t invalid_consensus_observations = 0;
};

// Empties a collection for the next line (storage kept).
void reset(Collection& collection);

// Adds the reads of one read set to the collection.
void collect(Collection& collection, const multi_profile::Reads& reads);

// Two spans overlap by at least 0.8 of the longer one.
bool overlaps_mostly(double s1, double e1, double s2, double e2);

// Fills collection.vetoes: strong check-failed reads that are cheaper than every valid
// read that mostly overlaps them.
void find_vetoes(Collection& collection);

// Applies the veto to the line's observations. line_reads are the profile decoder's
// reads of the line (anything with start and end in sample-centre coordinates);
// observations from first on belong to the line; t0 and t1 are the line parameters of
// the profile's ends and n its length. With Consensus, a second pass then records every
// strong check-failed read that no valid read at least as cheap covers as a blocking
// observation of its own, marked `invalid`; without it a check-failed read never
// becomes an observation. Observation needs the fields axis, position, start, end,
// cost, margin, digits, short_quiet and kind, and `invalid` when Consensus is on; a
// record with `invalid` gets it cleared on the veto intervals.
template <bool Consensus = true, class Observation, class LineRead>
void apply(Collection& collection, std::span<const LineRead> line_reads, std::vector<Observation>& observations,
           size_t first, uint64_t axis, double position, double t0, double t1, uint64_t n, Counts& counts) {
  using dravik::numeric::saturating_increment;
  if (collection.reads.empty() && !collection.invalid) return;
  if (!collection.reads.empty()) {
    uint64_t failing = 0;
    for (const auto& r : collection.reads) failing += r.check == 0 ? 1 : 0;
    saturating_increment(counts.invalid_visual_seen, failing);
  }
  if (collection.invalid) {
    saturating_increment(counts.invalid_veto_capped);
    saturating_increment(counts.truncated_paths);
    return;
  }
  const double length = static_cast<double>(n);
  const auto to_line = [&](double x) { return ((x + 0.5) * (t1 - t0)) / length + t0; };
  const auto blocking = [&](const multi_profile::ProfileRead& r, double lo, double hi, bool with_digits,
                            uint8_t invalid_marker) {
    Observation o{};
    o.axis = axis;
    o.position = position;
    o.start = lo;
    o.end = hi;
    o.cost = r.cost;
    o.margin = r.margin;
    if (with_digits) {
      std::copy(r.digits.begin(), r.digits.end(), std::begin(o.digits));
    }
    if constexpr (requires { o.invalid; }) o.invalid = invalid_marker;
    o.short_quiet = 0;
    o.kind = 1;
    observations.push_back(o);
  };

  find_vetoes(collection);
  first = std::min(first, observations.size());
  for (const multi_profile::ProfileRead& v : collection.vetoes) {
    const double lo = to_line(v.start);
    const double hi = to_line(v.end);
    bool soft = false;
    for (const LineRead& p : line_reads) {
      if (overlaps_mostly(p.start, p.end, v.start, v.end)) {
        soft = true;
        break;
      }
    }
    const auto tail = observations.begin() + static_cast<std::ptrdiff_t>(first);
    const auto kept_end = std::remove_if(tail, observations.end(), [&](const Observation& o) {
      return o.kind == 0 && overlaps_mostly(o.start, o.end, lo, hi);
    });
    const uint64_t removed = static_cast<uint64_t>(observations.end() - kept_end);
    observations.erase(kept_end, observations.end());
    if (soft || removed > 0) {
      saturating_increment(counts.invalid_veto_intervals);
      saturating_increment(counts.invalid_veto_reads, removed);
      if (soft) saturating_increment(counts.invalid_soft_conflicts);
      saturating_increment(counts.conflicts);
      blocking(v, lo, hi, false, 0);
    }
  }

  if constexpr (Consensus) {
    for (const multi_profile::ProfileRead& s : collection.reads) {
      if (s.check != 0 || !(s.cost <= multi_profile::kStrongCost && s.margin >= multi_profile::kStrongMargin)) continue;
      bool covered = false;
      for (const multi_profile::ProfileRead& valid : collection.reads) {
        if (valid.check == 1 && valid.cost <= s.cost && overlaps_mostly(valid.start, valid.end, s.start, s.end)) {
          covered = true;
          break;
        }
      }
      if (covered) continue;
      blocking(s, to_line(s.start), to_line(s.end), true, 1);
      saturating_increment(counts.invalid_consensus_observations);
    }
  }
}

// Adds a veto's counts to an engine's work counters (the consensus count only with
// Consensus: a record without the consensus pass has no such counter).
template <bool Consensus, class Work>
void add_counts(Work& work, const Counts& counts) {
  using dravik::numeric::saturating_increment;
  saturating_increment(work.invalid_visual_seen, counts.invalid_visual_seen);
  saturating_increment(work.invalid_veto_capped, counts.invalid_veto_capped);
  saturating_increment(work.truncated_paths, counts.truncated_paths);
  saturating_increment(work.invalid_veto_intervals, counts.invalid_veto_intervals);
  saturating_increment(work.invalid_veto_reads, counts.invalid_veto_reads);
  saturating_increment(work.invalid_soft_conflicts, counts.invalid_soft_conflicts);
  saturating_increment(work.conflicts, counts.conflicts);
  if constexpr (Consensus) {
    saturating_increment(work.invalid_consensus_observations, counts.invalid_consensus_observations);
  }
}

}  // namespace barcode_research_core::invalid_visual
