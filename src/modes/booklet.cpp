// Booklet: four recorded pages per sheet, two on each side, in the order
// that reads 1, 2, 3, ... once the printed sheets are stacked and folded.
// The fronts go out in the host's spool document, then a prompt, then the
// backs with manual feed in a second one, as in manual duplex.
#include <initializer_list>

#include "modes/modes.h"

namespace drvfb {

namespace {

constexpr char16_t BOOKLET_SECTION[] = u"Booklet Dialog";
constexpr const char16_t* BOOKLET_KEYS[4] = {u"BOOKLET_STR1", u"BOOKLET_STR2", u"BOOKLET_STR3", u"BOOKLET_STR4"};

// Page numbers (from 1) of a side's two halves; 0 leaves a half empty.
struct Side {
    u32 first, second;
};

// Side k (from 0) of S sheets: first = 4S - 2k, second = 2k + 1, each kept
// only when the job has that page. Sides 0 .. S - 1 are the fronts of
// sheets 1 .. S; side 2S - m is the back of sheet m.
Side SideOf(u32 k, u32 sheets, u32 pages) {
    const u64 first = 4 * u64(sheets) - 2 * u64(k);
    const u64 second = 2 * u64(k) + 1;
    return {first <= pages ? u32(first) : 0, second <= pages ? u32(second) : 0};
}

// The front-side shift of portrait pages: the half-sheet pages are moved
// down to sit in the middle of their half once the page is scaled.
u16 FrontShift(const ModeJob& job) {
    u16 bytesPerLine = 0, pageLines = 0;
    job.sheets.frameSize(job.sheets.job, &bytesPerLine, &pageLines);
    const u16 width = u16(bytesPerLine * 8);
    const u16 percent = ScalePercent(width, pageLines);
    return u16(pageLines / 2 - u16(u32(percent) * width / 100) - 16);
}

u16 ReplaySide(const ModeJob& job, RecordFile& file, const BlockIndex& index, const Side& side, bool front) {
    const SheetDriver& sheets = job.sheets;
    sheets.startSheet(sheets.job, job.settingsCopy);
    const u16 shift = front ? FrontShift(job) : 0;
    for (u32 number : {side.first, side.second}) {
        if (number == 0) continue;
        const u32 n = number - 1;
        ReplayRecordedPage(job, file, index, n);
        const RecordedPage page = RecordedPageAt(job.recordedPages, n);
        const u16 y = front && page.orientation == 0 ? u16(page.originY + shift) : page.originY;
        sheets.completeSheet(sheets.job, y, page.originX, 0);
    }
    return sheets.completeSheet(sheets.job, 0, 0, 1);
}

}  // namespace

u16 ReplayBooklet(const ModeJob& job) {
    RecordFile& file = job.recordings.booklet;
    BlockIndex index{};
    u16 result = BeginTwoPassReplay(job, file, u"lumo3bo.hlp", index);
    const u32 pages = ReplayablePages(file);
    const u32 sheetCount = u32((u64(pages) + 3) / 4);

    for (u32 k = 0; k < sheetCount; ++k) {
        result = ReplaySide(job, file, index, SideOf(k, sheetCount, pages), true);
    }
    TurnThePaper(job, BOOKLET_SECTION, BOOKLET_KEYS);
    for (u32 i = 0; i < sheetCount; ++i) {
        // Forward: the backs of sheets 1, 2, ..., S; else of S, ..., 1.
        const u32 k = job.settings.backSidesForward != 0 ? 2 * sheetCount - 1 - i : sheetCount + i;
        result = ReplaySide(job, file, index, SideOf(k, sheetCount, pages), false);
    }
    return EndTwoPassReplay(job, file, index, result);
}

}  // namespace drvfb
