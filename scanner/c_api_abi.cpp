// Exported scanning interface (filled in with the scanner).
#include "include/dravik.h"
