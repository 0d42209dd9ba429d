// Version text of the drvfb command.
namespace drvfb::tool {
const char* ToolVersion() { return "drvfb 0.1.0"; }
}
