// Build definition of libdravik_very_high.
#include "scanner/build_level.h"

namespace dravik::build {

uint32_t mode() { return 3; }
const char* mode_name() { return "very-high"; }

}  // namespace dravik::build
