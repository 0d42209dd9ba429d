// Recorded command-stream job modes (manual duplex, booklet, page order,
// overlay, watermark). The entry points call these steps at fixed places of
// their dispatch; each returns the 16-bit result its caller keeps. A step
// sees the job only through a ModeJob: its recordings, the recorded-page
// table, the output channel, the settings it needs and the SheetDriver.
#pragma once

#include "modes/recordings.h"
#include "platform/bytes.h"
#include "stream/printer_stream.h"

namespace drvfb {

// The job's settings a mode step reads, as they stand at the call.
struct ModeSettings {
    u32 overlayMode;
    u32 overlayConfirm;
    u16 watermarkMode;
    u16 manualDuplex;
    u16 booklet;
    u16 pageOrder;
    u16 pagesPerSheet;
    u16 orientation;
    u16 copies;
    u32 instructionPage;
    u32 watermarkFirstPageOnly;
    u32 backSidesForward;
    u32 pageBorders;
};

// The driver's side of a replay: the only way a mode reaches the job's
// sheets. `job` is passed back to every call.
struct SheetDriver {
    void* job;
    // Starts a new frame-buffer page (and sheet) from a settings record.
    u16 (*startSheet)(void* job, const u8* settings);
    // Hands one chunk of commands to the intake.
    u16 (*feedChunk)(void* job, const u8* chunk, u32 length, u32 pendingBytes, u16 originY, u16 originX);
    // Interprets what the intake holds; with lastOnSheet sends the sheet.
    u16 (*completeSheet)(void* job, u16 originY, u16 originX, u8 lastOnSheet);
};

struct ModeJob {
    Recordings& recordings;
    RecordedPageTable& recordedPages;
    OutputChannel& channel;
    u8* settingsCopy;        // the job's copy of the settings record
    ModeSettings settings;
    PrintSettings print;     // for the headers a replay writes
    SheetDriver sheets;
};

// ---- Recording files ---------------------------------------------------------
// Creates the mode's file in the system directory (always new, not shared).
u16 CreateRecordFile(const ModeJob& job, RecordMode mode);
// Begins a new page block in the mode's file.
u16 MarkRecordedPage(const ModeJob& job, RecordMode mode);
// Appends one record (length, pendingBytes, bytes) to an open file. 1 when
// all three writes succeeded, else 0.
u16 AppendRecord(PlatformFile* file, const u8* chunk, u32 length, u32 pendingBytes);
// Appends a record for a chunk the library made itself (page borders) to the
// duplex or page-order file.
u16 RecordChunk(const ModeJob& job, const u8* chunk, u32 length, u32 pendingBytes);

// ---- Replays at the end of a record-mode job --------------------------------
u16 ReplayManualDuplex(const ModeJob& job);
u16 ReplayPageOrder(const ModeJob& job);
u16 ReplayBooklet(const ModeJob& job);

// ---- Overlay ---------------------------------------------------------------
u16 CreateOverlayFile(const ModeJob& job);
// May turn the overlay off: sets overlayMode from 2 to 0.
u16 ConfirmOverlayLoad(const ModeJob& job, u32& overlayMode);
// Feeds the overlay's records into the intake at a new sheet.
u16 ReplayOverlay(const ModeJob& job);

// ---- Watermark -------------------------------------------------------------
// Creates the watermark file for the job's orientation.
u16 CreateWatermarkFile(const ModeJob& job);
// Feeds the watermark's records into the intake at the end of a page.
u16 ReplayWatermark(const ModeJob& job);

}  // namespace drvfb
