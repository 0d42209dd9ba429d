// The output channel: the buffered writer through which every byte of a job
// reaches the spooler.
#pragma once

#include "platform/bytes.h"
#include "platform/platform.h"

namespace drvfb {

constexpr u32 SPOOL_BUFFER_SIZE = 4096;
constexpr u32 SPOOL_MAX_WRITE = 0x7FF0;
constexpr u32 PATH_UNITS = 260;

struct OutputChannel {
    PrinterHandle printerHandle;
    s32 spoolOpen;                    // usable while > 0
    u32 spoolCount;                   // bytes held in spoolBuffer
    u8 spoolBuffer[SPOOL_BUFFER_SIZE];
    u32 spoolWritten;                 // byte count reported by the last write
    DocInfo1 docInfo;
    char16_t docName[PATH_UNITS];
    char16_t outputFile[PATH_UNITS];
    char16_t dataType[32];
};

// Returns length when accepted, 0 when refused or a send failed.
u32 SpoolWrite(OutputChannel& channel, const u8* data, u32 length);
void SpoolFlush(OutputChannel& channel);
u16 SpoolStartDocument(OutputChannel& channel);
u16 SpoolEndDocument(OutputChannel& channel);
bool SpoolSend(OutputChannel& channel, const u8* source, u32 count);

}  // namespace drvfb
