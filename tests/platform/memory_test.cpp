/*
 * Checks zero-based allocation faults and the reserve, commit, decommit and release cycle of
 * address space. The fault counters belong to no object, so each test that arms one also uses it
 * up or turns it off before it ends. Memory from PlatformReserve may be touched only after
 * PlatformCommit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/platform.h"

namespace drvfb {
namespace {

TEST(PlatformAlloc, FailsTheNthCallOnly) {
    PlatformTestFailAlloc(2);
    void* first = PlatformAlloc(16);
    void* second = PlatformAlloc(16);
    void* third = PlatformAlloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    PlatformFree(first);
    PlatformFree(third);
    PlatformFree(nullptr);
}

TEST(PlatformAlloc, ZeroTurnsTheFaultOff) {
    PlatformTestFailAlloc(1);
    // Cancels the fault armed just above, which would have failed the very next allocation.
    PlatformTestFailAlloc(0);
    void* p = PlatformAlloc(8);
    EXPECT_NE(p, nullptr);
    PlatformFree(p);
}

// Each test gets a fresh 1 MiB reservation with nothing committed. The tests reach at most page
// 11, which fits even with 64 KiB pages, where the range holds 16.
class VirtualMemory : public ::testing::Test {
protected:
    static constexpr u32 SIZE = 1u << 20;
    void SetUp() override {
        page = u32(sysconf(_SC_PAGESIZE));
        base = PlatformReserve(SIZE);
        // A failure here skips the test body, but TearDown still runs and then releases null,
        // which is ignored.
        ASSERT_NE(base, nullptr);
    }
    void TearDown() override { PlatformRelease(base, SIZE); }
    static bool AllZero(const u8* p, u32 n) {
        for (u32 i = 0; i < n; ++i)
            if (p[i]) return false;
        return true;
    }
    u8* base = nullptr;
    u32 page = 4096;
};

TEST_F(VirtualMemory, CommittedRangeIsZeroAndWritable) {
    u8* chunk = base + 8 * page;
    ASSERT_TRUE(PlatformCommit(chunk, 3 * page));
    EXPECT_TRUE(AllZero(chunk, 3 * page));
    chunk[0] = 1;
    chunk[3 * page - 1] = 2;
    EXPECT_EQ(chunk[3 * page - 1], 2);
}

TEST_F(VirtualMemory, RecommitAfterDecommitGivesZerosAgain) {
    u8* chunk = base + page;
    ASSERT_TRUE(PlatformCommit(chunk, 2 * page));
    // Setting the lowest bit keeps every byte nonzero, even where i wraps at 256, so any byte that
    // survived the decommit is caught.
    for (u32 i = 0; i < 2 * page; ++i) chunk[i] = u8(i | 1);
    PlatformDecommit(chunk, 2 * page);
    ASSERT_TRUE(PlatformCommit(chunk, 2 * page));
    EXPECT_TRUE(AllZero(chunk, 2 * page));
}

TEST_F(VirtualMemory, CommitOfCommittedRangeKeepsContents) {
    ASSERT_TRUE(PlatformCommit(base, page));
    base[5] = 7;
    // Chunks may be committed repeatedly, so a second commit must neither fail nor clear the page.
    ASSERT_TRUE(PlatformCommit(base, page));
    EXPECT_EQ(base[5], 7);
}

TEST_F(VirtualMemory, UnalignedRangeCommitsEveryPageItTouches) {
    // The range is widened to whole pages. With 4096-byte pages it covers bytes 4095 and 4096, and
    // both page 0 and page 1 become writable to their far ends.
    ASSERT_TRUE(PlatformCommit(base + page - 1, 2));  // last byte of page 0, first of page 1
    base[0] = 1;
    base[2 * page - 1] = 1;
    EXPECT_EQ(base[0] + base[2 * page - 1], 2);
}

TEST_F(VirtualMemory, InjectedCommitFailure) {
    PlatformTestFailCommit(1);
    EXPECT_FALSE(PlatformCommit(base, page));
    // The fault fires once, so the same commit now succeeds.
    EXPECT_TRUE(PlatformCommit(base, page));
    EXPECT_FALSE(PlatformCommit(nullptr, page));
    EXPECT_FALSE(PlatformCommit(base, 0));
}

TEST(PlatformReserve, InjectedFailureAndEmptyRequest) {
    PlatformTestFailReserve(2);
    u8* first = PlatformReserve(1 << 16);
    u8* second = PlatformReserve(1 << 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    // The armed fault was spent on the second call, so this null comes from the zero size.
    EXPECT_EQ(PlatformReserve(0), nullptr);
    PlatformRelease(first, 1 << 16);
    PlatformRelease(nullptr, 1 << 16);  // ignored
}

TEST(PlatformReserve, LargeReservationCostsNoMemory) {
    // Four planes of a large sheet: address space only.
    u8* p = PlatformReserve(0xF0000000u);
    // This is 3.75 GiB, which only works as long as reserving commits nothing.
    ASSERT_NE(p, nullptr);
    PlatformRelease(p, 0xF0000000u);
}

}  // namespace
}  // namespace drvfb
