// A frame buffer laid over plain memory, for the tests, benchmarks and fuzz
// targets of the drawing and emission code: the geometry they ask for, the
// planes in buffers they can read back, every chunk committed unless marked
// otherwise.
#pragma once

#include <vector>

#include "raster/frame_buffer.h"

namespace drvfb::test {

struct FrameLayout {
    u16 bytesPerLine;
    u16 pageLines;
    u16 chunkLines;   // also the band lines
    u8 planeCount;    // 1 or 4
};

// The geometry of a layout (no tiles).
inline PageGeometry LayoutGeometry(const FrameLayout& layout) {
    PageGeometry g{};
    g.bytesPerLine = layout.bytesPerLine;
    g.pageLines = layout.pageLines;
    g.chunkLines = g.bandLines = layout.chunkLines;
    g.chunkCount = u16((layout.pageLines + layout.chunkLines - 1) / layout.chunkLines);
    g.chunkBytes = u32(layout.bytesPerLine) * layout.chunkLines;
    g.reserveBytes = u32(g.chunkCount) * g.chunkBytes;
    g.usable = true;
    return g;
}

// Lays `frame` over the given plane memory (each at least chunkCount *
// chunkBytes bytes). committed(plane, chunk) says which chunks count as
// committed; ranges are given only when reserved is true (without a range
// EnsureChunk gives null for any chunk that is not committed already).
template <typename Committed>
void AttachFrame(FrameBuffer& frame, const FrameLayout& layout, u8* const* bases, bool reserved,
                 Committed committed) {
    frame = FrameBuffer{};
    frame.geometry = LayoutGeometry(layout);
    frame.planeCount = layout.planeCount;
    const PageGeometry& g = frame.geometry;
    for (u32 p = 0; p < layout.planeCount && p < 4; ++p) {
        FramePlane& plane = frame.planes[p];
        plane.base = bases[p];
        plane.reservedBytes = reserved ? g.reserveBytes : 0;
        for (u32 k = 0; k < g.chunkCount; ++k) {
            if (!committed(p, k)) continue;
            plane.committed[k] = 1;
            plane.chunkAddr[k] = plane.base + size_t(k) * g.chunkBytes;
        }
    }
}

// A frame with planes of its own, zero-filled.
struct FrameFixture {
    std::vector<u8> planes[4];

    template <typename Committed>
    void Attach(FrameBuffer& frame, const FrameLayout& layout, bool reserved, Committed committed) {
        const PageGeometry g = LayoutGeometry(layout);
        u8* bases[4] = {};
        for (u32 p = 0; p < layout.planeCount && p < 4; ++p) {
            planes[p].assign(size_t(g.chunkCount) * g.chunkBytes, 0);
            bases[p] = planes[p].data();
        }
        AttachFrame(frame, layout, bases, reserved, committed);
    }
    void Attach(FrameBuffer& frame, const FrameLayout& layout, bool committed = true) {
        Attach(frame, layout, committed, [committed](u32, u32) { return committed; });
    }
};

}  // namespace drvfb::test
