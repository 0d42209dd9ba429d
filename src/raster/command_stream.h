// The drawing-command stream: one-byte opcodes with little-endian operands,
// no padding. The operand layout table here is shared by the interpreter and
// by the drvfb command's assembler and disassembler.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

enum Opcode : u8 {
    CMD_GLYPH_DEFINE = 1,
    CMD_PATTERN_DEFINE = 2,
    CMD_IMAGE = 3,
    CMD_SCANLINE = 4,
    CMD_BITMAP = 5,
    CMD_GLYPH_DRAW = 64,
    CMD_GLYPH_MOVE_DRAW = 65,
    CMD_GLYPH_DRAW_MOVE = 66,
    CMD_LINE_TO = 80,
    CMD_LINE_BY = 81,
    CMD_LINE_TO_KEEP = 82,
    CMD_BOX_SMALL = 83,
    CMD_BOX = 84,
    CMD_SPAN_ROWS = 85,
    CMD_SPAN_STEP = 86,
    CMD_BAR_COLUMNS = 87,
    CMD_RESERVED_88 = 88,
    CMD_SET_Y = 96,
    CMD_MOVE_Y = 97,
    CMD_SET_X = 98,
    CMD_MOVE_X = 99,
    CMD_SET_SPAN_END = 100,
    CMD_MOVE_SPAN_END = 101,
    CMD_SET_BAR_HEIGHT = 102,
    CMD_MOVE_BAR_HEIGHT = 103,
    CMD_RESERVED_112 = 112,
    CMD_SET_COLOUR = 113,
    CMD_SET_COLOUR_2 = 114,
    CMD_SET_ROP = 115,
    CMD_SET_PEN_STYLE = 116,
    CMD_SET_ROP_COLOUR = 117,
    CMD_SET_DASH_PHASE = 118,
};

enum class OperandType : u8 { U8, S8, U16, U32 };
constexpr u32 OperandSize(OperandType t) {
    return t == OperandType::U32 ? 4 : t == OperandType::U16 ? 2 : 1;
}

struct OperandField {
    const char* name;
    OperandType type;
};

// What follows the fixed operands.
enum class Tail : u8 {
    NONE,
    GLYPH_BITMAP,   // rows * ceil(width / 32) * 4
    PATTERN_DATA,   // 128, 136 or 1024 by format
    IMAGE_DATA,     // palette and pixel rows by depth and job kind
    SCANLINE_DATA,  // by mode, length and job kind
    BITMAP_DATA,    // rows * ceil((width + bitOffset) / 32) * 4
};

struct OpcodeLayout {
    u8 opcode;
    const char* name;       // without the CMD_ prefix
    u8 fixedLength;         // opcode byte and fixed operands
    u8 fieldCount;
    OperandField fields[8]; // consecutive from offset 1
    Tail tail;
};

using OT = OperandType;
inline constexpr OpcodeLayout OPCODE_LAYOUTS[] = {
    {CMD_GLYPH_DEFINE, "GLYPH_DEFINE", 8, 4,
     {{"reserved", OT::U8}, {"slot", OT::U16}, {"rows", OT::U16}, {"width", OT::U16}}, Tail::GLYPH_BITMAP},
    {CMD_PATTERN_DEFINE, "PATTERN_DEFINE", 6, 2, {{"format", OT::U8}, {"slot", OT::U32}}, Tail::PATTERN_DATA},
    {CMD_IMAGE, "IMAGE", 13, 8,
     {{"bitOffset", OT::U8}, {"bitsPerPixel", OT::U8}, {"hasPalette", OT::U8}, {"flags", OT::U8},
      {"rows", OT::U16}, {"width", OT::U16}, {"destRows", OT::U16}, {"destWidth", OT::U16}},
     Tail::IMAGE_DATA},
    {CMD_SCANLINE, "SCANLINE", 7, 4,
     {{"reserved", OT::U8}, {"mode", OT::U8}, {"length", OT::U16}, {"count", OT::U16}}, Tail::SCANLINE_DATA},
    {CMD_BITMAP, "BITMAP", 13, 6,
     {{"bitOffset", OT::U8}, {"reserved", OT::U8}, {"reserved2", OT::U16}, {"rows", OT::U16},
      {"width", OT::U16}, {"reserved3", OT::U32}},
     Tail::BITMAP_DATA},
    {CMD_GLYPH_DRAW, "GLYPH_DRAW", 3, 1, {{"slot", OT::U16}}, Tail::NONE},
    {CMD_GLYPH_MOVE_DRAW, "GLYPH_MOVE_DRAW", 7, 4,
     {{"reserved", OT::U16}, {"slot", OT::U16}, {"dy", OT::S8}, {"dx", OT::S8}}, Tail::NONE},
    {CMD_GLYPH_DRAW_MOVE, "GLYPH_DRAW_MOVE", 4, 3, {{"reserved", OT::U8}, {"dy", OT::S8}, {"dx", OT::S8}}, Tail::NONE},
    {CMD_LINE_TO, "LINE_TO", 5, 2, {{"y", OT::U16}, {"x", OT::U16}}, Tail::NONE},
    {CMD_LINE_BY, "LINE_BY", 3, 2, {{"dy", OT::S8}, {"dx", OT::S8}}, Tail::NONE},
    {CMD_LINE_TO_KEEP, "LINE_TO_KEEP", 5, 2, {{"x", OT::U16}, {"y", OT::U16}}, Tail::NONE},
    {CMD_BOX_SMALL, "BOX_SMALL", 3, 2, {{"rows", OT::U8}, {"width", OT::U8}}, Tail::NONE},
    {CMD_BOX, "BOX", 5, 2, {{"rows", OT::U16}, {"width", OT::U16}}, Tail::NONE},
    {CMD_SPAN_ROWS, "SPAN_ROWS", 1, 0, {}, Tail::NONE},
    {CMD_SPAN_STEP, "SPAN_STEP", 3, 2, {{"dx", OT::S8}, {"dSpanEnd", OT::S8}}, Tail::NONE},
    {CMD_BAR_COLUMNS, "BAR_COLUMNS", 1, 0, {}, Tail::NONE},
    {CMD_RESERVED_88, "RESERVED_88", 2, 1, {{"value", OT::U8}}, Tail::NONE},
    {CMD_SET_Y, "SET_Y", 3, 1, {{"y", OT::U16}}, Tail::NONE},
    {CMD_MOVE_Y, "MOVE_Y", 2, 1, {{"dy", OT::S8}}, Tail::NONE},
    {CMD_SET_X, "SET_X", 3, 1, {{"x", OT::U16}}, Tail::NONE},
    {CMD_MOVE_X, "MOVE_X", 2, 1, {{"dx", OT::S8}}, Tail::NONE},
    {CMD_SET_SPAN_END, "SET_SPAN_END", 3, 1, {{"x", OT::U16}}, Tail::NONE},
    {CMD_MOVE_SPAN_END, "MOVE_SPAN_END", 2, 1, {{"dx", OT::S8}}, Tail::NONE},
    {CMD_SET_BAR_HEIGHT, "SET_BAR_HEIGHT", 3, 1, {{"height", OT::U16}}, Tail::NONE},
    {CMD_MOVE_BAR_HEIGHT, "MOVE_BAR_HEIGHT", 2, 1, {{"dh", OT::S8}}, Tail::NONE},
    {CMD_RESERVED_112, "RESERVED_112", 2, 1, {{"value", OT::U8}}, Tail::NONE},
    {CMD_SET_COLOUR, "SET_COLOUR", 5, 1, {{"colour", OT::U32}}, Tail::NONE},
    {CMD_SET_COLOUR_2, "SET_COLOUR_2", 5, 1, {{"colour", OT::U32}}, Tail::NONE},
    {CMD_SET_ROP, "SET_ROP", 2, 1, {{"rop", OT::U8}}, Tail::NONE},
    {CMD_SET_PEN_STYLE, "SET_PEN_STYLE", 2, 1, {{"style", OT::U8}}, Tail::NONE},
    {CMD_SET_ROP_COLOUR, "SET_ROP_COLOUR", 6, 2, {{"rop", OT::U8}, {"colour", OT::U32}}, Tail::NONE},
    {CMD_SET_DASH_PHASE, "SET_DASH_PHASE", 3, 1, {{"phase", OT::U16}}, Tail::NONE},
};

constexpr bool FieldsFillFixedLength() {
    for (const OpcodeLayout& opLayout : OPCODE_LAYOUTS) {
        u32 size = 1;
        for (u32 i = 0; i < opLayout.fieldCount; ++i) size += OperandSize(opLayout.fields[i].type);
        if (size != opLayout.fixedLength) return false;
    }
    return true;
}
static_assert(FieldsFillFixedLength(), "operand fields cover each command's fixed part exactly");

// Position + 1 in OPCODE_LAYOUTS of every opcode byte, 0 for the one-byte
// opcodes that are skipped.
struct OpcodeIndex {
    u8 entry[256];
};
constexpr OpcodeIndex MakeOpcodeIndex() {
    OpcodeIndex index{};
    for (u32 i = 0; i < sizeof(OPCODE_LAYOUTS) / sizeof(OPCODE_LAYOUTS[0]); ++i)
        index.entry[OPCODE_LAYOUTS[i].opcode] = u8(i + 1);
    return index;
}
inline constexpr OpcodeIndex OPCODE_INDEX = MakeOpcodeIndex();

// The layout of an opcode, or null for the one-byte opcodes that are skipped.
constexpr const OpcodeLayout* FindOpcode(u8 opcode) {
    const u8 at = OPCODE_INDEX.entry[opcode];
    return at ? &OPCODE_LAYOUTS[at - 1] : nullptr;
}

constexpr bool SkippedOpcodesAreTheGaps() {
    for (u32 op = 0; op < 256; ++op) {
        const bool skipped = op == 0 || (op >= 6 && op <= 63) || (op >= 67 && op <= 79) ||
                             (op >= 89 && op <= 95) || (op >= 104 && op <= 111) || op >= 119;
        if (skipped != (OPCODE_INDEX.entry[op] == 0)) return false;
    }
    return true;
}
static_assert(SkippedOpcodesAreTheGaps());

// Image palette and row bytes by depth and job kind; false for a depth that
// ends the pass.
struct ImageLayout {
    u32 paletteBytes;
    u32 rowStride;
    u32 pixelBytes;  // rows * rowStride
};
constexpr bool ImageLayoutFor(const u8* command, bool monochrome, ImageLayout& out) {
    const u32 bitOffset = command[1];
    const u32 depth = command[2];
    const u32 hasPalette = command[3];
    const u32 rows = ReadLe16(command + 5);
    const u32 width = ReadLe16(command + 7);
    switch (depth) {
    case 1: out = {hasPalette ? 8u : 0u, (bitOffset + width + 31) / 32 * 4, 0}; break;
    case 4: out = {64, (4 * width + 31) / 32 * 4, 0}; break;
    case 8: out = {monochrome ? 0u : 1024u, (width + 3) / 4 * 4, 0}; break;
    case 24: out = {0, 0, 0}; return true;
    default: return false;
    }
    out.pixelBytes = rows * out.rowStride;
    return true;
}

// Length of the command at p, or 0 when it is not wholly within `available`
// bytes (or, for an image, its depth is unsupported: see *badImage).
// A run of opcode 85 or 87 counts as one command.
constexpr u32 CommandLength(const u8* p, u32 available, bool monochrome, bool* badImage = nullptr) {
    if (badImage) *badImage = false;
    if (available == 0) return 0;
    const OpcodeLayout* opLayout = FindOpcode(p[0]);
    if (!opLayout) return 1;
    if (p[0] == CMD_SPAN_ROWS || p[0] == CMD_BAR_COLUMNS) {
        u32 n = 1;
        while (n < available && p[n] == p[0]) ++n;
        return n;
    }
    if (available < opLayout->fixedLength) return 0;
    u64 length = opLayout->fixedLength;
    switch (opLayout->tail) {
    case Tail::NONE: break;
    case Tail::GLYPH_BITMAP:
        length += u64(ReadLe16(p + 4)) * ((ReadLe16(p + 6) + 31u) / 32 * 4);
        break;
    case Tail::PATTERN_DATA: length += p[1] == 0 ? 128 : p[1] == 1 ? 136 : 1024; break;
    case Tail::IMAGE_DATA: {
        ImageLayout layout{};
        if (!ImageLayoutFor(p, monochrome, layout)) {
            if (badImage) *badImage = true;
            return 0;
        }
        length += layout.paletteBytes + u64(layout.pixelBytes);
        break;
    }
    case Tail::SCANLINE_DATA: {
        const u32 mode = p[2], n = ReadLe16(p + 3);
        length += mode == 1 ? (n + 7) / 8 : monochrome ? n : 4u * n;
        break;
    }
    case Tail::BITMAP_DATA:
        length += u64(ReadLe16(p + 5)) * ((ReadLe16(p + 7) + p[1] + 31u) / 32 * 4);
        break;
    }
    return length <= available ? u32(length) : 0;
}

// Interprets the held bytes of the intake (see intake.h) with the given
// origin, then zeroes them.
void InterpretCommands(JobState& job, u16 originY, u16 originX);

}  // namespace drvfb
