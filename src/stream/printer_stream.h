// Everything that reaches the printer: the buffered output channel, job
// header and trailer, page / plane / band headers, band compression and plane
// emission.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

// ---- Output channel ------------------------------------------------------
constexpr u32 SPOOL_BUFFER_SIZE = 4096;
constexpr u32 SPOOL_MAX_WRITE = 0x7FF0;

// Returns length when accepted, 0 when refused or a send failed.
u32 SpoolWrite(JobState& job, const u8* data, u32 length);
void SpoolFlush(JobState& job);
u16 SpoolStartDocument(JobState& job);
u16 SpoolEndDocument(JobState& job);
bool SpoolSend(JobState& job, const u8* source, u32 count);

// ---- Job header and trailer ------------------------------------------------
void WriteJobHeader(JobState& job);
void WriteDuplexJobHeader(JobState& job);
void WriteJobTrailer(JobState& job);

// ---- Page, plane and band headers -------------------------------------------
void WritePageHeader(JobState& job);
void WritePlaneHeader(JobState& job, u8 colourPlanes, u8 plane);
void WriteBandHeader(JobState& job, u16 bandIndex, u8 method, u16 widthPixels, u16 lines,
                     u32 payloadLength);
void WritePageEnd(JobState& job);

// ---- Band compression ----------------------------------------------------
enum : u8 {
    BAND_RUN_VECTORS = 4,
    BAND_BYTE_RUNS = 6,
    BAND_BLOCK_DICTIONARY = 16,
    BAND_NOT_SENT = 255,
};
constexpr u32 RUN_VECTORS_REJECTED = 0xFFFFFFFF;

// Worst-case payload of a band of `lines` x `bytesPerLine` (method 16).
constexpr u32 PayloadAreaSize(u32 lines, u32 bytesPerLine) {
    return 5 * (lines * bytesPerLine) / 4 + 4;
}

// The method CompressBand chooses for the measured sizes. BAND_NOT_SENT only
// for a band without marks (hasMarks false): a band with marks that the size
// rules would drop goes out with method 4 (v <= h) or 6.
u8 ChooseBandMethod(u32 byteRunsSize, u32 runVectorsSize, u32 rawSize, u16 lines,
                    bool hasMarks = true);

// Compresses and sends one band; returns the method used (BAND_NOT_SENT
// when nothing was sent).
u8 CompressBand(JobState& job, u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine,
                u16 bandIndex);
u32 EncodeByteRuns(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure);
u32 EncodeRunVectors(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure);
// Returns 0 (and writes nothing) when its work area cannot be obtained.
u32 EncodeBlockDictionary(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine);
// Widest band method 4 can describe: run lengths have 14 bits.
constexpr u16 RUN_VECTORS_MAX_BYTES_PER_LINE = 2047;

// ---- Plane emission --------------------------------------------------------
void EmitPlanes(JobState& job);
void EmitTiles(JobState& job, u16 tilesPerSide);

}  // namespace drvfb
