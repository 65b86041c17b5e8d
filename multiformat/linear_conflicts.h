// One place, one text: linear detections of one format that lie on the same place but
// carry different texts are settled by their support, so that a host never gets two
// different texts for one symbol.
#pragma once

#include <string_view>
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

// The six left-half digits of an EAN-13 ("EAN13", 13 digits) or UPC-A ("UPCA", 12 digits,
// the leading 0 of its EAN-13 form dropped) read, or empty for any other read.
std::string_view left_half(std::string_view format, std::string_view text);

// The six data digits of a UPC-E read (its 8 digits without number system and check), or
// empty for any other read: what a UPC-E fragment shares with the left half it came from.
std::string_view upce_data_digits(std::string_view format, std::string_view text);

}  // namespace barcode_multiformat::linear_conflicts
