// Runs a job script through the library's entry points with the
// built-in file spooler.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "job_script.h"

namespace drvfb::tool {

// "-" as the output: every spool document goes to standard output.
constexpr const char* STANDARD_OUTPUT = "-";

struct RunOptions {
    std::string output;            // first spool document; document k >= 2 goes to OUT.k.EXT
    std::string systemDirectory;   // empty: the library's default
    bool scriptedAnswers = false;  // answers below, then the default answer
    std::vector<int> answers;      // DRVFB_ID values, in order
    bool prompt = false;           // ask on the terminal when no scripted answer is left
};

// What one spool document received.
struct DocumentTally {
    std::string path;  // "-": standard output
    uint64_t bytes = 0;
    int jobHeaders = 0;
    int sheets = 0;            // pages of the printer stream ("$PJL PRINT 4")
    int sheetsWithoutCopies = 0;  // of them, pages that ask for 0 (or fewer) copies
};

struct RunResult {
    bool ok = true;          // false when an entry point returned 0 or the output failed
    int zeroResults = 0;     // entry-point calls that returned 0
    int jobsStarted = 0;
    std::vector<std::string> messages;
    std::vector<std::string> warnings;  // jobs that printed no sheet, pages of 0 copies
    std::vector<DocumentTally> documents;
};

// Parses "ok,cancel,yes,no" into DRVFB_ID values. False on an unknown word.
bool ParseAnswers(const std::string& list, std::vector<int>& answers, std::string& bad);

// Runs the script. Messages (one per entry point that returned 0, message
// boxes, warnings) go to `log`.
RunResult RunJobScript(const JobScript& script, const RunOptions& options, std::ostream& log);
// Runs a script file as it is read: pages and included files are read when
// they are reached and let go after. The caller checks the script first
// (ParseJobScriptFile with a sink that keeps nothing); should it fail now
// all the same (the file changed), the message ends the run and the job in
// progress is aborted.
RunResult RunJobScriptFile(const std::string& path, const RunOptions& options, std::ostream& log);

// "wrote OUT.prn: 1 document, 2 sheets, 1234 bytes" and one line per further
// document.
void PrintRunSummary(const RunResult& result, std::ostream& out);

// Counts what a printer stream carries as it is written, in pieces of any
// size: job headers, pages and the copies they ask for. Band records are
// skipped by their length fields.
struct StreamTally {
    DocumentTally counts;
    enum class State { TEXT, BAND_HEADER, PAYLOAD } state = State::TEXT;
    std::string line;
    bool inBitmap = false;  // after "$PJL BITMAP START": band records may follow
    int copies = 1;         // of the current page
    uint8_t header[12] = {};
    int headerBytes = 0;
    uint64_t skip = 0;      // payload bytes still to pass over
};
void FeedTally(StreamTally& tally, const uint8_t* data, size_t size);

}  // namespace drvfb::tool
