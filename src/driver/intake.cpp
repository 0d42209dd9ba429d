// Command intake and sheet completion: chunks are copied once into the 4 MiB
// intake buffer and interpreted in large passes; a completed sheet is sent to
// the printer and its frame buffer released.
#include "driver/intake.h"

#include <cstring>

#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/interpreter.h"
#include "stream/printer_stream.h"

namespace drvfb {

// The copy in AppendCommands never passes the end of the buffer: without an
// early pass intakeUsed + n stays below the threshold, and after one the
// buffer is empty and a chunk is at most 0xFFFF bytes.
static_assert(AUTO_FLUSH_THRESHOLD <= INTAKE_BUFFER_SIZE);
static_assert(0xFFFFu <= INTAKE_BUFFER_SIZE);

namespace {

// One pass over the held commands; the resume flag is used up by it.
void InterpretHeld(JobState& job, u16 originY, u16 originX) {
    Intake& intake = job.intake;
    RasterContext raster = RasterOf(job);
    const bool resume = intake.interpreterResume != 0;
    intake.interpreterResume = 0;
    InterpretCommands(raster, intake.intakeBuffer, intake.intakeUsed, resume, originY, originX);
}

}  // namespace

u16 AppendCommands(JobState& job, const u8* chunk, u32 length, u32 pendingBytes, u16 originY,
                   u16 originX) {
    Intake& intake = job.intake;
    const u32 n = length & 0xFFFF;
    if (!intake.intakeBuffer) return 0;
    if (n != 0 && !chunk) return 0;
    // The sum is taken wide: a huge pendingBytes announces much more to come
    // and must not wrap round to a small total that skips the early pass.
    const u64 total = u64(intake.intakeUsed) + n + pendingBytes;
    if (total >= AUTO_FLUSH_THRESHOLD) {
        InterpretHeld(job, originY, originX);
        intake.intakeUsed = 0;
        intake.interpreterResume = 1;
    }
    if (n != 0) {
        std::memcpy(intake.intakeBuffer + intake.intakeUsed, chunk, n);
        intake.intakeUsed += n;
    }
    return 1;
}

u16 CompletePage(JobState& job, u16 originY, u16 originX, u8 lastOnSheet) {
    Intake& intake = job.intake;
    if (intake.intakeUsed != 0 && intake.intakeBuffer) {
        InterpretHeld(job, originY, originX);
    } else {
        // Nothing left to continue: the saved state must not carry over into
        // the next logical page's first pass.
        intake.interpreterResume = 0;
    }
    if (!lastOnSheet) {
        intake.intakeUsed = 0;
        return 1;
    }
    const PrintSettings print = PrintSettingsOf(job.settings);
    if (job.progress.jobHeaderPending) {
        WriteJobHeader(job.channel, print);
        job.progress.jobHeaderPending = 0;
        job.progress.jobTrailerDue = 1;
    }
    // A sheet whose geometry the frame buffer refused has no page to send.
    if (job.frame.geometry.usable) {
        if (job.settings.tilesPerSide != 0) {
            EmitTiles(job.frame, job.channel, print, job.settings.tilesPerSide);
        } else {
            WritePageHeader(job.channel, print);
            EmitPlanes(job.frame, job.channel, job.settings.monochrome != 0);
            WritePageEnd(job.channel);
        }
    }
    // The sheet's chunks are cleared and kept for the next sheet; the job's
    // end gives them back.
    RecyclePageFrame(job.frame);
    ReleaseCombinedBrush(job.drawing);
    return 1;
}

u16 ReleaseAbortedJob(JobState& job) {
    ReleaseCombinedBrush(job.drawing);
    ReleaseJob(job);
    return 1;
}

}  // namespace drvfb
