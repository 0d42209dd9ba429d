// Page frame buffer: page geometry, planes reserved per sheet and committed
// chunk by chunk on first touch, and the byte helpers of the raster code.
#include "raster/frame_buffer.h"

#include <cstring>

#include "drvfb/settings.h"
#include "platform/platform.h"

namespace drvfb {

namespace {

constexpr u16 CHUNK_LINES_300 = 256;
constexpr u16 CHUNK_LINES = 128;
constexpr u32 MAX_BAND_WIDTH_PIXELS = 0xFFFF;

PageGeometry Refused(PageGeometry g) {
    PageGeometry r{};
    r.chunkLines = g.chunkLines;
    r.bandLines = g.bandLines;
    return r;
}

// Forgets a plane's chunks and gives back its range (the release also drops
// whatever was committed in it).
void DropPlane(FramePlane& plane) {
    std::memset(plane.committed, 0, sizeof plane.committed);
    std::memset(plane.spare, 0, sizeof plane.spare);
    std::memset(plane.mirror, 0, sizeof plane.mirror);
    for (u8*& addr : plane.chunkAddr) addr = nullptr;
    if (plane.base) PlatformRelease(plane.base, plane.reservedBytes);
    plane.base = nullptr;
    plane.reservedBytes = 0;
}

}  // namespace

PageGeometry ComputePageGeometry(u16 resolution, u32 paperKind, u16 customWidth, u16 customHeight,
                                 u16 tilesPerSide) {
    PageGeometry g{};
    const bool custom = paperKind == DRVFB_PAPER_CUSTOM;
    const DrvFBPaperRow& row = *DrvFBPaperRowFor(paperKind);
    const u32 customBytes = (u32(customWidth) + 31) / 32 * 4;
    u32 lines, bytes;
    if (resolution == 300) {
        lines = custom ? customHeight : row.lines / 2u;
        bytes = custom ? customBytes : (row.bytesPerLine / 2u + 3) & ~3u;
        g.chunkLines = CHUNK_LINES_300;
    } else if (resolution == 1200) {
        lines = (custom ? customHeight : row.lines) * 2u;
        bytes = (custom ? customBytes : row.bytesPerLine) * 2u;
        g.chunkLines = CHUNK_LINES;
    } else {
        lines = custom ? customHeight : row.lines;
        bytes = custom ? customBytes : row.bytesPerLine;
        g.chunkLines = CHUNK_LINES;
    }
    g.bandLines = g.chunkLines;
    // Every band record gives its width in pixels in 16 bits, for a tile as
    // for a whole page: a line of one page wider than that cannot be sent.
    if (bytes * 8u > MAX_BAND_WIDTH_PIXELS) return Refused(g);

    if (tilesPerSide) {
        const u32 n = tilesPerSide;
        if (n > FB_MAX_TILES) return Refused(g);
        g.chunkLines = u16((g.chunkLines + n - 1) / n);
        const bool halve = n >= 5 && resolution > 300;
        for (u32 i = 0; i < n; ++i)
            for (u32 j = 0; j < n; ++j) {
                const u32 offset = j * bytes;
                g.tileColumnOffset[i][j] = u16(halve ? offset >> 1 : offset);
            }
        lines *= n;
        bytes *= n;
    }
    if (lines == 0 || bytes == 0 || lines > 0xFFFF || bytes > 0xFFFF) return Refused(g);

    const u32 chunkCount = (lines + g.chunkLines - 1) / g.chunkLines;
    if (chunkCount > FB_MAX_CHUNKS) return Refused(g);
    const u64 reserve = u64(chunkCount) * bytes * g.chunkLines;
    if (reserve > FB_MAX_PLANE_BYTES) return Refused(g);

    g.pageLines = u16(lines);
    g.bytesPerLine = u16(bytes);
    g.chunkCount = u16(chunkCount);
    g.chunkBytes = bytes * g.chunkLines;
    g.reserveBytes = u32(reserve);
    g.usable = true;
    return g;
}

bool SetFrameGeometry(FrameBuffer& frame, const PageGeometry& geometry, u8 planeCount) {
    frame.geometry = geometry;
    frame.planeCount = planeCount;
    return geometry.usable;
}

u16 ReservePageFrame(FrameBuffer& frame, const PageGeometry& geometry, u8 planeCount) {
    // A range of the same layout is kept with its spare chunks; whatever was
    // drawn in it is cleared (a frame set up again discards its content).
    const bool sameLayout = frame.geometry.chunkBytes == geometry.chunkBytes &&
                            frame.geometry.chunkCount == geometry.chunkCount && frame.planeCount == planeCount;
    if (sameLayout && geometry.usable) RecyclePageFrame(frame);
    const bool usable = SetFrameGeometry(frame, geometry, planeCount);
    const u32 reserve = u32(geometry.chunkCount) * geometry.chunkBytes;
    frame.paintedPixels = 0;
    frame.paintLimit = usable ? u64(FB_WORK_FACTOR) * planeCount * geometry.pageLines * geometry.bytesPerLine * 8 : 0;
    u16 result = usable ? 1 : 0;
    for (u8 p = 0; p < planeCount && p < 4; ++p) {
        FramePlane& plane = frame.planes[p];
        if (usable && sameLayout && plane.base && plane.reservedBytes == reserve) continue;
        DropPlane(plane);
        if (!usable) continue;
        plane.base = PlatformReserve(reserve);
        if (!plane.base) {
            result = 0;  // this plane stays blank; the sheet still completes
            continue;
        }
        plane.reservedBytes = reserve;
    }
    return result;
}

namespace {

// The chunk's place in the plane's range; null when it has none.
u8* ChunkPlace(const FrameBuffer& frame, u8 plane, u16 chunk) {
    if (plane >= frame.planeCount || plane >= 4) return nullptr;
    const FramePlane& p = frame.planes[plane];
    if (!p.base || chunk >= frame.geometry.chunkCount) return nullptr;
    const u32 bytes = frame.geometry.chunkBytes;
    const u64 offset = u64(chunk) * bytes;
    if (offset + bytes > p.reservedBytes) return nullptr;
    return p.base + offset;
}

// A mirror chunk gets memory of its own holding K's chunk. Should the commit
// fail, the chunk is no longer committed.
u8* OwnMirror(FrameBuffer& frame, u8 plane, u16 chunk) {
    FramePlane& p = frame.planes[plane];
    const FramePlane& k = frame.planes[PLANE_K];
    u8* at = p.chunkAddr[chunk];
    p.mirror[chunk] = 0;
    if (!p.spare[chunk] && !PlatformCommit(at, frame.geometry.chunkBytes)) {
        p.committed[chunk] = 0;
        p.chunkAddr[chunk] = nullptr;
        return nullptr;
    }
    p.spare[chunk] = 0;
    std::memcpy(at, k.chunkAddr[chunk], frame.geometry.chunkBytes);
    return at;
}

u8* Ensure(FrameBuffer& frame, u8 plane, u16 chunk, bool keepMirrors) {
    if (plane >= frame.planeCount || plane >= 4) return nullptr;
    FramePlane& p = frame.planes[plane];
    if (!p.base || chunk >= frame.geometry.chunkCount) return nullptr;
    if (plane == PLANE_K && !keepMirrors)
        for (u8 c = PLANE_C; c < frame.planeCount && c < 4; ++c)
            if (frame.planes[c].mirror[chunk]) OwnMirror(frame, c, chunk);
    if (p.committed[chunk]) return p.mirror[chunk] ? OwnMirror(frame, plane, chunk) : p.chunkAddr[chunk];
    u8* at = ChunkPlace(frame, plane, chunk);
    if (!at) return nullptr;
    if (!p.spare[chunk] && !PlatformCommit(at, frame.geometry.chunkBytes)) return nullptr;
    p.spare[chunk] = 0;
    p.committed[chunk] = 1;
    p.chunkAddr[chunk] = at;
    return at;
}

}  // namespace

u8* EnsureChunk(FrameBuffer& frame, u8 plane, u16 chunk) { return Ensure(frame, plane, chunk, false); }

u8* EnsureBlackChunkKeepingMirrors(FrameBuffer& frame, u16 chunk) { return Ensure(frame, PLANE_K, chunk, true); }

bool MayMirrorBlack(const FrameBuffer& frame, u8 plane, u16 chunk) {
    if (plane == PLANE_K || !ChunkPlace(frame, plane, chunk)) return false;
    const FramePlane& p = frame.planes[plane];
    return p.mirror[chunk] || (!p.committed[chunk] && !frame.planes[PLANE_K].committed[chunk]);
}

bool MirrorBlackChunk(FrameBuffer& frame, u8 plane, u16 chunk) {
    u8* at = ChunkPlace(frame, plane, chunk);
    if (plane == PLANE_K || !at || !frame.planes[PLANE_K].committed[chunk]) return false;
    FramePlane& p = frame.planes[plane];
    if (p.committed[chunk] && !p.mirror[chunk]) return false;
    p.committed[chunk] = 1;
    p.mirror[chunk] = 1;
    p.chunkAddr[chunk] = at;
    return true;
}

// Planes that were never reserved (planes 1 to 3 of a monochrome job) have a
// null base and no committed flag, so going over all four touches nothing
// there.
void ReleasePageFrame(FrameBuffer& frame) {
    for (FramePlane& plane : frame.planes) {
        std::memset(plane.spare, 0, sizeof plane.spare);  // they go with the range
        for (u32 k = 0; k < FB_MAX_CHUNKS; ++k) {
            if (!plane.committed[k]) continue;
            plane.committed[k] = 0;
            if (plane.mirror[k]) {
                plane.mirror[k] = 0;  // no memory of its own
                plane.chunkAddr[k] = nullptr;
                continue;
            }
            PlatformDecommit(plane.chunkAddr[k], frame.geometry.chunkBytes);
            plane.chunkAddr[k] = nullptr;
        }
        if (plane.base) PlatformRelease(plane.base, plane.reservedBytes);
        plane.base = nullptr;
        plane.reservedBytes = 0;
    }
}

void RecyclePageFrame(FrameBuffer& frame) {
    const u32 bytes = frame.geometry.chunkBytes;
    for (FramePlane& plane : frame.planes) {
        if (!plane.base) continue;
        for (u32 k = 0; k < FB_MAX_CHUNKS; ++k) {
            if (!plane.committed[k]) continue;
            plane.committed[k] = 0;
            if (plane.mirror[k]) {
                plane.mirror[k] = 0;  // nothing written: a spare stays one
                plane.chunkAddr[k] = nullptr;
                continue;
            }
            std::memset(plane.chunkAddr[k], 0, bytes);
            plane.chunkAddr[k] = nullptr;
            plane.spare[k] = 1;
        }
    }
}

void ReturnBlankChunk(FrameBuffer& frame, u8 plane, u16 chunk) {
    if (plane >= 4 || chunk >= FB_MAX_CHUNKS) return;
    FramePlane& p = frame.planes[plane];
    if (!p.committed[chunk]) return;
    p.committed[chunk] = 0;
    p.chunkAddr[chunk] = nullptr;
    if (p.mirror[chunk]) {
        p.mirror[chunk] = 0;  // nothing written: a spare stays one
        return;
    }
    p.spare[chunk] = 1;
}

u16 FillBytes(u8* destination, u32 value, u32 count) {
    if (count) std::memset(destination, u8(value), count);
    return 1;
}

u16 CopyBytes(u8* destination, const u8* source, u32 count) {
    if (count) std::memmove(destination, source, count);
    return 1;
}

// Destination and source may be the same bytes, but must not overlap otherwise.
u16 CopyInverted(u8* destination, const u8* source, u32 count) {
    u32 i = 0;
    for (; i + 8 <= count; i += 8) {
        u64 w;
        std::memcpy(&w, source + i, 8);
        w = ~w;
        std::memcpy(destination + i, &w, 8);
    }
    for (; i < count; ++i) destination[i] = u8(~source[i]);
    return 1;
}

}  // namespace drvfb
