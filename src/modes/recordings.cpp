// Recording handles of a job and the growing table of recorded pages.
#include "modes/recordings.h"

#include <cstring>

namespace drvfb {

namespace {

// Keeps the origins of recorded pages in a table indexed by block number, picks the record file
// for a mode, and closes a job's handles. Storing and reading share one rule: count is one past
// the highest index stored, and reads beyond it give zeros. A store that fails leaves the table as
// it was.
constexpr u32 FIRST_CAPACITY = 1000;
constexpr u32 MAX_CAPACITY = 0xFFFFFFFFu / sizeof(RecordedPage);

}  // namespace

RecordFile& RecordFileOf(Recordings& recordings, RecordMode mode) {
    switch (mode) {
        case RecordMode::DUPLEX: return recordings.duplex;
        case RecordMode::PAGE_ORDER: return recordings.pageOrder;
        default: return recordings.booklet;
    }
}

u16 StoreRecordedPage(RecordedPageTable& table, u32 index, RecordedPage page) {
    if (index >= table.capacity) {
        if (index >= MAX_CAPACITY) return 0;
        // Index 2500 in an empty table tries 1000, 2000, then 4000. Past half of MAX_CAPACITY the
        // step goes straight to that limit, so neither the doubling nor the byte size overflows 32
        // bits.
        u32 capacity = table.capacity ? table.capacity : FIRST_CAPACITY;
        while (capacity <= index) capacity = capacity > MAX_CAPACITY / 2 ? MAX_CAPACITY : capacity * 2;
        auto* pages = static_cast<RecordedPage*>(PlatformAlloc(u32(capacity * sizeof(RecordedPage))));
        if (!pages) return 0;
        if (table.pages) std::memcpy(pages, table.pages, table.count * sizeof(RecordedPage));
        PlatformFree(table.pages);
        table.pages = pages;
        table.capacity = capacity;
    }
    table.pages[index] = page;
    // Indexes may be skipped: storing 5 first makes count 6, and entries 0 to 4 read as zeros
    // because PlatformAlloc clears the block.
    if (index >= table.count) table.count = index + 1;
    return 1;
}

RecordedPage RecordedPageAt(const RecordedPageTable& table, u32 index) {
    if (index >= table.count || !table.pages) return {0, 0, 0};
    return table.pages[index];
}

void CloseRecordingFiles(Recordings& recordings) {
    PlatformFile** files[] = {&recordings.overlayFile,     &recordings.watermarkFile, &recordings.duplex.file,
                              &recordings.booklet.file,    &recordings.pageOrder.file, &recordings.instructionFile};
    for (PlatformFile** file : files) {
        PlatformCloseFile(*file);
        *file = nullptr;
    }
}

void ReleaseRecordedPages(RecordedPageTable& table) {
    PlatformFree(table.pages);
    table = {};
}

}  // namespace drvfb
