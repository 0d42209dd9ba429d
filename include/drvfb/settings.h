/* drvfb settings record (PInfo): the 3340-byte record a host fills for a job
 * and for every page, and the paper table the library sizes pages by.
 *
 * The record is little-endian and read by byte offset; nothing overlays a
 * structure on it. Integer fields take 4 bytes (the library reads 16 or 32
 * bits of them as noted), text fields are zero-terminated UTF-16LE. C and C++. */
#ifndef DRVFB_SETTINGS_H
#define DRVFB_SETTINGS_H

#include <stdint.h>

#include "drvfb/formats.h"

/* Size in bytes of the settings record. */
#ifndef DRVFB_PINFO_SIZE
#define DRVFB_PINFO_SIZE 3340
#endif

/* Byte offsets of the fields the library reads. */
enum {
  DRVFB_PINFO_RESOLUTION = 0,          /* 300, 600 (1200 in page records) */
  DRVFB_PINFO_RET_MODE = 4,            /* 0 = standard halftone; n > 0 selects curve n - 1 */
  DRVFB_PINFO_COPIES = 8,
  DRVFB_PINFO_PAPER_KIND = 12,         /* low byte: row of DRVFB_PAPER_TABLE; 15 = custom */
  DRVFB_PINFO_PAPER_SOURCE = 16,
  DRVFB_PINFO_ICM_VALUE_1 = 20,
  DRVFB_PINFO_ICM_VALUE_2 = 28,
  DRVFB_PINFO_ICM_VALUE_3 = 32,
  DRVFB_PINFO_COLOR_MATCHING = 36,     /* 2 = colour-matching library */
  DRVFB_PINFO_MEDIA_TYPE = 48,
  DRVFB_PINFO_ALTITUDE = 52,
  DRVFB_PINFO_DENSITY = 56,
  DRVFB_PINFO_ICM_VALUES_4_TO_10 = 60, /* seven slots of 4 bytes */
  DRVFB_PINFO_ECONOMODE = 88,
  DRVFB_PINFO_POWER_SAVE_TIME = 92,
  DRVFB_PINFO_PAGES_PER_SHEET = 96,    /* 1, 2, 4, 9, 16 */
  DRVFB_PINFO_ORIENTATION = 100,       /* 0 portrait */
  DRVFB_PINFO_OVERLAY_PATH = 108,      /* DRVFB_PINFO_OVERLAY_PATH_UNITS UTF-16 units */
  DRVFB_PINFO_OVERLAY_PATH_UNITS = 512,
  DRVFB_PINFO_OVERLAY_MODE = 1132,     /* 0 none, 1 create, 2 load; rewritten at job start */
  DRVFB_PINFO_OVERLAY_CONFIRM = 1136,
  DRVFB_PINFO_WATERMARK_MODE = 1140,   /* 0 none, 1 record, 2 apply */
  DRVFB_PINFO_MANUAL_DUPLEX = 1144,
  DRVFB_PINFO_BOOKLET = 1148,
  DRVFB_PINFO_TILES_PER_SIDE = 1152,   /* poster: n x n sheets; 0 = off */
  DRVFB_PINFO_TILE_OVERLAP = 1156,
  DRVFB_PINFO_CUSTOM_WIDTH = 1160,     /* pixels */
  DRVFB_PINFO_CUSTOM_HEIGHT = 1164,    /* lines */
  DRVFB_PINFO_PAGE_ORDER = 1188,       /* 0 off, 1 reverse, 2 odd, 3 even */
  DRVFB_PINFO_INSTRUCTION_PAGE = 1196,
  DRVFB_PINFO_WATERMARK_FIRST_PAGE_ONLY = 1208,
  DRVFB_PINFO_MONOCHROME = 1228,       /* non-zero: black plane only */
  DRVFB_PINFO_JAM_RECOVERY = 1236,
  DRVFB_PINFO_PAGE_BORDERS = 1240,
  DRVFB_PINFO_JOB_TIMEOUT = 1244,
  DRVFB_PINFO_BACK_SIDES_FORWARD = 1248,
  DRVFB_PINFO_REPRINT = 1256,
  DRVFB_PINFO_OUTPUT_FILE = 2820,      /* DRVFB_PINFO_OUTPUT_FILE_UNITS UTF-16 units */
  DRVFB_PINFO_OUTPUT_FILE_UNITS = 260
};

/* Paper table: values at 600 dpi. Bytes per line are the width rounded up
 * to whole 32-bit words. */
typedef struct DrvFBPaperRow {
  uint16_t widthPixels;
  uint16_t lines;
  uint16_t bytesPerLine;
  const char* pageName; /* paper word of the page header, without its trailing space */
} DrvFBPaperRow;

#define DRVFB_PAPER_KINDS 16
#define DRVFB_PAPER_CUSTOM 15

DRVFB_TABLE DrvFBPaperRow DRVFB_PAPER_TABLE[DRVFB_PAPER_KINDS] = {
    {4900, 8200, 616, "LETTER"},    {4900, 6400, 616, "LETTER"}, {4900, 8200, 616, "LEGAL"},
    {4150, 6100, 520, "EXECUTIVE"}, {4900, 7600, 616, "FOLIO"},  {4760, 6814, 596, "A4"},
    {4098, 5870, 516, "JISB5"},     {3354, 4816, 420, "A5"},     {2280, 3296, 288, "LETTER"},
    {2274, 5500, 288, "COM10"},     {2124, 4300, 268, "MONARCH"}, {2398, 4996, 300, "DL"},
    {3626, 5208, 456, "C5"},        {2552, 3684, 320, "LETTER"}, {3956, 5706, 496, "B5"},
    {4900, 8200, 616, "CUSTOM"},
};

/* The row for a paper kind; kinds without a row (above 15) use row 0. */
DRVFB_INLINE const DrvFBPaperRow* DrvFBPaperRowFor(uint32_t paperKind) {
  return &DRVFB_PAPER_TABLE[paperKind < DRVFB_PAPER_KINDS ? paperKind : 0];
}

#endif
