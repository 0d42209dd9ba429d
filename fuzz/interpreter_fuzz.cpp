// Arbitrary bytes as the held intake of a small configured job: the first
// byte picks monochrome or colour and whether the pass resumes saved state;
// the rest is interpreted twice (the second pass resumed) into a frame
// buffer of exactly its own size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/job_state.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/command_stream.h"
#include "raster/images.h"
#include "raster/scan_lines.h"
#include "support/frame_fixture.h"
#include "support/job_views.h"

using namespace drvfb;

namespace {

constexpr u16 LINE_BYTES = 24;  // 192 pixels
constexpr u16 PAGE_LINES = 100;
constexpr u16 CHUNK_LINES = 32;

struct FuzzJob {
    JobState* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    test::FrameFixture frame;
    std::vector<u8> (&planes)[4] = frame.planes;
    std::vector<u8> greys = std::vector<u8>(size_t(GREY_LEVELS) * BRUSH_BYTES);

    explicit FuzzJob(bool monochrome) {
        job->settings.monochrome = monochrome;
        job->settings.halftoneSelect = 2;
        // Chunk 1 of every plane is left uncommitted and cannot be committed.
        frame.Attach(job->frame, test::FrameLayout{LINE_BYTES, PAGE_LINES, CHUNK_LINES, u8(monochrome ? 1 : 4)},
                     false, [](u32, u32 k) { return k != 1; });
        for (u32 level = 0; level < GREY_LEVELS; ++level) {
            u8* pattern = &greys[size_t(level) * BRUSH_BYTES];
            for (u32 i = 0; i < BRUSH_BYTES; ++i) pattern[i] = u8(level * 31 + i * 7);
            // A few levels stay missing: null entries are no brush.
            job->caches.greyPatterns[level] = level % 17 == 5 ? nullptr : pattern;
        }
    }
    // Back to a blank page with empty caches and no saved state.
    void Reset() {
        ReleaseGlyphs(*job);
        ReleasePatterns(*job);
        ReleaseCombinedBrush(*job);
        for (auto& plane : frame.planes) std::fill(plane.begin(), plane.end(), u8(0));
        job->drawing.saved = DrawingState{};
        job->drawing.rasterOp = 0;
        job->drawing.inkRop = 0;
        job->drawing.rowHandler = nullptr;
        for (const u8*& brush : job->drawing.planeBrush) brush = nullptr;
        job->drawing.specialBrush = nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const u8 mode = data[0];
    // Built once per kind: the grey patterns cost more than most inputs.
    static FuzzJob jobs[2] = {FuzzJob(false), FuzzJob(true)};
    FuzzJob& fuzz = jobs[mode & 1];
    fuzz.Reset();
    const size_t held = size - 1;
    for (int pass = 0; pass < 2; ++pass) {
        // Exactly the held bytes: a read beyond them is caught.
        u8* intake = new u8[held ? held : 1];
        std::memcpy(intake, data + 1, held);
        fuzz.job->intake.intakeBuffer = intake;
        fuzz.job->intake.intakeUsed = u32(held);
        fuzz.job->intake.interpreterResume = pass == 1 || (mode & 2);
        InterpretCommands(*fuzz.job, u16(mode & 0x0C), u16((mode >> 4) * 3));
        for (size_t i = 0; i < held; ++i)
            if (intake[i] != 0) __builtin_trap();  // every held byte is zeroed
        delete[] intake;
        fuzz.job->intake.intakeBuffer = nullptr;
        fuzz.job->intake.intakeUsed = 0;
    }
    // Nothing was drawn into the chunk that could not be committed.
    const FrameBuffer& f = fuzz.job->frame;
    for (const auto& plane : fuzz.planes)
        for (size_t i = f.geometry.chunkBytes; i < 2 * size_t(f.geometry.chunkBytes) && i < plane.size(); ++i)
            if (plane[i] != 0) __builtin_trap();
    return 0;
}
