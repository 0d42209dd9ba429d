// JobState: the one block of per-job state, reached by every part of the
// library. Each group below is filled and owned by the code named beside it.
#pragma once

#include "platform/bytes.h"
#include "platform/platform.h"
#include "raster/blit.h"
#include "raster/frame_buffer.h"

namespace drvfb {

constexpr u32 RECORDED_PAGES = 1000;
constexpr u32 PATTERN_SLOTS = 256;
constexpr u32 GREY_LEVELS = 256;
constexpr u32 PATH_UNITS = 260;

// Colour-library entry points: six pointer-width arguments, as on Windows.
using IcmFunction = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// Interpreter drawing state saved between passes of one logical page.
struct DrawingState {
    u16 curY;        // current line
    u16 curX;        // current column
    u16 spanEndX;    // right end (exclusive) of spans
    u16 barHeight;   // lines of bars
    u16 lastGlyph;   // slot drawn last
    u32 colourWord;  // current colour word
};

struct JobState {
    // ---- Frame buffer (raster/frame_buffer.cpp) -------------------------
    FrameBuffer frame;

    // ---- Output channel (stream/output_channel.cpp) ---------------------
    PrinterHandle printerHandle;
    s32 spoolOpen;                    // usable while > 0
    u32 spoolCount;                   // bytes held in spoolBuffer
    u8 spoolBuffer[4096];
    u32 spoolWritten;                 // byte count reported by the last write
    DocInfo1 docInfo;
    char16_t docName[PATH_UNITS];
    char16_t outputFile[PATH_UNITS];
    char16_t dataType[32];

    // ---- Job settings, taken from PInfo (driver/configure.cpp) ----------
    u16 resolution;        // 300 or 600 (page records may carry others)
    u16 retMode;
    u16 copies;
    u8 paperKind;          // 0..15; 15 = custom
    u16 paperSource;
    u16 icmValue1, icmValue2, icmValue3;
    u16 colorMatching;
    u16 mediaType;
    u16 altitude;
    u16 density;
    u16 icmValues4to10[7];
    u16 economode;
    u16 powerSaveTime;
    u16 pagesPerSheet;     // 1, 2, 4, 9, 16
    u16 orientation;       // current logical page: 0 portrait
    u16 sheetOrientation;  // the sheet's first logical page
    char16_t overlayPath[520];
    u32 overlayMode;       // 0 none, 1 create, 2 load
    u32 overlayConfirm;
    u16 watermarkMode;     // 0 none, 1 record, 2 apply
    u16 manualDuplex;
    u16 booklet;
    u16 tilesPerSide;      // poster: n x n sheets; 0 = off
    u16 tileOverlap;
    u16 customWidth;       // pixels
    u16 customHeight;      // lines
    u16 pageOrder;         // 0 off, 1 reverse, 2 odd, 3 even
    u32 instructionPage;
    u32 watermarkFirstPageOnly;
    u16 monochrome;        // non-zero: plane K only
    u32 jamRecovery;
    u32 pageBorders;
    u32 jobTimeout;
    u32 backSidesForward;
    u32 reprint;
    u16 halftoneSelect;    // screen and tone curve selector

    // ---- Command intake (driver/intake.cpp) -----------------------------
    u8* intakeBuffer;      // INTAKE_BUFFER_SIZE bytes
    u32 intakeUsed;        // bytes held from the start of the buffer
    u8 interpreterResume;  // continue the saved drawing state in the next pass

    // ---- Drawing and colour state (raster/) -----------------------------
    DrawingState saved;    // drawing state at the end of the last pass
    u8 penStyle;
    u16 dashPhase;
    u8 rasterOp;           // as received
    u8 inkRop;             // simplified, ink polarity
    RowHandler rowHandler;
    u16 monoPenMask;
    const u8* planeBrush[4];
    const u8* specialBrush;
    u8* combinedBrush;     // owned: made by monochrome hatch / null-brush colours

    // ---- Caches ---------------------------------------------------------
    u8* glyphSlots[GLYPH_SLOTS];
    u8* patternSlots[PATTERN_SLOTS];
    u8* greyPatterns[GREY_LEVELS];

    // ---- Sheet state ----------------------------------------------------
    u16 sheetPageIndex;    // logical pages already placed on the current sheet
    u16 originY;           // lines
    u16 originX;           // pixels

    // ---- Job progress ---------------------------------------------------
    u8 jobHeaderPending;
    u8 jobTrailerDue;

    // ---- Recording (modes/) ---------------------------------------------
    PlatformFile* overlayFile;
    PlatformFile* watermarkFile;
    PlatformFile* duplexFile;
    PlatformFile* bookletFile;
    PlatformFile* pageOrderFile;
    PlatformFile* instructionFile;
    u32 duplexPages, bookletPages, pageOrderPages;
    s64 duplexMarker, bookletMarker, pageOrderMarker;      // file position of the current page marker
    s64 duplexScratch, bookletScratch, pageOrderScratch;
    char16_t duplexPath[PATH_UNITS];
    char16_t bookletPath[PATH_UNITS];
    char16_t pageOrderPath[PATH_UNITS];

    // ---- Recorded-page table --------------------------------------------
    u16 pageOriginY[RECORDED_PAGES];
    u16 pageOriginX[RECORDED_PAGES];
    u16 pageOrientation[RECORDED_PAGES];

    // ---- Colour library (driver/colour_library.cpp) ---------------------
    void* icmModule;
    uintptr_t icmTransform;
    IcmFunction icmCreateTransform;
    IcmFunction icmDeleteTransform;
    IcmFunction icmTranslateRgb;
    IcmFunction icmTranslateRgbs;
    IcmFunction icmCheckColorsInGamut;
    IcmFunction icmGetInfo;

    // ---- Settings copy --------------------------------------------------
    u8* settingsCopy;      // PINFO_SIZE bytes
};

// The module-wide current job, set by every entry point from its handle.
JobState* CurrentJob();
void SetCurrentJob(JobState* job);

}  // namespace drvfb
