// Recording a page of commands and replaying it: a 4 MiB page sent in chunks
// of 4 KiB and of 64 KiB, recorded as one page block of a record-mode file
// (a temporary file), then the block checked and fed back to a sheet driver
// that discards it. Throughput in bytes of commands per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "modes/modes.h"
#include "platform/platform.h"

namespace {

using namespace drvfb;

constexpr u32 PAGE_BYTES = 4u << 20;

u16 Discard(void*, const u8*, u32, u32, u16, u16) { return 1; }

struct Recording {
    Recordings* recordings = static_cast<Recordings*>(PlatformAlloc(sizeof(Recordings)));
    OutputChannel* channel = static_cast<OutputChannel*>(PlatformAlloc(sizeof(OutputChannel)));
    RecordedPageTable pages{};
    std::u16string path;
    std::vector<u8> chunk;

    explicit Recording(u32 chunkBytes) : chunk(chunkBytes) {
        for (u32 i = 0; i < chunkBytes; ++i) chunk[i] = u8(i * 31);
        const std::string name = "/tmp/drvfb-recording-bench-" + std::to_string(getpid());
        path.assign(name.begin(), name.end());
    }
    ~Recording() {
        PlatformCloseFile(recordings->duplex.file);
        PlatformDeleteFile(path.c_str());
        PlatformFree(recordings);
        PlatformFree(channel);
    }
    ModeJob Mode() {
        ModeSettings settings{};
        settings.manualDuplex = 1;
        return ModeJob{*recordings, pages, *channel, nullptr, settings, PrintSettings{},
                       SheetDriver{nullptr, nullptr, Discard, nullptr, nullptr, nullptr, nullptr, nullptr}};
    }
    void RecordPage() {
        RecordFile& rf = recordings->duplex;
        PlatformCloseFile(rf.file);
        rf = RecordFile{};
        rf.wanted = 1;
        rf.file = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true);
        MarkRecordedPage(Mode(), RecordMode::DUPLEX);
        ++rf.pages;
        u16 result = 0;
        for (u32 sent = 0; sent < PAGE_BYTES; sent += u32(chunk.size()))
            RecordHostChunk(Mode(), chunk.data(), u32(chunk.size()), 0, result);
        CloseLastBlock(rf);
    }
};

void BM_RecordPage(benchmark::State& state) {
    Recording r(u32(state.range(0)));
    for (auto _ : state) r.RecordPage();
    state.SetBytesProcessed(int64_t(state.iterations()) * PAGE_BYTES);
}
BENCHMARK(BM_RecordPage)->Arg(4096)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_ReplayPage(benchmark::State& state) {
    Recording r(u32(state.range(0)));
    r.RecordPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplayRecordedBlock(r.Mode(), r.recordings->duplex.file, 0, 0, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * PAGE_BYTES);
}
BENCHMARK(BM_ReplayPage)->Arg(4096)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
