/*
 * Checks the colour library's life within a job against a fake liblmicm.so that records what it is
 * called with. The fixture opens the same shared object as the driver, so the counters and the
 * parameter block it reads are the ones the driver's calls changed. ConfigureJob or
 * LoadColourLibrary fills the block and creates the transform, and ReleaseJob deletes it. Because
 * the records live in the loaded object and outlast a test, they are reset before each test and
 * between table cases.
 */
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "drvfb/host.h"
#include "support/pinfo_builder.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

// The fake library's records, reached through the same loaded object that the
// library under test loads.
struct FakeIcm {
    void* module = nullptr;
    u8* block = nullptr;
    int* creates = nullptr;
    int* deletes = nullptr;
    uintptr_t* deletedHandle = nullptr;
    uintptr_t* createArgs = nullptr;

    FakeIcm() {
        module = dlopen(DRV_FAKE_LMICM_DIR "/liblmicm.so", RTLD_NOW);
        // After a failed load the pointers stay null, and SetUp stops the test before the body
        // uses them.
        if (!module) return;
        block = static_cast<u8*>(dlsym(module, "g_fakeIcmBlock"));
        creates = static_cast<int*>(dlsym(module, "g_fakeIcmCreates"));
        deletes = static_cast<int*>(dlsym(module, "g_fakeIcmDeletes"));
        deletedHandle = static_cast<uintptr_t*>(dlsym(module, "g_fakeIcmDeletedHandle"));
        createArgs = static_cast<uintptr_t*>(dlsym(module, "g_fakeIcmCreateArgs"));
    }
    ~FakeIcm() {
        if (module) dlclose(module);
    }
    void Reset() {
        // The fill is not zero, so a zero read from the block later cannot be left over from this
        // reset.
        std::memset(block, 0xEE, COLOUR_BLOCK_SIZE);
        *creates = *deletes = 0;
        *deletedHandle = 0;
    }
};

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads little-endian 16-bit units up to the first zero, at most 256. The count leaves out the
// terminator, so it is also the index where the zero tail starts; 256 means that no terminator was
// found.
std::u16string BlockPath(const u8* block, u32 offset, u32* units) {
    std::u16string s;
    *units = 0;
    for (u32 i = 0; i < 256; ++i) {
        const char16_t c = char16_t(ReadLe16(block + offset + 2 * i));
        if (!c) break;
        s += c;
        ++*units;
    }
    return s;
}

class ColourLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_NE(fake.module, nullptr) << dlerror();
        ASSERT_NE(fake.block, nullptr);
        fake.Reset();
        DrvFBHostSetSystemDirectory(DRV_FAKE_LMICM_DIR);
        // The one pair in these tests that loads the library; single tests change it from here.
        record.Set16(DRVFB_PINFO_MONOCHROME, 0).Set16(DRVFB_PINFO_COLOR_MATCHING, 2);
    }
    void TearDown() override {
        ReleaseJob(*job);
        DrvFBHostSetSystemDirectory(".");
    }
    // Declared first and so destroyed last: the fake's module stays open until the job is gone.
    FakeIcm fake;
    test::JobPtr job = test::NewJob();
    test::PInfoBuilder record;
};

TEST_F(ColourLibraryTest, BlockCarriesTheJobValues) {
    record.Set16(DRVFB_PINFO_RESOLUTION, 300)
        .Set16(DRVFB_PINFO_MEDIA_TYPE, 0xFFFE)     // -2
        .Set16(DRVFB_PINFO_ICM_VALUE_1, 0x8000)    // -32768
        .Set32(DRVFB_PINFO_ICM_VALUE_2, 0xABCD0005)  // only the low 16 bits
        .Set16(DRVFB_PINFO_ICM_VALUE_3, 0x7FFF);
    // The seven values lie 4 bytes apart in the record, though only 16 bits of each are set here.
    // 0xFFF0 + i is -16 + i as a signed number.
    for (u32 i = 0; i < 7; ++i) record.Set16(DRVFB_PINFO_ICM_VALUES_4_TO_10 + 4 * i, u16(0xFFF0 + i));
    ASSERT_EQ(ConfigureJob(*job, record.data()), 1);
    ASSERT_NE(job->colourLibrary.icmModule, nullptr);
    EXPECT_EQ(job->colourLibrary.icmTransform, 0x1234u);
    EXPECT_NE(job->colourLibrary.icmDeleteTransform, nullptr);
    ASSERT_EQ(*fake.creates, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fake.createArgs[i], 0u) << i;
    EXPECT_NE(fake.createArgs[5], 0u);

    const u8* b = fake.block;
    EXPECT_EQ(ReadLe32(b + 0), 300u);
    EXPECT_EQ(ReadLe32(b + 4), 0xFFFFFFFEu);
    // The 16-bit settings are widened with their sign: 0x8000 becomes 0xFFFF8000, just as 0xFFFE
    // became 0xFFFFFFFE above.
    EXPECT_EQ(ReadLe32(b + 8), 0xFFFF8000u);
    EXPECT_EQ(ReadLe32(b + 12), 3u);
    EXPECT_EQ(ReadLe32(b + 16), 0u);
    EXPECT_EQ(ReadLe32(b + 20), 5u);
    EXPECT_EQ(ReadLe32(b + 24), 0x7FFFu);
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(ReadLe32(b + 28 + 4 * i), 0xFFFFFFF0u + i) << i;
    EXPECT_EQ(ReadLe32(b + 56), 50u);

    const std::u16string dir = Widen(DRV_FAKE_LMICM_DIR);
    u32 units = 0;
    EXPECT_EQ(BlockPath(b, 60, &units), dir + u"\\color\\lmicc.icm");
    // The rest of the field must be zero up to its 256th unit. The field takes 512 bytes, so the
    // second path starts at 60 + 512 = 572.
    for (u32 i = units; i < 256; ++i) ASSERT_EQ(ReadLe16(b + 60 + 2 * i), 0) << i;
    EXPECT_EQ(BlockPath(b, 572, &units), dir + u"\\color\\sRGB Color Space Profile.icm");
    for (u32 i = units; i < 256; ++i) ASSERT_EQ(ReadLe16(b + 572 + 2 * i), 0) << i;
}

TEST_F(ColourLibraryTest, ReleaseDeletesTheTransformOnce) {
    ASSERT_EQ(ConfigureJob(*job, record.data()), 1);
    ASSERT_EQ(job->colourLibrary.icmTransform, 0x1234u);
    EXPECT_EQ(ReleaseJob(*job), 1);
    EXPECT_EQ(*fake.deletes, 1);
    EXPECT_EQ(*fake.deletedHandle, 0x1234u);
    EXPECT_EQ(job->colourLibrary.icmModule, nullptr);
    EXPECT_EQ(job->colourLibrary.icmTransform, 0u);
    // A second release finds the handle already cleared, so the delete count must stay at 1.
    EXPECT_EQ(ReleaseJob(*job), 1);
    EXPECT_EQ(*fake.deletes, 1);
}

TEST_F(ColourLibraryTest, OnlyWithColourMatchingInColourJobs) {
    // Only matching value 2 in a colour job creates a transform; 1, 0 and 3 do not, nor does 2 in
    // a monochrome job.
    const struct { u16 monochrome, matching; int creates; } cases[] = {
        {0, 2, 1}, {0, 1, 0}, {0, 0, 0}, {0, 3, 0}, {1, 2, 0}};
    for (const auto& c : cases) {
        fake.Reset();
        record.Set16(DRVFB_PINFO_MONOCHROME, c.monochrome).Set16(DRVFB_PINFO_COLOR_MATCHING, c.matching);
        ConfigureJob(*job, record.data());
        EXPECT_EQ(*fake.creates, c.creates) << c.monochrome << " " << c.matching;
        EXPECT_EQ(job->colourLibrary.icmModule != nullptr, c.creates == 1);
        ReleaseJob(*job);
        EXPECT_EQ(*fake.deletes, c.creates);
    }
}

// A system directory longer than the 127 units its buffer holds is cut there;
// both paths stay inside their 256 units.
TEST_F(ColourLibraryTest, LongSystemDirectoryIsCut) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("drvfb-icm-" + std::to_string(getpid()));
    // Kept because the loop below extends dir: removing top at the end takes the whole nested tree
    // with it.
    const fs::path top = dir;
    while (dir.native().size() < 200) dir /= std::string(40, 'd');
    fs::create_directories(dir);
    // The link leads to the file the fixture has already opened, so the records read through
    // fake.block are those of this load.
    fs::create_symlink(fs::path(DRV_FAKE_LMICM_DIR) / "liblmicm.so", dir / "liblmicm.so");
    DrvFBHostSetSystemDirectory(dir.c_str());
    // Set directly, since this test calls LoadColourLibrary without ConfigureJob.
    job->settings.colorMatching = 2;
    const bool loaded = LoadColourLibrary(*job) == 1;
    // Removed before the assertion, so that a failed load leaves no directories behind.
    fs::remove_all(top);
    ASSERT_TRUE(loaded);
    const std::u16string cut = Widen(dir.native().substr(0, 127));
    u32 units = 0;
    EXPECT_EQ(BlockPath(fake.block, 60, &units), cut + u"\\color\\lmicc.icm");
    // The longer of the two: 127 units of directory, 7 of "\color\" and 28 of file name make 162,
    // within the 256 of the field.
    EXPECT_EQ(BlockPath(fake.block, 572, &units), cut + u"\\color\\sRGB Color Space Profile.icm");
    EXPECT_EQ(ReadLe32(fake.block + 56), 50u);  // the field before the first path is intact
}

}  // namespace
}  // namespace drvfb
