/* drvfb drawing-command stream: one-byte opcodes followed by little-endian
 * operands, no padding, then (for some opcodes) data whose length follows
 * from the operands. The operand layout table and DrvFBCommandLength are the
 * ones the library interprets with. C and C++. */
#ifndef DRVFB_COMMANDS_H
#define DRVFB_COMMANDS_H

#include <stdint.h>

#include "drvfb/formats.h"

/* ---- Opcodes. Bytes not listed (0, 6-63, 67-79, 89-95, 104-111, 119-255)
 * are one-byte commands that do nothing. -------------------------------- */
enum {
  DRVFB_CMD_GLYPH_DEFINE = 1,
  DRVFB_CMD_PATTERN_DEFINE = 2,
  DRVFB_CMD_IMAGE = 3,
  DRVFB_CMD_SCANLINE = 4,
  DRVFB_CMD_BITMAP = 5,
  DRVFB_CMD_GLYPH_DRAW = 64,
  DRVFB_CMD_GLYPH_MOVE_DRAW = 65,
  DRVFB_CMD_GLYPH_DRAW_MOVE = 66,
  DRVFB_CMD_LINE_TO = 80,
  DRVFB_CMD_LINE_BY = 81,
  DRVFB_CMD_LINE_TO_KEEP = 82,
  DRVFB_CMD_BOX_SMALL = 83,
  DRVFB_CMD_BOX = 84,
  DRVFB_CMD_SPAN_ROWS = 85,   /* a run of n of these bytes is one command */
  DRVFB_CMD_SPAN_STEP = 86,
  DRVFB_CMD_BAR_COLUMNS = 87, /* a run of n of these bytes is one command */
  DRVFB_CMD_RESERVED_88 = 88,
  DRVFB_CMD_SET_Y = 96,
  DRVFB_CMD_MOVE_Y = 97,
  DRVFB_CMD_SET_X = 98,
  DRVFB_CMD_MOVE_X = 99,
  DRVFB_CMD_SET_SPAN_END = 100,
  DRVFB_CMD_MOVE_SPAN_END = 101,
  DRVFB_CMD_SET_BAR_HEIGHT = 102,
  DRVFB_CMD_MOVE_BAR_HEIGHT = 103,
  DRVFB_CMD_RESERVED_112 = 112,
  DRVFB_CMD_SET_COLOUR = 113,
  DRVFB_CMD_SET_COLOUR_2 = 114,
  DRVFB_CMD_SET_ROP = 115,
  DRVFB_CMD_SET_PEN_STYLE = 116,
  DRVFB_CMD_SET_ROP_COLOUR = 117,
  DRVFB_CMD_SET_DASH_PHASE = 118
};

/* ---- Colour words (opcodes 113, 114, 117). ----------------------------- */
#define DRVFB_COLOUR_GREY(level) (0x81000000u | ((uint32_t)(level) & 0xFFu) << 16) /* 0 black, 255 white */
#define DRVFB_COLOUR_BLACK 0x81000000u
#define DRVFB_COLOUR_WHITE 0x81FF0000u
#define DRVFB_COLOUR_HATCH(style) (0x85000000u + (uint32_t)(style)) /* style 0..5 */
#define DRVFB_COLOUR_NULL_BRUSH 0x86000000u
/* Bits 0-7 red, 8-15 green, 16-23 blue. */
#define DRVFB_COLOUR_RGB(r, g, b) \
  (0x87000000u | ((uint32_t)(r) & 0xFFu) | ((uint32_t)(g) & 0xFFu) << 8 | ((uint32_t)(b) & 0xFFu) << 16)
#define DRVFB_COLOUR_RGB_BLACK 0x87000000u
#define DRVFB_COLOUR_RGB_WHITE 0x87FFFFFFu
#define DRVFB_COLOUR_PATTERN(slot) (0x91000000u + ((uint32_t)(slot) & 0xFFu)) /* slot 0..0xFE */

/* ---- Operand layouts. -------------------------------------------------- */
enum { DRVFB_OPERAND_U8 = 0, DRVFB_OPERAND_S8 = 1, DRVFB_OPERAND_U16 = 2, DRVFB_OPERAND_U32 = 3 };

DRVFB_INLINE uint32_t DrvFBOperandSize(uint8_t type) {
  return type == DRVFB_OPERAND_U32 ? 4u : type == DRVFB_OPERAND_U16 ? 2u : 1u;
}

/* What follows the fixed operands. */
enum {
  DRVFB_TAIL_NONE = 0,
  DRVFB_TAIL_GLYPH_BITMAP = 1,  /* rows * ceil(width / 32) * 4 */
  DRVFB_TAIL_PATTERN_DATA = 2,  /* 128, 136 or 1024 bytes by format 0, 1, other */
  DRVFB_TAIL_IMAGE_DATA = 3,    /* palette and pixel rows by depth and job kind */
  DRVFB_TAIL_SCANLINE_DATA = 4, /* by mode, length and job kind */
  DRVFB_TAIL_BITMAP_DATA = 5    /* rows * ceil((width + bitOffset) / 32) * 4 */
};

typedef struct DrvFBOperandField {
  const char* name;
  uint8_t type; /* DRVFB_OPERAND_... */
} DrvFBOperandField;

typedef struct DrvFBOpcodeLayout {
  uint8_t opcode;
  const char* name;    /* without the DRVFB_CMD_ prefix */
  uint8_t fixedLength; /* opcode byte and fixed operands */
  uint8_t fieldCount;
  DrvFBOperandField fields[8]; /* consecutive from offset 1 */
  uint8_t tail;                /* DRVFB_TAIL_... */
} DrvFBOpcodeLayout;

#define DRVFB_U8_ DRVFB_OPERAND_U8
#define DRVFB_S8_ DRVFB_OPERAND_S8
#define DRVFB_U16_ DRVFB_OPERAND_U16
#define DRVFB_U32_ DRVFB_OPERAND_U32
#define DRVFB_OPCODE_LAYOUT_COUNT 32

DRVFB_TABLE DrvFBOpcodeLayout DRVFB_OPCODE_LAYOUTS[DRVFB_OPCODE_LAYOUT_COUNT] = {
    {DRVFB_CMD_GLYPH_DEFINE, "GLYPH_DEFINE", 8, 4,
     {{"reserved", DRVFB_U8_}, {"slot", DRVFB_U16_}, {"rows", DRVFB_U16_}, {"width", DRVFB_U16_}},
     DRVFB_TAIL_GLYPH_BITMAP},
    {DRVFB_CMD_PATTERN_DEFINE, "PATTERN_DEFINE", 6, 2, {{"format", DRVFB_U8_}, {"slot", DRVFB_U32_}},
     DRVFB_TAIL_PATTERN_DATA},
    {DRVFB_CMD_IMAGE, "IMAGE", 13, 8,
     {{"bitOffset", DRVFB_U8_}, {"bitsPerPixel", DRVFB_U8_}, {"hasPalette", DRVFB_U8_}, {"flags", DRVFB_U8_},
      {"rows", DRVFB_U16_}, {"width", DRVFB_U16_}, {"destRows", DRVFB_U16_}, {"destWidth", DRVFB_U16_}},
     DRVFB_TAIL_IMAGE_DATA},
    {DRVFB_CMD_SCANLINE, "SCANLINE", 7, 4,
     {{"reserved", DRVFB_U8_}, {"mode", DRVFB_U8_}, {"length", DRVFB_U16_}, {"count", DRVFB_U16_}},
     DRVFB_TAIL_SCANLINE_DATA},
    {DRVFB_CMD_BITMAP, "BITMAP", 13, 6,
     {{"bitOffset", DRVFB_U8_}, {"reserved", DRVFB_U8_}, {"reserved2", DRVFB_U16_}, {"rows", DRVFB_U16_},
      {"width", DRVFB_U16_}, {"reserved3", DRVFB_U32_}},
     DRVFB_TAIL_BITMAP_DATA},
    {DRVFB_CMD_GLYPH_DRAW, "GLYPH_DRAW", 3, 1, {{"slot", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_GLYPH_MOVE_DRAW, "GLYPH_MOVE_DRAW", 7, 4,
     {{"reserved", DRVFB_U16_}, {"slot", DRVFB_U16_}, {"dy", DRVFB_S8_}, {"dx", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_GLYPH_DRAW_MOVE, "GLYPH_DRAW_MOVE", 4, 3,
     {{"reserved", DRVFB_U8_}, {"dy", DRVFB_S8_}, {"dx", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_LINE_TO, "LINE_TO", 5, 2, {{"y", DRVFB_U16_}, {"x", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_LINE_BY, "LINE_BY", 3, 2, {{"dy", DRVFB_S8_}, {"dx", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_LINE_TO_KEEP, "LINE_TO_KEEP", 5, 2, {{"x", DRVFB_U16_}, {"y", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_BOX_SMALL, "BOX_SMALL", 3, 2, {{"rows", DRVFB_U8_}, {"width", DRVFB_U8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_BOX, "BOX", 5, 2, {{"rows", DRVFB_U16_}, {"width", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SPAN_ROWS, "SPAN_ROWS", 1, 0, {{0, 0}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SPAN_STEP, "SPAN_STEP", 3, 2, {{"dx", DRVFB_S8_}, {"dSpanEnd", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_BAR_COLUMNS, "BAR_COLUMNS", 1, 0, {{0, 0}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_RESERVED_88, "RESERVED_88", 2, 1, {{"value", DRVFB_U8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_Y, "SET_Y", 3, 1, {{"y", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_MOVE_Y, "MOVE_Y", 2, 1, {{"dy", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_X, "SET_X", 3, 1, {{"x", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_MOVE_X, "MOVE_X", 2, 1, {{"dx", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_SPAN_END, "SET_SPAN_END", 3, 1, {{"x", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_MOVE_SPAN_END, "MOVE_SPAN_END", 2, 1, {{"dx", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_BAR_HEIGHT, "SET_BAR_HEIGHT", 3, 1, {{"height", DRVFB_U16_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_MOVE_BAR_HEIGHT, "MOVE_BAR_HEIGHT", 2, 1, {{"dh", DRVFB_S8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_RESERVED_112, "RESERVED_112", 2, 1, {{"value", DRVFB_U8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_COLOUR, "SET_COLOUR", 5, 1, {{"colour", DRVFB_U32_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_COLOUR_2, "SET_COLOUR_2", 5, 1, {{"colour", DRVFB_U32_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_ROP, "SET_ROP", 2, 1, {{"rop", DRVFB_U8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_PEN_STYLE, "SET_PEN_STYLE", 2, 1, {{"style", DRVFB_U8_}}, DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_ROP_COLOUR, "SET_ROP_COLOUR", 6, 2, {{"rop", DRVFB_U8_}, {"colour", DRVFB_U32_}},
     DRVFB_TAIL_NONE},
    {DRVFB_CMD_SET_DASH_PHASE, "SET_DASH_PHASE", 3, 1, {{"phase", DRVFB_U16_}}, DRVFB_TAIL_NONE},
};

#undef DRVFB_U8_
#undef DRVFB_S8_
#undef DRVFB_U16_
#undef DRVFB_U32_

/* The layout of an opcode, or 0 for the one-byte opcodes that do nothing. */
DRVFB_INLINE const DrvFBOpcodeLayout* DrvFBFindOpcode(uint8_t opcode) {
  uint32_t i;
  for (i = 0; i < DRVFB_OPCODE_LAYOUT_COUNT; ++i)
    if (DRVFB_OPCODE_LAYOUTS[i].opcode == opcode) return &DRVFB_OPCODE_LAYOUTS[i];
  return 0;
}

DRVFB_INLINE uint32_t DrvFBLe16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

/* Palette and pixel-row bytes of an image command by depth and job kind. */
typedef struct DrvFBImageLayout {
  uint32_t paletteBytes;
  uint32_t rowStride;
  uint32_t pixelBytes; /* rows * rowStride */
} DrvFBImageLayout;

/* Fills *out for the image command at `command` (its 13 fixed bytes held);
 * 0 for a depth the library cannot draw (such a command ends the pass). */
DRVFB_INLINE int DrvFBImageLayoutFor(const uint8_t* command, int monochrome, DrvFBImageLayout* out) {
  const uint32_t bitOffset = command[1];
  const uint32_t depth = command[2];
  const uint32_t hasPalette = command[3];
  const uint32_t rows = DrvFBLe16(command + 5);
  const uint32_t width = DrvFBLe16(command + 7);
  out->paletteBytes = 0;
  out->rowStride = 0;
  out->pixelBytes = 0;
  switch (depth) {
  case 1: out->paletteBytes = hasPalette ? 8u : 0u; out->rowStride = (bitOffset + width + 31) / 32 * 4; break;
  case 4: out->paletteBytes = 64; out->rowStride = (4 * width + 31) / 32 * 4; break;
  case 8: out->paletteBytes = monochrome ? 0u : 1024u; out->rowStride = (width + 3) / 4 * 4; break;
  case 24: return 1;
  default: return 0;
  }
  out->pixelBytes = rows * out->rowStride;
  return 1;
}

/* Length of the command at p with the given layout (DrvFBFindOpcode(p[0])),
 * or 0 when it is not wholly within `available` bytes or is an image of a
 * depth that cannot be drawn (then *badImage is set when badImage is not
 * null). A run of opcode 85 or 87 counts as one command. */
DRVFB_INLINE uint32_t DrvFBCommandLengthWith(const DrvFBOpcodeLayout* layout, const uint8_t* p,
                                             uint32_t available, int monochrome, int* badImage) {
  uint64_t length;
  if (badImage) *badImage = 0;
  if (available == 0) return 0;
  if (!layout) return 1;
  if (p[0] == DRVFB_CMD_SPAN_ROWS || p[0] == DRVFB_CMD_BAR_COLUMNS) {
    uint32_t n = 1;
    while (n < available && p[n] == p[0]) ++n;
    return n;
  }
  if (available < layout->fixedLength) return 0;
  length = layout->fixedLength;
  switch (layout->tail) {
  case DRVFB_TAIL_GLYPH_BITMAP:
    length += (uint64_t)DrvFBLe16(p + 4) * ((DrvFBLe16(p + 6) + 31u) / 32 * 4);
    break;
  case DRVFB_TAIL_PATTERN_DATA: length += p[1] == 0 ? 128u : p[1] == 1 ? 136u : 1024u; break;
  case DRVFB_TAIL_IMAGE_DATA: {
    DrvFBImageLayout image = {0, 0, 0};
    if (!DrvFBImageLayoutFor(p, monochrome, &image)) {
      if (badImage) *badImage = 1;
      return 0;
    }
    length += image.paletteBytes + (uint64_t)image.pixelBytes;
    break;
  }
  case DRVFB_TAIL_SCANLINE_DATA: {
    const uint32_t mode = p[2], n = DrvFBLe16(p + 3);
    length += mode == 1 ? (n + 7) / 8 : monochrome ? n : 4u * n;
    break;
  }
  case DRVFB_TAIL_BITMAP_DATA:
    length += (uint64_t)DrvFBLe16(p + 5) * ((DrvFBLe16(p + 7) + p[1] + 31u) / 32 * 4);
    break;
  default: break;
  }
  return length <= available ? (uint32_t)length : 0u;
}

DRVFB_INLINE uint32_t DrvFBCommandLength(const uint8_t* p, uint32_t available, int monochrome, int* badImage) {
  return DrvFBCommandLengthWith(available ? DrvFBFindOpcode(p[0]) : 0, p, available, monochrome, badImage);
}

#endif
