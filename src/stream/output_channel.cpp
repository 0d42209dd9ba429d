// Output channel: the buffered writer through which every byte reaches the
// spooler. Small writes collect in spoolBuffer; a write that does not fit
// beside the held bytes pushes them out and goes straight through in pieces
// of at most SPOOL_MAX_WRITE bytes.
#include "driver/job_state.h"
#include "stream/printer_stream.h"

#include <cstring>

namespace drvfb {

static_assert(sizeof(JobState::spoolBuffer) == SPOOL_BUFFER_SIZE);
static_assert(SPOOL_MAX_WRITE == 32752);

namespace {

// After a failed send the handle is given up: the spooler's page and
// document are ended and the handle closed; the channel stays closed.
void FailChannel(JobState& job) {
    PlatformEndPagePrinter(job.printerHandle);
    PlatformEndDocPrinter(job.printerHandle);
    PlatformClosePrinter(job.printerHandle);
    job.spoolCount = 0;
    job.spoolOpen = 0;
    job.printerHandle = nullptr;
}

}  // namespace

// A spooler that reports success with fewer bytes written than asked is
// given the rest; a call that makes no progress counts as a failure.
bool SpoolSend(JobState& job, const u8* source, u32 count) {
    if (count == 0 || job.spoolOpen <= 0 || !source) return false;
    u32 sent = 0;
    while (sent < count) {
        job.spoolWritten = 0;
        bool ok = PlatformWritePrinter(job.printerHandle, source + sent, count - sent, &job.spoolWritten);
        if (!ok || job.spoolWritten == 0) {
            FailChannel(job);
            return false;
        }
        u32 left = count - sent;
        sent += job.spoolWritten < left ? job.spoolWritten : left;
    }
    job.spoolCount = 0;
    return true;
}

u32 SpoolWrite(JobState& job, const u8* data, u32 length) {
    if (job.spoolOpen <= 0 || length == 0 || !data) return 0;
    if (job.spoolCount < SPOOL_BUFFER_SIZE && length < SPOOL_BUFFER_SIZE - job.spoolCount) {
        std::memcpy(job.spoolBuffer + job.spoolCount, data, length);
        job.spoolCount += length;
        return length;
    }
    if (job.spoolCount != 0 && !SpoolSend(job, job.spoolBuffer, job.spoolCount)) return 0;
    for (u32 at = 0; at < length;) {
        u32 piece = length - at < SPOOL_MAX_WRITE ? length - at : SPOOL_MAX_WRITE;
        if (!SpoolSend(job, data + at, piece)) return 0;
        at += piece;
    }
    job.spoolCount = 0;
    return length;
}

void SpoolFlush(JobState& job) {
    if (job.spoolCount != 0) SpoolSend(job, job.spoolBuffer, job.spoolCount);
}

u16 SpoolStartDocument(JobState& job) {
    job.docInfo = {job.docName, job.outputFile, job.dataType};
    if (PlatformStartDocPrinter(job.printerHandle, job.docInfo) != 0) {
        job.spoolCount = 0;
        return 1;
    }
    PlatformClosePrinter(job.printerHandle);
    job.spoolOpen = 0;
    job.printerHandle = nullptr;
    return 0;
}

u16 SpoolEndDocument(JobState& job) {
    if (job.printerHandle) PlatformEndDocPrinter(job.printerHandle);
    return 1;
}

}  // namespace drvfb
