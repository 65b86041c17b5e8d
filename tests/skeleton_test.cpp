/*
 * Pins the build mode at 3, so any other value fails.
 */
#include <gtest/gtest.h>
#include "scanner/build_level.h"
TEST(Build, VeryHighSelection) { EXPECT_EQ(dravik::build::mode(), 3u); }
