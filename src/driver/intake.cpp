// Command intake and sheet completion: chunks are copied once into the 4 MiB
// intake buffer and interpreted in large passes; a completed sheet is sent to
// the printer and its frame buffer released.
#include "driver/intake.h"

#include <cstring>

#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "raster/colour_state.h"
#include "raster/command_stream.h"
#include "raster/frame_buffer.h"
#include "stream/printer_stream.h"

namespace drvfb {

// The copy in AppendCommands never passes the end of the buffer: without an
// early pass intakeUsed + n stays below the threshold, and after one the
// buffer is empty and a chunk is at most 0xFFFF bytes.
static_assert(AUTO_FLUSH_THRESHOLD <= INTAKE_BUFFER_SIZE);
static_assert(0xFFFFu <= INTAKE_BUFFER_SIZE);

u16 AppendCommands(JobState& job, const u8* chunk, u32 length, u32 pendingBytes, u16 originY,
                   u16 originX) {
    const u32 n = length & 0xFFFF;
    if (!job.intakeBuffer) return 0;
    if (n != 0 && !chunk) return 0;
    // The sum is taken wide: a huge pendingBytes announces much more to come
    // and must not wrap round to a small total that skips the early pass.
    const u64 total = u64(job.intakeUsed) + n + pendingBytes;
    if (total >= AUTO_FLUSH_THRESHOLD) {
        InterpretCommands(job, originY, originX);
        job.intakeUsed = 0;
        job.interpreterResume = 1;
    }
    if (n != 0) {
        std::memcpy(job.intakeBuffer + job.intakeUsed, chunk, n);
        job.intakeUsed += n;
    }
    return 1;
}

u16 CompletePage(JobState& job, u16 originY, u16 originX, u8 lastOnSheet) {
    if (job.intakeUsed != 0 && job.intakeBuffer) {
        InterpretCommands(job, originY, originX);
    } else {
        // Nothing left to continue: the saved state must not carry over into
        // the next logical page's first pass.
        job.interpreterResume = 0;
    }
    if (!lastOnSheet) {
        job.intakeUsed = 0;
        return 1;
    }
    if (job.jobHeaderPending) {
        WriteJobHeader(job);
        job.jobHeaderPending = 0;
        job.jobTrailerDue = 1;
    }
    // A sheet whose geometry the frame buffer refused has no page to send.
    if (job.frame.usable) {
        if (job.tilesPerSide != 0) {
            EmitTiles(job, job.tilesPerSide);
        } else {
            WritePageHeader(job);
            EmitPlanes(job);
            WritePageEnd(job);
        }
    }
    ReleasePageFrame(job);
    ReleaseCombinedBrush(job);
    return 1;
}

u16 ReleaseAbortedJob(JobState& job) {
    ReleaseCombinedBrush(job);
    ReleaseJob(job);
    return 1;
}

void PlaceLogicalPage(JobState& job) {
    job.originY = 0;
    job.originX = 0;
}

}  // namespace drvfb
