// One place, one text: linear detections of one format that lie on the same place but
// carry different texts are settled by their support, so that a host never gets two
// different texts for one symbol.
#pragma once

#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::linear_conflicts {

// Among detections of one linear format whose polygons overlap by at least 0.65 and
// whose texts differ, keeps the one with clearly more support (more than all its rivals
// together and at least twice the strongest) and drops the rivals; when none is clearly
// stronger, all of them are dropped. Other detections keep their order.
void settle(std::vector<Detection>& detections);

// Drops every UPC-E detection that is the left half of an EAN-13 or UPC-A detection at the
// same place: its six data digits are that symbol's left-half digits and the polygons
// overlap by at least 0.65. An EAN-13 can pass the UPC-E tests on its start guard, left
// half and centre guard (the centre guard and the next bar as the end guard, a wide
// space after it as the quiet zone), so lines that miss the full symbol read this
// fragment. Other detections keep their order.
void drop_upce_fragments(std::vector<Detection>& detections);

}  // namespace barcode_multiformat::linear_conflicts
