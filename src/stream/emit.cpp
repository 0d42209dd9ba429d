// Plane emission: the planes of a sheet band by band with black knock-out,
// and poster output cut into overlapping tiles.
#include <cstring>

#include "platform/platform.h"
#include "raster/frame_buffer.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

// True when [at, at + bytes) lies inside the plane's reserved range.
bool InsidePlane(const FramePlane& plane, const u8* at, u32 bytes) {
    if (!plane.base || at < plane.base) return false;
    const u64 offset = u64(at - plane.base);
    return offset + bytes <= plane.reservedBytes;
}

// The chunk's address when it is committed and `bytes` from it stay in the
// plane; null otherwise.
u8* CommittedChunk(const FramePlane& plane, u32 chunk, u32 bytes) {
    if (chunk >= FB_MAX_CHUNKS || !plane.committed[chunk]) return nullptr;
    u8* at = plane.chunkAddr[chunk];
    return InsidePlane(plane, at, bytes) ? at : nullptr;
}

// colour &= ~black over `bytes` bytes; false when no bit of colour is left.
bool KnockOut(u8* colour, const u8* black, u32 bytes) {
    u64 left = 0;
    u32 i = 0;
    for (; i + 8 <= bytes; i += 8) {
        u64 c, k;
        std::memcpy(&c, colour + i, 8);
        std::memcpy(&k, black + i, 8);
        c &= ~k;
        left |= c;
        std::memcpy(colour + i, &c, 8);
    }
    for (; i < bytes; ++i) left |= colour[i] &= u8(~black[i]);
    return left != 0;
}

// Every bit of a byte doubled: bit k becomes bits 2k and 2k + 1.
constexpr u16 DoubledBits(u8 v) {
    u16 out = 0;
    for (unsigned k = 0; k < 8; ++k)
        if (v & (1u << k)) out |= u16(3u << (2 * k));
    return out;
}
struct DoubleTable {
    u16 value[256];
};
constexpr DoubleTable MakeDoubleTable() {
    DoubleTable t{};
    for (unsigned v = 0; v < 256; ++v) t.value[v] = DoubledBits(u8(v));
    return t;
}
constexpr DoubleTable DOUBLE_BITS = MakeDoubleTable();
static_assert(DOUBLE_BITS.value[0x00] == 0x0000 && DOUBLE_BITS.value[0xFF] == 0xFFFF);
static_assert(DOUBLE_BITS.value[0x80] == 0xC000 && DOUBLE_BITS.value[0x01] == 0x0003);
static_assert(DOUBLE_BITS.value[0xA5] == 0xCC33);

// ---- Tiles ---------------------------------------------------------------------

// One tile page of one plane, band by band through the band area.
struct TileWalk {
    OutputChannel& channel;
    const FramePlane& plane;
    u8* bandArea;           // bandLines x tileBytes, zero between bands
    u8* payloadArea;
    u32 tileBytes;          // g: bytes per tile line
    u32 bandLines;          // f
    u32 sourceWords;        // 32-bit words read per source line
    u32 shift;              // s: pixels every tile line moves right
    bool doubled;
    bool content;           // the band area holds a set bit

    void CloseBand(u32 bandNumber) {
        if (!content) return;
        CompressBand(channel, payloadArea, bandArea, u16(bandLines), u16(tileBytes), u16(bandNumber));
        std::memset(bandArea, 0, bandLines * tileBytes);
        content = false;
    }

    // Copies one source line into band row `row` (and row + 1 when doubled).
    void CopyLine(const u8* source, u32 row) {
        u8* out = bandArea + row * tileBytes;
        u32 carry = 0;
        for (u32 k = 0; k < sourceWords; ++k) {
            const u32 word = LoadBe32(source + 4 * k);
            u32 value = word;
            if (shift) {
                value = (word >> shift) | carry;
                carry = word << (32 - shift);
            }
            if (value == 0) continue;
            content = true;
            if (!doubled) {
                StoreBe32(out + 4 * k, value);
                continue;
            }
            u8* at = out + 8 * k;
            for (unsigned b = 0; b < 4; ++b) {
                const u16 wide = DOUBLE_BITS.value[u8(value >> (24 - 8 * b))];
                PutBe16(at + 2 * b, wide);
                PutBe16(at + tileBytes + 2 * b, wide);
            }
        }
    }
};

}  // namespace

void EmitPlanes(FrameBuffer& frame, OutputChannel& channel, bool monochrome) {
    const PageGeometry& fb = frame.geometry;
    if (!fb.usable || fb.bandLines == 0 || fb.bytesPerLine == 0) return;
    const u32 bandBytes = u32(fb.bandLines) * fb.bytesPerLine;
    u32 bands = (u32(fb.pageLines) + fb.bandLines - 1) / fb.bandLines;
    if (bands > FB_MAX_CHUNKS) bands = FB_MAX_CHUNKS;
    const u32 planes = monochrome ? 1 : 4;

    u8* payloadArea = static_cast<u8*>(PlatformAlloc(PayloadAreaSize(fb.bandLines, fb.bytesPerLine)));
    if (!payloadArea) return;

    u8 colourPlanes = 0;
    for (u32 p = 1; p < planes; ++p)
        for (u32 k = 0; k < bands && !colourPlanes; ++k) colourPlanes = frame.planes[p].committed[k] ? 1 : 0;

    const FramePlane& black = frame.planes[PLANE_K];
    for (u32 p = 0; p < planes; ++p) {
        if (!monochrome && (colourPlanes || p == PLANE_K)) WritePlaneHeader(channel, colourPlanes, u8(p));
        const FramePlane& plane = frame.planes[p];
        for (u32 k = 0; k < bands; ++k) {
            if (p != PLANE_K && plane.mirror[k] && plane.committed[k]) {
                // It holds what K holds: knocked out, it is blank.
                if (BlankBandIsNotSent(fb.bandLines, fb.bytesPerLine)) {
                    ReturnBlankChunk(frame, u8(p), u16(k));
                    continue;
                }
                EnsureChunk(frame, u8(p), u16(k));  // a copy of K's, to be knocked out and sent
            }
            u8* band = CommittedChunk(plane, k, bandBytes);
            if (!band) continue;
            if (p != PLANE_K) {
                // Black has been sent already: it wins wherever both have ink.
                // A band that it leaves blank need not be read again, nor
                // cleared for the next sheet.
                const u8* k0 = CommittedChunk(black, k, bandBytes);
                if (k0 && !KnockOut(band, k0, bandBytes) && BlankBandIsNotSent(fb.bandLines, fb.bytesPerLine)) {
                    ReturnBlankChunk(frame, u8(p), u16(k));
                    continue;
                }
            }
            CompressBand(channel, payloadArea, band, fb.bandLines, fb.bytesPerLine, u16(k));
        }
    }
    PlatformFree(payloadArea);
}

namespace {
u32 LimitTileOverlap(u32 overlap, u32 tileLines, u32 tileBytes, bool doubled) {
    // Rows after the first start `overlap` lines higher per row, and columns
    // after the first reach back ceil(overlap / 32) words per column: neither
    // may pass the start of the poster.
    const u32 maxLines = doubled ? tileLines / 2 : tileLines;
    const u32 maxWords = (doubled ? tileBytes / 2 : tileBytes) / 4;
    u32 limit = maxLines < 32 * maxWords ? maxLines : 32 * maxWords;
    return overlap < limit ? overlap : limit;
}
}  // namespace

void EmitTiles(FrameBuffer& frame, OutputChannel& channel, const PrintSettings& settings, u16 tilesPerSide) {
    const PageGeometry& fb = frame.geometry;
    const u32 n = tilesPerSide;
    if (!fb.usable || n == 0 || n > FB_MAX_TILES || fb.bandLines == 0 || fb.chunkLines == 0) return;
    const u32 tileLines = fb.pageLines / n;      // T
    const u32 tileBytes = fb.bytesPerLine / n;   // g
    const u32 c = fb.chunkLines;
    const u32 f = fb.bandLines;
    const bool doubled = (n == 5 || n == 6) && settings.resolution > 300;
    if (doubled && (f & 1)) return;  // doubled lines fill band rows in pairs
    u32 overlap = settings.tileOverlap;
    if (n > 4 && settings.resolution > 300) overlap >>= 1;
    overlap = LimitTileOverlap(overlap, tileLines, tileBytes, doubled);
    const u32 backWords = (overlap + 31) / 32;
    const u32 shift = overlap % 32;
    const u32 sourceWords = doubled ? tileBytes / 8 : tileBytes / 4;
    const u32 sourceLines = doubled ? tileLines / 2 : tileLines;  // u

    u8* payloadArea = static_cast<u8*>(PlatformAlloc(PayloadAreaSize(f, tileBytes)));
    u8* bandArea = static_cast<u8*>(PlatformAlloc(f * tileBytes));
    if (!payloadArea || !bandArea || tileBytes == 0) {
        PlatformFree(payloadArea);
        PlatformFree(bandArea);
        return;
    }

    for (u32 i = 0; i < n; ++i) {
        const u32 rise = i == 0 ? 0 : overlap;  // m
        const u32 top = doubled ? i * tileLines / 2 : i * tileLines;  // L
        const u32 first = top - i * rise;                             // w0
        const u32 end = first + sourceLines;
        for (u32 o = 0; o < n; ++o) {
            WritePageHeader(channel, settings);
            const s64 column = s64(fb.tileColumnOffset[i][o]) - s64(4 * o * backWords);
            for (u32 p = 0; p < (settings.monochrome != 0 ? 1u : 4u); ++p) {
                const FramePlane& plane = frame.planes[p];
                if (!plane.base) continue;
                TileWalk walk{channel, plane, bandArea, payloadArea, tileBytes, f, sourceWords, shift, doubled, false};
                // Output position of source line w: lines from the tile's first
                // line, two per source line when doubled.
                auto position = [&](u32 w) { return doubled ? 2 * (w - first) : w - first; };
                u32 w = first;
                while (w < end) {
                    const u32 at = position(w);
                    const u32 chunk = w / c;
                    const u8* chunkBase = chunk < FB_MAX_CHUNKS && plane.committed[chunk] ? plane.chunkAddr[chunk] : nullptr;
                    // A mirror of K's chunk reads as K's, within K's range.
                    const FramePlane* source = &plane;
                    if (chunkBase && p != PLANE_K && plane.mirror[chunk]) {
                        source = &frame.planes[PLANE_K];
                        chunkBase = source->committed[chunk] ? source->chunkAddr[chunk] : nullptr;
                    }
                    if (!chunkBase) {
                        u32 next = (chunk + 1) * c;
                        if (next > end) next = end;
                        const u32 rows = doubled ? 2 * (next - w) : next - w;
                        if (at % f + rows >= f || next == end) walk.CloseBand(at / f);
                        w = next;
                        continue;
                    }
                    // Source offset within the plane, checked before it is used.
                    const s64 offset = s64(chunkBase - source->base) + s64(w % c) * fb.bytesPerLine + column;
                    if (offset >= 0 && u64(offset) + 4 * sourceWords <= source->reservedBytes)
                        walk.CopyLine(source->base + offset, at % f);
                    ++w;
                    if (w == end || position(w) % f == 0) walk.CloseBand(at / f);
                }
            }
            WritePageEnd(channel);
        }
    }
    PlatformFree(payloadArea);
    PlatformFree(bandArea);
}

}  // namespace drvfb
