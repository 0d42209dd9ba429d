// Subcommands of the drvfb command and their options.
#include "cli.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "inspect.h"
#include "job_run.h"
#include "job_script.h"
#include "script_util.h"

#ifndef DRV_EXAMPLES_DIR
#define DRV_EXAMPLES_DIR "examples"
#endif

namespace drvfb::tool {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The driver's data files (message texts, instruction pages), where the
// library looks for them under a system directory. An installed file is left
// as it is.
constexpr const char* MESSAGE_TEXTS_DIR = "spool/drivers/w32x86/3";
constexpr const char* DRIVER_DATA_FILES[] = {"lumo3su.dat", "lumo3le.hlp", "lumo3se.hlp", "lumo3bo.hlp"};

bool InstallMessageTexts(const std::string& systemDirectory, std::string& why) {
    const std::string dir = JoinPath(systemDirectory, MESSAGE_TEXTS_DIR);
    for (const char* name : DRIVER_DATA_FILES) {
        const std::string target = JoinPath(dir, name);
        if (std::ifstream(target).good()) continue;
        std::ifstream source(std::string(DRV_EXAMPLES_DIR) + "/" + name, std::ios::binary);
        if (!source) continue;  // not shipped with this build: prompts show key names, pages come out blank
        if (!MakeDirectories(dir, why)) return false;
        std::ofstream out(target, std::ios::binary);
        out << source.rdbuf();
        if (!out) {
            why = target + ": cannot be written";
            return false;
        }
    }
    return true;
}

const char* const MAIN_HELP =
    "usage: drvfb [COMMAND] [OPTIONS]\n"
    "\n"
    "Runs print jobs through libdrvfb and shows what the printer would print.\n"
    "\n"
    "commands:\n"
    "  run JOB -o OUT.prn [--system-dir DIR] [--answer A,...]\n"
    "                    run a job script; the printer stream goes to OUT.prn\n"
    "  asm JOB -o DIR    write each page's command stream as a binary file\n"
    "  disasm FILE [--colour]\n"
    "                    print a binary command stream as a job script\n"
    "  inspect STREAM... [--png DIR] [--pbm DIR] [--json]\n"
    "                    check a printer stream, print its structure, write page images\n"
    "  demo [-o DIR]     run the bundled sample job and write its stream and page\n"
    "                    images into DIR (default ./drvfb-demo); also what drvfb\n"
    "                    does without arguments\n"
    "\n"
    "Each command takes --help. Exit status: 0 success, 1 a failed job or check,\n"
    "2 bad usage.\n";

const char* const RUN_HELP =
    "usage: drvfb run JOB -o OUT.prn [--system-dir DIR] [--answer A,...]\n"
    "\n"
    "Parses and checks the whole job script, then drives its jobs through the\n"
    "library's entry points with a file spooler: the first spool document goes to\n"
    "OUT.prn, document k >= 2 to OUT.k.prn. Every entry-point call that returns 0\n"
    "is reported, and makes the exit status 1.\n"
    "\n"
    "  -o, --output FILE      the printer stream (required)\n"
    "      --system-dir DIR   system directory of the library (created if missing)\n"
    "      --answer LIST      answers to the library's message boxes, in order:\n"
    "                         ok, cancel, yes, no separated by commas; then the\n"
    "                         default answer. Without it a terminal is asked, or\n"
    "                         the default answer (the first button) is given.\n"
    "  -h, --help             this text\n";

const char* const ASM_HELP =
    "usage: drvfb asm JOB -o DIR\n"
    "\n"
    "Assembles the job script and writes the command stream of its page k (counted\n"
    "from 1 over the whole script, all chunks joined) to DIR/page-k.cmd.\n"
    "\n"
    "  -o, --output DIR   output directory (created if missing; required)\n"
    "  -h, --help         this text\n";

const char* const DISASM_HELP =
    "usage: drvfb disasm FILE [--colour] [-o OUT.job]\n"
    "\n"
    "Prints a binary command stream as a job script of one page; 'drvfb asm' of\n"
    "the result gives the same bytes. The job kind decides the data lengths of\n"
    "scan lines and images: monochrome unless --colour is given.\n"
    "\n"
    "      --colour, --color   read the stream as that of a colour job\n"
    "  -o, --output FILE       write the script there instead of standard output\n"
    "  -h, --help              this text\n";

const char* const INSPECT_HELP =
    "usage: drvfb inspect STREAM... [--png DIR] [--pbm DIR] [--json]\n"
    "\n"
    "Parses printer streams (several jobs may follow one another), checks every\n"
    "rule the format fixes and prints the structure: job header settings, pages,\n"
    "planes, bands and the compression ratio per page. Each violation is reported\n"
    "with its byte offset; the exit status is 1 when there is one.\n"
    "\n"
    "      --png DIR   write a PNG per page (inks on white paper) into DIR\n"
    "      --pbm DIR   write a PBM per plane into DIR\n"
    "      --json      print the structure as JSON\n"
    "  -h, --help      this text\n";

const char* const DEMO_HELP =
    "usage: drvfb demo [-o DIR]\n"
    "\n"
    "Runs the bundled sample job (examples/sample.job) and writes its printer\n"
    "stream and page images into DIR, default ./drvfb-demo.\n"
    "\n"
    "  -o, --output DIR   output directory (created if missing)\n"
    "  -h, --help         this text\n";

int Usage(const char* command, const std::string& message) {
    std::cerr << "drvfb " << command << ": " << message << "\n(see drvfb " << command << " --help)\n";
    return EXIT_USAGE;
}

// getopt_long over one subcommand's options. `argv[0]` is the subcommand.
struct Options {
    std::vector<std::string> positional;
    std::vector<std::pair<int, std::string>> given;  // option id, argument
};

bool ParseOptions(int argc, char** argv, const char* shortOpts, const option* longOpts, const char* command,
                  Options& out, int& status) {
    optind = 0;  // reset getopt for every parse
    opterr = 0;
    for (;;) {
        int index = 0;
        const int c = getopt_long(argc, argv, shortOpts, longOpts, &index);
        if (c == -1) break;
        if (c == '?') {
            status = Usage(command, optopt ? std::string("unknown option or missing argument: -") + char(optopt)
                                           : std::string("unknown option ") + argv[optind - 1]);
            return false;
        }
        if (c == ':') {
            status = Usage(command, std::string("option needs an argument: ") + argv[optind - 1]);
            return false;
        }
        out.given.emplace_back(c, optarg ? optarg : "");
    }
    for (int i = optind; i < argc; ++i) out.positional.push_back(argv[i]);
    return true;
}

enum OptionId { OPT_SYSTEM_DIR = 256, OPT_ANSWER, OPT_COLOUR, OPT_PNG, OPT_PBM, OPT_JSON };

bool LoadScript(const std::string& path, JobScript& script) {
    ScriptError error;
    if (!ParseJobScriptFile(path, script, error)) {
        std::cerr << error.Text() << '\n';
        return false;
    }
    return true;
}

int CmdRun(int argc, char** argv) {
    static const option longOpts[] = {{"output", required_argument, nullptr, 'o'},
                                      {"system-dir", required_argument, nullptr, OPT_SYSTEM_DIR},
                                      {"answer", required_argument, nullptr, OPT_ANSWER},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, ":o:h", longOpts, "run", o, status)) return status;
    RunOptions run;
    bool answersGiven = false;
    for (const auto& [id, arg] : o.given) {
        if (id == 'h') return std::cout << RUN_HELP, EXIT_OK;
        if (id == 'o') run.output = arg;
        if (id == OPT_SYSTEM_DIR) run.systemDirectory = arg;
        if (id == OPT_ANSWER) {
            std::string bad;
            if (!ParseAnswers(arg, run.answers, bad))
                return Usage("run", "unknown answer '" + bad + "' (ok, cancel, yes, no)");
            answersGiven = true;
        }
    }
    if (o.positional.size() != 1) return Usage("run", "needs exactly one job script");
    if (run.output.empty()) return Usage("run", "needs -o OUT.prn");
    run.scriptedAnswers = answersGiven;
    run.prompt = !answersGiven && isatty(0);
    JobScript script;
    if (!LoadScript(o.positional[0], script)) return EXIT_FAILED;
    if (!run.systemDirectory.empty()) {
        std::string why;
        if (!MakeDirectories(run.systemDirectory, why) || !InstallMessageTexts(run.systemDirectory, why)) {
            std::cerr << "drvfb run: cannot create the system directory " << why << '\n';
            return EXIT_FAILED;
        }
    }
    const RunResult result = RunJobScript(script, run, std::cerr);
    if (result.ok) std::cout << "wrote " << run.output << '\n';
    return result.ok ? EXIT_OK : EXIT_FAILED;
}

int CmdAsm(int argc, char** argv) {
    static const option longOpts[] = {{"output", required_argument, nullptr, 'o'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, ":o:h", longOpts, "asm", o, status)) return status;
    std::string dir;
    for (const auto& [id, arg] : o.given) {
        if (id == 'h') return std::cout << ASM_HELP, EXIT_OK;
        if (id == 'o') dir = arg;
    }
    if (o.positional.size() != 1) return Usage("asm", "needs exactly one job script");
    if (dir.empty()) return Usage("asm", "needs -o DIR");
    JobScript script;
    if (!LoadScript(o.positional[0], script)) return EXIT_FAILED;
    std::string why;
    if (!MakeDirectories(dir, why)) {
        std::cerr << "drvfb asm: cannot create " << why << '\n';
        return EXIT_FAILED;
    }
    for (size_t i = 0; i < script.pages.size(); ++i) {
        const std::string file = JoinPath(dir, "page-" + std::to_string(i + 1) + ".cmd");
        const std::vector<uint8_t>& bytes = script.pages[i].commands;
        if (!WriteWholeFile(file, bytes.data(), bytes.size(), why)) {
            std::cerr << file << ": " << why << '\n';
            return EXIT_FAILED;
        }
        std::cout << "wrote " << file << " (" << bytes.size() << " bytes, "
                  << (script.pages[i].monochrome ? "monochrome" : "colour") << " job)\n";
    }
    return EXIT_OK;
}

int CmdDisasm(int argc, char** argv) {
    static const option longOpts[] = {{"colour", no_argument, nullptr, OPT_COLOUR},
                                      {"color", no_argument, nullptr, OPT_COLOUR},
                                      {"output", required_argument, nullptr, 'o'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, ":o:h", longOpts, "disasm", o, status)) return status;
    bool colour = false;
    std::string output;
    for (const auto& [id, arg] : o.given) {
        if (id == 'h') return std::cout << DISASM_HELP, EXIT_OK;
        if (id == OPT_COLOUR) colour = true;
        if (id == 'o') output = arg;
    }
    if (o.positional.size() != 1) return Usage("disasm", "needs exactly one command-stream file");
    std::string content, why;
    if (!ReadWholeFile(o.positional[0], content, why)) {
        std::cerr << o.positional[0] << ": " << why << '\n';
        return EXIT_FAILED;
    }
    const std::string text = DisassembleCommands(reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                                                 !colour, FileStem(o.positional[0]));
    if (output.empty()) {
        std::cout << text;
    } else if (!WriteWholeFile(output, text.data(), text.size(), why)) {
        std::cerr << output << ": " << why << '\n';
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int CmdInspect(int argc, char** argv) {
    static const option longOpts[] = {{"png", required_argument, nullptr, OPT_PNG},
                                      {"pbm", required_argument, nullptr, OPT_PBM},
                                      {"json", no_argument, nullptr, OPT_JSON},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, ":h", longOpts, "inspect", o, status)) return status;
    InspectOptions options;
    bool json = false;
    for (const auto& [id, arg] : o.given) {
        if (id == 'h') return std::cout << INSPECT_HELP, EXIT_OK;
        if (id == OPT_PNG) options.pngDirectory = arg;
        if (id == OPT_PBM) options.pbmDirectory = arg;
        if (id == OPT_JSON) json = true;
    }
    if (o.positional.empty()) return Usage("inspect", "needs at least one printer stream");
    for (const std::string& dir : {options.pngDirectory, options.pbmDirectory}) {
        std::string why;
        if (!MakeDirectories(dir, why)) {
            std::cerr << "drvfb inspect: cannot create " << why << '\n';
            return EXIT_FAILED;
        }
    }
    std::vector<InspectReport> reports;
    bool clean = true;
    for (const std::string& path : o.positional) {
        reports.push_back(InspectFile(path, options));
        const InspectReport& r = reports.back();
        clean = clean && r.violations.empty() && r.errors.empty();
        if (!json) PrintReportText(r, std::cout);
        if (!json) std::cout.flush();
    }
    if (json) PrintReportJson(reports, std::cout);
    return clean ? EXIT_OK : EXIT_FAILED;
}

int CmdDemo(int argc, char** argv) {
    static const option longOpts[] = {{"output", required_argument, nullptr, 'o'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    Options o;
    int status = 0;
    std::string dir = "drvfb-demo";
    if (argc > 0) {
        if (!ParseOptions(argc, argv, ":o:h", longOpts, "demo", o, status)) return status;
        for (const auto& [id, arg] : o.given) {
            if (id == 'h') return std::cout << DEMO_HELP, EXIT_OK;
            if (id == 'o') dir = arg;
        }
        if (!o.positional.empty()) return Usage("demo", "takes no arguments besides -o DIR");
    }
    const std::string job = std::string(DRV_EXAMPLES_DIR) + "/sample.job";
    JobScript script;
    if (!LoadScript(job, script)) return EXIT_FAILED;
    std::string why;
    if (!MakeDirectories(dir, why)) {
        std::cerr << "drvfb demo: cannot create " << why << '\n';
        return EXIT_FAILED;
    }
    RunOptions run;
    run.output = JoinPath(dir, "sample.prn");
    run.systemDirectory = JoinPath(dir, "system");
    if (!MakeDirectories(run.systemDirectory, why) || !InstallMessageTexts(run.systemDirectory, why)) {
        std::cerr << "drvfb demo: cannot create " << why << '\n';
        return EXIT_FAILED;
    }
    std::cout << "running " << job << '\n';
    const RunResult result = RunJobScript(script, run, std::cerr);
    InspectOptions options;
    options.pngDirectory = dir;
    const InspectReport report = InspectFile(run.output, options);
    std::cout << "wrote " << run.output << " (" << report.size << " bytes";
    size_t pages = 0;
    for (const JobInfo& j : report.jobs) pages += j.pages.size();
    std::cout << ", " << pages << (pages == 1 ? " page)\n" : " pages)\n");
    for (const JobInfo& j : report.jobs)
        for (const PageInfo& p : j.pages)
            for (const std::string& image : p.images) std::cout << "wrote " << image << '\n';
    for (const Violation& v : report.violations)
        std::cerr << report.name << ": offset " << v.offset << ": " << v.message << '\n';
    for (const std::string& e : report.errors) std::cerr << "error: " << e << '\n';
    if (!report.violations.empty()) std::cerr << "drvfb demo: the stream has violations\n";
    return result.ok && report.violations.empty() && report.errors.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int ToolMain(int argc, char** argv) {
    if (argc < 2) return CmdDemo(0, nullptr);
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") return std::cout << MAIN_HELP, EXIT_OK;
    if (command == "--version") return std::cout << ToolVersion() << '\n', EXIT_OK;
    if (command == "run") return CmdRun(argc - 1, argv + 1);
    if (command == "asm") return CmdAsm(argc - 1, argv + 1);
    if (command == "disasm") return CmdDisasm(argc - 1, argv + 1);
    if (command == "inspect") return CmdInspect(argc - 1, argv + 1);
    if (command == "demo") return CmdDemo(argc - 1, argv + 1);
    std::cerr << "drvfb: unknown command '" << command << "'\n" << MAIN_HELP;
    return EXIT_USAGE;
}

}  // namespace drvfb::tool
