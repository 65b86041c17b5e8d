// The frame report: the JSON text of one retail region scan.
#pragma once

#include <span>
#include <string>

#include "native-core/experiment.h"
#include "native-core/region_scan.h"

namespace barcode_research_core::region_json {

// The whole report of a scan result's frame.
std::string frame_json(const region_scan::ScanResult& result);

// The candidate objects of a candidate list, joined with ",".
std::string candidate_json(std::span<const experiment::Candidate> candidates);

// One candidate object.
void append_candidate(std::string& out, const experiment::Candidate& candidate);

// The "work" object: the seventy counters in report order.
std::string work(const experiment::WorkCounters& counters);

// A coverage quad as [[x,y],...] with plain numbers (null when not finite).
std::string coverage_json(const Quad& quad);

// A number in the report's plain form: shortest round trip, no exponent, no fraction
// when whole; null when not finite.
std::string finite_json(double value);

// One frame barcode as {"text","polygon","support","axis","candidate_indices"}.
void append_barcode(std::string& out, const frame::Barcode& barcode);

// One candidate detection as {"text","polygon","support","axis"}.
void append_detection(std::string& out, const experiment::CandidateDetection& detection);

// A Quad as [[x, y], ...] in debug number form (", " separators).
void append_polygon(std::string& out, const Quad& quad);

}  // namespace barcode_research_core::region_json
