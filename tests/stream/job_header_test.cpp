/*
 * Pins down the exact bytes of the header, second-pass header and trailer that frame a print job.
 * A test changes fields of job->settings and then calls Sent, which points the channel at a new
 * recording printer, runs one writer, flushes the buffer and returns what arrived. Whole-text
 * tests fix the order of the lines, while the parameterised suite takes one setting per case from
 * tables and compares just the line it affects. Both routes share the fixture's job, so settings
 * made earlier in a test still hold when the next header is written.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/job_state.h"
#include "platform/platform.h"
#include "stream/printer_stream.h"
#include "support/recording_printer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

// Opens both headers with no line end after it; in the trailer it comes near the end and is
// followed by CR LF. The hex escape stops at '%', which is not a hex digit, so the first byte is
// 0x1B alone.
const std::string UEL = "\x1b%-12345X";

// Members are destroyed in reverse order of declaration, so printer outlives job and the handle
// stored by SetUp stays valid while the job is torn down.
class JobHeader : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // job without checking it again.
        ASSERT_NE(job, nullptr);
        job->channel.printerHandle = printer.handle;
        // The writers put nothing into a channel whose spoolOpen is 0, so the fixture opens it by
        // hand instead of starting a document.
        job->channel.spoolOpen = 1;
    }
    // The bytes of one header, checking that it went out as one write.
    std::string Sent(void (*writer)(JobState&)) {
        // A recorder per call keeps the bytes of two headers written in one test apart.
        test::RecordingPrinter p;
        job->channel.printerHandle = p.handle;
        // Without this reset, bytes still held from an earlier write would be sent in front of the
        // header and spoil both the length check and the comparison.
        job->channel.spoolCount = 0;
        writer(*job);
        // The order of checks matters: no call before the flush and exactly one after it together
        // show that the text left in a single piece.
        EXPECT_TRUE(p.calls.empty()) << "a header is held in the buffer";
        EXPECT_LE(job->channel.spoolCount, 320u);
        SpoolFlush(*job);
        EXPECT_EQ(p.calls.size(), 1u);
        return p.AllBytes();
    }
    std::string Header() { return Sent(WriteJobHeader); }
    std::string SecondPass() { return Sent(WriteDuplexJobHeader); }
    test::RecordingPrinter printer;
    test::JobPtr job = test::NewJob();
};

// This test leaves monochrome as NewJob set it. The nine fields changed below would each alter a
// monochrome header, but here the text must stay the same: density 2, for instance, still gives
// DENSITY = 1 and not 5.
TEST_F(JobHeader, ColourJobIsFixedWhateverTheSettings) {
    const std::string expected = UEL +
                                 "@PJL SET PAPERTYPE = NORMAL ON\r\n"
                                 "@PJL SET DENSITY = 1\r\n"
                                 "@PJL SET TONERSAVE = OFF\r\n"
                                 "@PJL ENTER LANGUAGE = SMART\r\n"
                                 "$PJL JOB START\r\n";
    // Taken before any setting changes, so the later comparison with the same string shows that
    // the settings have no effect.
    EXPECT_EQ(Header(), expected);
    job->settings.mediaType = 2;
    job->settings.jobTimeout = 300;
    job->settings.density = 2;
    job->settings.economode = 1;
    job->settings.powerSaveTime = 30;
    job->settings.retMode = 1;
    job->settings.jamRecovery = 1;
    job->settings.reprint = 1;
    job->settings.altitude = 1;
    EXPECT_EQ(Header(), expected);
    // Here the second pass is the first header plus one closing line. In a monochrome job the two
    // differ in more places, so they can't be derived from each other there.
    EXPECT_EQ(SecondPass(), expected + "$PJL MANUAL DUPLEX\r\n");
}

// Zero is a real value for each setting, not a missing one: density 0 gives 3, and powerSaveTime 0
// gives POWERSAVE = OFF with no POWERSAVETIME line. The space after that OFF is part of the
// expected bytes.
TEST_F(JobHeader, MonochromeWithAllSettingsZero) {
    job->settings.monochrome = 1;
    EXPECT_EQ(Header(), UEL +
                            "@PJL SET PAPERTYPE = OFF\r\n"
                            "@PJL DEFAULT TIMEOUT = 0\r\n"
                            "@PJL SET DENSITY = 3\r\n"
                            "@PJL SET ECONOMODE = OFF\r\n"
                            "@PJL DEFAULT POWERSAVE = OFF \r\n"
                            "@PJL SET RET = OFF\r\n"
                            "@PJL SET JAMRECOVERY = OFF\r\n"
                            "@PJL SET REPRINT = OFF\r\n"
                            "@PJL SET ALTITUDE = LOW\r\n"
                            "@PJL ENTER LANGUAGE = SMART\r\n"
                            "$PJL JOB START\r\n");
    // The second pass uses SET where the job header uses DEFAULT, has no ALTITUDE line, and turns
    // timeout 0 into 15 where the job header keeps 0.
    EXPECT_EQ(SecondPass(), UEL +
                                "@PJL SET PAPERTYPE = OFF\r\n"
                                "@PJL SET TIMEOUT = 15\r\n"
                                "@PJL SET DENSITY = 3\r\n"
                                "@PJL SET ECONOMODE = OFF\r\n"
                                "@PJL SET POWERSAVE = OFF \r\n"
                                "@PJL SET RET = OFF\r\n"
                                "@PJL SET JAMRECOVERY = OFF\r\n"
                                "@PJL SET REPRINT = OFF\r\n"
                                "@PJL ENTER LANGUAGE = SMART\r\n"
                                "$PJL JOB START\r\n"
                                "$PJL MANUAL DUPLEX\r\n");
}

// Gives each field a value that moves its line away from the all-zero result, so a line wired to
// the wrong field shows up. Fields are also given different numbers where they print one, such as
// 90 for the timeout and 45 for the power save time.
TEST_F(JobHeader, MonochromeWithEverySettingSet) {
    // The value 3 selects the same layout as 1 does in the other tests, so the writers must not
    // compare this field with 1.
    job->settings.monochrome = 3;
    job->settings.mediaType = 5;
    job->settings.jobTimeout = 90;
    job->settings.density = 2;
    job->settings.economode = 1;
    job->settings.powerSaveTime = 45;
    job->settings.retMode = 2;
    job->settings.jamRecovery = 1;
    // A reprint of 7 must read as ON, as 1 and 2 do in the option table.
    job->settings.reprint = 7;
    job->settings.altitude = 1;
    EXPECT_EQ(Header(), UEL +
                            "@PJL SET PAPERTYPE = COLOR\r\n"
                            "@PJL DEFAULT TIMEOUT = 90\r\n"
                            "@PJL SET DENSITY = 5\r\n"
                            "@PJL SET ECONOMODE = ON\r\n"
                            "@PJL DEFAULT POWERSAVE = ON\r\n"
                            "@PJL DEFAULT POWERSAVETIME = 45\r\n"
                            "@PJL SET RET = GRAY\r\n"
                            "@PJL SET JAMRECOVERY = ON\r\n"
                            "@PJL SET REPRINT = ON\r\n"
                            "@PJL SET ALTITUDE = HIGH\r\n"
                            "@PJL ENTER LANGUAGE = SMART\r\n"
                            "$PJL JOB START\r\n");
    // Media type 5 is COLOR in the job header but LABEL here, because the two writers map the same
    // number to different words.
    EXPECT_EQ(SecondPass(), UEL +
                                "@PJL SET PAPERTYPE = LABEL\r\n"
                                "@PJL SET TIMEOUT = 90\r\n"
                                "@PJL SET DENSITY = 5\r\n"
                                "@PJL SET ECONOMODE = ON\r\n"
                                "@PJL SET POWERSAVE = ON\r\n"
                                "@PJL SET POWERSAVETIME = 45\r\n"
                                "@PJL SET RET = GRAY\r\n"
                                "@PJL SET JAMRECOVERY = ON\r\n"
                                "@PJL SET REPRINT = ON\r\n"
                                "@PJL ENTER LANGUAGE = SMART\r\n"
                                "$PJL JOB START\r\n"
                                "$PJL MANUAL DUPLEX\r\n");
}

// One setting at a time in a monochrome job: the line it gives in the job
// header and in the second-pass header ("" = no such line).
struct WordCase {
    const char* name;
    // A plain function pointer, so a case can use a lambda only if it captures nothing.
    void (*set)(JobState&);
    // Both lines are written without CR LF, which the test adds, and must contain '=', since the
    // search prefix is cut there.
    const char* jobLine;
    const char* secondLine;
};

// The test framework finds this by argument-dependent lookup and prints the case name in its
// reports; without it a failing case would show as raw bytes of the struct.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the existing fixture, so table cases go through the same Sent checks on
// buffering and length as the whole-text tests.
class JobHeaderWords : public JobHeader, public ::testing::WithParamInterface<WordCase> {};

TEST_P(JobHeaderWords, LineInEachVariant) {
    // Must be non-zero, because the colour header ignores the settings that the tables vary.
    job->settings.monochrome = 1;
    GetParam().set(*job);
    // Returns the first line starting with prefix, including its CR LF, which is why 2 is added to
    // the end position. A missing line gives an empty string, which can't equal an expected text
    // that ends in CR LF.
    auto lineIn = [](const std::string& text, const std::string& prefix) {
        size_t at = text.find(prefix);
        if (at == std::string::npos) return std::string();
        return text.substr(at, text.find("\r\n", at) + 2 - at);
    };
    // Cuts after '=', so "@PJL SET DENSITY = 5" is looked up as "@PJL SET DENSITY =" and a wrong
    // value is reported as the line actually sent. Keeping the " =" also stops a search for
    // POWERSAVE from matching POWERSAVETIME.
    auto prefixOf = [](const std::string& line) { return line.substr(0, line.find('=') + 1); };
    std::string jobLine = GetParam().jobLine, secondLine = GetParam().secondLine;
    // An empty string skips this half of the comparison; that a line is absent is checked by
    // separate tests further down.
    if (!jobLine.empty()) {
        EXPECT_EQ(lineIn(Header(), prefixOf(jobLine)), jobLine + "\r\n");
    }
    if (!secondLine.empty()) {
        EXPECT_EQ(lineIn(SecondPass(), prefixOf(secondLine)), secondLine + "\r\n");
    }
}

// The lambda captures nothing, so it converts to the function pointer in WordCase. The field name
// is pasted in as written, which lets one macro serve fields of different types.
#define SET(field, value) [](JobState& j) { j.settings.field = value; }

// Both columns need their own values: type 2 is THICK in the job header and BOND in the second
// pass, and types 9 and 10 have words only in the job header. Values outside the range, here 0, 11
// and 0xFFFF across the tests, fall back to OFF.
const WordCase PAPER_TYPE_CASES[] = {
    {"media1", SET(mediaType, 1), "@PJL SET PAPERTYPE = NORMAL", "@PJL SET PAPERTYPE = NORMAL"},
    {"media2", SET(mediaType, 2), "@PJL SET PAPERTYPE = THICK", "@PJL SET PAPERTYPE = BOND"},
    {"media3", SET(mediaType, 3), "@PJL SET PAPERTYPE = THIN", "@PJL SET PAPERTYPE = OHP"},
    {"media4", SET(mediaType, 4), "@PJL SET PAPERTYPE = BOND", "@PJL SET PAPERTYPE = CARD"},
    {"media5", SET(mediaType, 5), "@PJL SET PAPERTYPE = COLOR", "@PJL SET PAPERTYPE = LABEL"},
    {"media6", SET(mediaType, 6), "@PJL SET PAPERTYPE = CARD", "@PJL SET PAPERTYPE = USED"},
    {"media7", SET(mediaType, 7), "@PJL SET PAPERTYPE = LABEL", "@PJL SET PAPERTYPE = COLOR"},
    {"media8", SET(mediaType, 8), "@PJL SET PAPERTYPE = OHP", "@PJL SET PAPERTYPE = ENV"},
    {"media9", SET(mediaType, 9), "@PJL SET PAPERTYPE = ENV", "@PJL SET PAPERTYPE = OFF"},
    {"media10", SET(mediaType, 10), "@PJL SET PAPERTYPE = USED", "@PJL SET PAPERTYPE = OFF"},
    {"media11", SET(mediaType, 11), "@PJL SET PAPERTYPE = OFF", "@PJL SET PAPERTYPE = OFF"},
    {"mediaNegative", SET(mediaType, 0xFFFF), "@PJL SET PAPERTYPE = OFF", "@PJL SET PAPERTYPE = OFF"},
};
// No name generator is given, so cases are numbered and the readable name comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(PaperType, JobHeaderWords, ::testing::ValuesIn(PAPER_TYPE_CASES));

// Listed times pass through unchanged, while an unlisted one such as 45 becomes 15. The second
// pass also replaces 0 and 300 by 15. tHuge has 300 (0x012C) in its low 16 bits, so it would print
// 300 if the value were cut to 16 bits before the lookup.
const WordCase TIMEOUT_CASES[] = {
    {"t0", SET(jobTimeout, 0), "@PJL DEFAULT TIMEOUT = 0", "@PJL SET TIMEOUT = 15"},
    {"t15", SET(jobTimeout, 15), "@PJL DEFAULT TIMEOUT = 15", "@PJL SET TIMEOUT = 15"},
    {"t30", SET(jobTimeout, 30), "@PJL DEFAULT TIMEOUT = 30", "@PJL SET TIMEOUT = 30"},
    {"t60", SET(jobTimeout, 60), "@PJL DEFAULT TIMEOUT = 60", "@PJL SET TIMEOUT = 60"},
    {"t90", SET(jobTimeout, 90), "@PJL DEFAULT TIMEOUT = 90", "@PJL SET TIMEOUT = 90"},
    {"t120", SET(jobTimeout, 120), "@PJL DEFAULT TIMEOUT = 120", "@PJL SET TIMEOUT = 120"},
    {"t180", SET(jobTimeout, 180), "@PJL DEFAULT TIMEOUT = 180", "@PJL SET TIMEOUT = 180"},
    {"t240", SET(jobTimeout, 240), "@PJL DEFAULT TIMEOUT = 240", "@PJL SET TIMEOUT = 240"},
    {"t300", SET(jobTimeout, 300), "@PJL DEFAULT TIMEOUT = 300", "@PJL SET TIMEOUT = 15"},
    {"t45", SET(jobTimeout, 45), "@PJL DEFAULT TIMEOUT = 15", "@PJL SET TIMEOUT = 15"},
    {"tHuge", SET(jobTimeout, 0x8000012C), "@PJL DEFAULT TIMEOUT = 15", "@PJL SET TIMEOUT = 15"},
};
INSTANTIATE_TEST_SUITE_P(Timeout, JobHeaderWords, ::testing::ValuesIn(TIMEOUT_CASES));

// An unlisted time has a different fallback in each header: 20 gives 5 in the first and 15 in the
// second. 0xFFFB is -5 in 16 bits and takes the same fallback, so it isn't treated as off. The
// last two cases check the ON/OFF line instead of the time.
const WordCase POWER_SAVE_CASES[] = {
    {"p5", SET(powerSaveTime, 5), "@PJL DEFAULT POWERSAVETIME = 5", "@PJL SET POWERSAVETIME = 5"},
    {"p10", SET(powerSaveTime, 10), "@PJL DEFAULT POWERSAVETIME = 10", "@PJL SET POWERSAVETIME = 10"},
    {"p15", SET(powerSaveTime, 15), "@PJL DEFAULT POWERSAVETIME = 15", "@PJL SET POWERSAVETIME = 15"},
    {"p30", SET(powerSaveTime, 30), "@PJL DEFAULT POWERSAVETIME = 30", "@PJL SET POWERSAVETIME = 30"},
    {"p45", SET(powerSaveTime, 45), "@PJL DEFAULT POWERSAVETIME = 45", "@PJL SET POWERSAVETIME = 45"},
    {"p60", SET(powerSaveTime, 60), "@PJL DEFAULT POWERSAVETIME = 60", "@PJL SET POWERSAVETIME = 60"},
    {"p20", SET(powerSaveTime, 20), "@PJL DEFAULT POWERSAVETIME = 5", "@PJL SET POWERSAVETIME = 15"},
    {"pNegative", SET(powerSaveTime, 0xFFFB), "@PJL DEFAULT POWERSAVETIME = 5", "@PJL SET POWERSAVETIME = 15"},
    {"p5On", SET(powerSaveTime, 5), "@PJL DEFAULT POWERSAVE = ON", "@PJL SET POWERSAVE = ON"},
    {"p0Off", SET(powerSaveTime, 0), "@PJL DEFAULT POWERSAVE = OFF ", "@PJL SET POWERSAVE = OFF "},
};
INSTANTIATE_TEST_SUITE_P(PowerSave, JobHeaderWords, ::testing::ValuesIn(POWER_SAVE_CASES));

// The density setting is a code and not the printed number: 1 gives 1, 2 gives 5, and 3 and 5 both
// give 3. For reprint, 2 still means ON, whereas for jamRecovery and altitude 2 falls back to OFF
// and LOW.
const WordCase OPTION_CASES[] = {
    {"density1", SET(density, 1), "@PJL SET DENSITY = 1", "@PJL SET DENSITY = 1"},
    {"density2", SET(density, 2), "@PJL SET DENSITY = 5", "@PJL SET DENSITY = 5"},
    {"density3", SET(density, 3), "@PJL SET DENSITY = 3", "@PJL SET DENSITY = 3"},
    {"density5", SET(density, 5), "@PJL SET DENSITY = 3", "@PJL SET DENSITY = 3"},
    {"economode1", SET(economode, 1), "@PJL SET ECONOMODE = ON", "@PJL SET ECONOMODE = ON"},
    {"economode3", SET(economode, 3), "@PJL SET ECONOMODE = OFF", "@PJL SET ECONOMODE = OFF"},
    {"ret1", SET(retMode, 1), "@PJL SET RET = ON", "@PJL SET RET = ON"},
    {"ret2", SET(retMode, 2), "@PJL SET RET = GRAY", "@PJL SET RET = GRAY"},
    {"ret3", SET(retMode, 3), "@PJL SET RET = OFF", "@PJL SET RET = OFF"},
    {"jam1", SET(jamRecovery, 1), "@PJL SET JAMRECOVERY = ON", "@PJL SET JAMRECOVERY = ON"},
    {"jam2", SET(jamRecovery, 2), "@PJL SET JAMRECOVERY = OFF", "@PJL SET JAMRECOVERY = OFF"},
    {"reprint1", SET(reprint, 1), "@PJL SET REPRINT = ON", "@PJL SET REPRINT = ON"},
    {"reprint2", SET(reprint, 2), "@PJL SET REPRINT = ON", "@PJL SET REPRINT = ON"},
    {"altitude1", SET(altitude, 1), "@PJL SET ALTITUDE = HIGH", ""},
    {"altitude2", SET(altitude, 2), "@PJL SET ALTITUDE = LOW", ""},
};
INSTANTIATE_TEST_SUITE_P(Options, JobHeaderWords, ::testing::ValuesIn(OPTION_CASES));

#undef SET

// Economode 2 is a third state besides ON and OFF. It can't be a table case, since an empty
// expected line there is skipped, so the bare keyword is searched for in the full text.
TEST_F(JobHeader, EconomodeTwoLeavesTheLineOut) {
    job->settings.monochrome = 1;
    job->settings.economode = 2;
    EXPECT_EQ(Header().find("ECONOMODE"), std::string::npos);
    EXPECT_EQ(SecondPass().find("ECONOMODE"), std::string::npos);
}

TEST_F(JobHeader, SecondPassHasNoAltitude) {
    job->settings.monochrome = 1;
    // Set to 1, which gives ALTITUDE = HIGH in the job header, so the absence below comes from the
    // writer and not from an unset field.
    job->settings.altitude = 1;
    EXPECT_EQ(SecondPass().find("ALTITUDE"), std::string::npos);
}

// Passing the trailer through Sent also holds it to the same rules as the headers: buffered until
// the flush and sent in one write.
TEST_F(JobHeader, Trailer) {
    std::string trailer = Sent(WriteJobTrailer);
    EXPECT_EQ(trailer,
              "$PJL EOJ\r\n$PJL SYNC\r\n$PJL RELEASE 0 2047\r\n$PJL GARBAGE\r\n\x1b%-12345X\r\n");
}

// Uses the fixture's own printer instead of Sent, because Sent expects one write and here there
// must be none.
TEST_F(JobHeader, NothingWithoutWorkAreaOrOnAClosedChannel) {
    // With an allocation failure armed, the header must be left out entirely; a partly written one
    // would show in spoolCount.
    PlatformTestFailAlloc(1);
    WriteJobHeader(*job);
    EXPECT_EQ(job->channel.spoolCount, 0u);
    // The second half repeats the check for all three writers on a closed channel, where neither
    // the buffer nor the printer may change.
    job->channel.spoolOpen = 0;
    WriteJobHeader(*job);
    WriteDuplexJobHeader(*job);
    WriteJobTrailer(*job);
    EXPECT_EQ(job->channel.spoolCount, 0u);
    EXPECT_TRUE(printer.calls.empty());
}

}  // namespace
}  // namespace drvfb
