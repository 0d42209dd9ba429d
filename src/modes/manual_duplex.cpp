// Manual duplex: the recorded job printed in two passes. The first pass, in
// the host's spool document, prints the odd sides (the fronts); a prompt
// holds the replay while the user turns the stack over; the second pass, in
// a spool document of its own and with manual feed, prints the even sides
// (the backs), with a blank page for the back of an odd last sheet.
#include "modes/modes.h"

namespace drvfb {

namespace {

constexpr char16_t DUPLEX_SECTION[] = u"Duplex Dialog";
constexpr const char16_t* DUPLEX_KEYS[4] = {u"DUPLEX_STR1", u"DUPLEX_STR2", u"DUPLEX_STR3", u"DUPLEX_STR4"};

// Side j (from 1) of pagesPerSheet recorded pages, sent as one sheet.
u16 ReplaySide(const ModeJob& job, RecordFile& file, const BlockIndex& index, u32 side, u32 pages) {
    const SheetDriver& sheets = job.sheets;
    const u32 perSide = job.settings.pagesPerSheet ? job.settings.pagesPerSheet : 1;
    sheets.startSheet(sheets.job, job.settingsCopy);
    for (u32 slot = 0; slot < perSide; ++slot) {
        const u64 n = u64(side - 1) * perSide + slot;
        if (n >= pages) break;
        ReplayRecordedPage(job, file, index, u32(n));
        const RecordedPage page = RecordedPageAt(job.recordedPages, u32(n));
        sheets.completeSheet(sheets.job, page.originY, page.originX, 0);
    }
    return sheets.completeSheet(sheets.job, 0, 0, 1);
}

// The back of an odd last sheet: a page header and its end, no plane.
void SendBlankPage(const ModeJob& job, const PrintSettings& print) {
    WritePageHeader(job.channel, print);
    WritePageEnd(job.channel);
}

}  // namespace

u16 ReplayManualDuplex(const ModeJob& job) {
    RecordFile& file = job.recordings.duplex;
    // Without a sheet sent, the result says whether the recording could be
    // closed and indexed; otherwise it is the last sheet's.
    BlockIndex index{};
    u16 result =
        BeginTwoPassReplay(job, file, job.settings.manualDuplex == 1 ? u"lumo3le.hlp" : u"lumo3se.hlp", index);
    const u32 pages = ReplayablePages(file);
    const u32 perSide = job.settings.pagesPerSheet ? job.settings.pagesPerSheet : 1;
    const u32 sides = u32((u64(pages) + perSide - 1) / perSide);

    for (u32 side = 1; side <= sides; side += 2) {
        result = ReplaySide(job, file, index, side, pages);
    }
    const PrintSettings print = TurnThePaper(job, DUPLEX_SECTION, DUPLEX_KEYS);
    const u32 lastEven = sides & ~1u;
    if (job.settings.backSidesForward != 0) {
        for (u32 side = 2; side <= sides; side += 2) {
            result = ReplaySide(job, file, index, side, pages);
            }
        if (sides & 1) SendBlankPage(job, print);
    } else {
        if (sides & 1) SendBlankPage(job, print);
        for (u32 side = lastEven; side >= 2; side -= 2) {
            result = ReplaySide(job, file, index, side, pages);
            }
    }
    return EndTwoPassReplay(job, file, index, result);
}

}  // namespace drvfb
