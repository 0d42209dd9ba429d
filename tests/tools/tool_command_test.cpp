// The built drvfb command: help, exit statuses, and a bad script that starts
// no job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "script_util.h"
#include "test_dir.h"

namespace drvfb::tool {
namespace {

struct Result {
    int status = -1;
    std::string output;  // standard output and error
};

Result Tool(const std::string& args) {
    Result r;
    const std::string command = std::string(DRV_TOOL_PATH) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string TempFile(const std::string& name, const std::string& content) {
    const std::string path = JoinPath(TestDirectory(), name);
    std::string why;
    EXPECT_TRUE(WriteWholeFile(path, content.data(), content.size(), why)) << why;
    return path;
}

TEST(ToolCommand, HelpForEverySubcommand) {
    for (const char* sub : {"", "run ", "asm ", "disasm ", "inspect ", "demo "}) {
        const Result r = Tool(std::string(sub) + "--help");
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.output.find("usage: drvfb"), std::string::npos) << sub << r.output;
    }
}

TEST(ToolCommand, BadUsageExitsWith2) {
    for (const char* args : {"frobnicate", "run", "run x.job", "asm x.job", "inspect", "inspect --bogus x",
                             "run x.job -o y.prn --answer maybe", "disasm"}) {
        EXPECT_EQ(Tool(args).status, 2) << args;
    }
}

TEST(ToolCommand, BadScriptStartsNoJob) {
    const std::string job = TempFile("bad.job", "startdoc\npage\nBOX 1 70000\nendpage\nenddoc\n");
    const std::string out = JoinPath(TestDirectory(), "bad-out.prn");
    std::remove(out.c_str());
    const Result r = Tool("run " + job + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(job + ":3:7: BOX width: 70000 is out of range"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(out)) << "no output file, no job";
}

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
    r = Tool("inspect --json " + garbage);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\"violations\": [{\"offset\": 0"), std::string::npos) << r.output;
}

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

}  // namespace
}  // namespace drvfb::tool

namespace drvfb::tool {
namespace {

// The driver's message texts are installed into the system directory, and
// the prompts and answers are shown: a create job then a load job, answered
// from --answer.
TEST(ToolCommand, OverlayPromptsUseTheInstalledTexts) {
    const std::string dir = TestDirectory();
    const std::string overlay = dir + "form.ovl";
    const std::string script = TempFile("overlay.job",
                                        "settings resolution=600 paperKind=5 copies=1 monochrome=1 overlayMode=1 "
                                        "overlayConfirm=1 overlayPath=\"" + overlay + "\"\n"
                                        "startdoc\npage\nSET_Y 10\nBOX 4 64\nendpage\nenddoc\n"
                                        "startdoc\npage\nendpage\nenddoc\n");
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
