// The request that runs the retail pass alone (EAN-13 without add-ons): the ordered table
// of the rules over its read records, where no cross-engine merge follows. Its fragment
// merge, same-symbol join and outline rule are the cross-engine table's own functions.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/acceptance.h"
#include "scanner/acceptance/read.h"
#include "scanner/scanner.h"

namespace dravik::acceptance {

// Keeps only the read of highest support (the earliest among equals); an empty list stays
// empty.
void select_one(std::vector<Read>& reads);

// What the retail-only rules work on: the retail pass's reads after the recovery call, in
// its order, the localized bar fields (its proposals, without the full-frame window) and
// what the row conditions ask.
struct RetailOnlyState {
  std::vector<Read>& reads;
  std::span<const Quad> fields;
  const Image& image;
  bool multiple = true;  // more than one result was asked for
};

using RetailOnlyRule = Rule<RetailOnlyState>;

// The rows, in the order they run.
extern const std::array<RetailOnlyRule, 4> kRetailOnlyRules;

// Runs the table over the reads of one retail pass.
void run_retail_only_rules(RetailOnlyState& state);

}  // namespace dravik::acceptance
