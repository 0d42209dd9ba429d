// The recorded-stream modes' state: the recording files of a job and the
// table of recorded pages.
#pragma once

#include "platform/bytes.h"
#include "platform/platform.h"

namespace drvfb {

constexpr u32 RECORDING_PATH_UNITS = 260;
constexpr u32 OVERLAY_PATH_UNITS = 520;
// A recording never grows past this size, so block sizes and the offsets
// of the block index stay 32-bit values.
constexpr s64 RECORDING_MAX_BYTES = 0xFFFFFFFF;

// The three record modes and their files ("doredavu.dux", ".odr", ".blk").
enum class RecordMode : u8 { DUPLEX, PAGE_ORDER, BOOKLET };

// A file of page blocks. `wanted` is set once its creation was tried: the
// job's chunks then go to it, and are lost (the call fails) when it could
// not be created.
struct RecordFile {
    PlatformFile* file;
    u8 wanted;
    u32 pages;        // blocks begun
    s64 markerPos;    // file position of the current block's size field
    s64 endPos;       // file size when the last block was begun or closed
    // Set by a write that failed: the file was cut back after the last whole
    // block (intactPages of them), and takes nothing more.
    u8 damaged;
    u32 intactPages;
    char16_t path[RECORDING_PATH_UNITS];
};

struct Recordings {
    char16_t overlayPath[OVERLAY_PATH_UNITS];
    PlatformFile* overlayFile;
    PlatformFile* watermarkFile;
    u8 overlayWanted, watermarkWanted;  // as RecordFile::wanted
    RecordFile duplex, pageOrder, booklet;
    PlatformFile* instructionFile;
};

RecordFile& RecordFileOf(Recordings& recordings, RecordMode mode);

// Origin and orientation of a recorded page.
struct RecordedPage {
    u16 originY;
    u16 originX;
    u16 orientation;
};

// Every recorded page of the job, by its block number (from 0). The table
// grows with the job; it is released with the job's recordings.
struct RecordedPageTable {
    RecordedPage* pages;
    u32 count;       // entries stored: 0 .. count - 1
    u32 capacity;
};

// Stores page `index`, growing the table. 0 when it cannot grow (the page
// then replays at the sheet's origin).
u16 StoreRecordedPage(RecordedPageTable& table, u32 index, RecordedPage page);
// The page stored at index; origin 0, 0, portrait for one never stored.
RecordedPage RecordedPageAt(const RecordedPageTable& table, u32 index);

// Closes every recording handle (the files stay on disk) and releases the
// recorded-page table.
void CloseRecordingFiles(Recordings& recordings);
void ReleaseRecordedPages(RecordedPageTable& table);

}  // namespace drvfb
