/*
 * Checks that PlatformAlloc returns zeroed memory, so callers need not clear a new block.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace drvfb {
namespace {

TEST(PlatformMemory, AllocIsZeroFilled) {
    auto* p = static_cast<u8*>(PlatformAlloc(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    PlatformFree(p);
}

}  // namespace
}  // namespace drvfb
