// The drvfb command's subcommands.
#pragma once

namespace drvfb::tool {

const char* ToolVersion();

// Runs the command line; returns the exit status: 0 success, 1 a failed job
// or check, 2 bad usage.
int ToolMain(int argc, char** argv);

}  // namespace drvfb::tool
