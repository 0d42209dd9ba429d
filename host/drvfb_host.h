// The Linux host module: turns page rasters into drawing-command streams and
// drives print jobs through the library's entry points, as the Windows host
// does. It knows the library only by its public headers (drvfb/drvfb.h,
// drvfb/host.h, drvfb/settings.h, drvfb/commands.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "drvfb/settings.h"

namespace drvfb::host {

// ---- Paper -----------------------------------------------------------------

// A paper the user can choose: a row of the library's paper table with the
// full sheet size around its printable area.
struct PaperChoice {
    const char* name;       // as given to --media, lower case
    const char* ppdName;    // the PPD's PageSize choice
    const char* title;      // for people
    uint8_t paperKind;      // row of DRVFB_PAPER_TABLE
    double widthPoints;     // whole sheet, 1/72 inch
    double heightPoints;
};

constexpr size_t PAPER_CHOICE_COUNT = 12;
extern const PaperChoice PAPER_CHOICES[PAPER_CHOICE_COUNT];

// The choice called `name` (case-insensitive; a few aliases), or null.
const PaperChoice* FindPaper(const std::string& name);
// The choice whose sheet is within 3 points of width x height, or null.
const PaperChoice* PaperOfSize(double widthPoints, double heightPoints);

// Margin in pixels between the sheet's edge and the printable area of a
// custom size: a sixth of an inch.
constexpr uint32_t CustomMargin(uint32_t resolution) { return resolution / 6; }

// ---- Job options and the settings record ----------------------------------

struct JobOptions {
    uint32_t resolution = 600;   // 300 or 600
    uint8_t paperKind = 5;       // A4
    uint32_t customWidth = 0;    // paperKind 15: printable pixels and lines
    uint32_t customHeight = 0;
    bool monochrome = true;
    uint32_t copies = 1;
    uint32_t paperSource = 0;    // 0 auto, 1 first tray, 2 second tray, 4 manual feed
    uint32_t mediaType = 0;      // 0 printer default, 1..10 (PaperTypes)
    uint32_t density = 0;        // 0 medium, 1 light, 2 dark
    uint32_t economode = 0;      // 0 off, 1 on
    uint32_t tilesPerSide = 0;   // poster: n x n sheets, 0 off
    uint32_t tileOverlap = 0;    // pixels
    uint32_t pagesPerSheet = 1;  // 1, 2, 4, 9 or 16 (2 turns its pages onto the sheet's halves)
    bool booklet = false;        // two turned pages per side, folded into a booklet (implies 2 per sheet)
    bool pageBorders = false;    // frames around the pages of an N-up sheet
    uint32_t pageOrder = 0;      // 0 as printed, 1 reverse, 2 odd sheets, 3 even sheets
    bool manualDuplex = false;   // fronts, then backs in a second spool document
};

// Fills a settings record from the options.
std::array<uint8_t, DRVFB_PINFO_SIZE> SettingsRecord(const JobOptions& options);

// The frame the library draws a page into, as the library computes it from
// the settings record: the printable area of one sheet, or of the whole
// poster.
struct PageLayout {
    uint32_t width = 0;         // printable pixels
    uint32_t bytesPerLine = 0;  // of the library's lines (whole 32-bit words)
    uint32_t lines = 0;
    bool monochrome = true;
    // The part of the frame one page is drawn into, from the page's origin:
    // the whole frame; the frame's top-left quarter for posters of 5 or 6
    // tiles per side above 300 dpi, whose tiles enlarge it 2 x 2; one cell of
    // an N-up sheet.
    uint32_t areaWidth = 0;
    uint32_t areaLines = 0;
    // Two pages per sheet and booklets: each page is reduced to scalePercent
    // and turned a quarter clockwise (its top towards the sheet's right edge)
    // onto half of the sheet; areaWidth x areaLines is the turned page.
    bool turned = false;
    uint32_t scalePercent = 100;
};
PageLayout LayoutOf(const JobOptions& options);

// How the library places two pages per sheet on a sheet a x b (either
// order): the scale at which a page of the sheet's proportions, turned, fits
// half of it with 128 pixels around, and the page's offsets along the long
// and the short side. All 0 when the sheet is too small.
struct TwoUpFit {
    uint32_t scalePercent = 0, offsetLong = 0, offsetShort = 0;
};
TwoUpFit FitTwoUp(uint32_t a, uint32_t b);
// The scale of a booklet's pages on a frame a x b (either order): the turned
// page fits half of the sheet, less 2 percent.
uint32_t BookletScale(uint32_t a, uint32_t b);
// The poster's tiles enlarge the frame 2 x 2 (5 or 6 tiles per side above 300 dpi).
constexpr bool PosterDoubled(const JobOptions& o) {
    return (o.tilesPerSide == 5 || o.tilesPerSide == 6) && o.resolution > 300;
}

// Names of the media-type values 1..10, as --media-type and the PPD take them.
constexpr size_t MEDIA_TYPE_COUNT = 10;
extern const char* const MEDIA_TYPE_NAMES[MEDIA_TYPE_COUNT];
// 0 for "auto" or "default", 1..10 for a name above, -1 for anything else.
int MediaTypeOf(const std::string& name);

// ---- Command chunks --------------------------------------------------------

// Largest chunk the library takes in one DrvFBWritePrinter call.
constexpr size_t CHUNK_LIMIT = 65535;

// Receives one chunk of whole commands; false stops the page.
using ChunkWriter = bool (*)(void* context, const uint8_t* data, size_t size);

struct ChunkSink {
    ChunkWriter write = nullptr;
    void* context = nullptr;
    std::vector<uint8_t> buffer;  // the chunk being filled, at most CHUNK_LIMIT bytes
    bool failed = false;
    uint64_t bytesSent = 0;
    uint32_t chunksSent = 0;
};

void InitChunkSink(ChunkSink& sink, ChunkWriter write, void* context);
// Room for one command of `size` bytes at the end of the current chunk, which
// is sent first when the command does not fit. Null when the command is larger
// than a chunk or the sink has failed.
uint8_t* ReserveCommand(ChunkSink& sink, size_t size);
// Sends what the current chunk holds. False once a write has failed.
bool FlushChunk(ChunkSink& sink);

// ---- Page encoder ----------------------------------------------------------

// Rows go in top to bottom; each becomes commands as soon as the run it
// belongs to ends, so a page is never held whole. One-bit rows become bitmaps
// of whole 32-bit words over the run's inked columns; blank rows are skipped
// by moving the position. Grey rows of a monochrome job become eight-bit
// images, colour rows of a colour job eight-bit scan lines (columns of a band
// of rows), both halftoned by the library.
struct EncoderStats {
    uint32_t bitmaps = 0;
    uint32_t images = 0;
    uint32_t scanLines = 0;
    uint32_t inkedRows = 0;
};

struct PageEncoder {
    PageLayout layout;
    ChunkSink* sink = nullptr;
    uint16_t curY = 0, curX = 0;  // the interpreter's position as the commands leave it
    // Run of one-bit rows: rows of layout.bytesPerLine bytes.
    std::vector<uint8_t> bits;
    uint32_t bitsTop = 0, bitsRows = 0, bitsFirstWord = 0, bitsLastWord = 0;
    // Run of grey rows (monochrome jobs): rows of layout.width bytes, 255 white.
    std::vector<uint8_t> grey;
    uint32_t greyTop = 0, greyRows = 0, greyLeft = 0, greyRight = 0;
    // Band of colour rows (colour jobs): K, Y, M, C values per pixel, 255 no ink.
    std::vector<uint8_t> colour;
    uint32_t colourTop = 0, colourRows = 0;
    std::vector<uint8_t> scratch;    // one row in the encoder's own forms
    std::vector<uint8_t> overprint;  // the black pixels of a grey run
    EncoderStats stats;
};

// Lines per band of colour scan lines.
constexpr uint32_t COLOUR_BAND_LINES = 128;

// Starts a page: sets a black brush under a source copy.
bool StartPageEncoder(PageEncoder& encoder, const PageLayout& layout, ChunkSink& sink);
// One-bit row y of layout.bytesPerLine bytes, bit 7 of byte 0 leftmost, 1 = ink,
// nothing inked at or beyond layout.width.
bool PutOneBitRow(PageEncoder& encoder, uint32_t y, const uint8_t* row);
// Grey row y of layout.width bytes, 0 black, 255 white.
bool PutGreyRow(PageEncoder& encoder, uint32_t y, const uint8_t* row);
// Colour row y of layout.width RGB pixels (3 bytes each, 255 white).
bool PutRgbRow(PageEncoder& encoder, uint32_t y, const uint8_t* row);
// Ends the page's runs and sends the last chunk.
bool FinishPageEncoder(PageEncoder& encoder);

// ---- Jobs ------------------------------------------------------------------

struct HostJob {
    uintptr_t handle = 0;
    DrvFBPrinter* printer = nullptr;
    JobOptions options;
    std::array<uint8_t, DRVFB_PINFO_SIZE> settings{};
    PageLayout layout;
    ChunkSink sink;
    PageEncoder encoder;
    uint32_t pagesStarted = 0;
    bool pageOpen = false;
    bool failed = false;
    std::string error;
};

// Starts a job on `printer` (not owned). False with job.error set on failure.
bool StartHostJob(HostJob& job, const JobOptions& options, DrvFBPrinter* printer, const std::string& docName);
bool StartHostPage(HostJob& job);
bool EndHostPage(HostJob& job);
// Ends the job (completing an open page first). The handle is gone afterwards.
bool EndHostJob(HostJob& job);
// Aborts the job; with `sendTrailer` the printer is handed back with a trailer.
void AbortHostJob(HostJob& job, bool sendTrailer);

// A printer handle writing the printer stream to a file descriptor (not
// owned), or null.
DrvFBPrinter* CreateFdPrinter(int fd);

}  // namespace drvfb::host
