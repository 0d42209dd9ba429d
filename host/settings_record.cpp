// Papers, media types and the settings record a job starts from.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drvfb_host.h"

namespace drvfb::host {

// Rows 0, 8 and 13 of the paper table send another paper's name in the page
// header, and row 15 is the custom size: they are not offered by name.
const PaperChoice PAPER_CHOICES[PAPER_CHOICE_COUNT] = {
    {"letter", "Letter", "US Letter", 1, 612, 792},
    {"legal", "Legal", "US Legal", 2, 612, 1008},
    {"executive", "Executive", "Executive", 3, 522, 756},
    {"folio", "FanFoldGermanLegal", "Folio (8.5 x 13 in)", 4, 612, 936},
    {"a4", "A4", "A4", 5, 595.28, 841.89},
    {"b5-jis", "B5", "JIS B5", 6, 515.91, 728.50},
    {"a5", "A5", "A5", 7, 419.53, 595.28},
    {"com10", "Env10", "Envelope #10", 9, 297, 684},
    {"monarch", "EnvMonarch", "Envelope Monarch", 10, 279, 540},
    {"dl", "EnvDL", "Envelope DL", 11, 311.81, 623.62},
    {"c5", "EnvC5", "Envelope C5", 12, 459.21, 649.13},
    {"b5", "ISOB5", "ISO B5", 14, 498.90, 708.66},
};

namespace {

// Maps another spelling to the name field of a PAPER_CHOICES row. The target has to match that
// field, because FindPaper looks the result up there and does not resolve a second alias.
struct Alias {
    const char* alias;
    const char* name;
};
constexpr Alias PAPER_ALIASES[] = {
    {"na_letter_8.5x11in", "letter"}, {"na_legal_8.5x14in", "legal"}, {"iso_a4_210x297mm", "a4"},
    {"iso_a5_148x210mm", "a5"},       {"env10", "com10"},              {"envdl", "dl"},
    {"envc5", "c5"},                  {"envmonarch", "monarch"},       {"jis-b5", "b5-jis"},
    {"b5jis", "b5-jis"},              {"isob5", "b5"},
};

// Stores byte by byte, so the record is little-endian whatever the host's byte order. Nothing
// checks the offset: offset + 3 must lie inside the record.
void PutLe32(uint8_t* record, size_t offset, uint32_t value) {
    record[offset] = uint8_t(value);
    record[offset + 1] = uint8_t(value >> 8);
    record[offset + 2] = uint8_t(value >> 16);
    record[offset + 3] = uint8_t(value >> 24);
}

}  // namespace

// Case is ignored throughout. An alias is replaced first; a name without one is looked up as
// given. Null means no row matched.
const PaperChoice* FindPaper(const std::string& name) {
    std::string wanted = name;
    for (const Alias& a : PAPER_ALIASES)
        if (strcasecmp(a.alias, name.c_str()) == 0) wanted = a.name;
    // All names are tried before any ppdName, so "B5" finds the ISO row named "b5", not the JIS
    // row whose ppdName is "B5".
    for (const PaperChoice& p : PAPER_CHOICES)
        if (strcasecmp(p.name, wanted.c_str()) == 0) return &p;
    for (const PaperChoice& p : PAPER_CHOICES)
        if (strcasecmp(p.ppdName, wanted.c_str()) == 0) return &p;
    return nullptr;
}

// Allows 3 points of difference per side, so a rounded 595 x 842 still finds A4. The sides are not
// swapped: 792 x 612 does not match Letter.
const PaperChoice* PaperOfSize(double widthPoints, double heightPoints) {
    for (const PaperChoice& p : PAPER_CHOICES)
        if (std::fabs(p.widthPoints - widthPoints) <= 3 && std::fabs(p.heightPoints - heightPoints) <= 3) return &p;
    return nullptr;
}

// The order matters: MediaTypeOf returns the position plus one, and its "color" case relies on
// "colour" being fifth.
const char* const MEDIA_TYPE_NAMES[MEDIA_TYPE_COUNT] = {"plain", "thick",    "thin",  "bond",        "colour",
                                                         "card",  "labels",   "transparency", "envelope", "recycled"};

// Returns 0 for automatic choice, 1 to MEDIA_TYPE_COUNT for a listed name and -1 for an unknown
// one, which callers must not confuse with 0.
int MediaTypeOf(const std::string& name) {
    if (strcasecmp(name.c_str(), "auto") == 0 || strcasecmp(name.c_str(), "default") == 0) return 0;
    if (strcasecmp(name.c_str(), "color") == 0) return 5;
    for (size_t i = 0; i < MEDIA_TYPE_COUNT; ++i)
        if (strcasecmp(name.c_str(), MEDIA_TYPE_NAMES[i]) == 0) return int(i + 1);
    return -1;
}

std::array<uint8_t, DRVFB_PINFO_SIZE> SettingsRecord(const JobOptions& o) {
    // Zero-filled, so fields not written below, including the custom size for a named paper, read
    // as 0.
    std::array<uint8_t, DRVFB_PINFO_SIZE> r{};
    uint8_t* p = r.data();
    PutLe32(p, DRVFB_PINFO_RESOLUTION, o.resolution);
    PutLe32(p, DRVFB_PINFO_COPIES, o.copies);
    PutLe32(p, DRVFB_PINFO_PAPER_KIND, o.paperKind);
    PutLe32(p, DRVFB_PINFO_PAPER_SOURCE, o.paperSource);
    PutLe32(p, DRVFB_PINFO_MEDIA_TYPE, o.mediaType);
    PutLe32(p, DRVFB_PINFO_DENSITY, o.density);
    PutLe32(p, DRVFB_PINFO_ECONOMODE, o.economode);
    // A booklet overrides the requested pages per sheet; LayoutOf likewise takes its two-up path
    // for either setting.
    PutLe32(p, DRVFB_PINFO_PAGES_PER_SHEET, o.booklet ? 2 : o.pagesPerSheet);
    PutLe32(p, DRVFB_PINFO_BOOKLET, o.booklet ? 1 : 0);
    PutLe32(p, DRVFB_PINFO_PAGE_BORDERS, o.pageBorders ? 1 : 0);
    PutLe32(p, DRVFB_PINFO_PAGE_ORDER, o.pageOrder);
    PutLe32(p, DRVFB_PINFO_MANUAL_DUPLEX, o.manualDuplex ? 1 : 0);
    PutLe32(p, DRVFB_PINFO_TILES_PER_SIDE, o.tilesPerSide);
    PutLe32(p, DRVFB_PINFO_TILE_OVERLAP, o.tileOverlap);
    if (o.paperKind == DRVFB_PAPER_CUSTOM) {
        PutLe32(p, DRVFB_PINFO_CUSTOM_WIDTH, o.customWidth);
        PutLe32(p, DRVFB_PINFO_CUSTOM_HEIGHT, o.customHeight);
    }
    PutLe32(p, DRVFB_PINFO_MONOCHROME, o.monochrome ? 1 : 0);
    return r;
}

// Fits two turned pages on one sheet, in either argument order. The scale is the smaller of what
// the short side and half the long side allow, each less 256 pixels; the offsets centre the scaled
// page in its half. For 5100 x 6600, e is 73 and f is 59, giving 59 percent with offsets 128 and
// 603.
TwoUpFit FitTwoUp(uint32_t a, uint32_t b) {
    const uint32_t c = std::min(a, b), d = std::max(a, b);
    // Keeps both subtractions of 256 below from wrapping, and makes a scale of 0 mean that nothing
    // fits.
    if (c < 512 || d < 1024) return {};
    const uint32_t e = (c - 256) * 100 / d, f = (d / 2 - 256) * 100 / c;
    if (e < f) return {e, d / 4 - e * c / 200, c / 2 - (c - 256) / 2};
    return {f, d / 4 - (d / 2 - 256) / 2, c / 2 - f * d / 200};
}

// Takes the tighter of the two fits less 2 percent: 5120 x 6600 gives 77 and 64, so 62. Results
// that would reach zero or wrap become 0.
uint32_t BookletScale(uint32_t a, uint32_t b) {
    const uint32_t big = a >= b ? a : b, small = a >= b ? b : a;
    if (small == 0) return 0;
    const uint32_t p1 = small * 100 / big, p2 = big / 2 * 100 / small;
    const uint32_t p = p1 < p2 ? p1 : p2;
    return p > 2 ? p - 2 : 0;
}

PageLayout LayoutOf(const JobOptions& o) {
    PageLayout l;
    l.monochrome = o.monochrome;
    if (o.paperKind == DRVFB_PAPER_CUSTOM) {
        l.width = o.customWidth;
        l.lines = o.customHeight;
        // Rounds up to whole 32-bit words: 5000 pixels take 628 bytes, which hold 5024.
        l.bytesPerLine = (o.customWidth + 31) / 32 * 4;
    } else {
        const DrvFBPaperRow* row = DrvFBPaperRowFor(o.paperKind);
        // Table rows are in 600 dpi pixels. Halving the stride can break its 4-byte alignment, so
        // it is rounded up again.
        if (o.resolution == 300) {
            l.width = row->widthPixels / 2;
            l.lines = row->lines / 2;
            l.bytesPerLine = (row->bytesPerLine / 2 + 3) / 4 * 4;
        } else {
            l.width = row->widthPixels;
            l.lines = row->lines;
            l.bytesPerLine = row->bytesPerLine;
        }
    }
    if (o.tilesPerSide != 0) {
        l.width *= o.tilesPerSide;
        l.lines *= o.tilesPerSide;
        l.bytesPerLine *= o.tilesPerSide;
    }
    // The default page area; the several-pages-per-sheet cases below replace it.
    l.areaWidth = PosterDoubled(o) ? l.width / 2 : l.width;
    l.areaLines = PosterDoubled(o) ? l.lines / 2 : l.lines;
    if (o.pagesPerSheet == 4 || o.pagesPerSheet == 9 || o.pagesPerSheet == 16) {
        // The library puts page (row, column) at margin + sheet / k x (row,
        // column), the margins a fixed fraction of the paper; a page gets its
        // cell less a margin on both sides.
        const uint32_t k = o.pagesPerSheet == 4 ? 2 : o.pagesPerSheet == 9 ? 3 : 4;
        const double fx = k == 2 ? 0.011554015020219527 : k == 3 ? 0.00676818950930626 : 0.009873617693522907;
        const double fy = k == 2 ? 0.01100594320933304 : k == 3 ? 0.0066041474045700705 : 0.00983284169124877;
        const DrvFBPaperRow* row = DrvFBPaperRowFor(o.paperKind);
        uint32_t mx = uint32_t(row->widthPixels * fx), my = uint32_t(row->lines * fy);
        // The margins were computed from the 600 dpi row, so they are halved to match the 300 dpi
        // frame.
        if (o.resolution == 300) mx >>= 1, my >>= 1;
        // The cell is cut from the padded stride, not from the width: 640 bytes with k = 2 give
        // 2560 pixels, and a margin of 58 leaves 2444.
        const uint32_t cellWidth = l.bytesPerLine * 8 / k, cellLines = l.lines / k;
        // The comparison comes first because the unsigned subtraction would wrap; a cell smaller
        // than its margins gets an area of 0.
        l.areaWidth = cellWidth > 2 * mx ? std::min(l.width, cellWidth - 2 * mx) : 0;
        l.areaLines = cellLines > 2 * my ? cellLines - 2 * my : 0;
    }
    if (o.booklet || o.pagesPerSheet == 2) {
        // The page, of the sheet's proportions, turned onto half the sheet:
        // as wide as the page is long, as many lines as it is wide. The
        // library places it by the fit of the paper's size at the job's
        // resolution.
        const DrvFBPaperRow* row = DrvFBPaperRowFor(o.paperKind);
        const uint32_t w2 = o.paperKind == DRVFB_PAPER_CUSTOM ? o.customWidth * o.resolution / 600
                                                              : row->widthPixels * o.resolution / 600;
        const uint32_t h2 = o.paperKind == DRVFB_PAPER_CUSTOM ? o.customHeight * o.resolution / 600
                                                              : row->lines * o.resolution / 600;
        const TwoUpFit fit = FitTwoUp(h2, w2);
        uint32_t small = std::min(w2, h2), big = std::max(w2, h2), scale = fit.scalePercent;
        if (o.booklet && fit.scalePercent != 0) {
            // Booklet pages are as large as the frame allows, but no larger
            // than fits from their origins: across from offsetShort, and
            // down on a front side, whose pages the replay moves down by
            // L / 2 - r x W / 100 - 16 lines.
            const uint32_t frameWidth = l.bytesPerLine * 8, frameLines = l.lines;
            small = frameWidth;
            big = frameLines;
            const uint32_t r = BookletScale(frameWidth, frameLines);
            // Signed arithmetic, since the shift and the remaining room can go negative. Only a
            // positive shift reduces the room down.
            const int64_t shift = int64_t(frameLines / 2) - int64_t(r * frameWidth / 100) - 16;
            const int64_t across = int64_t(frameWidth) - fit.offsetShort;
            // The second page starts half a sheet further down, so it has the least room and sets
            // the limit.
            const int64_t down = int64_t(frameLines) - (fit.offsetLong + h2 / 2 + std::max<int64_t>(shift, 0));
            scale = r;
            if (across > 0 && down > 0) {
                // With a 5120 x 6600 frame on a 5100 x 6600 sheet, r is 62 and the shift 110. That
                // leaves 4517 across and 3062 down, allowing 68 and 59 percent, so the scale is
                // 59.
                scale = std::min<int64_t>(scale, across * 100 / big);
                scale = std::min<int64_t>(scale, down * 100 / small);
            } else {
                scale = 0;
            }
        }
        l.turned = true;
        l.scalePercent = scale;
        // Width comes from the long measure and lines from the short one because the page is
        // turned. The example above gives 3894 x 3020, within the 3300 lines of half a sheet.
        l.areaWidth = std::min(l.width, big * scale / 100);
        l.areaLines = std::min(l.lines / 2, small * scale / 100);
    }
    return l;
}

}  // namespace drvfb::host
