// Page rasters from files and pipes: PNM, PNG, CUPS and PWG raster (through
// libcups), PDF and PostScript (through Ghostscript, run as a child process
// that writes PNM into a pipe). Pages are read row by row.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drvfb_host.h"

struct cups_page_header2_s;

namespace drvfb::host {

// Largest raster accepted, in pixels and rows (about 11 metres at 600 dpi).
constexpr uint32_t MAX_RASTER_WIDTH = 262144;
constexpr uint32_t MAX_RASTER_HEIGHT = 262144;

enum class PixelFormat {
    OneBitInk,    // 1 bit, 1 = ink (PBM, CUPS K)
    OneBitWhite,  // 1 bit, 1 = white (CUPS W, sGray)
    Grey,         // 8 bits, 0 = black
    InkGrey,      // 8 bits, 255 = black (CUPS K)
    Rgb,          // 3 x 8 bits
};

struct RasterPage {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::Grey;
    uint32_t rowBytes = 0;
    uint32_t resolution = 0;       // dots per inch; 0 when the file does not say
    double widthPoints = 0;        // sheet size the raster was made for; 0 unknown
    double heightPoints = 0;
};

// The fields of a CUPS or PWG raster page header that the host reads.
struct RasterFields {
    uint32_t width = 0, height = 0;
    uint32_t bitsPerColor = 0, bitsPerPixel = 0, bytesPerLine = 0;
    uint32_t colorOrder = 0, colorSpace = 0, numColors = 0;
    uint32_t resolutionX = 0, resolutionY = 0;
    uint32_t pageWidthPoints = 0, pageHeightPoints = 0;
};

// An enumeration field of a header read from outside, by its bytes: a value
// outside the enumeration cannot be loaded as the enumeration type.
template <typename Enum>
uint32_t RawField(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(uint32_t));
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Checks every field before anything is sized by it; fills `page`.
bool CheckRasterFields(const RasterFields& fields, RasterPage& page, std::string& why);

// The same checks on a CUPS or PWG raster page header (libcups's
// cups_page_header2_t).
bool CheckCupsHeader(const cups_page_header2_s& header, RasterPage& page, std::string& why);

enum class InputKind { Unknown, Pnm, Png, CupsRaster, Pdf, PostScript };
InputKind SniffInput(const uint8_t* head, size_t size);
const char* InputKindName(InputKind kind);

// How Ghostscript renders a PDF or PostScript file: onto the whole sheet.
struct RenderOptions {
    uint32_t resolution = 600;
    double widthPoints = 595.28, heightPoints = 841.89;
    bool colour = false;
    uint32_t firstPage = 0, lastPage = 0;  // pages of the document, from 1; 0 = from the first, to the last
    std::string ghostscript = "gs";  // found on PATH
};

struct RasterReader {
    InputKind kind = InputKind::Unknown;
    std::string name;
    FILE* file = nullptr;          // PNM and PNG, and Ghostscript's pipe
    int fd = -1;                   // CUPS raster
    bool ownsFd = false;
    pid_t child = -1;              // Ghostscript
    void* cups = nullptr;          // cups_raster_t
    void* png = nullptr;           // png_structp, png_infop
    void* pngInfo = nullptr;
    bool pngDone = false;
    RasterPage page;
    uint32_t pages = 0;            // headers read
    uint32_t rowsLeft = 0;         // of the current page
    std::vector<uint8_t> batch;    // CUPS raster rows read ahead in one call
    uint32_t batchRows = 0, batchNext = 0;
    std::string error;
};

// Opens a file of any kind above ("-" is standard input, also a pipe, for
// all but PDF and PostScript); PDF and PostScript start Ghostscript. False
// with reader.error set.
bool OpenRaster(RasterReader& reader, const std::string& path, const RenderOptions& render);
// Reads CUPS or PWG raster from `fd` (not closed).
bool OpenCupsRaster(RasterReader& reader, int fd);
// Reads the next page's header. False at the end (reader.error empty) or on
// an error (reader.error set).
bool NextRasterPage(RasterReader& reader);
// Reads the next row of the current page (page.rowBytes bytes). False on a
// truncated or unreadable page, with reader.error set.
bool ReadRasterRow(RasterReader& reader, uint8_t* row);
// Closes everything; waits for Ghostscript. False when it failed.
bool CloseRaster(RasterReader& reader);

// Prints the current page of `reader`: its rows centred on the printable
// area (cropped or padded with white), as one page of `job`. `cancel`, when
// set during the page, ends it early with what has been drawn. False with
// job.error set.
bool PrintRasterPage(HostJob& job, RasterReader& reader, volatile const int* cancel);

}  // namespace drvfb::host
