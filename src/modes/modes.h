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
    u16 originY;             // the current logical page's origin
    u16 originX;
    u16 resolution;          // as the next sheet is started with
    u8 paperKind;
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
    // The next sheet sent is preceded by the job header.
    void (*requestJobHeader)(void* job);
    // The paper source the page headers from now on name (6: manual feed).
    void (*setPaperSource)(void* job, u16 paperSource);
    // The resolution and paper kind that sheets are started and described with.
    void (*setPageFormat)(void* job, u16 resolution, u8 paperKind);
    // Bytes per line and lines of the sheet's frame buffer.
    void (*frameSize)(void* job, u16* bytesPerLine, u16* pageLines);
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
// A file of the system directory: the directory followed by `name` ("\x").
// False when the path does not fit.
bool SystemFilePath(const char16_t* name, char16_t* out, u32 capacity);

// Creates the mode's file in the system directory (always new, not shared).
// 1 when it was created; either way the mode's chunks go to it from now on.
u16 CreateRecordFile(const ModeJob& job, RecordMode mode);
// Begins a new page block in the mode's file; the caller counts the page.
u16 MarkRecordedPage(const ModeJob& job, RecordMode mode);
// Appends one record (length, pendingBytes, bytes) at the end of a file. 1
// when it was written whole; a failed append leaves the file as it was.
u16 AppendRecord(PlatformFile* file, const u8* chunk, u32 length, u32 pendingBytes);
// Appends a record for a chunk the library made itself (page borders) to the
// duplex, else page-order, else booklet file of the modes that are on.
u16 RecordChunk(const ModeJob& job, const u8* chunk, u32 length, u32 pendingBytes);
// Takes a host chunk into the recording the job's modes select, if any:
// true with `result` set when it was taken, false when it goes to the intake.
bool RecordHostChunk(const ModeJob& job, const u8* chunk, u32 length, u32 pendingBytes, u16& result);
// The recorded-page entry of the page just ended in a record mode, if any:
// the block its records went to.
bool CurrentRecordedPage(const ModeJob& job, u32& index);

// ---- Reading a recording back ------------------------------------------------
// Writes the final size of the last page block. 1 on success.
u16 CloseLastBlock(RecordFile& file);
// File offsets of the page blocks. Only blocks that lie whole inside the file
// are indexed: `count` may be below the pages begun when the file was cut
// short or damaged.
struct BlockIndex {
    u32* offsets;
    u32 count;
};
// 1 when every begun page was indexed.
u16 BuildBlockIndex(RecordFile& file, BlockIndex& index);
void ReleaseBlockIndex(BlockIndex& index);
// Feeds the records of the block at `offset` to the intake with the given
// origin. A block whose records do not fill it exactly (a short read, a
// damaged size) feeds nothing and gives 0; else the last feed's result, or 1
// for a page without records.
u16 ReplayRecordedBlock(const ModeJob& job, PlatformFile* file, u32 offset, u16 originY, u16 originX);
// Feeds a file of records without page blocks (watermark, overlay,
// instruction page) from its start. A truncated last record ends it. The
// last feed's result, or 1 when the file holds no record.
u16 ReplayRecordStream(const ModeJob& job, PlatformFile* file, u16 originY, u16 originX);
// Closes the mode's file and deletes it. 1 when it was deleted.
u16 DeleteRecordFile(RecordFile& file);

// ---- Replays at the end of a record-mode job --------------------------------
// Manual duplex: fronts in the host's spool document, a prompt, backs with
// manual feed in a second one. 0 when the recording could not be deleted.
u16 ReplayManualDuplex(const ModeJob& job);
// The recorded sheets in reverse, odd-only or even-only order. 0 when no
// sheet was sent or the recording could not be deleted.
u16 ReplayPageOrder(const ModeJob& job);
// Booklet: sides of two pages in folding order, in two passes as in manual
// duplex.
u16 ReplayBooklet(const ModeJob& job);

// ---- Steps shared by the duplex and booklet replays ----------------------------
// Instruction files and the message texts live under the system directory in
// this folder.
constexpr char16_t DRIVER_DATA_DIR[] = u"\\spool\\drivers\\w32x86\\3\\";
// Prints an instruction file as a page of its own, A4 at 600 dpi; the
// sheet's completion result.
u16 PrintInstructionPage(const ModeJob& job, const char16_t* fileName);
// Feeds an instruction file into the intake at the current origin: the last
// feed's result, 1 for an empty file, 0 when it cannot be opened.
u16 FeedInstructionFile(const ModeJob& job, const char16_t* fileName);
// The prompt between the passes: caption MODEL_STR of `section`, text the
// four keys' values, each followed by a line feed.
void ShowPassPrompt(const char16_t* section, const char16_t* const keys[4]);
// First steps of a two-pass replay: the last page block closed, the job
// header requested for the first sheet, the instruction page when asked
// for, the block index built. The result so far: the instruction page's, or
// whether the recording could be closed and indexed.
u16 BeginTwoPassReplay(const ModeJob& job, RecordFile& file, const char16_t* instructionFile, BlockIndex& index);
// Last steps: the second document's trailer, the index released, the
// recording deleted. 0 when it could not be deleted, else `result`.
u16 EndTwoPassReplay(const ModeJob& job, RecordFile& file, BlockIndex& index, u16 result);
// Between the passes of a two-pass replay: the first spool document ends
// with the trailer, the prompt holds the replay while the user turns the
// stack, a second spool document starts with the second-pass header, and
// the pages from now on ask for the manual feed. The settings the second
// pass's page headers state.
constexpr u16 MANUAL_FEED = 6;
PrintSettings TurnThePaper(const ModeJob& job, const char16_t* section, const char16_t* const keys[4]);
// Feeds recorded page n (block n of the index), the overlay under it and the
// watermark over it, at the page's recorded origin. 1, or 0 when its block
// could not be read whole (nothing of it is fed then).
u16 ReplayRecordedPage(const ModeJob& job, RecordFile& file, const BlockIndex& index, u32 n);
// The pages a replay prints from a recording: none when its file could not
// be created (every chunk of the job was refused, so its pages would print
// blank).
u32 ReplayablePages(const RecordFile& file);
// The percentage at which a page of proportions a : b fits, turned by 90
// degrees, into half a sheet of the same proportions, less 2.
u16 ScalePercent(u16 a, u16 b);

// ---- Overlay ---------------------------------------------------------------
// The message texts file, under the system directory.
constexpr char16_t MESSAGE_TEXTS_FILE[] = u"\\spool\\drivers\\w32x86\\3\\lumo3su.dat";
// Asks whether to record the job as the overlay; OK creates the file.
u16 CreateOverlayFile(const ModeJob& job);
// May turn the overlay off: sets overlayMode from 2 to 0.
u16 ConfirmOverlayLoad(const ModeJob& job, u32& overlayMode);
// Feeds the overlay's records into the intake at a new sheet.
u16 ReplayOverlay(const ModeJob& job);

// ---- Watermark -------------------------------------------------------------
// Creates the watermark file for the job's orientation.
u16 CreateWatermarkFile(const ModeJob& job);
// Feeds the watermark of the current orientation into the intake at the end
// of a page.
u16 ReplayWatermark(const ModeJob& job);

}  // namespace drvfb
