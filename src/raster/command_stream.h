// The drawing-command stream as the interpreter reads it: the opcodes,
// operand layouts and command lengths of the public drvfb/commands.h, with a
// direct opcode index and the checks on the layout table.
#pragma once

#include "drvfb/commands.h"
#include "platform/bytes.h"

namespace drvfb {

struct JobState;

constexpr u32 OPCODE_LAYOUT_COUNT = sizeof(DRVFB_OPCODE_LAYOUTS) / sizeof(DRVFB_OPCODE_LAYOUTS[0]);

constexpr bool FieldsFillFixedLength() {
    for (const DrvFBOpcodeLayout& opLayout : DRVFB_OPCODE_LAYOUTS) {
        u32 size = 1;
        for (u32 i = 0; i < opLayout.fieldCount; ++i) size += DrvFBOperandSize(opLayout.fields[i].type);
        if (size != opLayout.fixedLength) return false;
    }
    return true;
}
static_assert(FieldsFillFixedLength(), "operand fields cover each command's fixed part exactly");

// Position + 1 in DRVFB_OPCODE_LAYOUTS of every opcode byte, 0 for the
// one-byte opcodes that are skipped.
struct OpcodeIndex {
    u8 entry[256];
};
constexpr OpcodeIndex MakeOpcodeIndex() {
    OpcodeIndex index{};
    for (u32 i = 0; i < OPCODE_LAYOUT_COUNT; ++i) index.entry[DRVFB_OPCODE_LAYOUTS[i].opcode] = u8(i + 1);
    return index;
}
inline constexpr OpcodeIndex OPCODE_INDEX = MakeOpcodeIndex();

// The layout of an opcode, or null for the one-byte opcodes that are skipped.
constexpr const DrvFBOpcodeLayout* FindOpcode(u8 opcode) {
    const u8 at = OPCODE_INDEX.entry[opcode];
    return at ? &DRVFB_OPCODE_LAYOUTS[at - 1] : nullptr;
}

constexpr bool SkippedOpcodesAreTheGaps() {
    for (u32 op = 0; op < 256; ++op) {
        const bool skipped = op == 0 || (op >= 6 && op <= 63) || (op >= 67 && op <= 79) ||
                             (op >= 89 && op <= 95) || (op >= 104 && op <= 111) || op >= 119;
        if (skipped != (OPCODE_INDEX.entry[op] == 0)) return false;
        if (FindOpcode(u8(op)) != DrvFBFindOpcode(u8(op))) return false;
    }
    return true;
}
static_assert(SkippedOpcodesAreTheGaps());

// Length of the command at p, or 0 when it is not wholly within `available`
// bytes (or, for an image, its depth is unsupported: see *badImage).
// A run of opcode 85 or 87 counts as one command.
constexpr u32 CommandLength(const u8* p, u32 available, bool monochrome, bool* badImage = nullptr) {
    int bad = 0;
    const u32 length =
        DrvFBCommandLengthWith(available ? FindOpcode(p[0]) : nullptr, p, available, monochrome ? 1 : 0, &bad);
    if (badImage) *badImage = bad != 0;
    return length;
}

}  // namespace drvfb
