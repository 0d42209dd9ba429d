// The built drvfb command: help, exit statuses, and a bad script that starts
// no job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script_util.h"
#include "test_dir.h"

namespace drvfb::tool {
namespace {

// What one command run by Shell left behind. The status stays -1 if the shell could not be started
// or did not exit normally, so it matches none of the statuses the tests expect. The two streams
// are kept apart as well as joined, because several tests check which one a message went to.
struct Result {
    int status = -1;
    std::string output;  // standard output and error
    std::string out;     // standard output alone
    std::string err;     // standard error alone
};

// Runs `program args` through the shell in the test's directory.
Result Shell(const std::string& program, const std::string& args) {
    Result r;
    // The name is the same for every call in a test. The shell's redirection truncates the file,
    // so each Result holds the errors of its own run.
    const std::string errFile = JoinPath(TestDirectory(), "stderr.txt");
    // The parts are pasted together without quoting. Callers rely on this to pass redirections or
    // a chain of commands, and it means that paths must hold no spaces or shell characters. In a
    // chain, the redirection of standard error applies to the last command alone.
    const std::string command = "cd " + TestDirectory() + " && " + program + " " + args + " 2>" + errFile;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    // The loop above has read to end of file, so the command is not left blocked on a full pipe.
    // The value returned here is a wait status, not the exit code, and has to be unpacked with the
    // macros.
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::string why;
    // Read after pclose has waited for the shell, when the command's error text is complete.
    ReadWholeFile(errFile, r.err, why);
    // Standard output comes first and standard error second, whatever order they were written in.
    // Tests can search this text but can't judge timing from it.
    r.output = r.out + r.err;
    return r;
}

// Each call is a new process started in the same test directory, so a later call can name files
// that an earlier one wrote.
Result Tool(const std::string& args) { return Shell(DRV_TOOL_PATH, args); }

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Shell changes into the same directory, so a test may use either the returned path or the bare
// name in its arguments. The check is an EXPECT because the ASSERT macros need a function that
// returns void.
std::string TempFile(const std::string& name, const std::string& content) {
    const std::string path = JoinPath(TestDirectory(), name);
    std::string why;
    EXPECT_TRUE(WriteWholeFile(path, content.data(), content.size(), why)) << why;
    return path;
}

// The empty entry tests plain "--help". The others end in a space so that the option can be
// appended directly.
TEST(ToolCommand, HelpForEverySubcommand) {
    for (const char* sub : {"", "run ", "asm ", "disasm ", "inspect ", "demo "}) {
        const Result r = Tool(std::string(sub) + "--help");
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.output.find("usage: drvfb"), std::string::npos) << sub << r.output;
    }
}

// Status 2 is kept for arguments that make no sense, while a bad script or an unreadable file
// gives 1. The test creates none of the files named here, so the arguments alone must decide the
// result.
TEST(ToolCommand, BadUsageExitsWith2) {
    for (const char* args : {"frobnicate", "run", "run x.job", "asm x.job", "inspect", "inspect --bogus x",
                             "run x.job -o y.prn --answer maybe", "disasm"}) {
        EXPECT_EQ(Tool(args).status, 2) << args;
    }
}

TEST(ToolCommand, BadScriptStartsNoJob) {
    const std::string job = TempFile("bad.job", "startdoc\npage\nBOX 1 70000\nendpage\nenddoc\n");
    const std::string out = JoinPath(TestDirectory(), "bad-out.prn");
    // Removes any leftover, so that the check for the file at the end speaks of this run alone.
    std::remove(out.c_str());
    const Result r = Tool("run " + job + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(job + ":3:7: BOX width: 70000 is out of range"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(out)) << "no output file, no job";
}

TEST(ToolCommand, FaultAfterAWholeJobStartsNoJob) {
    const std::string job = TempFile("late-bad.job", "settings monochrome=1\nstartdoc\npage\nSET_Y 10\nBOX 2 3\n"
                                                     "endpage\nenddoc\nstartdoc\npage\nBOX 1\nendpage\nenddoc\n");
    const std::string out = JoinPath(TestDirectory(), "late-bad-out.prn");
    std::remove(out.c_str());
    const Result r = Tool("run " + job + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(job + ":10:"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(out)) << "the script is checked before its first job starts";
}

// A round trip: asm turns the page into a command file, and disasm must give back the same two
// commands as text. The second half feeds inspect something that is no stream at all.
TEST(ToolCommand, AsmDisasmAndInspect) {
    const std::string job = TempFile("small.job", "settings monochrome=1\nstartdoc\npage\nSET_Y 10\nBOX 2 3\n"
                                                  "endpage\nenddoc\n");
    const std::string dir = JoinPath(TestDirectory(), "asm-out");
    Result r = Tool("asm " + job + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string page = JoinPath(dir, "page-1.cmd");
    EXPECT_TRUE(Exists(page));
    r = Tool("disasm " + page);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("SET_Y 10\nBOX 2 3\n"), std::string::npos) << r.output;

    const std::string garbage = TempFile("garbage.prn", "not a printer stream");
    r = Tool("inspect " + garbage);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("offset 0: expected a job header"), std::string::npos) << r.output;
    // The JSON form must report the same violation at offset 0 and keep the failing exit status.
    r = Tool("inspect --json " + garbage);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\"violations\": [{\"offset\": 0"), std::string::npos) << r.output;
}

// Two outcomes pass. Either the run succeeds and its stream satisfies the inspector, or it fails
// and says that an entry point returned 0, in which case there is no stream to judge.
TEST(ToolCommand, RunsAJobIntoAStreamTheInspectorAccepts) {
    const std::string job = TempFile("run.job", "settings resolution=600 paperKind=5 monochrome=1 copies=1\n"
                                                "startdoc\npage\nSET_Y 100\nSET_X 64\nBOX 40 400\nendpage\nenddoc\n");
    const std::string out = JoinPath(TestDirectory(), "run-out.prn");
    Result r = Tool("run " + job + " -o " + out);
    // Exit 1 only when an entry point returned 0; that is reported.
    if (r.status != 0) {
        EXPECT_NE(r.output.find("returned 0"), std::string::npos) << r.output;
        return;
    }
    ASSERT_TRUE(Exists(out));
    r = Tool("inspect " + out);
    EXPECT_EQ(r.status, 0) << r.output;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A missing file gives the largest size_t rather than 0, so it can't be mistaken for an empty
// file.
size_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : size_t(-1);
}

// The job-script example of the README, as a reader would copy it.
std::string ReadmeExample() {
    std::string readme, why;
    EXPECT_TRUE(ReadWholeFile(std::string(DRV_SOURCE_DIR) + "/README.md", readme, why)) << why;
    // Matches a fence without a language tag whose first line is a settings command. The offset of
    // 4 used below skips the three backticks and the newline. If there is no such block, the empty
    // result makes the caller's GLYPH_DRAW check fail.
    const size_t start = readme.find("```\nsettings ");
    if (start == std::string::npos) return std::string();
    const size_t end = readme.find("```", start + 4);
    return readme.substr(start + 4, end - start - 4);
}

// The README's example prints the letter its picture shows: the glyph's
// bits, not the block of its size.
TEST(ToolCommand, TheReadmeExamplePrintsItsGlyph) {
    // Runs the example, has inspect write the black plane as a PBM, then parses the script a
    // second time here to learn which pixels should be set.
    const std::string example = ReadmeExample();
    ASSERT_TRUE(Contains(example, "GLYPH_DRAW")) << example;
    const std::string job = TempFile("readme.job", example);
    Result r = Tool("run " + job + " -o readme.prn");
    ASSERT_EQ(r.status, 0) << r.output;
    r = Tool("inspect readme.prn --pbm pages");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string pbm, why;
    ASSERT_TRUE(ReadWholeFile(JoinPath(TestDirectory(), "pages/readme-page-1-K.pbm"), pbm, why)) << why;
    // Searching from index 3 skips the newline after "P4" and finds the one that ends the size
    // line. With "P4\n16 8\n" that is index 7, so the pixel data starts at 8.
    const size_t bits = pbm.find('\n', 3) + 1;
    int width = 0, rows = 0;
    ASSERT_EQ(std::sscanf(pbm.c_str(), "P4\n%d %d", &width, &rows), 2);
    // Raw PBM rows are padded to whole bytes: a width of 20 takes 3 bytes.
    const size_t bpl = size_t(width + 7) / 8;
    // The picture's rows, drawn with their top-left pixel at the glyph's
    // position (SET_Y, SET_X of the script).
    std::vector<std::string> picture;
    int y = -1, x = -1;
    bool inGlyph = false;
    // Walks the script line by line. A last line without a newline is still handled, since substr
    // clips the length and the position then jumps to the end.
    for (size_t at = 0; at < example.size();) {
        const size_t nl = example.find('\n', at);
        const std::string line = example.substr(at, nl - at);
        at = nl == std::string::npos ? example.size() : nl + 1;
        const size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos) continue;
        const std::string word = line.substr(b, line.find(' ', b) - b);
        // Picture rows consist of '#' and '.' alone and must follow GLYPH_DEFINE. The continue
        // keeps inGlyph set, so the next row is recognised too.
        if (inGlyph && word.find_first_not_of("#.") == std::string::npos) {
            picture.push_back(word);
            continue;
        }
        // Any other command line ends the picture, while a blank line is skipped above and does
        // not.
        inGlyph = word == "GLYPH_DEFINE";
        // The 6 skips the five letters of the command and one space.
        if (word == "SET_Y") y = std::atoi(line.c_str() + b + 6);
        if (word == "SET_X") x = std::atoi(line.c_str() + b + 6);
        // Stops at the first draw, so x and y are the last values set before it.
        if (word == "GLYPH_DRAW") break;
    }
    ASSERT_FALSE(picture.empty());
    int set = 0, clear = 0;
    for (size_t row = 0; row < picture.size(); ++row)
        for (size_t col = 0; col < picture[row].size(); ++col) {
            const size_t py = size_t(y) + row, px = size_t(x) + col;
            // The leftmost pixel is the highest bit, and a 1 means black. For px 10 this tests
            // byte 1 of the row with mask 0x20.
            const bool ink = uint8_t(pbm[bits + py * bpl + px / 8]) & (0x80 >> (px % 8));
            EXPECT_EQ(ink, picture[row][col] == '#') << "glyph row " << row << " column " << col;
            (picture[row][col] == '#' ? set : clear) += 1;
        }
    // Both kinds must occur in the picture. Without clear pixels, a solid block would pass as the
    // glyph.
    EXPECT_GT(set, 0);
    EXPECT_GT(clear, 0);
}

TEST(ToolCommand, RunReportsWhatItWroteAndWarns) {
    struct Case {
        const char* what;
        const char* settings;
        const char* report;   // in standard error
        const char* warning;  // in standard error, or null for none
        int status;
    };
    // The second case leaves copies unset, which yields a warning but still prints. The third
    // expects a failing status, yet inspect must accept the stream it leaves.
    const Case cases[] = {
        {"a sheet", "resolution=600 paperKind=5 monochrome=1 copies=1", "wrote out.prn: 1 sheet, ", nullptr, 0},
        {"all-zero settings ask for 0 copies", "monochrome=0", "wrote out.prn: 1 sheet, ", "for 0 copies", 0},
        // The page is refused (DrvFBStartPage returns 0) and not sent.
        {"a line wider than a band header can state",
         "resolution=600 paperKind=15 customWidth=65535 customHeight=1000 monochrome=1 copies=1",
         "wrote out.prn: 0 sheets, ", "printed no sheet", 1},
    };
    for (const Case& c : cases) {
        const std::string job = TempFile("report.job", std::string("settings ") + c.settings +
                                                           "\nstartdoc\npage\nSET_Y 10\nBOX 4 64\nendpage\nenddoc\n");
        // Each case reuses both file names, so every run has to replace the output of the one
        // before.
        Result r = Tool("run report.job -o out.prn");
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_EQ(r.out, "") << c.what << ": status goes to standard error";
        EXPECT_TRUE(Contains(r.err, c.report)) << c.what << "\n" << r.err;
        // With no warning expected, the word itself must be absent from standard error.
        if (c.warning) EXPECT_TRUE(Contains(r.err, c.warning)) << c.what << "\n" << r.err;
        else EXPECT_FALSE(Contains(r.err, "warning")) << c.what << "\n" << r.err;
        r = Tool("inspect out.prn");
        EXPECT_EQ(r.status, 0) << c.what << ": the stream is sound\n" << r.output;
        // Only the case of 0 copies gets here. The inspector repeats the warning on its standard
        // output, and its exit status stays 0.
        if (c.warning && Contains(c.warning, "copies")) {
            EXPECT_TRUE(Contains(r.out, "warning: page 1 asks for 0 copies")) << r.out;
        }
    }
}

TEST(ToolCommand, StreamsAndErrorsGoWhereTheyBelong) {
    TempFile("small.job", "settings monochrome=1 copies=1\nstartdoc\npage\nSET_Y 10\nBOX 4 64\nendpage\nenddoc\n");
    // -o - writes the printer stream, and only it, to standard output.
    Result r = Tool("run small.job -o file.prn");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string file, why;
    ASSERT_TRUE(ReadWholeFile(JoinPath(TestDirectory(), "file.prn"), file, why));
    // The redirection inside the arguments sends standard output to a file, so the stream can be
    // compared byte for byte with the one written by name.
    r = Tool("run small.job -o - > piped.prn");
    ASSERT_EQ(r.status, 0) << r.output;
    // The dash must not be taken as a file name.
    EXPECT_FALSE(Exists(JoinPath(TestDirectory(), "-")));
    std::string piped;
    ASSERT_TRUE(ReadWholeFile(JoinPath(TestDirectory(), "piped.prn"), piped, why));
    EXPECT_EQ(piped, file);
    EXPECT_TRUE(Contains(r.err, "wrote standard output: 1 sheet")) << r.err;

    // A file that cannot be read or made: the operating system's reason.
    r = Tool("inspect missing.prn");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "missing.prn: cannot read: No such file or directory")) << r.err;
    r = Tool("run small.job -o no-such-dir/out.prn");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "cannot create the output file no-such-dir/out.prn: No such file or directory"))
        << r.err;

    // Input quoted in a message comes out escaped.
    TempFile("escape.job", "startdoc\npage\nBOX\x1b[2J 1 1\nendpage\nenddoc\n");
    // The raw escape byte must appear as the four characters \x1B, so that a script can't send
    // control sequences to the terminal through an error message.
    r = Tool("run escape.job -o e.prn");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "BOX\\x1B[2J")) << r.err;
    EXPECT_FALSE(Contains(r.err, "\x1b")) << r.err;

    // A PNG that cannot be written is an error on standard error.
    TempFile("not-a-dir", "");
    // A regular file already holds the name given as the image directory, so the images can't be
    // written there. The stream is left from the first run above.
    r = Tool("inspect file.prn --png not-a-dir");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Contains(r.out, "not-a-dir")) << r.out;
    EXPECT_TRUE(Contains(r.err, "not-a-dir")) << r.err;
}

// A page without commands still gets its file, with length zero.
TEST(ToolCommand, AsmWritesAnEmptyPage) {
    TempFile("empty.job", "startdoc\npage\nendpage\nenddoc\n");
    const Result r = Tool("asm empty.job -o pages");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(FileSize(JoinPath(TestDirectory(), "pages/page-1.cmd")), 0u);
}

// Both streams have the base name x, and their images go to one directory. The second one gets
// "-2" before its page number.
TEST(ToolCommand, ImagesOfStreamsOfTheSameNameDoNotOverwriteEachOther) {
    TempFile("one.job", "settings monochrome=1 copies=1\nstartdoc\npage\nSET_Y 10\nBOX 4 64\nendpage\nenddoc\n");
    ASSERT_EQ(mkdir(JoinPath(TestDirectory(), "a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(JoinPath(TestDirectory(), "b").c_str(), 0777), 0);
    ASSERT_EQ(Tool("run one.job -o a/x.prn").status, 0);
    ASSERT_EQ(Tool("run one.job -o b/x.prn").status, 0);
    const Result r = Tool("inspect a/x.prn b/x.prn --png d");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Exists(JoinPath(TestDirectory(), "d/x-page-1.png")));
    EXPECT_TRUE(Exists(JoinPath(TestDirectory(), "d/x-2-page-1.png")));
}

// A settings change that needs a new job header: the library's stream is
// accepted as it is.
TEST(ToolCommand, InspectorAcceptsTheStreamOfASettingsChange) {
    // The update falls between two pages of the same document, changing the resolution from 600 to
    // 300.
    TempFile("change.job",
             "settings resolution=600 paperKind=5 monochrome=1 copies=1\nstartdoc\npage\nSET_Y 10\nBOX 4 64\n"
             "endpage\nupdate resolution=300\npage\nSET_Y 10\nBOX 4 64\nendpage\nenddoc\n");
    Result r = Tool("run change.job -o change.prn");
    ASSERT_EQ(r.status, 0) << r.output;
    r = Tool("inspect change.prn");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.out, "new header after a settings change")) << r.out;
}

// The demo's sample job comes from beside the program or its install
// prefix, wherever the program was moved.
TEST(ToolCommand, DemoFindsItsSampleUnderTheProgramsPrefix) {
    const std::string prefix = JoinPath(TestDirectory(), "prefix");
    ASSERT_EQ(mkdir(prefix.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((prefix + "/bin").c_str(), 0777), 0);
    // The program argument carries a whole command chain, which works because Shell pastes it in
    // as text. It creates the sample's directory, which must exist before TempFile writes there.
    ASSERT_EQ(Shell("mkdir -p prefix/share/drvfb/examples && cp", std::string(DRV_TOOL_PATH) + " prefix/bin/drvfb").status,
              0);
    // A sample of its own, to tell it from the source tree's.
    TempFile("prefix/share/drvfb/examples/sample.job",
             "settings monochrome=1 copies=1\nstartdoc\npage\nSET_Y 10\nBOX 4 64\nendpage\npage\nendpage\nenddoc\n");
    // Runs the copy rather than the built program, so the sample has to be found from the copy's
    // own location.
    const Result r = Shell(prefix + "/bin/drvfb", "demo -o out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.err, "running " + prefix + "/bin/../share/drvfb/examples/sample.job")) << r.err;
    // The sample written above has two pages, so an image of page 2 shows that the run got through
    // both.
    EXPECT_TRUE(Exists(JoinPath(TestDirectory(), "out/sample-page-2.png"))) << r.err;
}

}  // namespace
}  // namespace drvfb::tool

namespace drvfb::tool {
namespace {

// The driver's message texts are installed into the system directory, and
// the prompts and answers are shown: a create job then a load job, answered
// from --answer.
TEST(ToolCommand, OverlayPromptsUseTheInstalledTexts) {
    // This path ends in a slash, so names are appended to it directly.
    const std::string dir = TestDirectory();
    const std::string overlay = dir + "form.ovl";
    const std::string script = TempFile("overlay.job",
                                        "settings resolution=600 paperKind=5 copies=1 monochrome=1 overlayMode=1 "
                                        "overlayConfirm=1 overlayPath=\"" + overlay + "\"\n"
                                        "startdoc\npage\nSET_Y 10\nBOX 4 64\nendpage\nenddoc\n"
                                        "startdoc\npage\nendpage\nenddoc\n");
    // The answers are used in order: "ok" for the prompt of the create job, "no" for that of the
    // load job. Declining the overlay is a normal outcome, so the exit status is still 0.
    const Result r = Tool("run " + script + " -o " + dir + "out.prn --system-dir " + dir + "system --answer ok,no");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Exists(dir + "system/spool/drivers/w32x86/3/lumo3su.dat"));
    EXPECT_TRUE(Exists(overlay));
    EXPECT_NE(r.output.find("message box \"drvfb colour laser - create overlay\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("print on this overlay form?\": " + overlay), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("answered no"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace drvfb::tool
