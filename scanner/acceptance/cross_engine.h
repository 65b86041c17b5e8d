// The cross-engine merge: the ordered table of the rules that take, drop, join or settle
// the reads and regions both engines give one frame, before the result document is
// written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/acceptance.h"
#include "scanner/acceptance/read.h"
#include "scanner/scanner.h"

namespace dravik::acceptance {

// What the cross-engine rules work on: both engines' reads and (with diagnostics) regions
// of one frame, in the order the document lists them, and what the row conditions ask.
struct CrossEngineState {
  std::vector<Read>& barcodes;
  std::vector<Read>& regions;
  std::span<const Quad> fields;  // the retail pass's bar fields (its proposals), where it ran
  const Image& image;
  uint8_t policy = kIgnoreAddOns;
  bool diagnostics = false;
  bool multiformat_ran = false;  // the multi-format pass returned at least one scan
};

using CrossEngineRule = Rule<CrossEngineState>;

// The rows, in the order they run.
extern const std::array<CrossEngineRule, 11> kCrossEngineRules;

// Runs the table over one frame's reads and regions.
void run_cross_engine_rules(CrossEngineState& state);

}  // namespace dravik::acceptance
