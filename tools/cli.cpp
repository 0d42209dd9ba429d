// Subcommands of the drvfb command and their options.
#include "cli.h"

#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "inspect.h"
#include "job_run.h"
#include "job_script.h"
#include "print_command.h"
#include "script_util.h"

namespace drvfb::tool {

namespace {

// These values are also written out in MAIN_HELP and have to agree with it.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Goes to standard output with status 0 when asked for, and to standard error with status 2 after
// an unknown command.
const char* const MAIN_HELP =
    "usage: drvfb [COMMAND] [OPTIONS]\n"
    "\n"
    "Runs print jobs through libdrvfb and shows what the printer would print.\n"
    "\n"
    "commands:\n"
    "  run JOB -o OUT.prn [--system-dir DIR] [--answer A,...]\n"
    "                    run a job script; the printer stream goes to OUT.prn\n"
    "                    (-o - for standard output)\n"
    "  asm JOB -o DIR    write each page's command stream as a binary file\n"
    "  disasm FILE [--colour] [-o OUT.job]\n"
    "                    print a binary command stream as a job script\n"
    "  inspect STREAM... [--png DIR] [--pbm DIR] [--json]\n"
    "                    check a printer stream, print its structure, write page images\n"
    "  print FILE... -o OUT.prn [OPTIONS]\n"
    "                    print PDF, PostScript, PNG, PNM or CUPS raster files\n"
    "  demo [-o DIR]     run the bundled sample job and write its stream and page\n"
    "                    images into DIR (default ./drvfb-demo); also what drvfb\n"
    "                    does without arguments\n"
    "\n"
    "Each command takes --help. Messages and reports of what was written go to\n"
    "standard error. Exit status: 0 success, 1 a failed job, check or file,\n"
    "2 bad usage.\n";

// Written by hand, like the other help texts: ParseOptions does not read it, so a change to the
// specs in CmdRun has to be repeated here.
const char* const RUN_HELP =
    "usage: drvfb run JOB -o OUT.prn [--system-dir DIR] [--answer A,...]\n"
    "\n"
    "Parses and checks the whole job script, then drives its jobs through the\n"
    "library's entry points with a file spooler: the first spool document goes to\n"
    "OUT.prn, document k >= 2 to OUT.k.prn; with -o - every document goes to\n"
    "standard output. Every entry-point call that returns 0 is reported, and makes\n"
    "the exit status 1. At the end it reports, on standard error, the sheets and\n"
    "bytes of each document, and warns of a job that printed no sheet and of\n"
    "sheets that ask for 0 copies.\n"
    "\n"
    "  -o, --output FILE      the printer stream (required; - for standard output)\n"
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
    "with its byte offset; the exit status is 1 when there is one, or when a\n"
    "stream cannot be read or an image cannot be written (said on standard error).\n"
    "\n"
    "      --png DIR   write a PNG per page (toner colours on white paper) into DIR\n"
    "      --pbm DIR   write a PBM per plane into DIR\n"
    "      --json      print the structure as JSON\n"
    "  -h, --help      this text\n";

const char* const DEMO_HELP =
    "usage: drvfb demo [-o DIR]\n"
    "\n"
    "Runs the bundled sample job and writes its printer stream and page images\n"
    "into DIR, default ./drvfb-demo. The job is examples/sample.job next to the\n"
    "program (as built), or share/drvfb/examples/sample.job under its install\n"
    "prefix.\n"
    "\n"
    "  -o, --output DIR   output directory (created if missing)\n"
    "  -h, --help         this text\n";

// Returns the status as well, so that a command can end with "return Usage(...)". The message goes
// through EscapeText because it may quote words from the command line.
int Usage(const char* command, const std::string& message) {
    std::cerr << "drvfb " << command << ": " << EscapeText(message) << "\n(see drvfb " << command << " --help)\n";
    return EXIT_USAGE;
}

// One option of a subcommand; every subcommand also takes -h/--help.
struct OptionSpec {
    // Without the leading dashes, as getopt_long expects it.
    const char* longName;
    char shortName;  // 0: long form only
    bool takesArgument;
    // What getopt_long returns for the long form. The short form returns its letter, so an option
    // with both needs its letter as id, as OPT_OUTPUT has 'o'; otherwise the two forms would count
    // as different options.
    int id;
};

// Ids without a short form start at 256, above the letters and the '?' and ':' that getopt_long
// returns for errors.
enum OptionId { OPT_HELP = 'h', OPT_OUTPUT = 'o', OPT_SYSTEM_DIR = 256, OPT_ANSWER, OPT_COLOUR, OPT_PNG, OPT_PBM, OPT_JSON };

// What ParseOptions hands to a command. Required options and the number of positional words are
// left for the command to check.
struct Options {
    std::vector<std::string> positional;
    // In the order of the command line, repeats included. The commands walk through it and
    // overwrite, so the last -o wins.
    std::vector<std::pair<int, std::string>> given;  // option id, argument
    bool help = false;
};

// getopt_long over one subcommand's options. `argv[0]` is the subcommand.
bool ParseOptions(int argc, char** argv, const std::vector<OptionSpec>& specs, const char* command, Options& out,
                  int& status) {
    // The leading colon makes getopt_long return ':' for a missing argument, apart from the '?' of
    // an unknown option. For run the string becomes ":ho:".
    std::string shortOpts = ":h";
    std::vector<option> longOpts;
    for (const OptionSpec& spec : specs) {
        if (spec.shortName) {
            shortOpts.push_back(spec.shortName);
            if (spec.takesArgument) shortOpts.push_back(':');
        }
        // The null pointer in third place makes getopt_long return the id instead of storing it
        // somewhere.
        longOpts.push_back({spec.longName, spec.takesArgument ? required_argument : no_argument, nullptr, spec.id});
    }
    longOpts.push_back({"help", no_argument, nullptr, OPT_HELP});
    // getopt_long finds the end of the table by this entry of zeros.
    longOpts.push_back({nullptr, 0, nullptr, 0});
    optind = 0;  // reset getopt for every parse
    // Keeps getopt_long from printing its own messages; Usage words them below.
    opterr = 0;
    for (;;) {
        int index = 0;
        const int c = getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), &index);
        if (c == -1) break;
        if (c == '?') {
            // optopt holds the letter of an unknown short option and is 0 for an unknown long one,
            // whose text is then taken from argv, one before the next word.
            status = Usage(command, optopt ? std::string("unknown option or missing argument: -") + char(optopt)
                                           : std::string("unknown option ") + argv[optind - 1]);
            return false;
        }
        if (c == ':') {
            status = Usage(command, std::string("option needs an argument: ") + argv[optind - 1]);
            return false;
        }
        // Parsing goes on after --help, so a wrong option later in the line still ends in a usage
        // error.
        if (c == OPT_HELP) out.help = true;
        else out.given.emplace_back(c, optarg ? optarg : "");
    }
    // getopt_long moves the plain words behind the options, so "JOB -o OUT" and "-o OUT JOB" leave
    // the same list here.
    for (int i = optind; i < argc; ++i) out.positional.push_back(argv[i]);
    return true;
}

// Holds the whole script in memory, which asm needs to number and write its pages.
bool LoadScript(const std::string& path, JobScript& script) {
    ScriptError error;
    if (!ParseJobScriptFile(path, script, error)) {
        std::cerr << error.Text() << '\n';
        return false;
    }
    return true;
}

// Parses the script and keeps nothing of it: a script with a fault starts no
// job.
bool CheckScript(const std::string& path) {
    ScriptError error;
    // The empty sink takes no actions, so the parse serves only to find errors. RunJobScriptFile
    // is given the path afterwards, not a result from here.
    if (!ParseJobScriptFile(path, ScriptSink{}, error)) {
        std::cerr << error.Text() << '\n';
        return false;
    }
    return true;
}

// Reports the failure itself, so the callers just return their status.
bool MakeDirectory(const char* command, const std::string& dir) {
    std::string why;
    if (MakeDirectories(dir, why)) return true;
    std::cerr << "drvfb " << command << ": cannot create " << EscapeText(why) << '\n';
    return false;
}

// Declared ahead because CmdRun uses it, while the definition needs FindShippedFile from further
// down.
bool InstallMessageTexts(const char* command, const std::string& systemDirectory);

// Goes from cheap to lasting: usage errors first, then the check of the script, then the
// directories, then the run. A wrong call or a faulty script thus leaves nothing on disk.
int CmdRun(int argc, char** argv) {
    static const std::vector<OptionSpec> specs = {{"output", 'o', true, OPT_OUTPUT},
                                                  {"system-dir", 0, true, OPT_SYSTEM_DIR},
                                                  {"answer", 0, true, OPT_ANSWER}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, specs, "run", o, status)) return status;
    // The comma prints the text and then gives EXIT_OK as the value to return. It comes before the
    // checks for required words, so "run --help" works alone.
    if (o.help) return std::cout << RUN_HELP, EXIT_OK;
    RunOptions run;
    bool answersGiven = false;
    for (const auto& [id, arg] : o.given) {
        if (id == OPT_OUTPUT) run.output = arg;
        if (id == OPT_SYSTEM_DIR) run.systemDirectory = arg;
        // Read here and not during the run, so a misspelt answer is a usage error before a job
        // starts.
        if (id == OPT_ANSWER) {
            std::string bad;
            if (!ParseAnswers(arg, run.answers, bad))
                return Usage("run", "unknown answer '" + bad + "' (ok, cancel, yes, no)");
            answersGiven = true;
        }
    }
    if (o.positional.size() != 1) return Usage("run", "needs exactly one job script");
    if (run.output.empty()) return Usage("run", "needs -o OUT.prn");
    // The stream is binary data, so standard output is accepted when it leads to a pipe or a file.
    if (run.output == STANDARD_OUTPUT && isatty(STDOUT_FILENO))
        return Usage("run", "will not write a printer stream to a terminal (-o - needs a pipe or a file)");
    run.scriptedAnswers = answersGiven;
    // Asks the user when no list was given and standard input is a terminal. With a list, even one
    // that runs out, no question is asked.
    run.prompt = !answersGiven && isatty(STDIN_FILENO);
    if (!CheckScript(o.positional[0])) return EXIT_FAILED;
    // Skipped without --system-dir, so no driver files are installed then. The directory has to
    // exist before the files are copied below it.
    if (!run.systemDirectory.empty() &&
        (!MakeDirectory("run", run.systemDirectory) || !InstallMessageTexts("run", run.systemDirectory)))
        return EXIT_FAILED;
    // Messages and the summary go to standard error because standard output may be carrying the
    // printer stream.
    const RunResult result = RunJobScriptFile(o.positional[0], run, std::cerr);
    PrintRunSummary(result, std::cerr);
    return result.ok ? EXIT_OK : EXIT_FAILED;
}

// Parses the whole script before the directory is made, so a fault on the last page leaves no
// files of the earlier ones.
int CmdAsm(int argc, char** argv) {
    static const std::vector<OptionSpec> specs = {{"output", 'o', true, OPT_OUTPUT}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, specs, "asm", o, status)) return status;
    if (o.help) return std::cout << ASM_HELP, EXIT_OK;
    std::string dir;
    for (const auto& [id, arg] : o.given)
        if (id == OPT_OUTPUT) dir = arg;
    if (o.positional.size() != 1) return Usage("asm", "needs exactly one job script");
    if (dir.empty()) return Usage("asm", "needs -o DIR");
    JobScript script;
    if (!LoadScript(o.positional[0], script)) return EXIT_FAILED;
    if (!MakeDirectory("asm", dir)) return EXIT_FAILED;
    // Files count from 1: pages[0] goes to page-1.cmd. The first failed write ends the command and
    // leaves the files already written.
    for (size_t i = 0; i < script.pages.size(); ++i) {
        const std::string file = JoinPath(dir, "page-" + std::to_string(i + 1) + ".cmd");
        const std::vector<uint8_t>& bytes = script.pages[i].commands;
        std::string why;
        if (!WriteWholeFile(file, bytes.data(), bytes.size(), why)) {
            std::cerr << "drvfb asm: " << EscapeText(file + ": " + why) << '\n';
            return EXIT_FAILED;
        }
        // Tells the kind of job because the command file alone does not: disasm must be given
        // --colour to read a colour page correctly.
        std::cerr << "wrote " << EscapeText(file) << " (" << bytes.size() << " bytes, "
                  << (script.pages[i].monochrome ? "monochrome" : "colour") << " job)\n";
    }
    return EXIT_OK;
}

int CmdDisasm(int argc, char** argv) {
    // Both spellings share one id, so the code below sees a single option.
    static const std::vector<OptionSpec> specs = {{"colour", 0, false, OPT_COLOUR},
                                                  {"color", 0, false, OPT_COLOUR},
                                                  {"output", 'o', true, OPT_OUTPUT}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, specs, "disasm", o, status)) return status;
    if (o.help) return std::cout << DISASM_HELP, EXIT_OK;
    bool colour = false;
    std::string output;
    for (const auto& [id, arg] : o.given) {
        if (id == OPT_COLOUR) colour = true;
        if (id == OPT_OUTPUT) output = arg;
    }
    if (o.positional.size() != 1) return Usage("disasm", "needs exactly one command-stream file");
    std::string content, why;
    if (!ReadWholeFile(o.positional[0], content, why)) {
        std::cerr << "drvfb disasm: " << EscapeText(o.positional[0] + ": " + why) << '\n';
        return EXIT_FAILED;
    }
    // The third argument says whether the stream is monochrome, hence the negation; without
    // --colour it is true.
    const std::string text = DisassembleCommands(reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                                                 !colour, FileStem(o.positional[0]));
    // Tested before any output, so a script too long to be read back is neither printed nor
    // written. Exactly MAX_SCRIPT_BYTES is still accepted.
    if (text.size() > MAX_SCRIPT_BYTES) {
        std::cerr << "drvfb disasm: " << EscapeText(o.positional[0]) << ": its script would be " << text.size()
                  << " bytes, more than the " << MAX_SCRIPT_BYTES << " a job script may have\n";
        return EXIT_FAILED;
    }
    if (output.empty()) {
        std::cout << text;
        // The text may sit in a buffer until the flush, so a full disk or a closed pipe can show
        // up only after it. The state is therefore tested afterwards.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "drvfb disasm: cannot write to standard output\n";
            return EXIT_FAILED;
        }
    } else if (!WriteWholeFile(output, text.data(), text.size(), why)) {
        std::cerr << "drvfb disasm: " << EscapeText(output + ": " + why) << '\n';
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// Image names per stream: the file name without extension, and where two
// streams share it, "-2", "-3" ... after the later ones.
std::vector<std::string> ImageStems(const std::vector<std::string>& paths) {
    std::vector<std::string> stems;
    for (const std::string& path : paths) {
        const std::string base = FileStem(path);
        std::string stem = base;
        // Compares with all names given so far, the numbered ones included, so no two are equal:
        // a/x.prn, b/x.prn and x-2.prn become x, x-2 and x-2-2.
        for (int k = 2; std::find(stems.begin(), stems.end(), stem) != stems.end(); ++k)
            stem = base + "-" + std::to_string(k);
        stems.push_back(stem);
    }
    return stems;
}

// A stream that fails does not stop the others: all are inspected and reported, and the status is
// 1 if one of them had a fault.
int CmdInspect(int argc, char** argv) {
    static const std::vector<OptionSpec> specs = {
        {"png", 0, true, OPT_PNG}, {"pbm", 0, true, OPT_PBM}, {"json", 0, false, OPT_JSON}};
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, specs, "inspect", o, status)) return status;
    if (o.help) return std::cout << INSPECT_HELP, EXIT_OK;
    InspectOptions options;
    bool json = false;
    for (const auto& [id, arg] : o.given) {
        if (id == OPT_PNG) options.pngDirectory = arg;
        if (id == OPT_PBM) options.pbmDirectory = arg;
        if (id == OPT_JSON) json = true;
    }
    if (o.positional.empty()) return Usage("inspect", "needs at least one printer stream");
    // An option that was not given leaves an empty string here, and inspecting without images
    // relies on MakeDirectory accepting it.
    for (const std::string& dir : {options.pngDirectory, options.pbmDirectory})
        if (!MakeDirectory("inspect", dir)) return EXIT_FAILED;
    // Progress is shown when images are to be written. A terminal gets a line rewritten at each
    // step; a log or a pipe gets one report in 50.
    if (!options.pngDirectory.empty() || !options.pbmDirectory.empty()) {
        options.progress = &std::cerr;
        options.progressInPlace = isatty(STDERR_FILENO);
        options.progressEvery = options.progressInPlace ? 1 : 50;
    }
    // Worked out for all streams beforehand, since a name depends on those before it. Without the
    // numbers, streams of the same name in different directories would write to the same image
    // files.
    const std::vector<std::string> stems = ImageStems(o.positional);
    std::vector<InspectReport> reports;
    bool clean = true;
    for (size_t i = 0; i < o.positional.size(); ++i) {
        options.imageStem = stems[i];
        reports.push_back(InspectFile(o.positional[i], options));
        const InspectReport& r = reports.back();
        // Broken rules, other errors and an unreadable file all count. The value stays false once
        // it is false.
        clean = clean && r.violations.empty() && r.errors.empty() && r.readError.empty();
        if (!json) PrintReportText(r, std::cout, std::cerr);
        // Text is printed stream by stream; the flush keeps it in step with what goes to standard
        // error. JSON waits for the loop to end because all reports go into one call.
        if (!json) std::cout.flush();
    }
    if (json) {
        PrintReportJson(reports, std::cout);
        // The text report is given standard error for such messages, but the JSON one is not, so
        // read errors are printed here.
        for (const InspectReport& r : reports)
            if (!r.readError.empty())
                std::cerr << "drvfb inspect: " << EscapeText(r.name) << ": cannot read: " << r.readError << '\n';
    }
    return clean ? EXIT_OK : EXIT_FAILED;
}

// The program's own file, through the kernel's link to it.
std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // An empty result means unknown, and FindShippedFile then gives up with a message in place of
    // the paths.
    if (n <= 0) return std::string();
    const std::string exe(path, size_t(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// The sample job: next to the program as it is built, or under its install
// prefix. Empty, with the places looked at in `tried`, when neither has it.
// A file shipped with the command: examples/NAME beside the program (the
// build tree) or under its install prefix (share/drvfb/examples). Empty when
// neither is readable; `tried` lists where it looked.
std::string FindShippedFile(const std::string& name, std::string& tried) {
    const std::string dir = ProgramDirectory();
    if (dir.empty()) {
        tried = "(the program's own path is unknown)";
        return std::string();
    }
    // The build tree comes first, so a program run where it was built uses the files beside it.
    // Installed as /usr/bin/drvfb, it finds the second one at /usr/bin/../share/drvfb/examples.
    for (const std::string& candidate : {dir + "/examples/" + name, dir + "/../share/drvfb/examples/" + name}) {
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
        // Added to what the caller passed, with a comma between entries, so callers start with an
        // empty string. It also holds the first place when the second succeeds.
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    return std::string();
}

std::string FindSampleJob(std::string& tried) { return FindShippedFile("sample.job", tried); }

// The driver's data files (the message texts and the instruction pages of
// the two-pass modes), installed where the library looks for them under a
// system directory. An installed file is left as it is; without a shipped
// copy the prompts show their key names and instruction pages come out blank.
constexpr const char* DRIVER_DATA_FILES[] = {"lumo3su.dat", "lumo3le.hlp", "lumo3se.hlp", "lumo3bo.hlp"};

bool InstallMessageTexts(const char* command, const std::string& systemDirectory) {
    const std::string dir = JoinPath(systemDirectory, "spool/drivers/w32x86/3");
    for (const char* name : DRIVER_DATA_FILES) {
        const std::string target = JoinPath(dir, name);
        // A file that can be opened is kept, so one the user has changed or translated survives
        // later runs.
        if (std::ifstream(target).good()) continue;
        std::string tried;
        const std::string shipped = FindShippedFile(name, tried);
        // Not an error: the job can run without the file, so the loop goes on with the next one.
        if (shipped.empty()) continue;
        // Made at this point so that the directory tree appears only when there is something to
        // put into it.
        if (!MakeDirectory(command, dir)) return false;
        std::ifstream source(shipped, std::ios::binary);
        std::ofstream out(target, std::ios::binary);
        out << source.rdbuf();
        // A fault on the reading or the writing side ends the command; files copied before it
        // stay, and the next run skips them.
        if (!source || !out) {
            std::cerr << "drvfb " << command << ": cannot write " << EscapeText(target) << '\n';
            return false;
        }
    }
    return true;
}

// Joins the work of run and inspect on the bundled job: finds and checks it, prepares the
// directories, runs it, then reads its stream back to check it and draw the pages.
int CmdDemo(int argc, char** argv) {
    static const std::vector<OptionSpec> specs = {{"output", 'o', true, OPT_OUTPUT}};
    Options o;
    int status = 0;
    std::string dir = "drvfb-demo";
    // ToolMain passes 0 and a null argv when the program has no arguments, so nothing may be
    // parsed then and the default directory stands.
    if (argc > 0) {
        if (!ParseOptions(argc, argv, specs, "demo", o, status)) return status;
        if (o.help) return std::cout << DEMO_HELP, EXIT_OK;
        for (const auto& [id, arg] : o.given)
            if (id == OPT_OUTPUT) dir = arg;
        if (!o.positional.empty()) return Usage("demo", "takes no arguments besides -o DIR");
    }
    std::string tried;
    const std::string job = FindSampleJob(tried);
    if (job.empty()) {
        std::cerr << "drvfb demo: cannot find the sample job; looked for " << EscapeText(tried) << '\n';
        return EXIT_FAILED;
    }
    if (!CheckScript(job)) return EXIT_FAILED;
    RunOptions run;
    run.output = JoinPath(dir, "sample.prn");
    // Inside the demo's own directory, so the library's files do not mix with those of a real
    // system directory. No answers or prompting are set, so RunOptions' defaults apply.
    run.systemDirectory = JoinPath(dir, "system");
    if (!MakeDirectory("demo", dir) || !MakeDirectory("demo", run.systemDirectory) ||
        !InstallMessageTexts("demo", run.systemDirectory))
        return EXIT_FAILED;
    std::cerr << "running " << EscapeText(job) << '\n';
    // The result is kept for the status at the end and does not stop the demo, so a stream from a
    // failed job is still inspected.
    const RunResult result = RunJobScriptFile(job, run, std::cerr);
    PrintRunSummary(result, std::cerr);
    InspectOptions options;
    // Images go beside the stream. Only the first spool document, sample.prn, is inspected.
    options.pngDirectory = dir;
    const InspectReport report = InspectFile(run.output, options);
    for (const JobInfo& j : report.jobs)
        for (const PageInfo& p : j.pages)
            for (const std::string& image : p.images) std::cerr << "wrote " << EscapeText(image) << '\n';
    for (const Violation& v : report.violations)
        std::cerr << EscapeText(report.name) << ": offset " << v.offset << ": " << v.message << '\n';
    for (const std::string& e : report.errors) std::cerr << "drvfb demo: error: " << EscapeText(e) << '\n';
    if (!report.readError.empty())
        std::cerr << "drvfb demo: " << EscapeText(run.output) << ": cannot read: " << report.readError << '\n';
    if (!report.violations.empty()) std::cerr << "drvfb demo: the stream has violations\n";
    // All four must hold: the job ran, and its stream could be read, broke no rule and gave no
    // other error.
    return result.ok && report.violations.empty() && report.errors.empty() && report.readError.empty()
               ? EXIT_OK
               : EXIT_FAILED;
}

// The subcommands by name; a new one needs a line here and its help above.
struct Subcommand {
    const char* name;
    // Receives the subcommand's name as argv[0] and returns the exit status of the program.
    int (*run)(int argc, char** argv);
};
// ToolMain searches this table in order and compares whole names, so abbreviations are not
// accepted. MAIN_HELP lists the commands separately.
const Subcommand SUBCOMMANDS[] = {
    {"run", CmdRun}, {"asm", CmdAsm}, {"disasm", CmdDisasm}, {"inspect", CmdInspect}, {"demo", CmdDemo},
    {"print", CmdPrint},
};

}  // namespace

int ToolMain(int argc, char** argv) {
    // A bare call runs the demo with its defaults.
    if (argc < 2) return CmdDemo(0, nullptr);
    const std::string command = argv[1];
    // Looked at in first place only; after a subcommand, --help belongs to that command's own
    // options.
    if (command == "-h" || command == "--help" || command == "help") return std::cout << MAIN_HELP, EXIT_OK;
    if (command == "--version") return std::cout << ToolVersion() << '\n', EXIT_OK;
    // Shifting by one makes the subcommand argv[0], which getopt_long skips as the program name:
    // "drvfb run JOB" reaches CmdRun as "run JOB" with argc 2.
    for (const Subcommand& sub : SUBCOMMANDS)
        if (command == sub.name) return sub.run(argc - 1, argv + 1);
    std::cerr << "drvfb: unknown command '" << EscapeText(command) << "'\n" << MAIN_HELP;
    return EXIT_USAGE;
}

}  // namespace drvfb::tool
