// A small job with a frame buffer over plain memory owned by the test, and
// simple fixture grey patterns, for the interpreter, blitter and colour tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "driver/job_state.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/command_stream.h"
#include "raster/images.h"
#include "raster/scan_lines.h"
#include "support/frame_fixture.h"
#include "support/test_job.h"

namespace drvfb::test {

// Grey level i of the fixtures: pixel (r, c) is ink when (r * 7 + c * 13) mod 255 < i,
// so 0 is blank and 255 is full ink.
inline bool FixtureGreyPixel(u32 level, u32 r, u32 c) { return (r * 7 + c * 13) % 255 < level; }

inline const std::vector<u8>& FixtureGreys() {
    static const std::vector<u8> greys = [] {
        std::vector<u8> all(size_t(GREY_LEVELS) * BRUSH_BYTES, 0);
        for (u32 level = 0; level < GREY_LEVELS; ++level) {
            u8* pattern = &all[size_t(level) * BRUSH_BYTES];
            for (u32 r = 0; r < BRUSH_SIZE; ++r)
                for (u32 c = 0; c < BRUSH_SIZE; ++c)
                    if (FixtureGreyPixel(level, r, c)) pattern[r * BRUSH_LINE_BYTES + c / 8] |= u8(0x80 >> (c % 8));
        }
        return all;
    }();
    return greys;
}

struct RasterJob {
    JobPtr job = NewJob();
    FrameFixture frame;
    std::vector<u8> (&planes)[4] = frame.planes;
    std::vector<u8> greys;
    std::unique_ptr<u8[]> intake;  // exactly the held bytes, so reads beyond them are caught

    // bytesPerLine must be a multiple of 4. committed = false leaves the
    // planes without a reserved range (EnsureChunk then gives null).
    explicit RasterJob(bool monochrome, u16 bytesPerLine = 16, u16 pageLines = 64, u16 chunkLines = 16,
                       bool committed = true) {
        JobState& j = *job;
        j.settings.monochrome = monochrome ? 1 : 0;
        frame.Attach(j.frame, FrameLayout{bytesPerLine, pageLines, chunkLines, u8(monochrome ? 1 : 4)}, committed);
        greys = FixtureGreys();
        for (u32 level = 0; level < GREY_LEVELS; ++level) j.caches.greyPatterns[level] = &greys[size_t(level) * BRUSH_BYTES];
        j.settings.halftoneSelect = 2;  // identity tone curve
        SetBrush(j, DRVFB_COLOUR_BLACK);
        SetRop(j, 0x88, DRVFB_COLOUR_BLACK);
    }
    ~RasterJob() {
        ReleaseGlyphs(*job);
        ReleaseCombinedBrush(*job);
        for (u8*& g : job->caches.greyPatterns) g = nullptr;
        ReleasePatterns(job->caches);
    }
    RasterJob(const RasterJob&) = delete;
    RasterJob& operator=(const RasterJob&) = delete;

    JobState& operator*() { return *job; }
    JobState* operator->() { return job.get(); }

    const u8* Grey(u32 level) const { return &greys[size_t(level) * BRUSH_BYTES]; }

    bool Pixel(u32 plane, u32 y, u32 x) const {
        const u8 byte = planes[plane][size_t(y) * job->frame.geometry.bytesPerLine + x / 8];
        return (byte >> (7 - x % 8)) & 1;
    }
    u32 InkCount(u32 plane) const {
        u32 n = 0;
        for (u8 b : planes[plane]) n += u32(__builtin_popcount(b));
        return n;
    }
    void Clear() {
        for (auto& p : frame.planes) std::fill(p.begin(), p.end(), u8(0));
    }

    // Holds the bytes in the intake and interprets them.
    void Run(const std::vector<u8>& bytes, u16 originY = 0, u16 originX = 0);
};

inline void RasterJob::Run(const std::vector<u8>& bytes, u16 originY, u16 originX) {
    intake.reset(new u8[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(intake.get(), bytes.data(), bytes.size());
    job->intake.intakeBuffer = intake.get();
    job->intake.intakeUsed = u32(bytes.size());
    InterpretCommands(*job, originY, originX);
    job->intake.intakeUsed = 0;
}

// Little-endian command assembly.
struct Bytes {
    std::vector<u8> v;
    Bytes& u8_(u32 x) { v.push_back(u8(x)); return *this; }
    Bytes& s8_(int x) { v.push_back(u8(s8(x))); return *this; }
    Bytes& u16_(u32 x) { v.push_back(u8(x)); v.push_back(u8(x >> 8)); return *this; }
    Bytes& u32_(u32 x) { u16_(x & 0xFFFF); return u16_(x >> 16); }
    Bytes& raw(std::initializer_list<u8> bytes) { v.insert(v.end(), bytes); return *this; }
    Bytes& raw(const std::vector<u8>& bytes) { v.insert(v.end(), bytes.begin(), bytes.end()); return *this; }
};

}  // namespace drvfb::test
