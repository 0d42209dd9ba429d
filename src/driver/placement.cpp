// N-up imposition and page borders. Two pages per sheet are turned onto the
// halves of the sheet and centred (FitTwoUp); 4, 9 and 16 pages form a
// square grid with margins proportional to the paper. A border is queued as
// drawing commands after the page's own, so it is drawn with the page's
// origin, or recorded with the page in record-mode jobs.
#include "driver/placement.h"

#include "driver/intake.h"
#include "driver/job.h"
#include "driver/job_state.h"
#include "drvfb/commands.h"
#include "drvfb/settings.h"
#include "modes/modes.h"

namespace drvfb {

namespace {

// The slot a page takes when its orientation differs from the sheet's,
// by slot; one row per sheet orientation (0 portrait, else landscape).
constexpr u8 REORDER_2[2][2] = {{1, 0}, {1, 0}};
constexpr u8 REORDER_4[2][4] = {{1, 3, 0, 2}, {2, 0, 3, 1}};
constexpr u8 REORDER_9[2][9] = {{2, 5, 8, 1, 4, 7, 0, 3, 6}, {6, 3, 0, 7, 4, 1, 8, 5, 2}};
constexpr u8 REORDER_16[2][16] = {{3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12},
                                  {12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3}};

template <u32 N>
constexpr bool IsPermutation(const u8 (&table)[N]) {
    bool seen[N] = {};
    for (u8 slot : table) {
        if (slot >= N || seen[slot]) return false;
        seen[slot] = true;
    }
    return true;
}
static_assert(IsPermutation(REORDER_2[0]) && IsPermutation(REORDER_2[1]));
static_assert(IsPermutation(REORDER_4[0]) && IsPermutation(REORDER_4[1]));
static_assert(IsPermutation(REORDER_9[0]) && IsPermutation(REORDER_9[1]));
static_assert(IsPermutation(REORDER_16[0]) && IsPermutation(REORDER_16[1]));

// Margin factors of the grids: x and y, portrait then landscape.
struct MarginFactors {
    u16 pagesPerSheet;
    double portraitX, portraitY, landscapeX, landscapeY;
};
constexpr MarginFactors MARGIN_FACTORS[] = {
    {4, 0.011554015020219527, 0.01100594320933304, 0.009453582907922102, 0.00880514220304658},
    {9, 0.00676818950930626, 0.0066041474045700705, 0.0067226890756302525, 0.0066041474045700705},
    {16, 0.009873617693522907, 0.00983284169124877, 0.009873617693522907, 0.00983284169124877},
};

// Products in double precision, truncated toward zero.
constexpr GridMargins MarginsFor(const MarginFactors& f, u16 widthPixels, u16 lines, bool landscape) {
    if (landscape)
        return {s32(double(widthPixels) * f.landscapeX), s32(-double(lines) * f.landscapeY)};
    return {s32(double(widthPixels) * f.portraitX), s32(double(lines) * f.portraitY)};
}

// A4 (4760 x 6814) gives 54, 74 / 32, 45 / 46, 67 in portrait and
// 44, -59 / 32, -45 / 46, -67 in landscape.
constexpr bool MarginsAre(int row, bool landscape, s32 mx, s32 my) {
    const GridMargins m = MarginsFor(MARGIN_FACTORS[row], 4760, 6814, landscape);
    return m.mx == mx && m.my == my;
}
static_assert(MarginsAre(0, false, 54, 74) && MarginsAre(1, false, 32, 45) && MarginsAre(2, false, 46, 67));
static_assert(MarginsAre(0, true, 44, -59) && MarginsAre(1, true, 32, -45) && MarginsAre(2, true, 46, -67));

bool ValidPageCount(u16 n) { return n == 1 || n == 2 || n == 4 || n == 9 || n == 16; }

u8 Reordered(u16 n, u16 sheetOrientation, u32 slot) {
    const int row = sheetOrientation != 0 ? 1 : 0;
    switch (n) {
        case 2: return REORDER_2[row][slot % 2];
        case 4: return REORDER_4[row][slot % 4];
        case 9: return REORDER_9[row][slot % 9];
        case 16: return REORDER_16[row][slot % 16];
        default: return u8(slot);
    }
}

// Sheet dimensions of the two-up layout at the job's resolution: h2 lines
// along the long side, w2 pixels across.
struct TwoUpSheet {
    u32 h2, w2;
};
TwoUpSheet TwoUpSheetOf(const JobSettings& s) {
    const DrvFBPaperRow& row = *DrvFBPaperRowFor(s.paperKind);
    if (s.paperKind == DRVFB_PAPER_CUSTOM)
        return {u32(s.customHeight) * s.resolution / 600, u32(s.customWidth) * s.resolution / 600};
    return {u32(row.lines) * s.resolution / 600, u32(row.widthPixels) * s.resolution / 600};
}

// Each border command is a chunk of its own: recorded with the page in
// record-mode jobs, else appended to the intake at the page's origin.
u16 QueueChunk(JobState& job, const u8* chunk, u32 length) {
    if (job.settings.manualDuplex != 0 || job.settings.pageOrder != 0 || job.settings.booklet != 0)
        return RecordChunk(ModeJobOf(job), chunk, length, 0);
    return AppendCommands(job, chunk, length, 0, job.sheet.originY, job.sheet.originX);
}

}  // namespace

GridMargins GridMarginsOf(u16 pagesPerSheet, u32 paperKind, u16 orientation, u16 resolution) {
    for (const MarginFactors& f : MARGIN_FACTORS) {
        if (f.pagesPerSheet != pagesPerSheet) continue;
        const DrvFBPaperRow& row = *DrvFBPaperRowFor(paperKind);
        GridMargins m = MarginsFor(f, row.widthPixels, row.lines, orientation != 0);
        if (resolution == 300) {
            m.mx >>= 1;  // arithmetic: -59 becomes -30
            m.my >>= 1;
        }
        return m;
    }
    return {0, 0};
}

u16 FitTwoUp(u16 a, u16 b, u16& offsetLong, u16& offsetShort) {
    const u32 c = a < b ? a : b;
    const u32 d = a < b ? b : a;
    offsetLong = 0;
    offsetShort = 0;
    if (c == 0) return 0;  // no sheet to fit into
    // Unsigned arithmetic throughout, as a sheet side below 256 pixels wraps.
    const u32 e = (c - 256) * 100 / d;
    const u32 f = (d / 2 - 256) * 100 / c;
    if (e < f) {
        offsetLong = u16(d / 4 - e * c / 200);
        offsetShort = u16(c / 2 - (c - 256) / 2);
        return u16(e);
    }
    offsetLong = u16(d / 4 - (d / 2 - 256) / 2);
    offsetShort = u16(c / 2 - f * d / 200);
    return u16(f);
}

void PlaceLogicalPage(JobState& job) {
    JobSettings& settings = job.settings;
    SheetState& sheet = job.sheet;
    if (settings.booklet == 0 && !ValidPageCount(settings.pagesPerSheet)) settings.pagesPerSheet = 1;
    const u16 n = settings.pagesPerSheet;

    // Slot on the sheet. The page index is a count and taken unsigned: in
    // record modes it runs through the whole job.
    u32 slot = 0;
    if (settings.booklet != 0) slot = sheet.sheetPageIndex % 2 == 0 ? 1 : 0;
    else slot = n != 0 ? sheet.sheetPageIndex % n : 0;
    const bool reorders = n == 2 || n == 4 || n == 9 || n == 16;
    if (reorders && sheet.sheetOrientation != sheet.orientation) slot = Reordered(n, sheet.sheetOrientation, slot);

    const bool landscape = sheet.orientation != 0;
    s32 originY = 0, originX = 0;
    if (n == 4 || n == 9 || n == 16) {
        const s32 k = n == 4 ? 2 : n == 9 ? 3 : 4;
        const GridMargins m = GridMarginsOf(n, settings.paperKind, sheet.orientation, settings.resolution);
        const s32 row = s32(slot) / k, col = s32(slot) % k;
        const s32 width = s32(job.frame.geometry.bytesPerLine) * 8;
        const s32 lines = job.frame.geometry.pageLines;
        if (!landscape) {
            originY = m.my + (lines / k) * row;
            originX = m.mx + (width / k) * col;
        } else {
            originY = m.my - (lines / k) * col;
            originX = m.mx + (width / k) * row;
        }
    } else if (n == 2) {
        const TwoUpSheet half = TwoUpSheetOf(settings);
        u16 a = 0, b = 0;
        FitTwoUp(u16(half.h2), u16(half.w2), a, b);
        const s32 along = s32(a) + (slot == 1 ? s32(u16(half.h2) / 2) : 0);
        originY = landscape ? -along : along;
        originX = b;
    }
    // 16-bit two's complement: the interpreter's 16-bit addition brings
    // negative origins back onto the sheet.
    sheet.originY = u16(originY);
    sheet.originX = u16(originX);
}

u16 QueueRopColour(JobState& job, u8 rop, u32 colour) {
    u8 chunk[6] = {DRVFB_CMD_SET_ROP_COLOUR, rop};
    WriteLe32(chunk + 2, colour);
    return QueueChunk(job, chunk, sizeof chunk);
}

u16 QueueFilledRectangle(JobState& job, u16 top, u16 left, u16 bottom, u16 right) {
    u8 line[3] = {DRVFB_CMD_SET_Y};
    WriteLe16(line + 1, top);
    u8 column[3] = {DRVFB_CMD_SET_X};
    WriteLe16(column + 1, left);
    u8 box[5] = {DRVFB_CMD_BOX};
    WriteLe16(box + 1, u16(bottom - top));
    WriteLe16(box + 3, u16(right - left));
    QueueChunk(job, line, sizeof line);
    QueueChunk(job, column, sizeof column);
    return QueueChunk(job, box, sizeof box);
}

u16 QueuePageBorder(JobState& job) {
    const JobSettings& settings = job.settings;
    const u16 n = settings.pagesPerSheet;
    const bool landscape = job.sheet.orientation != 0;
    const s32 width = s32(u16(job.frame.geometry.bytesPerLine * 8));
    const s32 lines = job.frame.geometry.pageLines;

    // Frame edges relative to the page's origin: lines top <= y < bottom,
    // pixels left <= x < right.
    s32 top = 0, left = 0, bottom = 0, right = 0;
    if (n == 4 || n == 9 || n == 16) {
        const s32 k = n == 4 ? 2 : n == 9 ? 3 : 4;
        const s32 ex = (width - 32 * k) / k, ey = (lines - 32 * k) / k, base = lines - 16;
        const GridMargins m = GridMarginsOf(n, settings.paperKind, job.sheet.orientation, settings.resolution);
        left = 16 - m.mx;
        right = ex + 16 - m.mx;
        if (!landscape) {
            top = 16 - m.my;
            bottom = ey + 16 - m.my;
        } else {
            bottom = base - m.my;
            top = bottom - ey;
        }
    } else if (n == 2) {
        const TwoUpSheet half = TwoUpSheetOf(settings);
        u16 a = 0, b = 0;
        const u32 scale = FitTwoUp(u16(half.h2), u16(half.w2), a, b);
        const u32 ex = u16(half.h2) * scale / 100, ey = u16(half.w2) * scale / 100;
        right = s32(ex);
        if (!landscape) {
            bottom = s32(ey);
        } else {
            bottom = s32(u16(half.h2));
            top = bottom - s32(ey);
        }
    } else {
        // One page per sheet: the sheet, 16 pixels in on every side.
        top = 16;
        left = 16;
        bottom = lines - 16;
        right = width - 16;
    }

    QueueRopColour(job, 0xF0, 0x81000000);
    struct Rect {
        s32 top, left, bottom, right;
    };
    const Rect rects[8] = {
        {top, left, top + 4, left + 4},                  // top-left corner
        {top + 4, left, bottom - 4, left + 4},           // left side
        {top, left + 4, top + 4, right - 4},             // top side
        {top, right - 4, top + 4, right},                // top-right corner
        {top + 4, right - 4, bottom - 4, right},         // right side
        {bottom - 4, right - 4, bottom, right},          // bottom-right corner
        {bottom - 4, left, bottom, left + 4},            // bottom-left corner
        {bottom - 4, left + 4, bottom, right - 4},       // bottom side
    };
    for (const Rect& r : rects) QueueFilledRectangle(job, u16(r.top), u16(r.left), u16(r.bottom), u16(r.right));
    return 1;
}

}  // namespace drvfb
