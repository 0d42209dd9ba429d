// Output channel: the buffered writer through which every byte reaches the
// spooler. Small writes collect in spoolBuffer; a write that does not fit
// beside the held bytes pushes them out and goes straight through in pieces
// of at most SPOOL_MAX_WRITE bytes.
#include "stream/output_channel.h"

#include <cstring>

namespace drvfb {

static_assert(sizeof(OutputChannel::spoolBuffer) == SPOOL_BUFFER_SIZE);
static_assert(SPOOL_MAX_WRITE == 32752);

namespace {

// After a failed send the handle is given up: the spooler's page and
// document are ended and the handle closed; the channel stays closed.
void FailChannel(OutputChannel& channel) {
    PlatformEndPagePrinter(channel.printerHandle);
    PlatformEndDocPrinter(channel.printerHandle);
    PlatformClosePrinter(channel.printerHandle);
    channel.spoolCount = 0;
    channel.spoolOpen = 0;
    channel.printerHandle = nullptr;
}

}  // namespace

// A spooler that reports success with fewer bytes written than asked is
// given the rest; a call that makes no progress counts as a failure.
bool SpoolSend(OutputChannel& channel, const u8* source, u32 count) {
    if (count == 0 || channel.spoolOpen <= 0 || !source) return false;
    u32 sent = 0;
    while (sent < count) {
        channel.spoolWritten = 0;
        bool ok = PlatformWritePrinter(channel.printerHandle, source + sent, count - sent, &channel.spoolWritten);
        if (!ok || channel.spoolWritten == 0) {
            FailChannel(channel);
            return false;
        }
        u32 left = count - sent;
        sent += channel.spoolWritten < left ? channel.spoolWritten : left;
    }
    channel.spoolCount = 0;
    return true;
}

u32 SpoolWrite(OutputChannel& channel, const u8* data, u32 length) {
    if (channel.spoolOpen <= 0 || length == 0 || !data) return 0;
    if (channel.spoolCount < SPOOL_BUFFER_SIZE && length < SPOOL_BUFFER_SIZE - channel.spoolCount) {
        std::memcpy(channel.spoolBuffer + channel.spoolCount, data, length);
        channel.spoolCount += length;
        return length;
    }
    if (channel.spoolCount != 0 && !SpoolSend(channel, channel.spoolBuffer, channel.spoolCount)) return 0;
    for (u32 at = 0; at < length;) {
        u32 piece = length - at < SPOOL_MAX_WRITE ? length - at : SPOOL_MAX_WRITE;
        if (!SpoolSend(channel, data + at, piece)) return 0;
        at += piece;
    }
    channel.spoolCount = 0;
    return length;
}

void SpoolFlush(OutputChannel& channel) {
    if (channel.spoolCount != 0) SpoolSend(channel, channel.spoolBuffer, channel.spoolCount);
}

u16 SpoolStartDocument(OutputChannel& channel) {
    channel.docInfo = {channel.docName, channel.outputFile, channel.dataType};
    if (PlatformStartDocPrinter(channel.printerHandle, channel.docInfo) != 0) {
        channel.spoolCount = 0;
        return 1;
    }
    PlatformClosePrinter(channel.printerHandle);
    channel.spoolOpen = 0;
    channel.printerHandle = nullptr;
    return 0;
}

u16 SpoolEndDocument(OutputChannel& channel) {
    if (channel.printerHandle) PlatformEndDocPrinter(channel.printerHandle);
    return 1;
}

}  // namespace drvfb
