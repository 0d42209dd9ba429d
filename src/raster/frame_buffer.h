// The page frame buffer: up to four one-bit planes (K, C, M, Y), each one
// reserved range of address space committed chunk by chunk on first touch.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

constexpr u32 FB_MAX_CHUNKS = 2291;
constexpr u32 FB_MAX_TILES = 6;

enum : u8 { PLANE_K = 0, PLANE_C = 1, PLANE_M = 2, PLANE_Y = 3 };

struct FramePlane {
    u8* base;                      // start of the reserved range; null when none
    u32 reservedBytes;             // size of that range
    u8 committed[FB_MAX_CHUNKS];   // 1 when chunk k is committed
    u8* chunkAddr[FB_MAX_CHUNKS];  // base + k * chunkBytes once committed
};

struct FrameBuffer {
    u32 chunkBytes;       // bytesPerLine * chunkLines
    FramePlane planes[4];
    u16 pageLines;        // lines of the page (of the whole poster with tiles)
    u16 bytesPerLine;     // bytes per line (of the whole poster with tiles)
    u16 chunkLines;       // lines per chunk
    u16 bandLines;        // lines per emitted band
    u16 chunkCount;       // chunks per plane: ceil(pageLines / chunkLines)
    bool usable;          // geometry accepted and ranges reserved for this sheet
    u16 tileColumnOffset[FB_MAX_TILES][FB_MAX_TILES];  // posters: byte offset of tile (i, j)
};

// Number of planes the job draws: 1 (monochrome) or 4.
u8 PlaneCount(const JobState& job);

// Prepares the frame buffer for a new page from a settings record. Returns 1,
// or 0 when the geometry cannot be held (nothing is then reserved).
u16 SetUpPageFrame(JobState& job, const u8* settings);

// Commits chunk `chunk` of plane `plane` if needed and returns its address;
// null when the plane has no range, the chunk is outside it or the commit
// failed (the caller then skips its drawing there).
u8* EnsureChunk(JobState& job, u8 plane, u16 chunk);

// Gives back every committed chunk and the reserved ranges. A second call
// does nothing.
void ReleasePageFrame(JobState& job);

u16 FillBytes(u8* destination, u32 value, u32 count);
u16 CopyBytes(u8* destination, const u8* source, u32 count);
u16 CopyInverted(u8* destination, const u8* source, u32 count);

}  // namespace drvfb
