// Retry planning of the recovery engine: the planned-line record and the planners it
// shares with the research core, and the test that tells its scan policy whether the
// detections of a scan show more than one barcode.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "native-core/multi_scan.h"
#include "recovery-core/experiment.h"

namespace dravik_recovery_core::multi_scan {

using Segment = barcode_research_core::multi_scan::Segment;
using barcode_research_core::multi_scan::PlanScratch;
using barcode_research_core::multi_scan::sample_count;
using barcode_research_core::multi_scan::scaled_plan_allowance;
using barcode_research_core::multi_scan::scaled_plan_density;
using barcode_research_core::multi_scan::spread_order;
using barcode_research_core::multi_scan::supported_scale_width_checked;
using barcode_research_core::multi_scan::unresolved_plan;

// Distinct barcodes seen so far among a sequence of detections: at most 64 entries of
// digits and bounding box. A detection is another barcode when its digits differ from an
// entry's or its box lies more than 2 px away from the entry's on either axis.
class SeenDetections {
 public:
  static constexpr size_t kMaxEntries = 64;

  // Takes the next detection; true once the sequence shows more than one barcode (then
  // and for every later call).
  bool add(const experiment::CandidateDetection& detection);
  bool multiple() const { return multiple_; }

 private:
  struct Entry {
    std::array<uint8_t, 13> digits{};
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
  };
  std::array<Entry, kMaxEntries> entries_{};
  size_t count_ = 0;
  bool multiple_ = false;
};

// Whether the detections, in order, show more than one barcode: two with other digits,
// two of equal digits whose boxes lie more than 2 px apart, or more than 64 of them.
bool multiple_initial(std::span<const experiment::CandidateDetection> detections);

// The same over every candidate's detections (candidates in order) followed by `extra`.
template <class Candidate>
bool multiple_initial(std::span<const Candidate> candidates,
                      std::span<const experiment::CandidateDetection> extra) {
  SeenDetections seen;
  for (const Candidate& c : candidates) {
    for (const auto& d : c.detections) {
      if (seen.add(d)) return true;
    }
  }
  for (const auto& d : extra) {
    if (seen.add(d)) return true;
  }
  return false;
}

}  // namespace dravik_recovery_core::multi_scan
