// One place, one text: linear detections of one format that lie on the same place but
// carry different texts are settled by their support, so that a host never gets two
// different texts for one symbol.
#pragma once

#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Among detections of one linear format whose polygons overlap by at least 0.65 and
// whose texts differ, keeps the one with clearly more support (more than all its rivals
// together and at least twice the strongest) and drops the rivals; when none is clearly
// stronger, all of them are dropped. Other detections keep their order. The vote is
// holds_place with kLinearDetectionsVote (common/place_vote.h).
void settle(std::vector<Detection>& detections);

}  // namespace barcode_multiformat::acceptance
