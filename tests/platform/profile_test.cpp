/*
 * Checks PlatformProfileString, which looks up a key in a section of an INI file and copies its
 * value as UTF-16. A test writes texts.dat as raw bytes in UTF-8 or UTF-16, then reads values back
 * through Get, which also checks the terminator. The directory is made anew for each test, so a
 * test that writes nothing sees a missing file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace drvfb {
namespace {

namespace fs = std::filesystem;

class ProfileStrings : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("drvfb_ini_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void WriteBytes(const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a lookup opens it.
        std::ofstream(dir / "texts.dat", std::ios::binary) << bytes;
    }
    // UTF-16LE with byte-order mark.
    void WriteUtf16(const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            // Low byte first; a character beyond 16 bits is already two units, so U+1F600 is
            // written as 3D D8 00 DE.
            bytes.push_back(char(c & 0xFF));
            bytes.push_back(char(c >> 8));
        }
        WriteBytes(bytes);
    }
    std::u16string Path() const {
        std::u16string out;
        // Going through u8 keeps bytes from 0x80 up from being sign-extended: 0xC3 becomes 0x00C3,
        // not 0xFFC3.
        for (char c : (dir / "texts.dat").string()) out.push_back(char16_t(u8(c)));
        return out;
    }
    // The capacity must lie between 1 and 128, the size of the local buffer, because the unit
    // after the copied text is read as the terminator.
    std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* fallback = u"dflt",
                       u32 capacity = 128, u32* copied = nullptr) {
        char16_t out[128];
        // Filled with a marker so that a missing terminator cannot pass as a stray zero.
        for (auto& c : out) c = u'#';
        std::u16string path = Path();
        u32 n = PlatformProfileString(section, key, fallback, out, capacity, path.c_str());
        if (copied) *copied = n;
        EXPECT_EQ(out[n], 0);
        return std::u16string(out, n);
    }
    fs::path dir;
};

// Mixes CRLF and LF line ends, blanks around a value, quotes, an empty value, and one key that
// occurs in two sections.
constexpr char SAMPLE[] =
    "; message texts\r\n"
    "[Duplex Dialog]\r\n"
    "DUPLEX_STR1 =  Turn the paper over  \r\n"
    "DUPLEX_STR2=\"  quoted  \"\r\n"
    "EMPTY=\r\n"
    "\r\n"
    "[COLORFB]\n"
    "DUPLEX_STR1=other section\n"
    "Accent=\xc3\xa9t\xc3\xa9\n";

TEST_F(ProfileStrings, Utf8FindsKeysCaseInsensitively) {
    WriteBytes(SAMPLE);
    EXPECT_EQ(Get(u"Duplex Dialog", u"DUPLEX_STR1"), u"Turn the paper over");
    EXPECT_EQ(Get(u"duplex dialog", u"duplex_str1"), u"Turn the paper over");
    EXPECT_EQ(Get(u"COLORFB", u"DUPLEX_STR1"), u"other section");
    EXPECT_EQ(Get(u"colorfb", u"accent"), u"\u00e9t\u00e9");
    // The quotes are removed, but they protect the blanks inside them from trimming.
    EXPECT_EQ(Get(u"Duplex Dialog", u"DUPLEX_STR2"), u"  quoted  ");
    // A key that is present with no value gives an empty string and not the default.
    EXPECT_EQ(Get(u"Duplex Dialog", u"EMPTY"), u"");
}

TEST_F(ProfileStrings, Utf8WithByteOrderMark) {
    WriteBytes(std::string("\xEF\xBB\xBF") + SAMPLE);
    EXPECT_EQ(Get(u"Duplex Dialog", u"DUPLEX_STR1"), u"Turn the paper over");
}

TEST_F(ProfileStrings, Utf16LittleEndianWithByteOrderMark) {
    WriteUtf16(u"[Booklet Dialog]\r\nBOOKLET_STR1=Stack \u00e9 \U0001F600\r\n");
    EXPECT_EQ(Get(u"Booklet Dialog", u"BOOKLET_STR1"), u"Stack \u00e9 \U0001F600");
    EXPECT_EQ(Get(u"Booklet Dialog", u"Missing"), u"dflt");
}

TEST_F(ProfileStrings, DefaultForMissingFileSectionOrKey) {
    EXPECT_EQ(Get(u"Duplex Dialog", u"DUPLEX_STR1"), u"dflt");  // no file yet
    WriteBytes(SAMPLE);
    EXPECT_EQ(Get(u"No Such Section", u"DUPLEX_STR1"), u"dflt");
    EXPECT_EQ(Get(u"Duplex Dialog", u"NO_SUCH_KEY"), u"dflt");
    EXPECT_EQ(Get(u"Duplex Dialog", u"Accent"), u"dflt");  // key of another section
    // A null default counts as an empty one.
    EXPECT_EQ(Get(u"Duplex Dialog", u"NO_SUCH_KEY", nullptr), u"");
    // Trailing blanks are cut from the default too.
    EXPECT_EQ(Get(u"Duplex Dialog", u"NO_SUCH_KEY", u"trailing   "), u"trailing");
}

TEST_F(ProfileStrings, ValueAndDefaultAreCutToCapacity) {
    WriteBytes(SAMPLE);
    u32 copied = 0;
    // Capacity includes the terminator: 5 leaves room for the four units of "Turn", and the
    // returned count is 4.
    EXPECT_EQ(Get(u"Duplex Dialog", u"DUPLEX_STR1", u"dflt", 5, &copied), u"Turn");
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(Get(u"Duplex Dialog", u"NONE", u"default", 4, &copied), u"def");
    EXPECT_EQ(copied, 3u);
    EXPECT_EQ(Get(u"Duplex Dialog", u"DUPLEX_STR1", u"dflt", 1, &copied), u"");
    EXPECT_EQ(copied, 0u);
    // With capacity 0 not even a terminator may be written. Get cannot test this, since it expects
    // one.
    char16_t untouched = u'#';
    std::u16string path = Path();
    EXPECT_EQ(PlatformProfileString(u"Duplex Dialog", u"DUPLEX_STR1", u"d", &untouched, 0, path.c_str()), 0u);
    EXPECT_EQ(untouched, u'#');
}

TEST_F(ProfileStrings, MalformedLinesAreSkipped) {
    // Holds a header without its bracket, a line without an equals sign, an empty key, and bytes
    // that are not valid UTF-8. The good key between them must still be found.
    WriteBytes("[Broken\nkey without equals\n=novalue\n[S]\nK=v\n\xff\xfe=odd\n");
    EXPECT_EQ(Get(u"S", u"K"), u"v");
    EXPECT_EQ(Get(u"Broken", u"key without equals"), u"dflt");
}

}  // namespace
}  // namespace drvfb
