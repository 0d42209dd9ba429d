// Job-script parser and command assembler.
#include "job_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drvfb/settings.h"
#include "drvfb/commands.h"
#include "script_util.h"

namespace drvfb::tool {

std::string ScriptError::Text() const {
    std::ostringstream out;
    out << pos.file;
    if (pos.line > 0) out << ':' << pos.line << ':' << pos.column;
    out << ": " << message;
    return EscapeText(out.str());
}

namespace {

// Bytes of script text read at a time.
constexpr size_t READ_PIECE = 65536;

// ---------------------------------------------------------------------------
// Settings fields

enum class FieldKind { INT, STRING, LIST7 };

// Maps a script name to a place in the binary settings record; `offset` is in bytes.
struct SettingsField {
    const char* name;
    uint32_t offset;
    FieldKind kind;
    uint32_t units;  // STRING: capacity in UTF-16 units, terminator included
};

// The list field icmValues4to10 and the single fields icmValue4 to icmValue10 cover the same
// bytes: icmValue6, at +8, is the third number of the list. Whichever is set later wins.
constexpr SettingsField SETTINGS_FIELDS[] = {
    {"resolution", DRVFB_PINFO_RESOLUTION, FieldKind::INT, 0},
    {"retMode", DRVFB_PINFO_RET_MODE, FieldKind::INT, 0},
    {"copies", DRVFB_PINFO_COPIES, FieldKind::INT, 0},
    {"paperKind", DRVFB_PINFO_PAPER_KIND, FieldKind::INT, 0},
    {"paperSource", DRVFB_PINFO_PAPER_SOURCE, FieldKind::INT, 0},
    {"icmValue1", DRVFB_PINFO_ICM_VALUE_1, FieldKind::INT, 0},
    {"icmValue2", DRVFB_PINFO_ICM_VALUE_2, FieldKind::INT, 0},
    {"icmValue3", DRVFB_PINFO_ICM_VALUE_3, FieldKind::INT, 0},
    {"colorMatching", DRVFB_PINFO_COLOR_MATCHING, FieldKind::INT, 0},
    {"mediaType", DRVFB_PINFO_MEDIA_TYPE, FieldKind::INT, 0},
    {"altitude", DRVFB_PINFO_ALTITUDE, FieldKind::INT, 0},
    {"density", DRVFB_PINFO_DENSITY, FieldKind::INT, 0},
    {"icmValues4to10", DRVFB_PINFO_ICM_VALUES_4_TO_10, FieldKind::LIST7, 0},
    {"icmValue4", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 0, FieldKind::INT, 0},
    {"icmValue5", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 4, FieldKind::INT, 0},
    {"icmValue6", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 8, FieldKind::INT, 0},
    {"icmValue7", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 12, FieldKind::INT, 0},
    {"icmValue8", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 16, FieldKind::INT, 0},
    {"icmValue9", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 20, FieldKind::INT, 0},
    {"icmValue10", DRVFB_PINFO_ICM_VALUES_4_TO_10 + 24, FieldKind::INT, 0},
    {"economode", DRVFB_PINFO_ECONOMODE, FieldKind::INT, 0},
    {"powerSaveTime", DRVFB_PINFO_POWER_SAVE_TIME, FieldKind::INT, 0},
    {"pagesPerSheet", DRVFB_PINFO_PAGES_PER_SHEET, FieldKind::INT, 0},
    {"orientation", DRVFB_PINFO_ORIENTATION, FieldKind::INT, 0},
    {"overlayPath", DRVFB_PINFO_OVERLAY_PATH, FieldKind::STRING, DRVFB_PINFO_OVERLAY_PATH_UNITS},
    {"overlayMode", DRVFB_PINFO_OVERLAY_MODE, FieldKind::INT, 0},
    {"overlayConfirm", DRVFB_PINFO_OVERLAY_CONFIRM, FieldKind::INT, 0},
    {"watermarkMode", DRVFB_PINFO_WATERMARK_MODE, FieldKind::INT, 0},
    {"manualDuplex", DRVFB_PINFO_MANUAL_DUPLEX, FieldKind::INT, 0},
    {"booklet", DRVFB_PINFO_BOOKLET, FieldKind::INT, 0},
    {"tilesPerSide", DRVFB_PINFO_TILES_PER_SIDE, FieldKind::INT, 0},
    {"tileOverlap", DRVFB_PINFO_TILE_OVERLAP, FieldKind::INT, 0},
    {"customWidth", DRVFB_PINFO_CUSTOM_WIDTH, FieldKind::INT, 0},
    {"customHeight", DRVFB_PINFO_CUSTOM_HEIGHT, FieldKind::INT, 0},
    {"pageOrder", DRVFB_PINFO_PAGE_ORDER, FieldKind::INT, 0},
    {"instructionPage", DRVFB_PINFO_INSTRUCTION_PAGE, FieldKind::INT, 0},
    {"watermarkFirstPageOnly", DRVFB_PINFO_WATERMARK_FIRST_PAGE_ONLY, FieldKind::INT, 0},
    {"monochrome", DRVFB_PINFO_MONOCHROME, FieldKind::INT, 0},
    {"jamRecovery", DRVFB_PINFO_JAM_RECOVERY, FieldKind::INT, 0},
    {"pageBorders", DRVFB_PINFO_PAGE_BORDERS, FieldKind::INT, 0},
    {"jobTimeout", DRVFB_PINFO_JOB_TIMEOUT, FieldKind::INT, 0},
    {"backSidesForward", DRVFB_PINFO_BACK_SIDES_FORWARD, FieldKind::INT, 0},
    {"reprint", DRVFB_PINFO_REPRINT, FieldKind::INT, 0},
    {"outputFile", DRVFB_PINFO_OUTPUT_FILE, FieldKind::STRING, DRVFB_PINFO_OUTPUT_FILE_UNITS},
};

// The comparison is exact and case-sensitive. Returns null for an unknown name.
const SettingsField* FindSettingsField(const std::string& name) {
    for (const SettingsField& f : SETTINGS_FIELDS)
        if (name == f.name) return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Tokens of one line

enum class TokKind { WORD, STRING, EQUALS };

// The kind keeps a quoted "=" or "12" apart from the bare character or number, since after
// decoding the text alone no longer shows it.
struct Token {
    TokKind kind;
    std::string text;  // WORD: as written; STRING: the decoded UTF-8 text
    int column;        // from 1
};

// Reads the script line by line: Line dispatches a command, a drawing command stays in `open`
// until its data is complete, CloseCommand appends its bytes to `chunk`, and SendChunk hands them
// to the sink as WRITE actions. The sink and the error object are held by reference and must
// outlive the parser. The first failure ends the parse.
struct Parser {
    std::string path;
    std::string dir;
    const ScriptSink& sink;
    // Runs on across jobs, so pageCount - 1 is the current page's index in the whole script.
    int pageCount = 0;  // pages handed to the sink so far
    ScriptError& error;
    int lineNo = 0;

    // Settings and job progress.
    std::vector<uint8_t> record = std::vector<uint8_t>(RECORD_SIZE, 0);
    std::vector<uint8_t> configured;  // record the job was configured from
    bool inDoc = false;
    SourcePos docPos;
    // Pages completed by endpage in this job; it supplies the default page number and restarts at
    // 0 with each startdoc.
    uint32_t docPages = 0;
    bool inPage = false;
    SourcePos pagePos;
    // The mode the job was configured with, not necessarily what `record` says now. CloseCommand
    // needs it because the length of a command's data can depend on it.
    bool jobMonochrome = true;

    // The current chunk of the page.
    std::vector<uint8_t> chunk;
    // Belongs to the chunk being assembled and is sent with its first piece.
    uint32_t chunkPending = 0;
    bool explicitChunks = false;

    // A command whose data lines may follow.
    struct Open {
        // Set once the operands are accepted and cleared when CloseCommand begins.
        bool active = false;
        SourcePos pos;
        const DrvFBOpcodeLayout* opLayout = nullptr;
        // Indexed like the layout's fields, so a layout may have at most eight. Operands that are
        // not given stay 0, which is the value written for reserved fields.
        int64_t values[8] = {};
        bool given[8] = {};
        std::vector<uint8_t> hex;
        // Kept apart from `hex` because a data line without any bytes still counts as data.
        bool hasHex = false;
        std::vector<std::string> rows;
        // Parallel to `rows`: errors in a picture are found after its last row was read and must
        // point back to the right line.
        std::vector<SourcePos> rowPos;
    } open;

    // `dir` keeps its trailing slash so that an include name can simply be appended. A path
    // without a slash leaves it empty, and names are then relative to the working directory.
    Parser(const std::string& p, const ScriptSink& k, ScriptError& e) : path(p), sink(k), error(e) {
        const size_t slash = p.find_last_of('/');
        dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    }

    // The sink gets a non-const action and may move its contents away, so callers must not read
    // `a` afterwards. With no action handler the script is merely checked.
    void Emit(Action& a) {
        if (sink.action) sink.action(a);
    }

    SourcePos Pos(int column) const { return {path, lineNo, column}; }

    // Returns false so that callers can write `return Fail(...)`. The position is in the line
    // being parsed; for anything read earlier, use FailAt.
    bool Fail(int column, const std::string& message) {
        error.pos = Pos(column);
        error.message = message;
        return false;
    }
    bool FailAt(const SourcePos& pos, const std::string& message) {
        error.pos = pos;
        error.message = message;
        return false;
    }

    // Splits on blanks, '=' and quotes, so width=8 gives the same three tokens as width = 8.
    // Columns count bytes from 1. A string must close on the line it starts on.
    bool Tokenize(const std::string& line, std::vector<Token>& tokens) {
        size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '#') {
                // A comment starts here even directly after a word. Inside a quoted string '#' is
                // an ordinary character, because the string branch consumes it.
                break;
            } else if (c == '=') {
                tokens.push_back({TokKind::EQUALS, "=", int(i) + 1});
                ++i;
            } else if (c == '"') {
                const int column = int(i) + 1;
                std::string text;
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char d = line[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    if (d == '\\') {
                        // A backslash at the end of the line leaves the loop with `closed` false,
                        // so it is reported as a missing quote.
                        if (i >= line.size()) break;
                        const char e = line[i++];
                        switch (e) {
                        case 'n': d = '\n'; break;
                        case 't': d = '\t'; break;
                        case '\\': d = '\\'; break;
                        case '"': d = '"'; break;
                        // `i` is already past the escaped character, so i - 1 is the column,
                        // counted from 1, of the backslash.
                        default: return Fail(int(i) - 1, std::string("unknown escape \\") + e);
                        }
                    }
                    text.push_back(d);
                }
                if (!closed) return Fail(column, "string has no closing quote");
                tokens.push_back({TokKind::STRING, text, column});
            } else {
                const size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                       line[i] != '=' && line[i] != '"' && line[i] != '#')
                    ++i;
                tokens.push_back({TokKind::WORD, line.substr(start, i - start), int(start) + 1});
            }
        }
        return true;
    }

    // key=value arguments after the first token.
    struct Arg {
        // Both pointers point into the token vector given to SplitArgs, so that vector must stay
        // unchanged while the arguments are in use.
        const Token* key;    // null for a positional argument
        const Token* value;
    };
    // Groups the tokens after the command word: `a=1 2` becomes the pair a, 1 and the positional
    // 2. A name may not be quoted, but a value may; whether a string is acceptable there is left
    // to the caller.
    bool SplitArgs(const std::vector<Token>& t, std::vector<Arg>& args) {
        for (size_t i = 1; i < t.size();) {
            if (t[i].kind == TokKind::EQUALS) return Fail(t[i].column, "'=' without a name before it");
            if (i + 1 < t.size() && t[i + 1].kind == TokKind::EQUALS) {
                if (t[i].kind != TokKind::WORD) return Fail(t[i].column, "a name must come before '='");
                if (i + 2 >= t.size() || t[i + 2].kind == TokKind::EQUALS)
                    return Fail(t[i + 1].column, "'=' without a value after it");
                args.push_back({&t[i], &t[i + 2]});
                i += 3;
            } else {
                args.push_back({nullptr, &t[i]});
                i += 1;
            }
        }
        return true;
    }

    // The bounds are inclusive. A quoted number is refused, since it has to be a bare word. On
    // failure `value` may already have been changed.
    bool Number(const Token& tok, int64_t lo, int64_t hi, int64_t& value, const std::string& what) {
        if (tok.kind != TokKind::WORD || !ParseInteger(tok.text, value))
            return Fail(tok.column, what + ": '" + tok.text + "' is not a number");
        if (value < lo || value > hi) {
            std::ostringstream m;
            m << what << ": " << tok.text << " is out of range " << lo << " to " << hi;
            return Fail(tok.column, m.str());
        }
        return true;
    }

    // ---- settings ----------------------------------------------------------

    bool ApplySettings(const std::vector<Token>& t) {
        std::vector<Arg> args;
        if (!SplitArgs(t, args)) return false;
        if (args.empty()) return Fail(t[0].column, t[0].text + " needs FIELD=VALUE arguments");
        // Fields are written into `record` as they are checked, so a field given twice keeps the
        // last value. The record is not reset between jobs; a setting stays until another line
        // changes it.
        for (const Arg& a : args) {
            if (!a.key) return Fail(a.value->column, "expected FIELD=VALUE");
            const SettingsField* f = FindSettingsField(a.key->text);
            if (!f) return Fail(a.key->column, "unknown settings field '" + a.key->text + "'");
            if (f->kind == FieldKind::STRING) {
                if (a.value->kind != TokKind::STRING)
                    return Fail(a.value->column, a.key->text + " takes a quoted string");
                std::u16string units;
                if (!Utf8ToUtf16(a.value->text, units))
                    return Fail(a.value->column, a.key->text + ": string is not valid UTF-8");
                // One unit is reserved for the terminator: a field of 260 units takes a string of
                // at most 259.
                if (units.size() + 1 > f->units) {
                    std::ostringstream m;
                    m << a.key->text << ": string of " << units.size() << " UTF-16 units is longer than "
                      << f->units - 1;
                    return Fail(a.value->column, m.str());
                }
                // Fills the whole field, which both terminates the string and wipes what is left
                // of a longer earlier one.
                for (uint32_t i = 0; i < f->units; ++i)
                    WriteLe16(&record[f->offset + 2 * i], i < units.size() ? units[i] : 0);
            } else if (f->kind == FieldKind::LIST7) {
                // The seven numbers must be one word, so blanks around the commas are not
                // possible.
                if (a.value->kind != TokKind::WORD)
                    return Fail(a.value->column, a.key->text + " takes seven numbers separated by commas");
                const std::string& s = a.value->text;
                size_t start = 0;
                int index = 0;
                for (;;) {
                    const size_t comma = s.find(',', start);
                    const std::string item = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                                         : comma - start);
                    // Each item becomes a token of its own so that Number reports the item's
                    // column: with the value at column 15, an item starting at index 4 is reported
                    // at column 19.
                    Token part{TokKind::WORD, item, a.value->column + int(start)};
                    int64_t v;
                    // Tested before the write, so an eighth number cannot run into the field that
                    // follows.
                    if (index >= 7) return Fail(part.column, a.key->text + " takes seven numbers");
                    if (!Number(part, INT32_MIN, UINT32_MAX, v, a.key->text)) return false;
                    WriteLe32(&record[f->offset + 4 * index], uint32_t(v));
                    ++index;
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                if (index != 7) return Fail(a.value->column, a.key->text + " takes seven numbers");
            } else {
                int64_t v;
                // The range joins signed and unsigned 32-bit values; -1 and 4294967295 store the
                // same four bytes.
                if (!Number(*a.value, INT32_MIN, UINT32_MAX, v, a.key->text)) return false;
                WriteLe32(&record[f->offset], uint32_t(v));
            }
        }
        return true;
    }

    // Tells whether an update leaves the job's configuration in force. Resolution, paper kind and
    // watermark mode must be equal; pages per sheet may differ if the old record has booklet set.
    // The order of the arguments matters, because booklet is read from `from` alone.
    static bool CompatibleChange(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
        const auto r32 = [](const std::vector<uint8_t>& r, uint32_t o) { return ReadLe32(&r[o]); };
        return (r32(from, DRVFB_PINFO_PAGES_PER_SHEET) == r32(to, DRVFB_PINFO_PAGES_PER_SHEET) ||
                ReadLe16(&from[DRVFB_PINFO_BOOKLET]) != 0) &&
               r32(from, DRVFB_PINFO_RESOLUTION) == r32(to, DRVFB_PINFO_RESOLUTION) &&
               from[DRVFB_PINFO_PAPER_KIND] == to[DRVFB_PINFO_PAPER_KIND] &&
               r32(from, DRVFB_PINFO_WATERMARK_MODE) == r32(to, DRVFB_PINFO_WATERMARK_MODE);
    }

    // ---- commands ----------------------------------------------------------

    int FieldIndex(const DrvFBOpcodeLayout* opLayout, const char* name) const {
        for (int i = 0; i < opLayout->fieldCount; ++i)
            if (std::strcmp(opLayout->fields[i].name, name) == 0) return i;
        return -1;
    }

    // Reserved operands are recognised by the start of their name. They are skipped by positional
    // arguments and need not be given, but can still be set by name.
    static bool IsReserved(const DrvFBOperandField& f) { return std::strncmp(f.name, "reserved", 8) == 0; }

    // An operand type not listed here leaves `lo` and `hi` as the caller set them.
    static void Range(uint8_t type, int64_t& lo, int64_t& hi) {
        switch (type) {
        case DRVFB_OPERAND_U8: lo = 0; hi = 255; break;
        case DRVFB_OPERAND_S8: lo = -128; hi = 127; break;
        case DRVFB_OPERAND_U16: lo = 0; hi = 65535; break;
        case DRVFB_OPERAND_U32: lo = 0; hi = UINT32_MAX; break;
        }
    }

    // Reads the operands of a drawing command into `open`. Commands that can carry data stay open
    // for the lines that follow; the others are assembled at once.
    bool ParseCommand(const DrvFBOpcodeLayout* opLayout, const std::vector<Token>& t) {
        std::vector<Arg> args;
        if (!SplitArgs(t, args)) return false;
        const std::string name = opLayout->name;
        if (opLayout->opcode == DRVFB_CMD_SPAN_ROWS || opLayout->opcode == DRVFB_CMD_BAR_COLUMNS) {
            // A run of these bytes is one command; an optional count repeats it.
            int64_t count = 1;
            if (args.size() > 1) return Fail(args[1].value->column, name + " takes at most a count");
            if (args.size() == 1) {
                if (args[0].key && args[0].key->text != "count")
                    return Fail(args[0].key->column, name + " has no operand '" + args[0].key->text + "'");
                if (!Number(*args[0].value, 1, 1 << 20, count, name + " count")) return false;
            }
            // These commands are a bare opcode byte, so they go straight into the chunk and never
            // become an open command. A count of 3 appends the byte three times.
            chunk.insert(chunk.end(), size_t(count), opLayout->opcode);
            return true;
        }
        open = Open{};
        open.pos = Pos(t[0].column);
        open.opLayout = opLayout;
        int nextPositional = 0;
        for (const Arg& a : args) {
            int index;
            if (a.key) {
                index = FieldIndex(opLayout, a.key->text.c_str());
                if (index < 0) return Fail(a.key->column, name + " has no operand '" + a.key->text + "'");
            } else {
                index = -1;
                // Positional values fill the non-reserved fields in layout order.
                while (nextPositional < opLayout->fieldCount && IsReserved(opLayout->fields[nextPositional]))
                    ++nextPositional;
                if (nextPositional >= opLayout->fieldCount) {
                    std::ostringstream m;
                    m << "too many operands for " << name;
                    return Fail(a.value->column, m.str());
                }
                index = nextPositional++;
            }
            // This also catches a mix of both styles: naming the first operand and then adding a
            // positional value aims at that same first field again.
            if (open.given[index])
                return Fail(a.key ? a.key->column : a.value->column,
                            std::string("operand '") + opLayout->fields[index].name + "' given twice");
            int64_t lo = 0, hi = 0;
            Range(opLayout->fields[index].type, lo, hi);
            if (!Number(*a.value, lo, hi, open.values[index], name + " " + opLayout->fields[index].name))
                return false;
            open.given[index] = true;
        }
        // Set only now, so a command with a bad operand is never left open.
        open.active = true;
        if (opLayout->tail == DRVFB_TAIL_NONE) return CloseCommand();
        return true;
    }

    // Where a picture of '#'/'.' rows goes in a command's data, if it can.
    struct PictureLayout {
        int rowsField = -1, widthField = -1, offsetField = -1;
        bool fixed = false;       // a pattern: exactly 32 x 32
        bool singleRow = false;   // a one-bit scan line
    };
    // Decides from the opcode and the operands given so far whether '#' and '.' rows can stand for
    // the data, and which operands describe the picture's size. Returns false where the data is
    // not one bit per pixel in a form built here.
    bool PictureFor(PictureLayout& layout) {
        const DrvFBOpcodeLayout* s = open.opLayout;
        // An operand that was left out reads as 0, and so does a name the layout does not have.
        const auto v = [&](const char* n) {
            const int i = FieldIndex(s, n);
            return i >= 0 ? open.values[i] : 0;
        };
        switch (s->opcode) {
        case DRVFB_CMD_GLYPH_DEFINE:
            layout.rowsField = FieldIndex(s, "rows");
            layout.widthField = FieldIndex(s, "width");
            return true;
        case DRVFB_CMD_BITMAP:
            layout.rowsField = FieldIndex(s, "rows");
            layout.widthField = FieldIndex(s, "width");
            layout.offsetField = FieldIndex(s, "bitOffset");
            return true;
        case DRVFB_CMD_IMAGE:
            // An image qualifies only with bitsPerPixel=1 stated by the script, since an omitted
            // operand reads as 0, and without a palette.
            if (v("bitsPerPixel") != 1 || v("hasPalette") != 0) return false;
            layout.rowsField = FieldIndex(s, "rows");
            layout.widthField = FieldIndex(s, "width");
            layout.offsetField = FieldIndex(s, "bitOffset");
            return true;
        case DRVFB_CMD_PATTERN_DEFINE:
            if (v("format") != 0) return false;
            layout.fixed = true;
            return true;
        case DRVFB_CMD_SCANLINE:
            if (v("mode") != 1) return false;
            layout.widthField = FieldIndex(s, "length");
            layout.singleRow = true;
            return true;
        default: return false;
        }
    }

    // Completes the open command: sizes missing from the operands are taken from the picture, the
    // fixed part is encoded, its data length is worked out, and both are appended to `chunk`.
    // Nothing is appended unless all checks pass. Without an open command it does nothing, so Line
    // can call it before every other command.
    bool CloseCommand() {
        if (!open.active) return true;
        open.active = false;
        const DrvFBOpcodeLayout* opLayout = open.opLayout;
        const std::string name = opLayout->name;
        std::vector<uint8_t> data;
        const bool picture = !open.rows.empty();
        PictureLayout layout;
        if (picture) {
            if (open.hasHex) return FailAt(open.rowPos[0], "picture rows and data lines cannot be mixed");
            if (!PictureFor(layout))
                return FailAt(open.rowPos[0], name + " with these operands takes no picture, only data lines");
            size_t widest = 0;
            for (const std::string& r : open.rows) widest = std::max(widest, r.size());
            // A picture supplies its own size: 20 rows whose widest has 48 pixels give rows=20 and
            // width=48. A size over 65535 is not marked as given, so the operand check below
            // reports it.
            if (layout.rowsField >= 0 && !open.given[layout.rowsField]) {
                open.values[layout.rowsField] = int64_t(open.rows.size());
                open.given[layout.rowsField] = open.rows.size() <= 65535;
            }
            if (layout.widthField >= 0 && !open.given[layout.widthField]) {
                open.values[layout.widthField] = int64_t(widest);
                open.given[layout.widthField] = widest <= 65535;
            }
            if (opLayout->opcode == DRVFB_CMD_IMAGE) {
                // An image drawn from a picture is placed at its own size unless the script names
                // another destination size. The fifth letter tells destRows from destWidth.
                for (const char* dest : {"destRows", "destWidth"}) {
                    const int d = FieldIndex(opLayout, dest);
                    const int src = FieldIndex(opLayout, dest[4] == 'R' ? "rows" : "width");
                    if (!open.given[d]) open.values[d] = open.values[src], open.given[d] = true;
                }
            }
            if (opLayout->opcode == DRVFB_CMD_SCANLINE) {
                const int c = FieldIndex(opLayout, "count");
                // Without a count of its own, a scan line's count equals its length.
                if (!open.given[c]) open.values[c] = open.values[layout.widthField], open.given[c] = true;
            }
        }
        for (int i = 0; i < opLayout->fieldCount; ++i) {
            // Comes after the picture has filled in what it can, so sizes may be omitted with a
            // picture but not with data lines.
            if (!open.given[i] && !IsReserved(opLayout->fields[i]))
                return FailAt(open.pos, name + " needs operand '" + opLayout->fields[i].name + "'");
        }
        // Holds the opcode and the encoded operands, so a layout's fixed length must not exceed 16
        // bytes.
        uint8_t fixed[16] = {};
        fixed[0] = opLayout->opcode;
        uint32_t at = 1;
        for (int i = 0; i < opLayout->fieldCount; ++i) {
            const uint32_t v = uint32_t(open.values[i]);
            switch (opLayout->fields[i].type) {
            case DRVFB_OPERAND_U8:
            case DRVFB_OPERAND_S8: fixed[at] = uint8_t(v); break;
            case DRVFB_OPERAND_U16: WriteLe16(fixed + at, uint16_t(v)); break;
            case DRVFB_OPERAND_U32: WriteLe32(fixed + at, v); break;
            }
            // Advances by the operand's encoded size; fields are packed one after another without
            // padding.
            at += DrvFBOperandSize(opLayout->fields[i].type);
        }
        int badImage = 0;
        // The length is worked out from the encoded operands, so `fixed` must be complete by now,
        // including sizes taken from the picture.
        const uint32_t whole = DrvFBCommandLength(fixed, UINT32_MAX, jobMonochrome ? 1 : 0, &badImage);
        // When no usable length comes back, the data is passed on without a length check.
        const bool knownLength = !badImage && whole >= opLayout->fixedLength;
        const uint64_t tailLength = knownLength ? whole - opLayout->fixedLength : 0;

        if (picture) {
            uint64_t rows, width, offset = 0, stride;
            if (layout.fixed) {
                rows = 32, width = 32, stride = 4;
                if (open.rows.size() != 32)
                    return FailAt(open.rowPos[0], "a pattern picture has 32 rows");
            } else {
                rows = layout.singleRow ? 1 : uint64_t(open.values[layout.rowsField]);
                width = uint64_t(open.values[layout.widthField]);
                if (layout.offsetField >= 0) offset = uint64_t(open.values[layout.offsetField]);
                // A scan line is padded to whole bytes, the other pictures to 32-bit units counted
                // with the bit offset. Width 40 and offset 3 give (43 + 31) / 32 * 4 = 8 bytes a
                // row; a scan line of 40 pixels takes 5.
                stride = layout.singleRow ? (width + 7) / 8 : (width + offset + 31) / 32 * 4;
                if (open.rows.size() != rows) {
                    std::ostringstream m;
                    m << "picture has " << open.rows.size() << " rows, " << name << " has " << rows;
                    // With too many rows the error points to the first surplus one, with too few
                    // to the start of the picture.
                    return FailAt(open.rows.size() > rows ? open.rowPos[size_t(rows)] : open.rowPos[0], m.str());
                }
            }
            // Starting from zeros means that '.' pixels, short rows and padding need no work
            // later.
            data.assign(size_t(rows * stride), 0);
            for (size_t r = 0; r < open.rows.size(); ++r) {
                const std::string& row = open.rows[r];
                if (row.size() > width) {
                    std::ostringstream m;
                    m << "picture row is " << row.size() << " pixels wide, " << name << " is " << width;
                    SourcePos p = open.rowPos[r];
                    // Moves the position to the first pixel beyond the width.
                    p.column += int(width);
                    return FailAt(p, m.str());
                }
                for (size_t x = 0; x < row.size(); ++x)
                    if (row[x] == '#') {
                        const uint64_t bit = offset + x;
                        // The leftmost pixel is the highest bit of its byte. Offset 3 and x = 6
                        // give bit 9, which is byte 1 of the row, mask 0x40.
                        data[r * stride + bit / 8] |= uint8_t(0x80 >> (bit % 8));
                    }
            }
        } else {
            data = std::move(open.hex);
        }
        if (knownLength && data.size() != tailLength) {
            std::ostringstream m;
            m << name << " needs " << tailLength << " data bytes";
            // For these two commands the message names the job's colour mode, because the same
            // operands can call for a different amount of data in the other mode.
            if (opLayout->opcode == DRVFB_CMD_SCANLINE || opLayout->opcode == DRVFB_CMD_IMAGE)
                m << " in a " << (jobMonochrome ? "monochrome" : "colour") << " job";
            m << ", " << data.size() << " given";
            return FailAt(open.pos, m.str());
        }
        chunk.insert(chunk.end(), fixed, fixed + opLayout->fixedLength);
        chunk.insert(chunk.end(), data.begin(), data.end());
        return true;
    }

    // Appends the bytes of the tokens from index `from` on. A token may hold several bytes, with
    // or without 0x: `0x1F2A` and `1f2a` both give 1F 2A. The digits of one byte may not be split
    // across tokens.
    bool ParseHexTokens(const std::vector<Token>& t, size_t from, std::vector<uint8_t>& bytes) {
        for (size_t i = from; i < t.size(); ++i) {
            if (t[i].kind != TokKind::WORD) return Fail(t[i].column, "expected hex bytes");
            const std::string& s = t[i].text;
            size_t k = 0;
            // A bare "0x" does not count as a prefix and fails at its 'x' below.
            if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) k = 2;
            if ((s.size() - k) % 2 != 0)
                return Fail(t[i].column, "'" + s + "' is not a whole number of hex bytes");
            for (; k < s.size(); k += 2) {
                const int hi = HexDigit(s[k]), lo = HexDigit(s[k + 1]);
                if (hi < 0 || lo < 0)
                    return Fail(t[i].column + int(k) + (hi < 0 ? 0 : 1), "'" + s + "' is not hex");
                bytes.push_back(uint8_t(hi << 4 | lo));
            }
        }
        return true;
    }

    // ---- pages and chunks -----------------------------------------------------

    void SendChunk() {
        size_t at = 0;
        uint32_t pending = chunkPending;
        // Runs at least once, so an empty chunk still produces one WRITE. A chunk above MAX_CHUNK
        // is cut: MAX_CHUNK + 10 bytes become two writes, the second of 10 bytes.
        do {
            const size_t n = std::min<size_t>(MAX_CHUNK, chunk.size() - at);
            Action a;
            a.kind = ActionKind::WRITE;
            // Writes carry the position of the page line, so a failing write is reported there and
            // not at the drawing command.
            a.pos = pagePos;
            a.bytes.assign(chunk.begin() + at, chunk.begin() + at + n);
            a.pending = pending;
            a.page = pageCount - 1;
            Emit(a);
            at += n;
            // Only the first piece carries the pending value; the pieces after it are sent with 0.
            pending = 0;
        } while (at < chunk.size());
        chunk.clear();
        chunkPending = 0;
    }

    bool RequireDoc(const Token& t) {
        if (!inDoc) return Fail(t.column, t.text + " outside a job (no startdoc before it)");
        return true;
    }
    bool RequireNoPage(const Token& t) {
        if (inPage) {
            std::ostringstream m;
            m << t.text << " inside a page: the page of line " << pagePos.line << " has no endpage";
            return Fail(t.column, m.str());
        }
        return true;
    }

    // Handles one line without its '\n'. The order matters: picture rows are looked for first,
    // then data lines, and any other command closes the open one before it acts.
    bool Line(const std::string& rawLine) {
        std::string line = rawLine;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Picture rows of the command before.
        if (open.active) {
            const size_t b = line.find_first_not_of(" \t");
            if (b != std::string::npos) {
                const size_t e = line.find_last_not_of(" \t");
                const std::string body = line.substr(b, e - b + 1);
                // While a command is open, a line made up of just '#' and '.' is a picture row,
                // even though '#' otherwise starts a comment. A comment with any other character
                // in it is still a comment.
                if (body.find_first_not_of("#.") == std::string::npos) {
                    open.rows.push_back(body);
                    open.rowPos.push_back(Pos(int(b) + 1));
                    return true;
                }
            }
        }
        std::vector<Token> t;
        if (!Tokenize(line, t)) return false;
        // Blank lines and comments return before CloseCommand, so they may stand between a command
        // and its data.
        if (t.empty()) return true;
        if (t[0].kind != TokKind::WORD) return Fail(t[0].column, "expected a command");
        const std::string& word = t[0].text;
        if (word == "data") {
            if (!open.active) return Fail(t[0].column, "data line without a command that takes data");
            if (!open.rows.empty()) return Fail(t[0].column, "picture rows and data lines cannot be mixed");
            open.hasHex = true;
            return ParseHexTokens(t, 1, open.hex);
        }
        // Done before the new command is looked at, so the finished bytes land in the chunk they
        // were written for, ahead of a `chunk` or `endpage` on this line.
        if (!CloseCommand()) return false;

        if (word == "settings" || word == "update") {
            // Settings may change between pages but not within one. A plain `settings` line sends
            // nothing itself; the record goes out with the next startdoc, page or update.
            if (!RequireNoPage(t[0])) return false;
            if (word == "update" && !RequireDoc(t[0])) return false;
            if (!ApplySettings(t)) return false;
            if (word == "update") {
                Action a;
                a.kind = ActionKind::UPDATE;
                a.pos = Pos(t[0].column);
                a.record = record;
                Emit(a);
                // After a compatible update the job keeps its configuration, and with it its
                // colour mode, even if the update changed the monochrome field. Otherwise the new
                // record becomes the one later updates are compared with.
                if (!CompatibleChange(configured, record)) {
                    configured = record;
                    jobMonochrome = ReadLe16(&record[DRVFB_PINFO_MONOCHROME]) != 0;
                }
            }
            return true;
        }
        if (word == "startdoc") {
            if (inDoc) {
                std::ostringstream m;
                m << "startdoc inside a job: the job of line " << docPos.line << " has no enddoc";
                return Fail(t[0].column, m.str());
            }
            std::vector<Arg> args;
            if (!SplitArgs(t, args)) return false;
            Action a;
            a.kind = ActionKind::START_DOC;
            a.pos = Pos(t[0].column);
            for (const Arg& arg : args) {
                if (!arg.key || arg.key->text != "name")
                    return Fail(arg.key ? arg.key->column : arg.value->column, "startdoc takes only name=\"...\"");
                if (arg.value->kind != TokKind::STRING) return Fail(arg.value->column, "name takes a quoted string");
                if (!Utf8ToUtf16(arg.value->text, a.docName))
                    return Fail(arg.value->column, "name is not valid UTF-8");
                a.hasName = true;
            }
            a.record = record;
            Emit(a);
            inDoc = true;
            docPos = Pos(t[0].column);
            docPages = 0;
            // Both lines fix the state that later updates and command lengths are judged by; the
            // record itself may go on changing.
            configured = record;
            jobMonochrome = ReadLe16(&record[DRVFB_PINFO_MONOCHROME]) != 0;
            return true;
        }
        if (word == "page") {
            if (!RequireDoc(t[0]) || !RequireNoPage(t[0])) return false;
            if (t.size() > 1) return Fail(t[1].column, "page takes no arguments");
            inPage = true;
            pagePos = Pos(t[0].column);
            explicitChunks = false;
            chunk.clear();
            chunkPending = 0;
            ScriptPage page;
            page.pos = pagePos;
            page.monochrome = jobMonochrome;
            // The page is announced before its START_PAGE action, so a sink that stores pages
            // already has an entry at the index the actions refer to.
            if (sink.page) sink.page(page);
            ++pageCount;
            Action a;
            a.kind = ActionKind::START_PAGE;
            a.pos = pagePos;
            a.record = record;
            a.page = pageCount - 1;
            Emit(a);
            return true;
        }
        if (word == "endpage") {
            if (!inPage) return Fail(t[0].column, "endpage without a page");
            // The default is the page's place within its job, from 1. A number given in the script
            // replaces it for this call but does not change the numbering of later pages.
            int64_t number = docPages + 1;
            if (t.size() > 2) return Fail(t[2].column, "endpage takes at most a page number");
            if (t.size() == 2 && !Number(t[1], 0, UINT32_MAX, number, "endpage")) return false;
            // The rest of the page must go out before END_PAGE; a page without any drawing still
            // sends one empty write.
            SendChunk();
            ++docPages;
            Action a;
            a.kind = ActionKind::END_PAGE;
            a.pos = Pos(t[0].column);
            a.number = uint32_t(number);
            a.page = pageCount - 1;
            Emit(a);
            inPage = false;
            return true;
        }
        if (word == "chunk") {
            if (!inPage) return Fail(t[0].column, "chunk outside a page");
            std::vector<Arg> args;
            if (!SplitArgs(t, args)) return false;
            int64_t pending = 0;
            if (args.size() > 1) return Fail(args[1].value->column, "chunk takes at most pending=N");
            if (args.size() == 1) {
                if (args[0].key && args[0].key->text != "pending")
                    return Fail(args[0].key->column, "chunk takes only pending=N");
                if (!Number(*args[0].value, 0, UINT32_MAX, pending, "pending")) return false;
            }
            // Sends what has been collected so far with its own pending value; the value on this
            // line belongs to the chunk that begins here.
            SendChunk();
            explicitChunks = true;
            chunkPending = uint32_t(pending);
            return true;
        }
        if (word == "abort") {
            if (!RequireDoc(t[0])) return false;
            int64_t stage = 0;
            if (t.size() > 2) return Fail(t[2].column, "abort takes at most a stage");
            if (t.size() == 2 && !Number(t[1], 0, UINT32_MAX, stage, "abort stage")) return false;
            if (inPage) SendChunk();  // what the page has so far was delivered before the abort
            Action a;
            a.kind = ActionKind::ABORT;
            a.pos = Pos(t[0].column);
            a.number = uint32_t(stage);
            Emit(a);
            // An abort also ends an unfinished page, so neither endpage nor enddoc may follow it.
            inDoc = false;
            inPage = false;
            return true;
        }
        if (word == "enddoc") {
            if (!RequireDoc(t[0]) || !RequireNoPage(t[0])) return false;
            if (t.size() > 1) return Fail(t[1].column, "enddoc takes no arguments");
            Action a;
            a.kind = ActionKind::END_DOC;
            a.pos = Pos(t[0].column);
            Emit(a);
            inDoc = false;
            return true;
        }
        if (word == "bytes" || word == "include") {
            if (!inPage) return Fail(t[0].column, word + " outside a page");
            if (word == "bytes") {
                if (t.size() < 2) return Fail(t[0].column, "bytes needs hex bytes");
                // Raw bytes enter the chunk as they are, without a check against the command
                // layouts.
                return ParseHexTokens(t, 1, chunk);
            }
            if (t.size() != 2 || t[1].kind != TokKind::STRING)
                return Fail(t.size() > 1 ? t[1].column : t[0].column, "include takes one quoted file name");
            const std::string name = t[1].text;
            // Relative names start from the script's own directory, not the working directory, so
            // a script and its includes can be moved together.
            const std::string full = !name.empty() && name[0] == '/' ? name : dir + name;
            std::string content;
            std::string why;
            if (!ReadWholeFile(full, content, why))
                return Fail(t[1].column, "cannot read include file '" + full + "': " + why);
            chunk.insert(chunk.end(), content.begin(), content.end());
            return true;
        }
        // A drawing command by its name, with or without the DRVFB_CMD_ prefix.
        std::string opname = word;
        // Opcode names are accepted in any case, while the words handled above must be in lower
        // case. The cast is needed because toupper is undefined for negative char values.
        for (char& c : opname) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (opname.rfind("CMD_", 0) == 0) opname = opname.substr(4);
        for (const DrvFBOpcodeLayout& opLayout : DRVFB_OPCODE_LAYOUTS) {
            if (opname == opLayout.name) {
                if (!inPage) return Fail(t[0].column, "drawing command " + word + " outside a page");
                return ParseCommand(&opLayout, t);
            }
        }
        return Fail(t[0].column, "unknown command or opcode '" + word + "'");
    }

    bool ReadFailed(const std::string& why) {
        error.pos = {path, 0, 0};
        error.message = "cannot read job script: " + why;
        return false;
    }

    // Lines are the pieces between '\n's; the piece after the last one is a
    // line too, empty when the text ends in '\n'. Only the current line is
    // kept, besides what the current page has assembled.
    bool Run(const ScriptRead& read) {
        std::vector<char> buffer(READ_PIECE);
        std::string line;
        uint64_t total = 0;
        for (;;) {
            std::string why;
            const ptrdiff_t n = read(buffer.data(), buffer.size(), why);
            if (n < 0) return ReadFailed(why);
            if (n == 0) break;
            total += uint64_t(n);
            // Checked piece by piece, since the size is not known beforehand. Actions from lines
            // in earlier pieces may already have reached the sink by then.
            if (total > MAX_SCRIPT_BYTES) return ReadFailed("larger than " + std::to_string(MAX_SCRIPT_BYTES) + " bytes");
            const char* at = buffer.data();
            const char* end = at + n;
            while (at < end) {
                const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
                if (!newline) {
                    // The piece ended in the middle of a line: the start is kept in `line`, and
                    // the next read completes it.
                    line.append(at, end);
                    break;
                }
                line.append(at, newline);
                ++lineNo;
                if (!Line(line)) return false;
                line.clear();
                at = newline + 1;
            }
        }
        // The text after the last newline is handled here, so a script need not end with one.
        ++lineNo;
        if (!Line(line)) return false;
        ++lineNo;
        // The last command may still be waiting for data, with no further line to close it.
        if (!CloseCommand()) return false;
        // These are reported at the line that opened the page or job, since that is where the
        // script needs attention. The page comes first, being the inner of the two.
        if (inPage) return FailAt(pagePos, "page has no endpage");
        if (inDoc) return FailAt(docPos, "job has no enddoc (or abort)");
        return true;
    }
};

}  // namespace

// Returns the field's byte offset in the settings record, or -1 for an unknown name, since 0 could
// be a real offset.
int SettingsFieldOffset(const std::string& name) {
    const SettingsField* f = FindSettingsField(name);
    return f ? int(f->offset) : -1;
}

// `path` serves for messages and for resolving include names; the text itself comes from `read`,
// which returns the number of bytes, 0 at the end, or a negative value with the reason in `why`.
// Actions reach the sink during the call, so on failure it may already have received some.
bool ParseJobScript(const ScriptRead& read, const std::string& path, const ScriptSink& sink, ScriptError& error) {
    Parser parser(path, sink, error);
    return parser.Run(read);
}

bool ParseJobScriptFile(const std::string& path, const ScriptSink& sink, ScriptError& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error.pos = {path, 0, 0};
        error.message = std::string("cannot read job script: ") + std::strerror(errno);
        return false;
    }
    const ScriptRead read = [f](char* buffer, size_t size, std::string& why) -> ptrdiff_t {
        const size_t n = std::fread(buffer, 1, size, f);
        // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so
        // that a failed read is not taken for a complete script.
        if (n == 0 && std::ferror(f)) {
            why = std::strerror(errno);
            return -1;
        }
        return ptrdiff_t(n);
    };
    const bool ok = ParseJobScript(read, path, sink, error);
    std::fclose(f);
    return ok;
}

namespace {

// A sink that keeps the whole script.
ScriptSink Keep(JobScript& out) {
    // The handlers hold `out` by reference, so the sink must not be used after it is gone.
    ScriptSink sink;
    sink.page = [&out](const ScriptPage& page) { out.pages.push_back(page); };
    sink.action = [&out](Action& a) {
        if (a.kind == ActionKind::WRITE && a.page >= 0 && size_t(a.page) < out.pages.size()) {
            std::vector<uint8_t>& commands = out.pages[size_t(a.page)].commands;
            // The bytes of a page's writes are joined into its `commands`, so each page also has
            // its drawing data in one piece, however it was cut into chunks. This has to happen
            // before the action is moved away below.
            commands.insert(commands.end(), a.bytes.begin(), a.bytes.end());
        }
        out.actions.push_back(std::move(a));
    };
    return sink;
}

}  // namespace

// Parses a script held in memory; `path` is still used for messages and include names. On failure
// `out` is left empty, so no half-read script can be run by mistake.
bool ParseJobScriptText(const std::string& text, const std::string& path, JobScript& out, ScriptError& error) {
    out = JobScript{};
    size_t at = 0;
    // Hands out the text in pieces of the size asked for. Once `at` reaches the end, n is 0, which
    // tells Run that the input is finished.
    const ScriptRead read = [&text, &at](char* buffer, size_t size, std::string&) -> ptrdiff_t {
        const size_t n = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return ptrdiff_t(n);
    };
    if (!ParseJobScript(read, path, Keep(out), error)) {
        out = JobScript{};
        return false;
    }
    return true;
}

// Keeps the whole file's pages and actions in `out`, unlike the sink version it calls, which lets
// the caller handle them one at a time. On failure `out` is emptied.
bool ParseJobScriptFile(const std::string& path, JobScript& out, ScriptError& error) {
    out = JobScript{};
    if (!ParseJobScriptFile(path, Keep(out), error)) {
        out = JobScript{};
        return false;
    }
    return true;
}

}  // namespace drvfb::tool
