// The drvfb command: job scripts, command-stream assembler and disassembler,
// printer-stream inspector with page images.
#include "cli.h"

int main(int argc, char** argv) { return drvfb::tool::ToolMain(argc, argv); }
