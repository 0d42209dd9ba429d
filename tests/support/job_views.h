// Whole-job spellings of the subsystem functions for tests: each hands the
// function the structures of the job it takes, the way the driver does.
#pragma once

#include "driver/colour_library.h"
#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "lines/line_drawing.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/halftone.h"
#include "raster/images.h"
#include "raster/interpreter.h"
#include "raster/scan_lines.h"
#include "stream/printer_stream.h"

namespace drvfb {

// The wrappers share their names with the subsystem functions and differ in parameter types. The
// inner call passes parts of the job, so overload resolution picks the subsystem function and not
// this wrapper again. The raster settings are derived anew from job.settings on each call.
inline void SetBrush(JobState& job, u32 colourWord) {
    SetBrush(job.drawing, job.caches, RasterSettingsOf(job.settings), colourWord);
}
inline void SetRop(JobState& job, u8 code, u32 colourWord) { SetRop(job.drawing, code, colourWord); }
inline void ReleaseCombinedBrush(JobState& job) { ReleaseCombinedBrush(job.drawing); }

inline u16 BlitRect(JobState& job, BlitJob& blit) {
    // The context is built for this one call, so a test may change the job between blits and the
    // next one starts from the new state.
    RasterContext raster = RasterOf(job);
    return BlitRect(raster, blit);
}
inline void BlitPlane(JobState& job, BlitJob& blit, u8 plane) {
    // The row handler is taken from job.drawing as it stands, so whatever selects it must run
    // before this call.
    BlitPlane(job.frame, job.drawing.rowHandler, blit, plane);
}
inline u16 DefineGlyph(JobState& job, u16 slot, u16 rows, u16 width, const u8* bitmap) {
    return DefineGlyph(job.caches, slot, rows, width, bitmap);
}
inline const u8* LookUpGlyph(const JobState& job, u16 slot) { return LookUpGlyph(job.caches, slot); }
inline void ReleaseGlyphs(JobState& job) { ReleaseGlyphs(job.caches); }
inline void ReleasePatterns(JobState& job) { ReleasePatterns(job.caches); }

inline u8* EnsureChunk(JobState& job, u8 plane, u16 chunk) { return EnsureChunk(job.frame, plane, chunk); }
inline void ReleasePageFrame(JobState& job) { ReleasePageFrame(job.frame); }
// Geometry and plane count both come from job.settings, so the settings must be filled in first.
inline bool SetPageGeometry(JobState& job) {
    return SetFrameGeometry(job.frame, PageGeometryOf(job.settings), PlaneCountOf(job.settings));
}
// Answers from the settings, not from frame.planeCount; the two can differ until SetPageGeometry
// has run.
inline u8 PlaneCount(const JobState& job) { return PlaneCountOf(job.settings); }

// One pass over the intake's held bytes, as the intake runs it.
inline void InterpretCommands(JobState& job, u16 originY, u16 originX) {
    RasterContext raster = RasterOf(job);
    // The flag is read before it is cleared, so setting it once resumes one pass. With the two
    // lines swapped, resume would be false every time.
    const bool resume = job.intake.interpreterResume != 0;
    job.intake.interpreterResume = 0;
    InterpretCommands(raster, job.intake.intakeBuffer, job.intake.intakeUsed, resume, originY, originX);
}

inline const u8* ToneCurve(const JobState& job) { return ToneCurve(RasterSettingsOf(job.settings)); }
inline ThresholdScreen SelectScreen(const JobState& job, u8 plane) {
    return SelectScreen(RasterSettingsOf(job.settings), plane);
}

inline u32 SpoolWrite(JobState& job, const u8* data, u32 length) { return SpoolWrite(job.channel, data, length); }
inline void SpoolFlush(JobState& job) { SpoolFlush(job.channel); }
inline bool SpoolSend(JobState& job, const u8* source, u32 count) { return SpoolSend(job.channel, source, count); }
inline u16 SpoolStartDocument(JobState& job) { return SpoolStartDocument(job.channel); }
inline u16 SpoolEndDocument(JobState& job) { return SpoolEndDocument(job.channel); }

inline void WriteJobHeader(JobState& job) { WriteJobHeader(job.channel, PrintSettingsOf(job.settings)); }
inline void WriteDuplexJobHeader(JobState& job) { WriteDuplexJobHeader(job.channel, PrintSettingsOf(job.settings)); }
inline void WriteJobTrailer(JobState& job) { WriteJobTrailer(job.channel); }
// The print settings are derived at each call, so a change to job.settings shows in the next
// header.
inline void WritePageHeader(JobState& job) { WritePageHeader(job.channel, PrintSettingsOf(job.settings)); }
// The caller gives colourPlanes; job.settings.monochrome is not consulted, so a test can write
// either kind of plane header with one job.
inline void WritePlaneHeader(JobState& job, u8 colourPlanes, u8 plane) {
    WritePlaneHeader(job.channel, colourPlanes, plane);
}
// payloadLength counts the payload alone. The length field comes out 8 larger: 100 is written as
// 0x6C.
inline void WriteBandHeader(JobState& job, u16 bandIndex, u8 method, u16 widthPixels, u16 lines,
                            u32 payloadLength) {
    WriteBandHeader(job.channel, bandIndex, method, widthPixels, lines, payloadLength);
}
inline void WritePageEnd(JobState& job) { WritePageEnd(job.channel); }
// The band and the payload area are the caller's own memory, so the frame plays no part here.
inline u8 CompressBand(JobState& job, u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine,
                       u16 bandIndex) {
    return CompressBand(job.channel, payloadArea, band, lines, bytesPerLine, bandIndex);
}
// Turns the 16-bit setting into a flag, any nonzero value meaning monochrome.
inline void EmitPlanes(JobState& job) { EmitPlanes(job.frame, job.channel, job.settings.monochrome != 0); }
// tilesPerSide comes from the caller and is not looked up in the job's settings.
inline void EmitTiles(JobState& job, u16 tilesPerSide) {
    EmitTiles(job.frame, job.channel, PrintSettingsOf(job.settings), tilesPerSide);
}

// Hands over the job's settings record itself, not a derived view as the header writers get.
inline u16 LoadColourLibrary(JobState& job) { return LoadColourLibrary(job.colourLibrary, job.settings); }
inline uintptr_t UnloadColourLibrary(JobState& job) { return UnloadColourLibrary(job.colourLibrary); }
inline const u8* BuildGreyPattern(JobState& job, u16 select, u8 level) {
    return BuildGreyPattern(job.caches, select, level);
}

}  // namespace drvfb
