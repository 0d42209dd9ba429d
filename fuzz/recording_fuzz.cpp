// Arbitrary bytes as a recording file: the first byte gives the pages the
// job began; the rest is the file. Its blocks are indexed and every indexed
// block replayed, then the file is replayed as a plain record stream. Every
// chunk handed on must be a whole record inside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modes/modes.h"
#include "platform/platform.h"

using namespace drvfb;

namespace {

struct Fed {
    u64 bytes = 0;
};

u16 Feed(void* self, const u8* chunk, u32 length, u32, u16, u16) {
    if (length > 0xFFFF || (length && !chunk)) std::abort();
    u8 sum = 0;
    for (u32 i = 0; i < length; ++i) sum = u8(sum + chunk[i]);  // every byte must be readable
    static_cast<Fed*>(self)->bytes += length + (sum & 0);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::u16string path = [] {
        const std::string name = "/tmp/drvfb-recording-fuzz-" + std::to_string(getpid());
        return std::u16string(name.begin(), name.end());
    }();
    auto* recordings = static_cast<Recordings*>(PlatformAlloc(sizeof(Recordings)));
    RecordedPageTable pages{};
    OutputChannel* channel = static_cast<OutputChannel*>(PlatformAlloc(sizeof(OutputChannel)));
    Fed fed;
    const ModeJob job{*recordings, pages, *channel, nullptr, ModeSettings{}, PrintSettings{},
                      SheetDriver{&fed, nullptr, Feed, nullptr, nullptr, nullptr, nullptr, nullptr}};

    RecordFile& rf = recordings->duplex;
    rf.file = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true);
    if (rf.file && PlatformWriteFile(rf.file, data + 1, u32(size - 1))) {
        rf.pages = data[0];
        BlockIndex index{};
        BuildBlockIndex(rf, index);
        for (u32 k = 0; k < index.count; ++k) ReplayRecordedBlock(job, rf.file, index.offsets[k], 0, 0);
        ReleaseBlockIndex(index);
        ReplayRecordStream(job, rf.file, 0, 0);
        if (fed.bytes > 2 * u64(size)) std::abort();  // each block once, then the stream once
    }
    PlatformCloseFile(rf.file);
    PlatformDeleteFile(path.c_str());
    PlatformFree(channel);
    PlatformFree(recordings);
    return 0;
}
