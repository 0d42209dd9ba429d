// Recorded command-stream job modes (manual duplex, booklet, page order,
// overlay, watermark) and the N-up page border. The entry points call these
// steps at fixed places of their dispatch; each returns the 16-bit result
// its caller keeps.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;
struct PlatformFile;

// The three record modes and their files ("doredavu.dux", ".odr", ".blk").
enum class RecordMode : u8 { DUPLEX, PAGE_ORDER, BOOKLET };

// ---- Recording files ---------------------------------------------------------
// Creates the mode's file in the system directory (always new, not shared).
u16 CreateRecordFile(JobState& job, RecordMode mode);
// Begins a new page block in the mode's file.
u16 MarkRecordedPage(JobState& job, RecordMode mode);
// Appends one record (length, pendingBytes, bytes) to an open file. 1 when
// all three writes succeeded, else 0.
u16 AppendRecord(JobState& job, PlatformFile* file, const u8* chunk, u32 length,
                 u32 pendingBytes);
// Appends a record for a chunk the library made itself (page borders) to the
// duplex or page-order file.
u16 RecordChunk(JobState& job, const u8* chunk, u32 length, u32 pendingBytes);

// ---- Replays at the end of a record-mode job --------------------------------
u16 ReplayManualDuplex(JobState& job);
u16 ReplayPageOrder(JobState& job);
u16 ReplayBooklet(JobState& job);

// ---- Overlay ---------------------------------------------------------------
u16 CreateOverlayFile(JobState& job);
// May turn the overlay off (overlayMode 2 -> 0).
u16 ConfirmOverlayLoad(JobState& job);
// Feeds the overlay's records into the intake at a new sheet.
u16 ReplayOverlay(JobState& job);

// ---- Watermark -------------------------------------------------------------
// Creates the watermark file for the job's orientation.
u16 CreateWatermarkFile(JobState& job);
// Feeds the watermark's records into the intake at the end of a page.
u16 ReplayWatermark(JobState& job);

// ---- N-up page border --------------------------------------------------------
// Queues the border commands of the current logical page.
u16 QueuePageBorder(JobState& job);

}  // namespace drvfb
