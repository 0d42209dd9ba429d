// The recorded-stream modes' state: the recording files of a job, the table
// of recorded pages, and the narrow interface through which a replay drives
// the job's sheets.
#pragma once

#include "platform/bytes.h"
#include "platform/platform.h"

namespace drvfb {

constexpr u32 RECORDED_PAGES = 1000;
constexpr u32 RECORDING_PATH_UNITS = 260;
constexpr u32 OVERLAY_PATH_UNITS = 520;

// The three record modes and their files ("doredavu.dux", ".odr", ".blk").
enum class RecordMode : u8 { DUPLEX, PAGE_ORDER, BOOKLET };

struct Recordings {
    char16_t overlayPath[OVERLAY_PATH_UNITS];
    PlatformFile* overlayFile;
    PlatformFile* watermarkFile;
    PlatformFile* duplexFile;
    PlatformFile* bookletFile;
    PlatformFile* pageOrderFile;
    PlatformFile* instructionFile;
    u32 duplexPages, bookletPages, pageOrderPages;
    s64 duplexMarker, bookletMarker, pageOrderMarker;  // file position of the current page marker
    s64 duplexScratch, bookletScratch, pageOrderScratch;
    char16_t duplexPath[RECORDING_PATH_UNITS];
    char16_t bookletPath[RECORDING_PATH_UNITS];
    char16_t pageOrderPath[RECORDING_PATH_UNITS];
};

// Origin and orientation of every recorded page, by RecordedPageEntry.
struct RecordedPageTable {
    u16 pageOriginY[RECORDED_PAGES];
    u16 pageOriginX[RECORDED_PAGES];
    u16 pageOrientation[RECORDED_PAGES];
};

// Entry of the recorded-page table for a page number counted from 1.
constexpr u32 RecordedPageEntry(u32 pageNumber) { return (pageNumber - 1) % RECORDED_PAGES; }
static_assert(RecordedPageEntry(1) == 0 && RecordedPageEntry(1000) == 999 &&
              RecordedPageEntry(1001) == 0);

// Closes every recording handle (the files stay on disk).
void CloseRecordingFiles(Recordings& recordings);

}  // namespace drvfb
