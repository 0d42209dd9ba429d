// Page-order printing: the recorded sheets again, N-up as recorded, in
// reverse order, or only the odd or only the even ones. Within a sheet the
// pages keep the slots they were recorded in.
#include "modes/modes.h"

namespace drvfb {

namespace {

enum : u16 { ORDER_REVERSE = 1, ORDER_ODD = 2, ORDER_EVEN = 3 };

// Sheet s (from 1) rebuilt from its recorded pages, each with the overlay
// under it and the watermark over it, and sent.
u16 ReplaySheet(const ModeJob& job, RecordFile& file, const BlockIndex& index, u32 sheet, u32 sheetCount,
                u32 pages) {
    const SheetDriver& sheets = job.sheets;
    const u32 perSheet = job.settings.pagesPerSheet ? job.settings.pagesPerSheet : 1;
    const u32 lastSheetPages = pages % perSheet;
    sheets.startSheet(sheets.job, job.settingsCopy);
    for (u32 slot = 0; slot < perSheet; ++slot) {
        if (sheet == sheetCount && lastSheetPages != 0 && slot >= lastSheetPages) break;
        const u64 k = u64(sheet - 1) * perSheet + slot;
        if (k >= pages) continue;
        ReplayRecordedPage(job, file, index, u32(k));
        const RecordedPage page = RecordedPageAt(job.recordedPages, u32(k));
        sheets.completeSheet(sheets.job, page.originY, page.originX, 0);
    }
    return sheets.completeSheet(sheets.job, 0, 0, 1);
}

}  // namespace

u16 ReplayPageOrder(const ModeJob& job) {
    RecordFile& file = job.recordings.pageOrder;
    const SheetDriver& sheets = job.sheets;
    CloseLastBlock(file);
    sheets.requestJobHeader(sheets.job);
    BlockIndex index{};
    BuildBlockIndex(file, index);

    const u32 perSheet = job.settings.pagesPerSheet ? job.settings.pagesPerSheet : 1;
    const u32 pages = ReplayablePages(file);
    const u32 sheetCount = u32((u64(pages) + perSheet - 1) / perSheet);
    u16 result = 0;
    switch (job.settings.pageOrder) {
    case ORDER_REVERSE:
        for (u32 s = sheetCount; s >= 1; --s) result = ReplaySheet(job, file, index, s, sheetCount, pages);
        break;
    case ORDER_ODD:
        for (u32 s = 1; s <= sheetCount; s += 2) result = ReplaySheet(job, file, index, s, sheetCount, pages);
        break;
    case ORDER_EVEN:
        for (u32 s = 2; s <= sheetCount; s += 2) result = ReplaySheet(job, file, index, s, sheetCount, pages);
        break;
    default: break;  // recorded, but no sheet is replayed
    }

    ReleaseBlockIndex(index);
    if (DeleteRecordFile(file) == 0) return 0;
    return result;
}

}  // namespace drvfb
