// drvfb print: documents and images to a printer stream.
#pragma once

namespace drvfb::tool {

// `argv[0]` is "print". Returns the exit status.
int CmdPrint(int argc, char** argv);

}  // namespace drvfb::tool
