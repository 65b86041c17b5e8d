// Build definition of libdravik_medium.
#include "scanner/build_level.h"

namespace dravik::build {

uint32_t mode() { return 1; }
const char* mode_name() { return "medium"; }

}  // namespace dravik::build
