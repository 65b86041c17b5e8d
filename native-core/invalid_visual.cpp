/*
 * Gathers the reads of one sampled line and picks the check-failed ones that fit better than the
 * valid reads they overlap. find_vetoes rebuilds its list from everything gathered, so it has to
 * run after the last collect, and reset must come before the next line.
 */
#include "native-core/invalid_visual.h"

namespace barcode_research_core::invalid_visual {
namespace {
constexpr double kMostOverlap = 0.8;
}

void reset(Collection& collection) {
  collection.reads.clear();
  collection.invalid = false;
  collection.vetoes.clear();
}

void collect(Collection& collection, const multi_profile::Reads& reads) {
  collection.invalid = collection.invalid || reads.invalid;
  for (const multi_profile::ProfileRead& r : reads.reads) multi_profile::add_read(collection.reads, collection.invalid, r);
}

bool overlaps_mostly(double s1, double e1, double s2, double e2) {
  const double shared = std::max(0.0, std::min(e1, e2) - std::max(s1, s2));
  // Measuring against the longer span stops a short span inside a long one from matching: 0..10
  // and 4..6 share 2, below the 8 needed.
  return shared >= kMostOverlap * std::max(e1 - s1, e2 - s2);
}

void find_vetoes(Collection& collection) {
  collection.vetoes.clear();
  const std::vector<multi_profile::ProfileRead>& reads = collection.reads;
  for (const multi_profile::ProfileRead& r : reads) {
    if (r.check != 0 || !(r.cost <= multi_profile::kStrongCost && r.margin >= multi_profile::kStrongMargin)) continue;
    bool found = false;
    float lowest = 0.0f;
    for (const multi_profile::ProfileRead& valid : reads) {
      if (valid.check != 1 || !overlaps_mostly(valid.start, valid.end, r.start, r.end)) continue;
      if (!found || valid.cost < lowest) lowest = valid.cost;
      found = true;
    }
    // With no overlapping valid read, or at equal cost, there is no veto.
    if (!found || !(r.cost < lowest)) continue;
    bool repeated = false;
    for (const multi_profile::ProfileRead& v : collection.vetoes) {
      if (v.start == r.start && v.end == r.end) {
        repeated = true;
        break;
      }
    }
    if (!repeated) collection.vetoes.push_back(r);
  }
}

}  // namespace barcode_research_core::invalid_visual
