// Printer-stream inspector: parses job headers, pages, plane headers and
// band records, checks everything the format fixes, decodes the bands into
// the page's planes (one page at a time) and writes page images.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace drvfb::tool {

struct Violation {
    uint64_t offset = 0;  // byte offset in the stream
    std::string message;
};

struct BandInfo {
    uint64_t offset = 0;  // of the record's length field
    uint16_t index = 0;
    uint8_t method = 0;
    uint16_t lines = 0;
    uint16_t width = 0;    // pixels
    uint32_t payload = 0;  // bytes
    bool decoded = false;  // the payload decoded to exactly the band
};

struct PlaneInfo {
    uint64_t offset = 0;  // of its plane header, or of its first band without one
    std::string header;   // "MONO K", "CMYK C", or empty for a job without plane headers
    int plane = 0;        // 0 K, 1 C, 2 M, 3 Y
    std::vector<BandInfo> bands;
};

struct PageInfo {
    uint64_t offset = 0;
    int number = 0;  // in the stream, from 1
    int resolution = 0;
    int copies = 0;
    std::string paper;  // paper word, "CUSTOM" with customWidth/customHeight
    int customWidth = 0, customHeight = 0;
    std::string tray;
    std::vector<PlaneInfo> planes;
    uint64_t rawBytes = 0;     // the sent planes' raster at the page's size
    uint64_t streamBytes = 0;  // band records: headers and payloads
    int pageLines = 0;         // expected lines of the page, 0 when unknown
    int widthPixels = 0;       // band width of the page
    std::vector<std::string> images;  // files written for it
    bool ended = false;        // "$PJL PRINT 4" seen
};

struct JobInfo {
    uint64_t offset = 0;
    std::vector<std::pair<std::string, std::string>> settings;  // "SET PAPERTYPE", "NORMAL ON"
    std::string language;
    bool secondPass = false;  // "$PJL MANUAL DUPLEX"
    std::vector<PageInfo> pages;
    bool trailer = false;
    // The library sends a new job header, with no trailer before it, when
    // the settings change in a way the printer must be told: the job before
    // it ends there, and the new one continues the same document.
    bool endsAtNewHeader = false;
    bool afterNewSettings = false;
};

struct InspectOptions {
    std::string pngDirectory;  // empty: no PNG
    std::string pbmDirectory;  // empty: no PBM
    std::string imageStem;     // start of the image names; empty: the stream's file name without extension
    size_t maxViolations = 100;
    // Progress while images are written: a line every `progressEvery` pages
    // (0: none), rewritten in place on a terminal.
    std::ostream* progress = nullptr;
    int progressEvery = 0;
    bool progressInPlace = false;
};

struct InspectReport {
    std::string name;
    uint64_t size = 0;
    std::vector<JobInfo> jobs;
    std::vector<Violation> violations;
    std::vector<Violation> warnings;  // sound but probably not meant (a page of 0 copies)
    std::vector<std::string> errors;  // files that could not be written
    std::string readError;            // the stream could not be read: the operating system's reason
};

// Inspects the stream in data[0, size). `name` names it in the output and
// gives the stem of the image files.
InspectReport InspectStream(const uint8_t* data, size_t size, const std::string& name, const InspectOptions& options);
// Maps the file and inspects it; a file that cannot be read gives a report
// with `readError` set and nothing else.
InspectReport InspectFile(const std::string& path, const InspectOptions& options);

// The structure, violations and warnings go to `out`; image files that could
// not be written and a stream that could not be read go to `err`.
void PrintReportText(const InspectReport& report, std::ostream& out, std::ostream& err);
void PrintReportJson(const std::vector<InspectReport>& reports, std::ostream& out);

}  // namespace drvfb::tool
