// Build definition of libdravik_low.
#include "scanner/build_level.h"

namespace dravik::build {

uint32_t mode() { return 0; }
const char* mode_name() { return "low"; }

}  // namespace dravik::build
