/*
 * Decides whether a sequence of detections shows more than one barcode. Each detection is reduced
 * to its digits and an axis-aligned box, then compared with every entry kept so far. The first
 * disagreement sets a flag that is never cleared, so later calls return at once and store nothing.
 * The free function feeds a fresh record and stops at the first true answer.
 */
#include "recovery-core/multi_scan.h"

#include <algorithm>

namespace dravik_recovery_core::multi_scan {

// Boxes further apart than this (pixels) belong to two barcodes.
constexpr double kApart = 2.0;

bool SeenDetections::add(const experiment::CandidateDetection& detection) {
  if (multiple_) return true;
  const auto& p = detection.polygon;
  Entry e;
  e.digits = detection.digits;
  e.min_x = std::min({p[0].x, p[1].x, p[2].x, p[3].x});
  e.max_x = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
  e.min_y = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
  e.max_y = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
  for (size_t i = 0; i < count_; ++i) {
    const Entry& s = entries_[i];
    // A gap of exactly kApart still counts as the same barcode: after a box ending at x = 100, one
    // starting at 102 agrees and one at 102.5 does not. The new box must agree with every entry,
    // so boxes are not chained: 0 to 10, 11 to 20 and 21 to 30 are multiple, because the third
    // lies 11 away from the first.
    if (s.digits != e.digits || e.min_x > s.max_x + kApart || s.min_x > e.max_x + kApart ||
        e.min_y > s.max_y + kApart || s.min_y > e.max_y + kApart) {
      multiple_ = true;
      return true;
    }
  }
  // The 65th detection answers true even when it agrees with all 64 entries, since there is no
  // room left to remember it.
  if (count_ == kMaxEntries) {
    multiple_ = true;
    return true;
  }
  entries_[count_++] = e;
  return false;
}

bool multiple_initial(std::span<const experiment::CandidateDetection> detections) {
  SeenDetections seen;
  for (const auto& d : detections) {
    if (seen.add(d)) return true;
  }
  return false;
}

}  // namespace dravik_recovery_core::multi_scan
