// One place, one text, across the engines and formats.
#pragma once

#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// One place, one text, across formats: among reads whose polygons overlap by more than
// half of the smaller one and whose texts differ (an "EAN13" text is the same as the
// "UPCA" text it holds after its leading 0), a read stays only when its support exceeds
// the sum of its rivals'; when no read outweighs its rivals together, none of them stays.
// A UPC-E read and an EAN-13 or UPC-A read are at one place when their bar fields share
// more than half of the smaller extent across and along the bars. Other reads keep their
// order. The vote is holds_place with kCrossEngineVote (common/place_vote.h).
void settle_places(std::vector<Read>& barcodes);

}  // namespace dravik::acceptance
