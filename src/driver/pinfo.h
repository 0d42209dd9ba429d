// The host's settings record (PInfo): 3340 bytes, little-endian, read by byte
// offset. Also the paper table and the job configuration built from a record.
#pragma once

#include "drvfb/settings.h"
#include "platform/bytes.h"

namespace drvfb {

struct JobState;
struct JobSettings;

static_assert(DRVFB_PINFO_OUTPUT_FILE + 2 * DRVFB_PINFO_OUTPUT_FILE_UNITS == DRVFB_PINFO_SIZE);
static_assert(DRVFB_PINFO_OVERLAY_PATH + 2 * DRVFB_PINFO_OVERLAY_PATH_UNITS <= DRVFB_PINFO_OVERLAY_MODE);

inline u16 PInfo16(const u8* record, u32 offset) { return ReadLe16(record + offset); }
inline u32 PInfo32(const u8* record, u32 offset) { return ReadLe32(record + offset); }

constexpr bool PaperBytesCoverWidth() {
    for (const DrvFBPaperRow& row : DRVFB_PAPER_TABLE)
        if (row.bytesPerLine != (row.widthPixels + 31) / 32 * 4) return false;
    return true;
}
static_assert(PaperBytesCoverWidth(), "bytes per line = width rounded up to whole 32-bit words");

struct PageGeometry;
struct Caches;

// Builds the job's configuration from a record. 1, or 0 when the intake
// buffer cannot be obtained.
u16 ConfigureJob(JobState& job, const u8* settings);
// Undoes ConfigureJob. Always 1.
u16 ReleaseJob(JobState& job);
// The page geometry and plane count the settings ask for.
PageGeometry PageGeometryOf(const JobSettings& settings);
u8 PlaneCountOf(const JobSettings& settings);
// The 1152-byte pattern of a grey level, built on first request. Null when it
// cannot be allocated.
const u8* BuildGreyPattern(Caches& caches, u16 select, u8 level);

}  // namespace drvfb
