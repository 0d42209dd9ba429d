// The host's settings record (PInfo): 3340 bytes, little-endian, read by byte
// offset. Also the paper table and the job configuration built from a record.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

constexpr u32 PINFO_SIZE = 3340;

// Byte offsets of the fields the library reads.
namespace pinfo {
constexpr u32 RESOLUTION = 0;
constexpr u32 RET_MODE = 4;
constexpr u32 COPIES = 8;
constexpr u32 PAPER_KIND = 12;
constexpr u32 PAPER_SOURCE = 16;
constexpr u32 ICM_VALUE_1 = 20;
constexpr u32 ICM_VALUE_2 = 28;
constexpr u32 ICM_VALUE_3 = 32;
constexpr u32 COLOR_MATCHING = 36;
constexpr u32 MEDIA_TYPE = 48;
constexpr u32 ALTITUDE = 52;
constexpr u32 DENSITY = 56;
constexpr u32 ICM_VALUES_4_TO_10 = 60;  // seven slots of 4 bytes
constexpr u32 ECONOMODE = 88;
constexpr u32 POWER_SAVE_TIME = 92;
constexpr u32 PAGES_PER_SHEET = 96;
constexpr u32 ORIENTATION = 100;
constexpr u32 OVERLAY_PATH = 108;       // 512 UTF-16 units
constexpr u32 OVERLAY_PATH_UNITS = 512;
constexpr u32 OVERLAY_MODE = 1132;
constexpr u32 OVERLAY_CONFIRM = 1136;
constexpr u32 WATERMARK_MODE = 1140;
constexpr u32 MANUAL_DUPLEX = 1144;
constexpr u32 BOOKLET = 1148;
constexpr u32 TILES_PER_SIDE = 1152;
constexpr u32 TILE_OVERLAP = 1156;
constexpr u32 CUSTOM_WIDTH = 1160;
constexpr u32 CUSTOM_HEIGHT = 1164;
constexpr u32 PAGE_ORDER = 1188;
constexpr u32 INSTRUCTION_PAGE = 1196;
constexpr u32 WATERMARK_FIRST_PAGE_ONLY = 1208;
constexpr u32 MONOCHROME = 1228;
constexpr u32 JAM_RECOVERY = 1236;
constexpr u32 PAGE_BORDERS = 1240;
constexpr u32 JOB_TIMEOUT = 1244;
constexpr u32 BACK_SIDES_FORWARD = 1248;
constexpr u32 REPRINT = 1256;
constexpr u32 OUTPUT_FILE = 2820;       // 260 UTF-16 units
constexpr u32 OUTPUT_FILE_UNITS = 260;
static_assert(OUTPUT_FILE + 2 * OUTPUT_FILE_UNITS == PINFO_SIZE);
static_assert(OVERLAY_PATH + 2 * OVERLAY_PATH_UNITS <= OVERLAY_MODE);
}  // namespace pinfo

inline u16 PInfo16(const u8* record, u32 offset) { return ReadLe16(record + offset); }
inline u32 PInfo32(const u8* record, u32 offset) { return ReadLe32(record + offset); }

// Paper table: values at 600 dpi.
struct PaperRow {
    u16 widthPixels;
    u16 lines;
    u16 bytesPerLine;
    const char* pageName;  // page-header paper word without its trailing space
};
constexpr u8 PAPER_CUSTOM = 15;
inline constexpr PaperRow PAPER_TABLE[16] = {
    {4900, 8200, 616, "LETTER"}, {4900, 6400, 616, "LETTER"},  {4900, 8200, 616, "LEGAL"},
    {4150, 6100, 520, "EXECUTIVE"}, {4900, 7600, 616, "FOLIO"}, {4760, 6814, 596, "A4"},
    {4098, 5870, 516, "JISB5"},  {3354, 4816, 420, "A5"},       {2280, 3296, 288, "LETTER"},
    {2274, 5500, 288, "COM10"},  {2124, 4300, 268, "MONARCH"},  {2398, 4996, 300, "DL"},
    {3626, 5208, 456, "C5"},     {2552, 3684, 320, "LETTER"},   {3956, 5706, 496, "B5"},
    {4900, 8200, 616, "CUSTOM"},
};
constexpr bool PaperBytesCoverWidth() {
    for (const PaperRow& row : PAPER_TABLE)
        if (row.bytesPerLine != (row.widthPixels + 31) / 32 * 4) return false;
    return true;
}
static_assert(PaperBytesCoverWidth(), "bytes per line = width rounded up to whole 32-bit words");

// The row for a paper kind; kinds without a row (above 15) use row 0.
inline const PaperRow& PaperRowFor(u32 paperKind) {
    return PAPER_TABLE[paperKind < 16 ? paperKind : 0];
}

constexpr u32 INTAKE_BUFFER_SIZE = 0x400000;
constexpr u32 COLOUR_BLOCK_SIZE = 1084;

// Builds the job's configuration from a record. 1, or 0 when the intake
// buffer cannot be obtained.
u16 ConfigureJob(JobState& job, const u8* settings);
// Undoes ConfigureJob. Always 1.
u16 ReleaseJob(JobState& job);
u16 LoadColourLibrary(JobState& job);
uintptr_t UnloadColourLibrary(JobState& job);
// The 1152-byte pattern of a grey level, built on first request. Null when it
// cannot be allocated.
const u8* BuildGreyPattern(JobState& job, u16 select, u8 level);

}  // namespace drvfb
