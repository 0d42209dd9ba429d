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
    bool usable;          // the geometry was accepted; false: nothing is drawn or emitted
    u16 tileColumnOffset[FB_MAX_TILES][FB_MAX_TILES];  // posters: byte offset of tile (i, j)
};

// Number of planes the job draws: 1 (monochrome) or 4.
u8 PlaneCount(const JobState& job);

// Page geometry by resolution, paper kind, custom size and poster tiles.
// Refused (usable = false) when the plane records cannot hold it: more than
// FB_MAX_CHUNKS chunks, more than FB_MAX_TILES tiles per side, a line count or
// line length that is 0 or does not fit in 16 bits, a reserve size beyond 32
// bits. A refused geometry has pageLines, bytesPerLine, chunkCount and
// chunkBytes 0, while chunkLines and bandLines stay non-zero (so divisions by
// them stay defined).
struct PageGeometry {
    u32 chunkBytes;
    u32 reserveBytes;  // chunkCount * chunkBytes per plane
    u16 pageLines;
    u16 bytesPerLine;
    u16 chunkLines;
    u16 bandLines;
    u16 chunkCount;
    bool usable;
    u16 tileColumnOffset[FB_MAX_TILES][FB_MAX_TILES];
};
PageGeometry ComputePageGeometry(u16 resolution, u32 paperKind, u16 customWidth, u16 customHeight,
                                 u16 tilesPerSide);
// Computes the geometry from the job's settings into job.frame (nothing is
// reserved). Returns the geometry's usable flag.
bool SetPageGeometry(JobState& job);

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
