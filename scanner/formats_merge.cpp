// Cross-engine merging of reads and regions in the result document.
#include "scanner/formats.h"

namespace dravik::formats {

// Until the cross-engine comparison is built, reads and regions are kept as they are.

std::vector<json::Value> unread_regions(const json::Value&, const std::vector<json::Value>&) { return {}; }

void apply_supplement_policy(std::vector<json::Value>&, std::vector<json::Value>&, uint8_t, bool) {}

std::vector<json::Value> distinct(std::vector<json::Value> entries) { return entries; }

void drop_covered_regions(std::vector<json::Value>&, const std::vector<json::Value>&) {}

}  // namespace dravik::formats
