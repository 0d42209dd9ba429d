// Everything that reaches the printer: the buffered output channel, job
// header and trailer, page / plane / band headers, band compression and plane
// emission.
#pragma once

#include "platform/bytes.h"
#include "stream/output_channel.h"

namespace drvfb {

struct FrameBuffer;

// What the printer stream states about the job: the settings that its
// headers and plane emission depend on, as they stand when a sheet is sent.
struct PrintSettings {
    u16 resolution;
    u16 retMode;
    u16 copies;
    u8 paperKind;
    u16 paperSource;
    u16 mediaType;
    u16 altitude;
    u16 density;
    u16 economode;
    u16 powerSaveTime;
    u16 customWidth;
    u16 customHeight;
    u16 monochrome;
    u16 tilesPerSide;
    u16 tileOverlap;
    u32 jamRecovery;
    u32 jobTimeout;
    u32 reprint;
};

// ---- Job header and trailer ------------------------------------------------
void WriteJobHeader(OutputChannel& channel, const PrintSettings& settings);
void WriteDuplexJobHeader(OutputChannel& channel, const PrintSettings& settings);
void WriteJobTrailer(OutputChannel& channel);

// ---- Page, plane and band headers -------------------------------------------
void WritePageHeader(OutputChannel& channel, const PrintSettings& settings);
void WritePlaneHeader(OutputChannel& channel, u8 colourPlanes, u8 plane);
void WriteBandHeader(OutputChannel& channel, u16 bandIndex, u8 method, u16 widthPixels, u16 lines,
                     u32 payloadLength);
void WritePageEnd(OutputChannel& channel);

// ---- Band compression ----------------------------------------------------
enum : u8 {
    BAND_RUN_VECTORS = 4,
    BAND_BYTE_RUNS = 6,
    BAND_BLOCK_DICTIONARY = 16,
    BAND_NOT_SENT = 255,
};
constexpr u32 RUN_VECTORS_REJECTED = 0xFFFFFFFF;

// Worst-case payload of a band of `lines` x `bytesPerLine` (method 16), for
// any band size: a raw size that is not a multiple of 4 has a padded last group.
constexpr u32 PayloadAreaSize(u32 lines, u32 bytesPerLine) {
    return 5 * ((lines * bytesPerLine + 3) / 4) + 4;  // every group of 4 (the last padded) new, the end code, padding
}

// The method CompressBand chooses for the measured sizes. BAND_NOT_SENT only
// for a band without marks (hasMarks false): a band with marks that the size
// rules would drop goes out with method 4 (v <= h) or 6.
u8 ChooseBandMethod(u32 byteRunsSize, u32 runVectorsSize, u32 rawSize, u16 lines,
                    bool hasMarks = true);

// True when CompressBand sends nothing for a band of this shape that has no
// set bit (every usual shape), so that a caller that knows the band is blank
// need not hand it over.
bool BlankBandIsNotSent(u16 lines, u16 bytesPerLine);

// Compresses and sends one band; returns the method used (BAND_NOT_SENT
// when nothing was sent).
u8 CompressBand(OutputChannel& channel, u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine,
                u16 bandIndex);
// payloadArea holds PayloadAreaSize(lines, bytesPerLine) bytes, as
// CompressBand's does; writing may store into it past the payload.
u32 EncodeByteRuns(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure);
u32 EncodeRunVectors(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure);
// Needs no memory beyond its stack: it cannot fail.
u32 EncodeBlockDictionary(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine);
// Widest band method 4 can describe: run lengths have 14 bits.
constexpr u16 RUN_VECTORS_MAX_BYTES_PER_LINE = 2047;

// ---- Plane emission --------------------------------------------------------
// Every plane of a sheet band by band (monochrome: plane K alone).
void EmitPlanes(FrameBuffer& frame, OutputChannel& channel, bool monochrome);
// A poster sheet as tilesPerSide x tilesPerSide pages.
void EmitTiles(FrameBuffer& frame, OutputChannel& channel, const PrintSettings& settings, u16 tilesPerSide);

}  // namespace drvfb
