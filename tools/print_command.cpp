// drvfb print: documents and images to a printer stream through the host
// module, as a Linux print host would send them.
#include "print_command.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "drvfb_host.h"
#include "inspect.h"
#include "raster_input.h"
#include "script_util.h"

namespace drvfb::tool {

namespace {

// Runs one print job from a command line: options and files become a request, each file is opened
// as a raster reader, and its pages go one by one into a single host job that writes the printer
// stream. The request stays open to change until the job starts, because the first page of a CUPS
// raster may still supply the sheet and resolution; later CUPS pages must match that resolution.
// Lengths are kept in points or millimetres and become pixels once the resolution is known. After
// a successful print, the finished streams can be read back to make preview images.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The limits quoted in this text are checked separately in ParsePrint, so a change to one needs a
// change to the other.
const char* const PRINT_HELP =
    "usage: drvfb print FILE... -o OUT.prn [OPTIONS]\n"
    "\n"
    "Prints PDF, PostScript (rendered by Ghostscript), PNG, PNM and CUPS or PWG\n"
    "raster files into one job, through the library's entry points as a print\n"
    "host would: one-bit pages as bitmaps, grey and colour as eight-bit data that\n"
    "the library halftones. FILE \"-\" is standard input (PNM, PNG or CUPS\n"
    "raster, also from a pipe). Rasters are centred on the printable area (pixels are\n"
    "printer pixels); a whole-sheet raster loses its margins.\n"
    "\n"
    "  -o, --output FILE        the printer stream (required)\n"
    "      --preview DIR        also write a PNG per printed page into DIR (the\n"
    "                           backs of OUT.2.prn too)\n"
    "      --media NAME         letter, legal, executive, folio, a4 (default), b5-jis,\n"
    "                           a5, com10, monarch, dl, c5, b5, or custom:WxHmm\n"
    "      --resolution DPI     300 or 600 (default 600, or a raster file's own)\n"
    "      --colour, --color    colour job (C, M, Y and K)\n"
    "      --mono               monochrome job (default)\n"
    "      --copies N           copies of every page, made by the printer (1-999)\n"
    "      --tray NAME          auto (default), first, second, manual\n"
    "      --media-type NAME    auto (default), plain, thick, thin, bond, colour, card,\n"
    "                           labels, transparency, envelope, recycled\n"
    "      --density NAME       light, medium (default), dark\n"
    "      --economode on|off   toner saving (monochrome jobs)\n"
    "      --poster N           print the page enlarged over N x N sheets (2-6); a PDF\n"
    "                           or PostScript page is rendered at the poster's size\n"
    "      --overlap MM         overlap of neighbouring poster sheets (0-50 mm)\n"
    "      --number-up 2|4|9|16 pages per sheet, each rendered onto its cell; two\n"
    "                           pages are reduced and turned onto the sheet's halves\n"
    "      --borders            a frame around every page of an N-up sheet\n"
    "      --booklet            two turned pages per side in booklet order: fronts\n"
    "                           into OUT.prn, backs into OUT.2.prn; fold the stack\n"
    "      --page-order ORDER   normal, reverse, odd or even sheets\n"
    "      --manual-duplex      fronts into OUT.prn, backs into OUT.2.prn (print it\n"
    "                           after turning the paper over)\n"
    "      --pages FIRST-LAST   pages of PDF and PostScript files to print\n"
    "  -q, --quiet              no progress lines\n"
    "  -h, --help               this text\n"
    "\n"
    "A line per page goes to standard error. Exit status: 0 printed, 1 failed,\n"
    "2 bad usage.\n";

// Options that have only a long form. Starting at 300 keeps them above the character codes, so
// they cannot collide with 'o', 'q', 'h' or ':' in the switch that handles them all.
enum {
    OPT_PREVIEW = 300,
    OPT_MEDIA,
    OPT_RESOLUTION,
    OPT_COLOUR,
    OPT_MONO,
    OPT_COPIES,
    OPT_NUMBER_UP,
    OPT_BORDERS,
    OPT_BOOKLET,
    OPT_MANUAL_DUPLEX,
    OPT_PAGE_ORDER,
    OPT_POSTER,
    OPT_OVERLAP,
    OPT_TRAY,
    OPT_MEDIA_TYPE,
    OPT_DENSITY,
    OPT_ECONOMODE,
    OPT_PAGES,
};

// Hands back the exit status, so a parser can report a mistake and leave in one return statement.
int Usage(const std::string& message) {
    std::cerr << "drvfb print: " << message << "\n(see drvfb print --help)\n";
    return EXIT_USAGE;
}

// Accepts a decimal number only if it makes up the rest of the text, so "12x" is refused. `value`
// is written on success alone; a caller's variable keeps its old content otherwise.
bool ParseCount(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // An empty text leaves `end` on the terminator just as a complete number does, hence its own
    // test.
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    value = v;
    return true;
}

// What the command line decides, partly in the job's own options. The two flags for media and
// resolution tell an explicit choice from a default, which a raster page may replace. A page range
// of 0 to 0 means that none was given, since the parser refuses 0.
struct PrintRequest {
    std::vector<std::string> files;
    std::string output, preview;
    host::JobOptions job;
    bool mediaGiven = false, resolutionGiven = false, quiet = false, overlapGiven = false;
    // Held in millimetres because the resolution may still change, through a later option or a
    // raster's first page.
    double overlapMm = 0;
    uint32_t firstPage = 0, lastPage = 0;
    // A4 in points, which is what rendering starts from when no media is named.
    double sheetWidthPoints = 595.28, sheetHeightPoints = 841.89;
};

// "custom:WxHmm": the sheet in millimetres; the printable area keeps a sixth
// of an inch on every side.
bool ParseCustomMedia(const std::string& text, PrintRequest& r, std::string& why) {
    double w = 0, h = 0;
    char unit[4] = {};
    // The 7 steps over "custom:", which the caller has already matched. "100x150mm" gives 100, 150
    // and "mm"; "100x150" converts only two items and is refused. Reading up to three characters
    // lets a longer unit such as "mmx" fail the comparison.
    if (std::sscanf(text.c_str() + 7, "%lfx%lf%3s", &w, &h, unit) != 3 || std::string(unit) != "mm")
        return why = "custom media is custom:WIDTHxHEIGHTmm, e.g. custom:100x150mm", false;
    // Written as a negated range so that a NaN, which fails every comparison, is refused as well.
    if (!(w >= 50 && w <= 432 && h >= 50 && h <= 1200))
        return why = "custom media must be 50 to 432 mm wide and 50 to 1200 mm long", false;
    r.job.paperKind = DRVFB_PAPER_CUSTOM;
    // A width of 100 mm becomes 100 * 72 / 25.4 = 283.46 points. The size in pixels has to wait
    // for ApplyCustomSize, when the resolution is known.
    r.sheetWidthPoints = w * 72 / 25.4;
    r.sheetHeightPoints = h * 72 / 25.4;
    return true;
}

// The poster's overlap in frame pixels, at the job's resolution.
void ApplyOverlap(PrintRequest& r) {
    // 10 mm at 600 dpi is 10 * 600 / 25.4 = 236.2, rounded to 236 pixels. The result holds for one
    // resolution only, so this must run after the last change to it.
    r.job.tileOverlap = uint32_t(std::lround(r.overlapMm * r.job.resolution / 25.4));
}

// Sets the printable size of a custom sheet in pixels: the whole sheet less a margin on both
// sides. It works from the size in points each time and not from its own earlier result, so it can
// be repeated whenever the sheet or resolution may have changed. Other paper kinds are left alone.
void ApplyCustomSize(PrintRequest& r) {
    if (r.job.paperKind != DRVFB_PAPER_CUSTOM) return;
    const uint32_t res = r.job.resolution, margin = host::CustomMargin(res);
    // A sheet of 283.46 points at 600 dpi is 2362 pixels wide before the two margins are taken
    // off.
    r.job.customWidth = uint32_t(std::lround(r.sheetWidthPoints * res / 72)) - 2 * margin;
    r.job.customHeight = uint32_t(std::lround(r.sheetHeightPoints * res / 72)) - 2 * margin;
}

// Fills the request and returns -1 when printing should go on; any other result is the exit status
// to leave with, 0 after the help text and 2 after a mistake. Single values are checked as they
// are read, but conflicts between options only after the loop, so their order on the command line
// does not matter.
int ParsePrint(int argc, char** argv, PrintRequest& r) {
    static const option longOpts[] = {{"output", required_argument, nullptr, 'o'},
                                      {"preview", required_argument, nullptr, OPT_PREVIEW},
                                      {"media", required_argument, nullptr, OPT_MEDIA},
                                      {"resolution", required_argument, nullptr, OPT_RESOLUTION},
                                      {"colour", no_argument, nullptr, OPT_COLOUR},
                                      {"color", no_argument, nullptr, OPT_COLOUR},
                                      {"mono", no_argument, nullptr, OPT_MONO},
                                      {"copies", required_argument, nullptr, OPT_COPIES},
                                      {"number-up", required_argument, nullptr, OPT_NUMBER_UP},
                                      {"borders", no_argument, nullptr, OPT_BORDERS},
                                      {"booklet", no_argument, nullptr, OPT_BOOKLET},
                                      {"manual-duplex", no_argument, nullptr, OPT_MANUAL_DUPLEX},
                                      {"page-order", required_argument, nullptr, OPT_PAGE_ORDER},
                                      {"poster", required_argument, nullptr, OPT_POSTER},
                                      {"overlap", required_argument, nullptr, OPT_OVERLAP},
                                      {"tray", required_argument, nullptr, OPT_TRAY},
                                      {"media-type", required_argument, nullptr, OPT_MEDIA_TYPE},
                                      {"density", required_argument, nullptr, OPT_DENSITY},
                                      {"economode", required_argument, nullptr, OPT_ECONOMODE},
                                      {"pages", required_argument, nullptr, OPT_PAGES},
                                      {"quiet", no_argument, nullptr, 'q'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // Zero makes glibc's getopt start afresh, dropping the state of any earlier scan. With opterr
    // at 0 it prints no messages of its own, leaving them to Usage.
    optind = 0;
    opterr = 0;
    for (;;) {
        int index = 0;
        // The leading ':' makes a missing argument come back as ':' instead of '?', so the two
        // mistakes get different messages.
        const int c = getopt_long(argc, argv, ":o:qh", longOpts, &index);
        if (c == -1) break;
        // optarg is null for an option without an argument, and a std::string cannot be built from
        // a null pointer.
        const std::string arg = optarg ? optarg : "";
        long n = 0;
        std::string why;
        switch (c) {
            // Returning here skips the checks after the loop, so help works without a file or an
            // output name.
            case 'h': std::cout << PRINT_HELP; return EXIT_OK;
            case 'o': r.output = arg; break;
            case 'q': r.quiet = true; break;
            case OPT_PREVIEW: r.preview = arg; break;
            case OPT_MEDIA:
                // Keeps the page size of a CUPS raster from replacing this choice in
                // AdoptRasterSettings.
                r.mediaGiven = true;
                if (arg.rfind("custom:", 0) == 0) {
                    if (!ParseCustomMedia(arg, r, why)) return Usage(why);
                } else if (const host::PaperChoice* p = host::FindPaper(arg)) {
                    // The kind and the size in points must change together: the job goes by the
                    // kind, while rendering goes by the points.
                    r.job.paperKind = p->paperKind;
                    r.sheetWidthPoints = p->widthPoints;
                    r.sheetHeightPoints = p->heightPoints;
                } else {
                    return Usage("unknown media '" + arg + "'");
                }
                break;
            case OPT_RESOLUTION:
                // Comparing the exact texts first means that stoi below cannot throw.
                if (arg != "300" && arg != "600") return Usage("resolution is 300 or 600");
                r.job.resolution = uint32_t(std::stoi(arg));
                r.resolutionGiven = true;
                break;
            case OPT_COLOUR: r.job.monochrome = false; break;
            case OPT_MONO: r.job.monochrome = true; break;
            case OPT_COPIES:
                if (!ParseCount(arg, 1, 999, n)) return Usage("copies is a number from 1 to 999");
                r.job.copies = uint32_t(n);
                break;
            case OPT_NUMBER_UP:
                // 1 is accepted too and stands for the plain job; the later checks compare against
                // it to see whether pages are combined.
                if (!ParseCount(arg, 1, 16, n) || (n != 1 && n != 2 && n != 4 && n != 9 && n != 16))
                    return Usage("number-up is 1, 2, 4, 9 or 16");
                r.job.pagesPerSheet = uint32_t(n);
                break;
            case OPT_BORDERS: r.job.pageBorders = true; break;
            case OPT_BOOKLET: r.job.booklet = true; break;
            case OPT_MANUAL_DUPLEX: r.job.manualDuplex = true; break;
            case OPT_PAGE_ORDER:
                // Every order other than 0 also makes CmdPrint set up a directory for recorded
                // pages.
                if (strcasecmp(arg.c_str(), "normal") == 0) r.job.pageOrder = 0;
                else if (strcasecmp(arg.c_str(), "reverse") == 0) r.job.pageOrder = 1;
                else if (strcasecmp(arg.c_str(), "odd") == 0) r.job.pageOrder = 2;
                else if (strcasecmp(arg.c_str(), "even") == 0) r.job.pageOrder = 3;
                else return Usage("page order is normal, reverse, odd or even");
                break;
            case OPT_POSTER:
                // The range starts at 2 because 0 in tilesPerSide marks a job without a poster.
                if (!ParseCount(arg, 2, 6, n)) return Usage("poster is 2 to 6 sheets per side");
                r.job.tilesPerSide = uint32_t(n);
                break;
            case OPT_OVERLAP: {
                char* end = nullptr;
                const double mm = std::strtod(arg.c_str(), &end);
                // strtod reads "nan" as a number; the negated range refuses it.
                if (arg.empty() || *end != '\0' || !(mm >= 0 && mm <= 50)) return Usage("overlap is 0 to 50 mm");
                r.overlapMm = mm;
                r.overlapGiven = true;
                break;
            }
            case OPT_TRAY:
                if (strcasecmp(arg.c_str(), "auto") == 0) r.job.paperSource = 0;
                else if (strcasecmp(arg.c_str(), "first") == 0 || arg == "1") r.job.paperSource = 1;
                else if (strcasecmp(arg.c_str(), "second") == 0 || arg == "2") r.job.paperSource = 2;
                else if (strcasecmp(arg.c_str(), "manual") == 0) r.job.paperSource = 4;
                else return Usage("tray is auto, first, second or manual");
                break;
            case OPT_MEDIA_TYPE: {
                const int t = host::MediaTypeOf(arg);
                // Tested while still signed, since the conversion below would turn a negative
                // result into a large number.
                if (t < 0) return Usage("unknown media type '" + arg + "'");
                r.job.mediaType = uint32_t(t);
                break;
            }
            case OPT_DENSITY:
                if (strcasecmp(arg.c_str(), "light") == 0) r.job.density = 1;
                else if (strcasecmp(arg.c_str(), "medium") == 0) r.job.density = 0;
                else if (strcasecmp(arg.c_str(), "dark") == 0) r.job.density = 2;
                else return Usage("density is light, medium or dark");
                break;
            case OPT_ECONOMODE:
                if (strcasecmp(arg.c_str(), "on") == 0) r.job.economode = 1;
                else if (strcasecmp(arg.c_str(), "off") == 0) r.job.economode = 0;
                else return Usage("economode is on or off");
                break;
            case OPT_PAGES: {
                unsigned first = 0, last = 0;
                char tail = 0;
                // The %c catches text after the second number: "2-5" converts two items, "2-5x"
                // three and is refused. A lone "7" becomes the range 7 to 7. "7-" also converts
                // one item, but its dash leaves `last` at 0, which fails the test.
                const int got = std::sscanf(arg.c_str(), "%u-%u%c", &first, &last, &tail);
                if (got == 1 && arg.find('-') == std::string::npos) last = first;
                if (!((got == 1 && last == first) || got == 2) || first == 0 || last < first || last > 100000)
                    return Usage("pages is FIRST-LAST or N, counted from 1");
                r.firstPage = first;
                r.lastPage = last;
                break;
            }
            case ':': return Usage(std::string("option needs an argument: ") + argv[optind - 1]);
            default:
                // For an unknown short option optopt holds its letter; for an unknown long one it
                // is 0, and the text is taken from argv.
                return Usage(optopt ? std::string("unknown option -") + char(optopt)
                                    : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // getopt_long has moved the file names behind the options, so all that remains from optind on
    // is a file, including a lone "-".
    for (int i = optind; i < argc; ++i) r.files.push_back(argv[i]);
    if (r.files.empty()) return Usage("needs at least one file to print");
    // The flag is tested and not the value, so an explicit overlap of 0 is caught too.
    if (r.overlapGiven && r.job.tilesPerSide == 0) return Usage("--overlap goes with --poster");
    if (r.job.pageBorders && r.job.pagesPerSheet == 1) return Usage("--borders goes with --number-up");
    if (r.job.tilesPerSide != 0 && r.job.pagesPerSheet != 1) return Usage("--poster and --number-up exclude each other");
    // A booklet therefore always has pagesPerSheet at 1 here, and code that places several pages
    // on a sheet must test `booklet` separately.
    if (r.job.booklet && (r.job.pagesPerSheet != 1 || r.job.tilesPerSide != 0 || r.job.manualDuplex ||
                          r.job.pageOrder != 0 || r.job.pageBorders))
        return Usage("--booklet goes alone: it sets the pages per sheet, their order and the two passes");
    if (r.output.empty()) return Usage("needs -o OUT.prn");
    return -1;
}

// Takes the sheet and resolution of a CUPS raster's first page where the
// command line did not give them.
bool AdoptRasterSettings(PrintRequest& r, const host::RasterPage& page, std::string& why) {
    // Only the two values that --resolution accepts are adopted. A raster at another resolution
    // leaves the job's as it was and fails the comparison at the end.
    if (!r.resolutionGiven && (page.resolution == 300 || page.resolution == 600)) r.job.resolution = page.resolution;
    if (!r.mediaGiven && page.widthPoints > 0 && page.heightPoints > 0) {
        if (const host::PaperChoice* p = host::PaperOfSize(page.widthPoints, page.heightPoints)) {
            r.job.paperKind = p->paperKind;
        } else {
            // Only the size in points is set here; ApplyCustomSize has to follow to give the job
            // its pixels.
            r.job.paperKind = DRVFB_PAPER_CUSTOM;
            r.sheetWidthPoints = page.widthPoints;
            r.sheetHeightPoints = page.heightPoints;
        }
    }
    // Raster pixels are printed as printer pixels, so a 300 dpi raster is refused when
    // --resolution 600 was given explicitly.
    if (page.resolution != r.job.resolution)
        return why = "the raster is at " + std::to_string(page.resolution) + " dpi, the job at " +
                     std::to_string(r.job.resolution) + " dpi",
               false;
    return true;
}

// The second spool document of a manual-duplex or booklet job, named as the
// library's file printer names it ("out.prn" gives "out.2.prn").
std::string SecondDocumentPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "out.d/job" gives "out.d/job.2", with
    // the suffix at the end.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + ".2" + path.substr(dot);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A private system directory for the library's recording files, removed
// when the print ends.
struct ScratchDirectory {
    // Empty while no directory has been made; the destructor then touches nothing.
    std::string path;
    // Runs on every way out of CmdPrint, failures included. The error_code form of remove_all is
    // used so that a failed removal does not throw from a destructor.
    ~ScratchDirectory() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        DrvFBHostSetSystemDirectory(nullptr);
    }
};

// Prints all files into one job. Printer and job are created at the first page, so that page can
// still settle the sheet and resolution, and input without pages creates neither. From then on a
// failure clears `ok` and leaves the loops instead of returning, so that the reader, job and
// printer are released in order below.
int CmdPrint(int argc, char** argv) {
    PrintRequest r;
    const int parsed = ParsePrint(argc, argv, r);
    if (parsed >= 0) return parsed;
    // Declared before the job, so it is destroyed after it and the recorded files outlast their
    // user.
    ScratchDirectory system;
    if (r.job.manualDuplex || r.job.pageOrder != 0 || r.job.booklet) {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/drvfb-print.XXXXXX";
        if (!mkdtemp(pattern)) {
            std::cerr << "drvfb print: cannot make a directory for the recorded pages\n";
            return EXIT_FAILED;
        }
        system.path = pattern;
        DrvFBHostSetSystemDirectory(system.path.c_str());
    }
    // Made before any printing, so an unusable preview directory fails the command before a stream
    // is written.
    if (!r.preview.empty()) {
        std::string why;
        if (!MakeDirectories(r.preview, why)) {
            std::cerr << "drvfb print: cannot create " << why << '\n';
            return EXIT_FAILED;
        }
    }

    host::HostJob job;
    DrvFBPrinter* printer = nullptr;
    // `started` turns true only once StartHostJob has succeeded; it decides whether there is a job
    // to end or abort.
    bool started = false, ok = true;
    uint32_t printed = 0;
    for (size_t i = 0; i < r.files.size() && ok; ++i) {
        const std::string& file = r.files[i];
        if (!started) ApplyCustomSize(r);
        host::RenderOptions render;
        render.resolution = r.job.resolution;
        // A poster's page is rendered onto a sheet as large as the poster,
        // or half as large where the tiles enlarge it 2 x 2.
        const double scale = r.job.tilesPerSide == 0 ? 1.0
                             : host::PosterDoubled(r.job) ? r.job.tilesPerSide / 2.0
                                                          : double(r.job.tilesPerSide);
        // A 3 x 3 poster on A4 is rendered 595.28 * 3 = 1785.84 points wide, or 892.92 where the
        // tiles double it.
        render.widthPoints = r.sheetWidthPoints * scale;
        render.heightPoints = r.sheetHeightPoints * scale;
        if (r.job.pagesPerSheet > 1 || r.job.booklet) {
            // Each page is rendered onto its cell of the sheet; a page to be
            // turned onto half of the sheet upright, reduced to its size.
            ApplyCustomSize(r);
            const host::PageLayout cell = host::LayoutOf(r.job);
            // The area is measured on the sheet, so a turned page swaps its sides: an area 3300
            // pixels wide and 2400 lines high is rendered 2400 across and 3300 down.
            const uint32_t across = cell.turned ? cell.areaLines : cell.areaWidth;
            const uint32_t down = cell.turned ? cell.areaWidth : cell.areaLines;
            // Back from pixels to points, replacing the size set above: 2400 pixels at 600 dpi are
            // 288 points.
            render.widthPoints = across * 72.0 / r.job.resolution;
            render.heightPoints = down * 72.0 / r.job.resolution;
        }
        render.colour = !r.job.monochrome;
        // The range is passed anew for each file, not counted across the whole job.
        render.firstPage = r.firstPage;
        render.lastPage = r.lastPage;
        host::RasterReader reader;
        if (!host::OpenRaster(reader, file, render)) {
            std::cerr << "drvfb print: " << file << ": " << reader.error << '\n';
            // The break skips the closing at the end of the loop, so a reader that failed to open
            // is closed here.
            host::CloseRaster(reader);
            ok = false;
            break;
        }
        uint32_t pageInFile = 0;
        while (ok && host::NextRasterPage(reader)) {
            ++pageInFile;
            if (reader.kind == host::InputKind::CupsRaster) {
                std::string why;
                // Settings are adopted only until the job starts; a mismatch in resolution is then
                // reported by the function itself.
                if (!started && !AdoptRasterSettings(r, reader.page, why)) {
                    std::cerr << "drvfb print: " << file << ": " << why << '\n';
                    ok = false;
                    break;
                }
                // A running job keeps its resolution, so later pages, also those of further files,
                // have to match it.
                if (started && reader.page.resolution != r.job.resolution) {
                    std::cerr << "drvfb print: " << file << ": page " << pageInFile << " is at "
                              << reader.page.resolution << " dpi, the job at " << r.job.resolution << " dpi\n";
                    ok = false;
                    break;
                }
            }
            if (!started) {
                // Both conversions need the resolution that the raster page may just have changed,
                // and the job start needs their results. An overlap of 10 mm is 118 pixels at 300
                // dpi but 236 at 600.
                ApplyCustomSize(r);
                ApplyOverlap(r);
                printer = DrvFBHostCreateFilePrinter(r.output.c_str());
                if (!printer) {
                    std::cerr << "drvfb print: cannot create " << r.output << '\n';
                    ok = false;
                    break;
                }
                // The document is named after the first file, even if that file gave no page and
                // the first page comes from a later one. If the start fails, `started` stays false
                // and only the printer is cleaned up.
                if (!host::StartHostJob(job, r.job, printer, BaseName(r.files[0]))) {
                    std::cerr << "drvfb print: " << job.error << '\n';
                    ok = false;
                    break;
                }
                started = true;
            }
            if (!host::PrintRasterPage(job, reader, nullptr)) {
                std::cerr << "drvfb print: " << file << ": page " << pageInFile << ": " << job.error << '\n';
                ok = false;
                break;
            }
            // Counts pages over all files, and only those that went through, whereas pageInFile
            // starts again with each file.
            ++printed;
            if (!r.quiet)
                std::cerr << "drvfb print: page " << printed << " (" << BaseName(file) << " page " << pageInFile
                          << ", " << reader.page.width << " x " << reader.page.height << ")\n";
        }
        // NextRasterPage returns false at the end of a file and on a fault alike; the error text
        // tells them apart.
        if (ok && !reader.error.empty()) {
            std::cerr << "drvfb print: " << file << ": " << reader.error << '\n';
            ok = false;
        }
        // The call stands first in the condition so that the reader is closed after a failure too.
        // Its own fault is reported only if nothing failed before it.
        if (!host::CloseRaster(reader) && ok) {
            std::cerr << "drvfb print: " << file << ": " << reader.error << '\n';
            ok = false;
        }
    }
    if (started) {
        if (ok) {
            // Ending the job can fail although every page was accepted, and that must also turn
            // the exit status into a failure.
            if (!host::EndHostJob(job)) {
                std::cerr << "drvfb print: " << job.error << '\n';
                ok = false;
            }
        } else {
            // The second argument tells whether at least one page had gone through before the
            // failure.
            host::AbortHostJob(job, printed > 0);
        }
    }
    // Comes after the job has ended or been aborted, and also covers a printer whose job never
    // started.
    if (printer) DrvFBHostDestroyPrinter(printer);
    if (!ok) return EXIT_FAILED;
    // Reached only when no file gave a page; no job was started and no printer created in that
    // case.
    if (printed == 0) {
        std::cerr << "drvfb print: nothing to print\n";
        return EXIT_FAILED;
    }
    std::cout << "wrote " << r.output << " (" << printed << (printed == 1 ? " page)\n" : " pages)\n");
    std::vector<std::string> documents = {r.output};
    // A job with only a changed page order uses the scratch directory as well, but has no second
    // document to list.
    if (r.job.manualDuplex || r.job.booklet) {
        documents.push_back(SecondDocumentPath(r.output));
        std::cout << "wrote " << documents.back() << " (the backs: print it after turning the paper over)\n";
    }
    if (r.preview.empty()) return EXIT_OK;
    for (const std::string& document : documents) {
        InspectOptions options;
        options.pngDirectory = r.preview;
        // Previews come from reading the written stream back, so they show what the stream
        // contains and not the rendered input.
        const InspectReport report = InspectFile(document, options);
        for (const JobInfo& j : report.jobs)
            for (const PageInfo& p : j.pages)
                for (const std::string& image : p.images) std::cout << "wrote " << image << '\n';
        for (const Violation& v : report.violations)
            std::cerr << report.name << ": offset " << v.offset << ": " << v.message << '\n';
        for (const std::string& e : report.errors) std::cerr << "drvfb print: " << e << '\n';
        // A problem in the first document ends the command before the second is inspected. The
        // streams stay on disk although the status is a failure.
        if (!report.violations.empty() || !report.errors.empty()) return EXIT_FAILED;
    }
    return EXIT_OK;
}


}  // namespace drvfb::tool
