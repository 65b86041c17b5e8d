// Build definition of libdravik_high.
#include "scanner/build_level.h"

namespace dravik::build {

uint32_t mode() { return 2; }
const char* mode_name() { return "high"; }

}  // namespace dravik::build
