// The cache's internal-error report names the message, expression and location, then aborts.
#include <gtest/gtest.h>

#include "rex/graphics/primitive_processor.h"

namespace {

TEST(PrimitiveProcessorAssertionDeathTest, PrintsAndAborts) {
    EXPECT_DEATH(rex::graphics::PrimitiveProcessorAssertionFailed(
                     "Cache entries only store list links within two buckets", "slot <= 1", "cache.cpp", 42),
                 "^Assertion failed: Cache entries only store list links within two buckets\n"
                 "  Expression: slot <= 1\n"
                 "  Location: cache\\.cpp:42\n$");
}

}  // namespace
