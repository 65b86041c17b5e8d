// Cross-engine duplicates: the reads (or regions) of one symbol that both engines give.
#pragma once

#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Drops duplicate reads (the same under kCrossEngineIdentity, outlines sharing kSamePlace
// of the smaller one), keeping the one of highest support, the first among equals; the
// reads that stay come in order of support.
std::vector<Read> distinct(std::vector<Read> entries);

}  // namespace dravik::acceptance
