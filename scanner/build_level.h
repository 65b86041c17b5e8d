// The build definition of one library: its quality level. Each of the four libraries
// links exactly one translation unit of scanner/levels/ that defines these.
#pragma once

#include <cstdint>

namespace dravik::build {

// 0 low, 1 medium, 2 high, 3 very-high.
uint32_t mode();
// "low", "medium", "high" or "very-high": the result document's "mode".
const char* mode_name();

}  // namespace dravik::build
