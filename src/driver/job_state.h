// JobState: the one block of per-job state behind a job handle. It composes
// the narrow structures of the subsystems; each is owned by the code named
// beside it, and the functions of a subsystem take only the structures they
// need.
#pragma once

#include "driver/colour_library.h"
#include "driver/intake.h"
#include "driver/job_settings.h"
#include "modes/recordings.h"
#include "platform/bytes.h"
#include "raster/drawing_state.h"
#include "raster/frame_buffer.h"
#include "stream/output_channel.h"
#include "stream/printer_stream.h"

namespace drvfb {

// Sheet state (driver/placement.cpp): the logical pages of the sheet being
// filled and where the current one lies on it.
struct SheetState {
    u16 sheetPageIndex;    // logical pages already placed on the current sheet
    u16 orientation;       // current logical page: 0 portrait
    u16 sheetOrientation;  // the sheet's first logical page
    u16 originY;           // lines
    u16 originX;           // pixels
};

// Job progress (driver/intake.cpp, stream headers).
struct JobProgress {
    u8 jobHeaderPending;   // set at job start and after an incompatible settings change
    u8 jobTrailerDue;      // set when a job header has been sent
};

struct JobState {
    FrameBuffer frame;                 // raster/frame_buffer.cpp
    OutputChannel channel;             // stream/output_channel.cpp
    JobSettings settings;              // driver/configure.cpp
    Intake intake;                     // driver/intake.cpp
    ColourState drawing;               // raster/: drawing and colour state
    Caches caches;                     // raster/ (grey patterns: driver/grey_patterns.cpp)
    SheetState sheet;                  // driver/placement.cpp
    JobProgress progress;              // driver/intake.cpp
    Recordings recordings;             // modes/
    RecordedPageTable recordedPages;   // driver/job.cpp writes, modes/ replays read
    ColourLibrary colourLibrary;       // driver/colour_library.cpp
    u8* settingsCopy;                  // DRVFB_PINFO_SIZE bytes: the job's copy of the record
};

// The module-wide current job, set by every entry point from its handle.
JobState* CurrentJob();
void SetCurrentJob(JobState* job);

// The registry of live jobs. A job is registered from its start until its
// block is freed; at most MAX_LIVE_JOBS at a time (a further start gets no
// job). LiveJob gives the job behind a handle, or null when the handle is
// not a live job (never one, or already ended or aborted). A freed job's
// address may be reused by a later job; its old handle then names that job.
constexpr u32 MAX_LIVE_JOBS = 256;
bool RegisterJob(JobState* job);
void UnregisterJob(const JobState* job);
JobState* LiveJob(uintptr_t handle);

// What the drawing code may touch of a job, and the settings it draws by.
RasterContext RasterOf(JobState& job);
RasterSettings RasterSettingsOf(const JobSettings& settings);
// What the printer stream states about the job.
PrintSettings PrintSettingsOf(const JobSettings& settings);

}  // namespace drvfb
