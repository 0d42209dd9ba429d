// Runs a parsed job script through the library's entry points with the
// built-in file spooler.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "job_script.h"

namespace drvfb::tool {

struct RunOptions {
    std::string output;            // first spool document; document k >= 2 goes to OUT.k.EXT
    std::string systemDirectory;   // empty: the library's default
    bool scriptedAnswers = false;  // answers below, then the default answer
    std::vector<int> answers;      // DRVFB_ID values, in order
    bool prompt = false;           // ask on the terminal when no scripted answer is left
};

struct RunResult {
    bool ok = true;          // false when an entry point returned 0 or the output failed
    int zeroResults = 0;     // entry-point calls that returned 0
    int jobsStarted = 0;
    std::vector<std::string> messages;
};

// Parses "ok,cancel,yes,no" into DRVFB_ID values. False on an unknown word.
bool ParseAnswers(const std::string& list, std::vector<int>& answers, std::string& bad);

// Runs the script. Messages (one per entry point that returned 0) go to `log`.
RunResult RunJobScript(const JobScript& script, const RunOptions& options, std::ostream& log);

}  // namespace drvfb::tool
