// The page frame buffer: up to four one-bit planes (K, C, M, Y), each one
// reserved range of address space committed chunk by chunk on first touch.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

constexpr u32 FB_MAX_CHUNKS = 2291;
constexpr u32 FB_MAX_TILES = 6;
// The largest plane a sheet may have: 256 MiB. The largest real sheets are
// far below it (a Legal page at 1200 dpi: 19.4 MiB a plane; the 6 x 6 poster
// of Legal at 600 dpi and the 3 x 3 poster at 1200 dpi: 173.5 MiB a plane),
// so a colour sheet never holds more than 1 GiB.
constexpr u32 FB_MAX_PLANE_BYTES = 256u << 20;
// The drawing one sheet may cost: plane passes painting FB_WORK_FACTOR times
// the area of all its planes. Past that the sheet's further drawing is
// skipped (the sheet is still sent). The sample jobs paint at most 0.38
// times their area; a page painted over whole four times (background,
// image, overlay, watermark) stays 8 times below the bound.
constexpr u32 FB_WORK_FACTOR = 32;

enum : u8 { PLANE_K = 0, PLANE_C = 1, PLANE_M = 2, PLANE_Y = 3 };

struct FramePlane {
    u8* base;                      // start of the reserved range; null when none
    u32 reservedBytes;             // size of that range
    u8 committed[FB_MAX_CHUNKS];   // 1 when chunk k is committed
    u8* chunkAddr[FB_MAX_CHUNKS];  // base + k * chunkBytes once committed
    u8 spare[FB_MAX_CHUNKS];       // 1: chunk k's memory is committed and zero, kept from an earlier sheet
    // C, M, Y: 1 when chunk k counts as committed but holds exactly what
    // chunk k of K holds, with no memory written for it (K's chunk k is then
    // committed). Made by MirrorBlackChunk; any write to either chunk through
    // EnsureChunk first gives it memory of its own, a copy of K's.
    u8 mirror[FB_MAX_CHUNKS];
};

// Page geometry by resolution, paper kind, custom size and poster tiles.
// Refused (usable = false) when the plane records cannot hold it: more than
// FB_MAX_CHUNKS chunks, more than FB_MAX_TILES tiles per side, a line count or
// line length that is 0 or does not fit in 16 bits, a plane larger than
// FB_MAX_PLANE_BYTES. A refused geometry has pageLines, bytesPerLine, chunkCount and
// chunkBytes 0, while chunkLines and bandLines stay non-zero (so divisions by
// them stay defined).
struct PageGeometry {
    u32 chunkBytes;       // bytesPerLine * chunkLines
    u32 reserveBytes;     // chunkCount * chunkBytes per plane
    u16 pageLines;        // lines of the page (of the whole poster with tiles)
    u16 bytesPerLine;     // bytes per line (of the whole poster with tiles)
    u16 chunkLines;       // lines per chunk
    u16 bandLines;        // lines per emitted band
    u16 chunkCount;       // chunks per plane: ceil(pageLines / chunkLines)
    bool usable;          // the geometry was accepted; false: nothing is drawn or emitted
    u16 tileColumnOffset[FB_MAX_TILES][FB_MAX_TILES];  // posters: byte offset of tile (i, j)
};
PageGeometry ComputePageGeometry(u16 resolution, u32 paperKind, u16 customWidth, u16 customHeight,
                                 u16 tilesPerSide);

struct FrameBuffer {
    PageGeometry geometry;
    u8 planeCount;        // planes the job draws: 1 (monochrome) or 4
    FramePlane planes[4];
    u64 paintedPixels;    // pixels the sheet's plane passes have painted
    u64 paintLimit;       // where its drawing stops; 0 = no bound (frames not reserved here)
};

// Books a plane pass of `pixels` against the sheet's work bound: false once
// the bound has been reached (the pass is then skipped). The blitter books
// every rectangle and span; pen lines, scan-line columns and scaled images,
// which write planes by other means, book their own passes here.
inline bool ChargeWork(FrameBuffer& frame, u64 pixels) {
    if (frame.paintLimit == 0) return true;
    if (frame.paintedPixels >= frame.paintLimit) return false;
    frame.paintedPixels += pixels;
    return true;
}

// Takes a new geometry and plane count (nothing is reserved; a frame still
// reserved is released first). Returns the geometry's usable flag.
bool SetFrameGeometry(FrameBuffer& frame, const PageGeometry& geometry, u8 planeCount);

// Reserves the planes of a new page with the given geometry and gives it the
// whole work bound. Returns 1, or 0
// when the geometry cannot be held (nothing is then reserved) or a plane's
// range could not be reserved (that plane stays blank).
u16 ReservePageFrame(FrameBuffer& frame, const PageGeometry& geometry, u8 planeCount);

// Commits chunk `chunk` of plane `plane` if needed and returns its address;
// null when the plane has no range, the chunk is outside it or the commit
// failed (the caller then skips its drawing there).
u8* EnsureChunk(FrameBuffer& frame, u8 plane, u16 chunk);

// EnsureChunk for a pass on K that C, M and Y planes follow with the same
// result (MirrorBlackChunk): their mirrors of the chunk are kept.
u8* EnsureBlackChunkKeepingMirrors(FrameBuffer& frame, u16 chunk);

// True when chunk `chunk` of colour plane `plane` may become (or is) a mirror
// of K's: it is one already, or neither it nor K's chunk is committed yet
// (both blank), and the chunk lies in the plane's range.
bool MayMirrorBlack(const FrameBuffer& frame, u8 plane, u16 chunk);
// Marks the chunk committed as a mirror of K's committed chunk; false when
// MayMirrorBlack is not true or K's chunk is not committed.
bool MirrorBlackChunk(FrameBuffer& frame, u8 plane, u16 chunk);

// Gives back every committed chunk and the reserved ranges. A second call
// does nothing.
void ReleasePageFrame(FrameBuffer& frame);

// Ends a sheet without giving its memory back: every committed chunk is
// cleared and kept as a spare, which EnsureChunk takes up again without
// committing or faulting in memory; the reserved ranges stay for the next
// sheet of the same geometry. Never more than one sheet's planes are held.
void RecyclePageFrame(FrameBuffer& frame);

// A committed chunk that its user knows to be all zero goes back to the
// spare chunks without being cleared again.
void ReturnBlankChunk(FrameBuffer& frame, u8 plane, u16 chunk);

u16 FillBytes(u8* destination, u32 value, u32 count);
u16 CopyBytes(u8* destination, const u8* source, u32 count);
u16 CopyInverted(u8* destination, const u8* source, u32 count);

}  // namespace drvfb
