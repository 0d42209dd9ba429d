/*
 * Checks the platform file layer against real files in a scratch directory: positions and sizes,
 * the open modes, exclusive and shared access, fault injection and path conversion. Each test
 * passes a Windows-style UTF-16 path to the layer and then inspects the result through the
 * standard library, so the layer is not checked only by itself. Handles must be closed before the
 * contents are compared or the file is opened again exclusively.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace drvfb {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory named after it, emptied before and removed after, so files cannot
// leak from one test to another.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("drvfb_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The path in Windows form: UTF-16 with backslashes.
    std::u16string WinPath(const std::string& name) const {
        // Joining an empty name leaves a trailing separator, so WinPath("") can be used as a
        // prefix. The cast to u8 keeps bytes above 0x7F from being sign-extended; they are widened
        // one by one, not decoded as UTF-8.
        std::string s = (dir / name).string();
        std::u16string out;
        for (char c : s) out.push_back(c == '/' ? u'\\' : char16_t(u8(c)));
        return out;
    }
    // Reads in binary mode so that zero bytes and line ends arrive unchanged. A missing file reads
    // as an empty string.
    std::string Contents(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

TEST_F(PlatformFiles, WriteSeekReadSize) {
    auto path = WinPath("a.bin");
    PlatformFile* f = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(PlatformWriteFile(f, "hello world", 11));
    EXPECT_EQ(PlatformFileSize(f), 11);
    EXPECT_EQ(PlatformSeekFile(f, 6, SeekFrom::BEGIN), 6);
    char buf[16] = {};
    u32 got = 0;
    // A read past the end succeeds with what is left: 16 bytes asked for at position 6 of 11 give
    // 5.
    EXPECT_TRUE(PlatformReadFile(f, buf, 16, &got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buf, got), "world");
    // Seeks return the new absolute position: 11 - 5 = 6, then 6 + 2 = 8. A target before the
    // start gives -1.
    EXPECT_EQ(PlatformSeekFile(f, -5, SeekFrom::END), 6);
    EXPECT_EQ(PlatformSeekFile(f, 2, SeekFrom::CURRENT), 8);
    EXPECT_EQ(PlatformSeekFile(f, -100, SeekFrom::BEGIN), -1);
    EXPECT_TRUE(PlatformReadFile(f, buf, 0, &got));
    EXPECT_EQ(got, 0u);
    PlatformCloseFile(f);
    EXPECT_EQ(Contents("a.bin"), "hello world");
}

TEST_F(PlatformFiles, TruncateAndTheFileFaultHooks) {
    auto path = WinPath("c.bin");
    PlatformFile* f = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(PlatformWriteFile(f, "hello world", 11));
    EXPECT_TRUE(PlatformTruncateFile(f, 5));
    EXPECT_EQ(PlatformFileSize(f), 5);
    EXPECT_FALSE(PlatformTruncateFile(f, -1));
    EXPECT_FALSE(PlatformTruncateFile(nullptr, 0));
    // The argument says which write from now on fails: with 2, the next one passes and the one
    // after it is refused.
    PlatformTestFailFileWrite(2);
    EXPECT_TRUE(PlatformWriteFile(f, "!", 1)) << "the first write from now on still succeeds";
    EXPECT_FALSE(PlatformWriteFile(f, "?", 1));
    EXPECT_TRUE(PlatformWriteFile(f, "", 0)) << "the fault fires once";
    PlatformCloseFile(f);
    // Truncating to 5 left the position at 11, so the "!" lands there and the gap from 5 to 10
    // fills with zeros, 12 bytes in all.
    EXPECT_EQ(Contents("c.bin"), std::string("hello\0\0\0\0\0\0!", 12)) << "written at the position, not the end";

    // A refused create must leave no file behind. The fault is then used up, so the same open
    // works the second time.
    PlatformTestFailFileCreate(1);
    EXPECT_EQ(PlatformOpenFile(WinPath("d.bin").c_str(), FileOpen::CREATE_ALWAYS, true), nullptr);
    EXPECT_FALSE(fs::exists(dir / "d.bin"));
    PlatformFile* again = PlatformOpenFile(WinPath("d.bin").c_str(), FileOpen::CREATE_ALWAYS, true);
    EXPECT_NE(again, nullptr);
    PlatformCloseFile(again);
}

TEST_F(PlatformFiles, CreateAlwaysTruncates) {
    std::ofstream(dir / "t.bin") << "old contents";
    auto path = WinPath("t.bin");
    PlatformFile* f = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, false);
    ASSERT_NE(f, nullptr);
    // The size is 0 right after opening, before any write.
    EXPECT_EQ(PlatformFileSize(f), 0);
    EXPECT_TRUE(PlatformWriteFile(f, "new", 3));
    PlatformCloseFile(f);
    EXPECT_EQ(Contents("t.bin"), "new");
}

TEST_F(PlatformFiles, ExclusiveOpenShutsOutOthersUntilClosed) {
    auto path = WinPath("x.bin");
    PlatformFile* owner = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(PlatformWriteFile(owner, "data", 4));
    // Neither a shared reader nor a second exclusive opener gets in while the owner holds the
    // file.
    EXPECT_EQ(PlatformOpenFile(path.c_str(), FileOpen::OPEN_READ, false), nullptr);
    EXPECT_EQ(PlatformOpenFile(path.c_str(), FileOpen::OPEN_EXISTING, true), nullptr);
    // A refused create must not truncate the holder's file.
    EXPECT_EQ(PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true), nullptr);
    // Still 4 bytes: access has to be settled before the file is truncated.
    EXPECT_EQ(PlatformFileSize(owner), 4);
    PlatformCloseFile(owner);
    PlatformFile* again = PlatformOpenFile(path.c_str(), FileOpen::OPEN_EXISTING, true);
    EXPECT_NE(again, nullptr);
    PlatformCloseFile(again);
}

TEST_F(PlatformFiles, SharedOpenersCoexistButBlockAnExclusiveOne) {
    std::ofstream(dir / "s.bin") << "x";
    auto path = WinPath("s.bin");
    PlatformFile* a = PlatformOpenFile(path.c_str(), FileOpen::OPEN_READ, false);
    PlatformFile* b = PlatformOpenFile(path.c_str(), FileOpen::OPEN_READ, false);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    // Exclusive access is refused as long as shared handles are open, even if they only read.
    EXPECT_EQ(PlatformOpenFile(path.c_str(), FileOpen::OPEN_EXISTING, true), nullptr);
    PlatformCloseFile(a);
    PlatformCloseFile(b);
}

TEST_F(PlatformFiles, OpenExistingFailsWhenMissingAndReadOnlyRefusesWrites) {
    auto missing = WinPath("missing.bin");
    EXPECT_EQ(PlatformOpenFile(missing.c_str(), FileOpen::OPEN_EXISTING, false), nullptr);
    EXPECT_EQ(PlatformOpenFile(missing.c_str(), FileOpen::OPEN_READ, false), nullptr);
    std::ofstream(dir / "r.bin") << "abc";
    auto path = WinPath("r.bin");
    PlatformFile* f = PlatformOpenFile(path.c_str(), FileOpen::OPEN_READ, false);
    ASSERT_NE(f, nullptr);
    // The handle is valid but opened for reading, so the write itself reports the failure and the
    // file keeps its contents.
    EXPECT_FALSE(PlatformWriteFile(f, "z", 1));
    PlatformCloseFile(f);
    EXPECT_EQ(Contents("r.bin"), "abc");
}

TEST_F(PlatformFiles, OpenAlwaysCreatesEmptyOrKeepsContents) {
    auto path = WinPath("o.bin");
    PlatformFile* f = PlatformOpenFile(path.c_str(), FileOpen::OPEN_ALWAYS, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PlatformFileSize(f), 0);
    EXPECT_TRUE(PlatformWriteFile(f, "kept", 4));
    PlatformCloseFile(f);
    // The second open finds the file and must keep its 4 bytes, unlike CREATE_ALWAYS, which would
    // empty it.
    f = PlatformOpenFile(path.c_str(), FileOpen::OPEN_ALWAYS, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PlatformFileSize(f), 4);
    PlatformCloseFile(f);
}

TEST_F(PlatformFiles, DeleteAndNullArguments) {
    std::ofstream(dir / "d.bin") << "x";
    auto path = WinPath("d.bin");
    EXPECT_TRUE(PlatformDeleteFile(path.c_str()));
    EXPECT_FALSE(fs::exists(dir / "d.bin"));
    // Deleting a file that is already gone reports failure.
    EXPECT_FALSE(PlatformDeleteFile(path.c_str()));
    // Null and empty paths are refused with a null handle. The calls on a null handle return a
    // failure value, and closing one does nothing.
    EXPECT_EQ(PlatformOpenFile(nullptr, FileOpen::CREATE_ALWAYS, false), nullptr);
    EXPECT_EQ(PlatformOpenFile(u"", FileOpen::CREATE_ALWAYS, false), nullptr);
    EXPECT_FALSE(PlatformWriteFile(nullptr, "x", 1));
    EXPECT_EQ(PlatformFileSize(nullptr), -1);
    PlatformCloseFile(nullptr);
}

TEST_F(PlatformFiles, NonAsciiNamesBecomeUtf8) {
    // U+1F600 is a surrogate pair in UTF-16 and must become one 4-byte UTF-8 sequence, not two
    // separate 3-byte ones.
    std::u16string path = WinPath("") + u"\u00e9t\u00e9\U0001F600.bin";
    PlatformFile* f = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, false);
    ASSERT_NE(f, nullptr);
    PlatformCloseFile(f);
    EXPECT_TRUE(fs::exists(dir / "\xc3\xa9t\xc3\xa9\xf0\x9f\x98\x80.bin"));
}

}  // namespace
}  // namespace drvfb
