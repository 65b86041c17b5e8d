// The UPC-E piece measures (left_half, upce_data_digits, bar_fields) for the scanner's
// cross-engine merge, which includes them from here.
#pragma once

#include "multiformat/acceptance/linear_conflicts.h"
