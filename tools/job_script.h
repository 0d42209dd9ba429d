// Job scripts: a text file that drives one or more jobs through the seven
// entry points, and the assembler/disassembler of the drawing commands they
// contain. The parser hands on actions and pages as it reaches them, so a
// script is read in one pass that holds no more than its current page; a
// runner that must not start a bad script parses it once to check it and
// again to run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace drvfb::tool {

struct SourcePos {
    std::string file;
    int line = 0;    // from 1
    int column = 0;  // from 1
};

struct ScriptError {
    SourcePos pos;
    std::string message;
    // "FILE:LINE:COL: message"
    std::string Text() const;
};

enum class ActionKind { START_DOC, START_PAGE, WRITE, END_PAGE, UPDATE, ABORT, END_DOC };

struct Action {
    ActionKind kind = ActionKind::START_DOC;
    SourcePos pos;
    std::vector<uint8_t> record;  // START_DOC, START_PAGE, UPDATE: the settings record
    bool hasName = false;         // START_DOC: a document name was given
    std::u16string docName;       // START_DOC
    std::vector<uint8_t> bytes;   // WRITE: the chunk
    uint32_t pending = 0;         // WRITE: pendingBytes
    uint32_t number = 0;          // END_PAGE: page number; ABORT: stage
    int page = -1;                // WRITE, START_PAGE, END_PAGE: index into JobScript::pages
};

struct ScriptPage {
    SourcePos pos;                  // the `page` line
    bool monochrome = true;         // job kind the commands were assembled for
    std::vector<uint8_t> commands;  // every chunk of the page, in order
};

struct JobScript {
    std::vector<Action> actions;
    std::vector<ScriptPage> pages;
};

// Size of a settings record.
constexpr uint32_t RECORD_SIZE = 3340;
// Largest chunk one DrvFBWritePrinter call carries (its length is 16-bit).
constexpr uint32_t MAX_CHUNK = 65535;

// Reads up to `size` bytes of a script's text into `buffer`: the count, 0 at
// its end, -1 with `why` set on a fault.
using ScriptRead = std::function<ptrdiff_t(char* buffer, size_t size, std::string& why)>;

// Receives a script as it is parsed. Either part may be empty.
struct ScriptSink {
    // At each `page` line, with no commands: they follow as WRITE actions
    // whose `page` is the page's index.
    std::function<void(const ScriptPage& page)> page;
    // Each action in order; the sink may move the bytes out of it.
    std::function<void(Action& action)> action;
};

// Parses a script read in pieces, handing on what it finds. On a fault,
// false with `error` set; what was handed on before it stays handed on.
bool ParseJobScript(const ScriptRead& read, const std::string& path, const ScriptSink& sink, ScriptError& error);
bool ParseJobScriptFile(const std::string& path, const ScriptSink& sink, ScriptError& error);

// Parses a whole script into memory, from its text. `path` names it in messages and its
// directory is where `include` looks for files. False with `error` set on
// the first fault.
bool ParseJobScriptText(const std::string& text, const std::string& path, JobScript& out,
                        ScriptError& error);
// Reads and parses a script file.
bool ParseJobScriptFile(const std::string& path, JobScript& out, ScriptError& error);

// Prints a binary command stream as a job script of one page whose assembly
// gives the same bytes. `monochrome` selects the job kind that decides the
// data lengths of scan lines and images.
std::string DisassembleCommands(const uint8_t* data, size_t size, bool monochrome,
                                const std::string& sourceName);

// Settings fields by name: offset of the field's 32-bit slot, or -1.
int SettingsFieldOffset(const std::string& name);

}  // namespace drvfb::tool
