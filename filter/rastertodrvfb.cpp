// rastertodrvfb: the CUPS filter of the printer. CUPS raster in (standard
// input or the file named by the sixth argument), the printer stream out on
// standard output; PAGE:, STATE:, INFO: and ERROR: lines on standard error.
//
//   rastertodrvfb job user title copies options [file]
//
// The job's settings come from the first page's raster header, where the
// PPD's choices put them: PageSize, HWResolution (300 or 600), the colour
// space (grey for a monochrome job, RGB for a colour one), MediaType,
// MediaPosition (paper source), cupsInteger0 (density: 0 medium, 1 light,
// 2 dark) and cupsInteger1 (toner saving). Copies are the fourth argument and
// are made by the printer.
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drvfb_host.h"
#include "raster_input.h"

namespace {

using namespace drvfb::host;

// OnTerminate sets both flags: canceled stops main's loop between pages, and the address of
// cancelFlag goes to PrintRasterPage, so a request that arrives during a page can be seen there.
volatile sig_atomic_t canceled = 0;
volatile int cancelFlag = 0;

// Stores to flags only, as little else is allowed in a signal handler; ending the job and
// releasing the printer are left to main after its loop.
void OnTerminate(int) {
    canceled = 1;
    cancelFlag = 1;
}

// Returns 1 so that main can report and set its exit status in one expression. The "+other" state
// raised here is taken back by the "-other" line of a run that ends with status 0.
int Fail(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::fprintf(stderr, "STATE: +other\n");
    std::fflush(stderr);
    return 1;
}

// Job options from the first page's header.
bool JobOptionsOf(const cups_page_header2_t& h, uint32_t copies, JobOptions& o, std::string& why) {
    o.resolution = h.HWResolution[0];
    if (o.resolution != 300 && o.resolution != 600)
        return why = "the raster is at " + std::to_string(h.HWResolution[0]) + " dpi; the printer takes 300 or 600",
               false;
    const uint32_t space = RawField(h.cupsColorSpace);
    // A colour job needs one of these three RGB spaces; whatever else passed CheckCupsHeader is
    // printed as monochrome.
    o.monochrome = space != CUPS_CSPACE_RGB && space != CUPS_CSPACE_SRGB && space != CUPS_CSPACE_ADOBERGB;
    o.copies = copies;
    if (const PaperChoice* p = PaperOfSize(h.PageSize[0], h.PageSize[1])) {
        o.paperKind = p->paperKind;
    } else {
        const uint32_t margin = CustomMargin(o.resolution);
        const uint32_t width = uint32_t(std::lround(h.PageSize[0] * double(o.resolution) / 72));
        const uint32_t height = uint32_t(std::lround(h.PageSize[1] * double(o.resolution) / 72));
        // The two "<=" tests come first because the subtractions are unsigned and would wrap on a
        // page smaller than its margins. A 300 x 500 point page at 600 dpi is 2500 x 4167 dots
        // before the margins come off.
        if (width <= 2 * margin || height <= 2 * margin || height - 2 * margin > 0xFFFF || width - 2 * margin > 0xFFFF)
            return why = "page size " + std::to_string(h.PageSize[0]) + " x " + std::to_string(h.PageSize[1]) +
                         " points is not printable",
                   false;
        o.paperKind = DRVFB_PAPER_CUSTOM;
        o.customWidth = width - 2 * margin;
        o.customHeight = height - 2 * margin;
    }
    // One byte longer than the header field and zeroed, so a media type that fills the field
    // without a terminator still ends as a C string.
    char mediaType[sizeof h.MediaType + 1] = {};
    std::memcpy(mediaType, h.MediaType, sizeof h.MediaType);
    const int type = mediaType[0] ? MediaTypeOf(mediaType) : 0;
    o.mediaType = type > 0 ? uint32_t(type) : 0;
    // Positions other than 1, 2 and 4 fall back to 0, so 3 gives source 0; density and toner
    // saving below treat unknown values alike.
    o.paperSource = h.MediaPosition == 1 || h.MediaPosition == 2 || h.MediaPosition == 4 ? h.MediaPosition : 0;
    o.density = h.cupsInteger[0] <= 2 ? h.cupsInteger[0] : 0;
    o.economode = h.cupsInteger[1] == 1 ? 1 : 0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: rastertodrvfb job user title copies options [file]\n");
        return 1;
    }
    std::setbuf(stderr, nullptr);
    // With SIGPIPE ignored, writing to a closed output returns an error instead of killing the
    // process, so the job can still be aborted and cleaned up.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action{};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    char* end = nullptr;
    const long copies = std::strtol(argv[4], &end, 10);
    // strtol leaves end at the first character it did not take, so "3x" is refused; a number too
    // large for long is clamped and fails the upper limit.
    if (*argv[4] == '\0' || *end != '\0' || copies < 1 || copies > 999)
        return Fail(std::string("bad number of copies '") + argv[4] + "'");

    int fd = STDIN_FILENO;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail(std::string("cannot open ") + argv[6] + ": " + std::strerror(errno));
    }
    RasterReader reader;
    if (!OpenCupsRaster(reader, fd)) return Fail(reader.error);

    DrvFBPrinter* printer = CreateFdPrinter(STDOUT_FILENO);
    HostJob job;
    bool started = false;
    int status = 0;
    uint32_t pages = 0;
    while (!canceled) {
        cups_page_header2_t header;
        std::memset(&header, 0, sizeof header);
        // No header ends the loop; this is an error only while no page has been counted, because
        // running out of input after a page is the normal end.
        if (!cupsRasterReadHeader2(static_cast<cups_raster_t*>(reader.cups), &header)) {
            if (pages == 0) status = Fail("no raster page: the input is empty or its first page header is malformed");
            break;
        }
        std::string why;
        if (!CheckCupsHeader(header, reader.page, why)) {
            status = Fail("page " + std::to_string(pages + 1) + ": " + why);
            break;
        }
        // The header was read here directly, so the reader's page state is set by hand before
        // PrintRasterPage uses it: all rows still to come, and an empty batch.
        ++reader.pages;
        reader.rowsLeft = reader.page.height;
        reader.batchRows = reader.batchNext = 0;
        if (!started) {
            JobOptions options;
            if (!JobOptionsOf(header, uint32_t(copies), options, why)) {
                status = Fail(why);
                break;
            }
            // The printer handle is tested only here; the short circuit keeps a null one out of
            // StartHostJob, and the message below depends on which test failed.
            if (!printer || !StartHostJob(job, options, printer, argv[3])) {
                status = Fail(printer ? job.error : "cannot make the printer handle");
                break;
            }
            started = true;
            std::fprintf(stderr, "INFO: printing at %u dpi, %s\n", options.resolution,
                         options.monochrome ? "monochrome" : "colour");
        } else if (header.HWResolution[0] != job.options.resolution) {
            status = Fail("page " + std::to_string(pages + 1) + " changes the resolution");
            break;
        }
        ++pages;
        std::fprintf(stderr, "INFO: page %u\n", pages);
        if (!PrintRasterPage(job, reader, &cancelFlag)) {
            status = Fail("page " + std::to_string(pages) + ": " + job.error);
            break;
        }
        // Written only after the page succeeded: page 2 of a three-copy job gives "PAGE: 2 3".
        std::fprintf(stderr, "PAGE: %u %ld\n", pages, copies);
    }
    if (started) {
        // A canceled job whose pages did not fail still has status 0, so it is ended normally and
        // not aborted.
        if (status == 0) {
            if (!EndHostJob(job)) status = Fail(job.error);
        } else {
            AbortHostJob(job, pages > 1);
        }
    }
    if (canceled && status == 0) std::fprintf(stderr, "INFO: job canceled; the current page was ended\n");
    if (printer) DrvFBHostDestroyPrinter(printer);
    reader.rowsLeft = 0;
    CloseRaster(reader);
    if (fd != STDIN_FILENO) close(fd);
    if (status == 0) std::fprintf(stderr, "STATE: -other\n");
    return status;
}
