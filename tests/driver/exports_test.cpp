// The shared library's boundary: exactly the entry points and the host
// functions are exported, nothing throws, nothing runs at load time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

const std::string LIBRARY = DRV_LIBRARY_PATH;

TEST(Exports, DefinedSymbolsAreTheEntryPointsAndHostFunctions) {
    std::set<std::string> defined;
    for (const std::string& line : Lines(Capture("nm -D --defined-only '" + LIBRARY + "'"))) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) continue;  // absolute version nodes have no address column
        defined.insert(name);
    }
    ASSERT_FALSE(defined.empty()) << "nm found nothing in " << LIBRARY;

    const std::set<std::string> entryPoints = {
        "DrvFBStartDoc", "DrvFBStartPage", "DrvFBWritePrinter", "DrvFBEndPage",
        "DrvFBEndDoc",   "DrvFBAbort",     "DrvFBUpdatePInfo",
    };
    for (const std::string& name : entryPoints) EXPECT_TRUE(defined.count(name)) << name;
    for (const std::string& name : defined) {
        const bool allowed = entryPoints.count(name) || name.rfind("DrvFBHost", 0) == 0;
        EXPECT_TRUE(allowed) << "exported: " << name;
    }
}

// The fault-injection hooks are compiled into the test builds only.
TEST(Exports, ShippedLibraryHasNoTestHooks) {
    const std::string symbols = Capture("nm -C '" + LIBRARY + "'");
    ASSERT_FALSE(symbols.empty());
    for (const char* name : {"DrvFBHostFailWrite", "DrvFBHostFailStartDoc", "PlatformTestFail"})
        EXPECT_EQ(symbols.find(name), std::string::npos) << name;
}

std::string UndefinedSymbols() { return Capture("nm -D --undefined-only '" + LIBRARY + "'"); }

TEST(Exports, NothingThrows) {
    const std::string undefined = UndefinedSymbols();
    ASSERT_FALSE(undefined.empty());
    for (const char* name : {"__cxa_throw", "__cxa_allocate_exception", "__cxa_begin_catch",
                             "__cxa_rethrow", "_Unwind_Resume"})
        EXPECT_EQ(undefined.find(name), std::string::npos) << name;
}

// A function-local static with a run-time initialiser is hidden global state
// built lazily behind a guard.
TEST(Exports, NoLazilyInitialisedStatics) {
    const std::string undefined = UndefinedSymbols();
    ASSERT_FALSE(undefined.empty());
    EXPECT_EQ(undefined.find("__cxa_guard_acquire"), std::string::npos);
}

// frame_dummy comes with every shared object; the sanitizers add one module
// constructor per object file (gcc: priority 99, clang: asan.module_ctor).
bool ToolchainInitialiser(const std::string& name) {
    for (const char* prefix : {"frame_dummy", "asan.", "ubsan.", "_GLOBAL__sub_I_00099_", "_sub_I_00099_"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// Every .init_array entry must be the toolchain's own (frame_dummy) or a
// sanitizer's module constructor; a static initialiser of the library would
// show up here under its own name.
TEST(Exports, NothingOfTheLibraryRunsAtLoad) {
    const std::string dump = Capture("objdump -s -j .init_array '" + LIBRARY + "' 2>/dev/null");
    std::vector<unsigned long long> entries;
    for (const std::string& line : Lines(dump)) {
        // " 11c30 40110000 00000000    @......."
        std::istringstream fields(line);
        std::string offset;
        fields >> offset;
        if (offset.empty() || offset.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        std::string bytes, word;
        for (int i = 0; i < 4 && fields >> word; ++i) {
            if (word.size() != 8 || word.find_first_not_of("0123456789abcdef") != std::string::npos) break;
            bytes += word;
        }
        for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
            unsigned long long value = 0;
            for (int b = 7; b >= 0; --b)  // little-endian pointer
                value = value << 8 | std::stoull(bytes.substr(at + 2 * b, 2), nullptr, 16);
            entries.push_back(value);
        }
    }

    std::map<unsigned long long, std::string> symbols;
    for (const std::string& line : Lines(Capture("nm '" + LIBRARY + "'"))) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) symbols[std::stoull(address, nullptr, 16)] = name;
    }
    for (unsigned long long entry : entries) {
        const auto it = symbols.find(entry);
        const std::string name = it == symbols.end() ? "?" : it->second;
        const bool toolchain = ToolchainInitialiser(name);
        EXPECT_TRUE(toolchain) << "load-time initialiser at 0x" << std::hex << entry << ": " << name;
    }
}

}  // namespace
