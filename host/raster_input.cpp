// Raster readers and the page pump from a raster to the page encoder.
#include "raster_input.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace drvfb::host {

namespace {

// ---- PNM -------------------------------------------------------------------

int SkipSpaceAndComments(FILE* f) {
    // Returns the first byte that belongs to neither whitespace nor a comment, already taken from
    // the stream, or EOF. Callers have to use that returned byte, as it is not put back.
    int c = fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = fgetc(f);
        // A comment runs from # to the end of its line. The newline that stops the skip is then
        // eaten as whitespace on the next turn, so several comment lines in a row are passed.
        if (c != '#') return c;
        while (c != EOF && c != '\n') c = fgetc(f);
    }
}

// Parses one decimal header field after optional whitespace and comments. It fails on a missing
// digit, on a value above 32 bits, and when the byte after the digits is not whitespace, which
// includes the end of the file.
bool ReadPnmNumber(FILE* f, uint32_t& value) {
    int c = SkipSpaceAndComments(f);
    if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + uint32_t(c - '0');
        // Tested after every digit, so the 64-bit accumulator cannot wrap however many digits the
        // input has.
        if (v > 0xFFFFFFFFu) return false;
        c = fgetc(f);
    }
    value = uint32_t(v);
    // Exactly one whitespace byte ends the number (and the header).
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Parses one image header and leaves the stream on the first pixel byte. Ghostscript's output
// comes through here too, one image after another, so the same code serves single files and
// multi-page streams.
bool PnmHeader(RasterReader& r) {
    FILE* f = r.file;
    // The first image has to start with P at once, while whitespace and comments are accepted
    // between later images. Running out of input here returns false with the error left empty,
    // which is how the end of the pages is told from a failure.
    const int first = r.pages == 0 ? fgetc(f) : SkipSpaceAndComments(f);
    if (first == EOF) return false;
    const int type = fgetc(f);
    if (first != 'P' || (type != '4' && type != '5' && type != '6')) {
        r.error = r.pages == 0 ? "not a binary PNM file (P4, P5 or P6)" : "junk after the last PNM image";
        return false;
    }
    // P4 headers carry no maxval field, so for them the preset 1 stays and the depth test below is
    // skipped.
    uint32_t width = 0, height = 0, maxval = 1;
    if (!ReadPnmNumber(f, width) || !ReadPnmNumber(f, height) || (type != '4' && !ReadPnmNumber(f, maxval))) {
        r.error = "malformed PNM header";
        return false;
    }
    if (width == 0 || height == 0 || width > MAX_RASTER_WIDTH || height > MAX_RASTER_HEIGHT) {
        r.error = "PNM size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range";
        return false;
    }
    if (maxval != 255 && type != '4') {
        r.error = "PNM depth other than 8 bits (maxval " + std::to_string(maxval) + ")";
        return false;
    }
    RasterPage& p = r.page;
    p = RasterPage{};
    p.width = width;
    p.height = height;
    p.format = type == '4' ? PixelFormat::OneBitInk : type == '5' ? PixelFormat::Grey : PixelFormat::Rgb;
    // One-bit rows are padded to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes. Grey
    // takes one byte a pixel and RGB three.
    p.rowBytes = type == '4' ? (width + 7) / 8 : type == '5' ? width : width * 3;
    return true;
}

// ---- PNG -------------------------------------------------------------------

struct PngError {
    // Target of the longjmp in PngFail. It is valid only while the function that called setjmp is
    // still running, so each wrapper around libpng calls sets it afresh.
    jmp_buf jump;
    char message[200];
};

// libpng's error callback, which must not return to libpng. It saves the text, cut to the buffer's
// size, and jumps back to the wrapper that made the failing call.
void PngFail(png_structp png, png_const_charp message) {
    PngError* e = static_cast<PngError*>(png_get_error_ptr(png));
    snprintf(e->message, sizeof e->message, "%s", message);
    longjmp(e->jump, 1);
}

// Warnings are dropped; the callback only keeps libpng from printing them itself.
void PngWarn(png_structp, png_const_charp) {}

// Needs r.png to be set, since the error record is reached through libpng's own error pointer.
PngError& PngErrorOf(RasterReader& r) { return *static_cast<PngError*>(png_get_error_ptr(static_cast<png_structp>(r.png))); }

// Reads the PNG's header and sets its transforms: 8-bit grey or RGB,
// composited over white paper. Only plain data lives in this frame.
bool PngHeaderRaw(png_structp png, png_infop info, uint32_t& width, uint32_t& height, int& grey, int& interlaced) {
    PngError* e = static_cast<PngError*>(png_get_error_ptr(png));
    // An error in any libpng call below lands here a second time with a nonzero value, and the
    // function returns false with the message already stored.
    if (setjmp(e->jump)) return false;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // The transforms bring every colour type down to one or three 8-bit channels: 16-bit samples
    // are cut to 8, packed pixels get a byte each, palettes become RGB, and transparency becomes
    // alpha that the white background then absorbs.
    png_set_strip_16(png);
    png_set_packing(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_color_16 white{};
    white.red = white.green = white.blue = white.gray = 0xFFFF;
    png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    // Grey with alpha counts as grey, because the background step removes the alpha channel.
    // Palette images count as RGB even if all their entries are grey.
    grey = !(type & PNG_COLOR_MASK_COLOR) && type != PNG_COLOR_TYPE_PALETTE;
    // Makes libpng recompute its info for the transformed output. PngHeader's later row size query
    // depends on this, as it would otherwise describe the rows as stored in the file.
    png_read_update_info(png, info);
    return true;
}

// Reads one row under its own setjmp, because the jump target set while reading the header died
// with that function. The buffer must hold page.rowBytes bytes.
bool PngRowRaw(png_structp png, uint8_t* row) {
    PngError* e = static_cast<PngError*>(png_get_error_ptr(png));
    if (setjmp(e->jump)) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool PngHeader(RasterReader& r) {
    // Returning false without an error text marks the normal end of the input after the single
    // page.
    if (r.pages != 0) return false;  // one page per PNG
    png_structp png = static_cast<png_structp>(r.png);
    png_infop info = static_cast<png_infop>(r.pngInfo);
    uint32_t width = 0, height = 0;
    int grey = 0, interlaced = 0;
    if (!PngHeaderRaw(png, info, width, height, grey, interlaced)) {
        r.error = std::string("PNG: ") + PngErrorOf(r).message;
        return false;
    }
    if (interlaced) {
        r.error = "interlaced PNG images are not supported (they cannot be read row by row)";
        return false;
    }
    if (width == 0 || height == 0 || width > MAX_RASTER_WIDTH || height > MAX_RASTER_HEIGHT) {
        r.error = "PNG size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range";
        return false;
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Confirms that the transforms left exactly one or three bytes a pixel. An RGB image 100
    // pixels wide must give 300 bytes; a leftover alpha channel would give 400 and is refused
    // here, before row buffers are sized from this value.
    if (rowBytes != size_t(width) * (grey ? 1 : 3)) {
        r.error = "PNG row layout not understood";
        return false;
    }
    r.page = RasterPage{};
    r.page.width = width;
    r.page.height = height;
    r.page.format = grey ? PixelFormat::Grey : PixelFormat::Rgb;
    r.page.rowBytes = uint32_t(rowBytes);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    // pHYs counts pixels per metre, so 11811 becomes 11811 * 0.0254 = 299.9994, rounded to 300
    // dpi. Without a metric, square density the page keeps its default resolution.
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX == resY)
        r.page.resolution = uint32_t(std::lround(resX * 0.0254));
    return true;
}

// ---- CUPS raster -----------------------------------------------------------

bool CupsHeader(RasterReader& r) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    // libcups reports the end of the stream and a bad header the same way. On the first page that
    // is an error; after at least one page it is taken as the end, with the error left empty.
    if (!cupsRasterReadHeader2(static_cast<cups_raster_t*>(r.cups), &h)) {
        if (r.pages == 0) r.error = "no raster page: the input is empty or its first page header is malformed";
        return false;
    }
    return CheckCupsHeader(h, r.page, r.error);
}

}  // namespace

// Only copies the header into RasterFields; the rules themselves are in CheckRasterFields, which
// therefore needs no libcups header. The resolution is in dots per inch and the page size in
// points.
bool CheckCupsHeader(const cups_page_header2_s& h, RasterPage& page, std::string& why) {
    RasterFields f;
    f.width = h.cupsWidth;
    f.height = h.cupsHeight;
    f.bitsPerColor = h.cupsBitsPerColor;
    f.bitsPerPixel = h.cupsBitsPerPixel;
    f.bytesPerLine = h.cupsBytesPerLine;
    f.colorOrder = RawField(h.cupsColorOrder);
    f.colorSpace = RawField(h.cupsColorSpace);
    f.numColors = h.cupsNumColors;
    f.resolutionX = h.HWResolution[0];
    f.resolutionY = h.HWResolution[1];
    f.pageWidthPoints = h.PageSize[0];
    f.pageHeightPoints = h.PageSize[1];
    return CheckRasterFields(f, page, why);
}

namespace {

// ---- Ghostscript -----------------------------------------------------------

bool StartGhostscript(RasterReader& r, const std::string& path, const RenderOptions& o) {
    // Runs Ghostscript as a child that writes raw PGM or PPM pages into a pipe, which PnmHeader
    // and ReadRasterRow then read like a PNM file. Success means only that the child was forked: a
    // missing program or a rendering failure shows up later, in the exit status that CloseRaster
    // collects.
    int fds[2];
    if (pipe(fds) != 0) {
        r.error = std::string("cannot make a pipe: ") + strerror(errno);
        return false;
    }
    // Standard output carries the image data, so whatever the document itself prints is sent to
    // stderr; mixed into the pipe, it would break the PNM stream.
    std::vector<std::string> args = {o.ghostscript,
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dNOPROMPT",
                                     o.colour ? "-sDEVICE=ppmraw" : "-sDEVICE=pgmraw",
                                     "-r" + std::to_string(o.resolution),
                                     "-dDEVICEWIDTHPOINTS=" + std::to_string(o.widthPoints),
                                     "-dDEVICEHEIGHTPOINTS=" + std::to_string(o.heightPoints),
                                     "-dFIXEDMEDIA",
                                     "-dFitPage",
                                     "-sstdout=%stderr",
                                     "-sOutputFile=-",
                                     "-f",
                                     path};
    // Both options go in front of the last two arguments, -f and the path, because Ghostscript
    // applies options to the files that follow them. Zero means no limit at that end of the range.
    if (o.lastPage != 0) args.insert(args.end() - 2, "-dLastPage=" + std::to_string(o.lastPage));
    if (o.firstPage != 0) args.insert(args.end() - 2, "-dFirstPage=" + std::to_string(o.firstPage));
    // These pointers lead into the strings of args, so args must not change from here on. The
    // array is built before the fork, leaving the child nothing to allocate.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        r.error = std::string("cannot start Ghostscript: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        // If the child kept the read end open, its writes would not fail once the host closes its
        // own end, and it could block on a full pipe.
        close(fds[0]);
        close(fds[1]);
        // Keeps Ghostscript from consuming the host's standard input.
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        execvp(argv[0], argv.data());
        fprintf(stderr, "cannot run %s: %s\n", argv[0], strerror(errno));
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent.
        // Status 127 is what CloseRaster recognises as a program that could not be run.
        _exit(127);
    }
    // The parent has to drop its write end, or reading would never reach the end of the file after
    // Ghostscript exits.
    close(fds[1]);
    // Stored before fdopen can fail, so that CloseRaster still reaps the child in that case.
    r.child = child;
    r.file = fdopen(fds[0], "rb");
    if (!r.file) {
        close(fds[0]);
        r.error = "cannot read Ghostscript's pipe";
        return false;
    }
    return true;
}

// libcups's reader over a stdio stream (a pipe).
ssize_t ReadFromStream(void* context, unsigned char* buffer, size_t length) {
    FILE* f = static_cast<FILE*>(context);
    // fread blocks until the whole length is there or the input ends. A short count is passed on
    // as it is; -1 is returned only when an error left nothing to deliver, and 0 means the end.
    const size_t got = fread(buffer, 1, length, f);
    if (got == 0 && ferror(f)) return -1;
    return ssize_t(got);
}

bool ReadExactly(FILE* f, uint8_t* out, size_t size) { return fread(out, 1, size, f) == size; }

// Packs `count` bits starting at bit `from` of `source` (which may start
// before the row: negative `from` pads with zero bits) into `out`.
void CopyBits(const uint8_t* source, uint32_t sourceBits, int64_t from, uint8_t* out, uint32_t count) {
    // Clearing the output first means the loop only has to set bits. Positions before the source's
    // first bit or after its last stay 0, which is no ink.
    const size_t outBytes = (size_t(count) + 7) / 8;
    std::memset(out, 0, outBytes);
    for (uint32_t i = 0; i < count;) {
        const int64_t s = from + i;
        if (s < 0) {
            ++i;
            continue;
        }
        if (s >= int64_t(sourceBits)) break;
        // A whole byte may be copied only if source and destination both stand on a byte boundary
        // and eight bits remain in each. With a negative `from` such as -8, this path starts once
        // i reaches 8.
        if ((s & 7) == 0 && (i & 7) == 0 && s + 8 <= int64_t(sourceBits) && i + 8 <= count) {
            out[i >> 3] = source[s >> 3];  // whole bytes while aligned
            i += 8;
            continue;
        }
        // Bits are numbered from the most significant end: bit 0 of a row is 0x80 of its first
        // byte.
        if (source[s >> 3] & (0x80 >> (s & 7))) out[i >> 3] |= uint8_t(0x80 >> (i & 7));
        ++i;
    }
}

// Shifted byte copy for the common case of a byte-aligned destination.
void CopyBitsFast(const uint8_t* source, uint32_t sourceBits, int64_t from, uint8_t* out, uint32_t count) {
    // The fast path needs the whole window to lie inside the source row. Windows that stick out on
    // either side go to CopyBits, which pads them.
    if (from < 0 || from + count > sourceBits) return CopyBits(source, sourceBits, from, out, count);
    const size_t outBytes = (size_t(count) + 7) / 8;
    // For example, from = 13 gives start 1 and shift 5, so the first output byte is the low three
    // bits of source[1] followed by the top five of source[2].
    const size_t start = size_t(from >> 3);
    const unsigned shift = unsigned(from & 7);
    const size_t sourceBytes = (size_t(sourceBits) + 7) / 8;
    size_t i = 0;
    if (shift != 0) {
        // Eight bytes at a time while a ninth source byte follows them.
        for (; i + 8 < outBytes && start + i + 8 < sourceBytes; i += 8) {
            // memcpy allows unaligned addresses. The swap puts the first byte in memory at the top
            // of the word on a little-endian machine, so a left shift moves pixels towards the
            // start of the row; the ninth byte fills the low bits that this frees.
            uint64_t word;
            std::memcpy(&word, source + start + i, 8);
            word = __builtin_bswap64(word);
            word = (word << shift) | (uint64_t(source[start + i + 8]) >> (8 - shift));
            word = __builtin_bswap64(word);
            std::memcpy(out + i, &word, 8);
        }
    }
    for (; i < outBytes; ++i) {
        const uint8_t hi = source[start + i];
        // The last source byte has no successor, so zero stands in for it instead of a read past
        // the row.
        const uint8_t lo = start + i + 1 < sourceBytes ? source[start + i + 1] : 0;
        out[i] = shift ? uint8_t((hi << shift) | (lo >> (8 - shift))) : hi;
    }
    // Clears what was copied beyond `count` in the last byte. A count of 10 fills two bytes and
    // keeps only the top two bits of the second, mask 0xC0.
    if (count & 7) out[outBytes - 1] &= uint8_t(0xFF << (8 - (count & 7)));
}

}  // namespace

// Accepts only layouts that the row code can handle, and writes `page` only after every test has
// passed, so a refused header leaves it untouched.
bool CheckRasterFields(const RasterFields& f, RasterPage& page, std::string& why) {
    const std::string size = std::to_string(f.width) + " x " + std::to_string(f.height);
    // The comma expression stores the message and returns false in one statement; the refusals
    // below use the same form.
    if (f.width == 0 || f.height == 0) return why = "raster page of size " + size + " has no pixels", false;
    if (f.width > MAX_RASTER_WIDTH || f.height > MAX_RASTER_HEIGHT)
        return why = "raster page of size " + size + " is larger than " + std::to_string(MAX_RASTER_WIDTH) + " x " +
                     std::to_string(MAX_RASTER_HEIGHT),
               false;
    PixelFormat format;
    uint32_t channels = 1;
    // The format picked here is provisional: any depth other than 1 falls to the 8-bit format, and
    // the depth test after the switch refuses what is not really 8.
    switch (f.colorSpace) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
            format = f.bitsPerColor == 1 ? PixelFormat::OneBitWhite : PixelFormat::Grey;
            break;
        case CUPS_CSPACE_K:
            // Black rasters count ink, so 255 is full black. InkGrey marks that the values have to
            // be inverted before they go out as grey.
            format = f.bitsPerColor == 1 ? PixelFormat::OneBitInk : PixelFormat::InkGrey;
            break;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            format = PixelFormat::Rgb;
            channels = 3;
            break;
        default:
            return why = "raster colour space " + std::to_string(f.colorSpace) +
                         " is not taken (only white, black, grey and RGB)",
                   false;
    }
    if (f.bitsPerColor != 8 && !(f.bitsPerColor == 1 && channels == 1))
        return why = std::to_string(f.bitsPerColor) + " bits per colour are not taken (1 or 8 grey, 8 RGB)", false;
    // The order matters only with several channels. Chunked means R, G and B of a pixel lie
    // together, as the row copies expect.
    if (channels > 1 && f.colorOrder != CUPS_ORDER_CHUNKED)
        return why = "only chunked colour order is taken for RGB rasters", false;
    // Zero is accepted as a header that does not state the number of colours.
    if (f.numColors != 0 && f.numColors != channels)
        return why = "the raster's number of colours (" + std::to_string(f.numColors) + ") does not fit its colour space",
               false;
    const uint64_t bitsPerPixel = uint64_t(f.bitsPerColor) * channels;
    if (f.bitsPerPixel != bitsPerPixel)
        return why = "bits per pixel (" + std::to_string(f.bitsPerPixel) + ") do not fit " +
                     std::to_string(f.bitsPerColor) + " bits per colour",
               false;
    // Rows must be packed to the byte without further padding: 2550 pixels take 319 bytes at 1 bit
    // and 7650 at 24 bits. The product is formed in 64 bits so that it cannot wrap.
    const uint64_t rowBytes = (uint64_t(f.width) * bitsPerPixel + 7) / 8;
    if (f.bytesPerLine != rowBytes)
        return why = "bytes per line (" + std::to_string(f.bytesPerLine) + ") do not fit a width of " +
                     std::to_string(f.width) + " pixels at " + std::to_string(bitsPerPixel) + " bits",
               false;
    if (f.resolutionX == 0 || f.resolutionX != f.resolutionY || f.resolutionX > 9600)
        return why = "raster resolution " + std::to_string(f.resolutionX) + " x " + std::to_string(f.resolutionY) +
                     " dpi is not taken (square, up to 9600)",
               false;
    page = RasterPage{};
    page.width = f.width;
    page.height = f.height;
    page.format = format;
    page.rowBytes = uint32_t(rowBytes);
    page.resolution = f.resolutionX;
    page.widthPoints = f.pageWidthPoints;
    page.heightPoints = f.pageHeightPoints;
    return true;
}

// Decides by the leading bytes alone and checks `n` before each comparison, so short or empty
// input ends up as Unknown. Eight bytes are enough for the longest signature, that of PNG.
InputKind SniffInput(const uint8_t* h, size_t n) {
    if (n >= 4 && std::memcmp(h, "%PDF", 4) == 0) return InputKind::Pdf;
    if (n >= 2 && h[0] == '%' && h[1] == '!') return InputKind::PostScript;
    if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return InputKind::Png;
    if (n >= 4) {
        static const char* const syncs[] = {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"};
        for (const char* s : syncs)
            if (std::memcmp(h, s, 4) == 0) return InputKind::CupsRaster;
    }
    if (n >= 2 && h[0] == 'P' && (h[1] == '4' || h[1] == '5' || h[1] == '6')) return InputKind::Pnm;
    return InputKind::Unknown;
}

const char* InputKindName(InputKind kind) {
    switch (kind) {
        case InputKind::Pnm: return "PNM";
        case InputKind::Png: return "PNG";
        case InputKind::CupsRaster: return "CUPS raster";
        case InputKind::Pdf: return "PDF";
        case InputKind::PostScript: return "PostScript";
        default: return "unknown";
    }
}

bool OpenRaster(RasterReader& r, const std::string& path, const RenderOptions& render) {
    // Every field of the reader is overwritten here, so a reader that is still open has to go
    // through CloseRaster first.
    r = RasterReader{};
    r.name = path;
    const bool standardInput = path == "-";
    // Standard input is duplicated so that closing the stream later leaves the process's own
    // descriptor 0 open.
    const int fd = standardInput ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r.error = std::string("cannot open: ") + strerror(errno), false;
    uint8_t head[8] = {};
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return r.error = "cannot read", false;
    }
    const size_t got = fread(head, 1, sizeof head, f);
    r.kind = SniffInput(head, got);
    switch (r.kind) {
        case InputKind::Pdf:
        case InputKind::PostScript:
            // Ghostscript opens the document itself by path, and the bytes sniffed here have
            // already been taken from the input.
            if (standardInput) {
                fclose(f);
                return r.error = "PDF and PostScript are read from files, not from standard input", false;
            }
            fclose(f);
            return StartGhostscript(r, path, render);
        case InputKind::Pnm:
        case InputKind::Png:
            if (fseek(f, 0, SEEK_SET) != 0) {
                // A pipe: put the sniffed bytes back one by one.
                for (size_t i = got; i-- > 0;) ungetc(head[i], f);
            }
            r.file = f;
            if (r.kind == InputKind::Png) {
                // From here the record belongs to the libpng reader as its error pointer;
                // CloseRaster fetches it from there and deletes it.
                PngError* e = new PngError{};
                png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, e, PngFail, PngWarn);
                png_infop info = png ? png_create_info_struct(png) : nullptr;
                if (!info) {
                    delete e;
                    return r.error = "cannot set up the PNG reader", false;
                }
                r.png = png;
                r.pngInfo = info;
                png_init_io(png, f);
            }
            return true;
        case InputKind::CupsRaster: {
            if (fseek(f, 0, SEEK_SET) != 0) {
                // A pipe: libcups reads through the stream, sniffed bytes
                // put back first.
                for (size_t i = got; i-- > 0;) ungetc(head[i], f);
                // On this route the stream stays in r.file and libcups reads through it, so it has
                // to outlive r.cups. No descriptor of its own is recorded in r.fd.
                r.file = f;
                r.kind = InputKind::CupsRaster;
                r.cups = cupsRasterOpenIO(ReadFromStream, f, CUPS_RASTER_READ);
                if (!r.cups) return r.error = "cannot read CUPS raster", false;
                return true;
            }
            // fclose would close the descriptor, hence the duplicate. The two share one file
            // offset, which the buffered sniffing has moved, so it is set back to 0 before libcups
            // reads the sync word.
            const int own = dup(fileno(f));
            fclose(f);
            if (own < 0 || lseek(own, 0, SEEK_SET) != 0) return r.error = "cannot read", false;
            if (!OpenCupsRaster(r, own)) return false;
            r.ownsFd = true;
            return true;
        }
        default:
            fclose(f);
            return r.error = "not a PDF, PostScript, PNG, PNM or CUPS raster file", false;
    }
}

// Reads from a descriptor that stays the caller's: ownsFd is not set here, and CloseRaster closes
// r.fd only when it is.
bool OpenCupsRaster(RasterReader& r, int fd) {
    r.kind = InputKind::CupsRaster;
    r.fd = fd;
    r.cups = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!r.cups) return r.error = "cannot read CUPS raster", false;
    return true;
}

// Moves to the next page and reads its header. False means either the end of the pages or a
// failure; a non-empty r.error tells the failure.
bool NextRasterPage(RasterReader& r) {
    r.error.clear();
    // Rows of the previous page that were not read are skipped.
    std::vector<uint8_t> skip;
    // Pages follow one another in the input, so the next header can be found only after the rest
    // of this page is consumed. The loop ends because each read lowers rowsLeft, and a failed one
    // returns.
    while (r.rowsLeft != 0) {
        skip.resize(r.page.rowBytes);
        if (!ReadRasterRow(r, skip.data())) return false;
    }
    bool ok = false;
    switch (r.kind) {
        case InputKind::Pnm:
        case InputKind::Pdf:
        case InputKind::PostScript:
            ok = r.file && PnmHeader(r);
            break;
        case InputKind::Png:
            ok = PngHeader(r);
            break;
        case InputKind::CupsRaster:
            ok = r.cups && CupsHeader(r);
            break;
        default:
            break;
    }
    if (!ok) return false;
    // Counted only once the header is accepted. The header readers test pages == 0 for the first
    // page, and error texts use the count as a page number starting at 1.
    ++r.pages;
    r.rowsLeft = r.page.height;
    r.batchRows = r.batchNext = 0;
    return true;
}

// Delivers the next row in order into a buffer of at least page.rowBytes bytes. CUPS rows are
// served from a batch, the other kinds straight from their stream.
bool ReadRasterRow(RasterReader& r, uint8_t* row) {
    if (r.rowsLeft == 0) return r.error = "read beyond the page", false;
    bool ok = false;
    switch (r.kind) {
        case InputKind::CupsRaster:
            // The batch is used up. With 7650-byte rows, 262144 / 7650 gives 34 rows a read; a row
            // longer than 256 KiB is read alone. Staying within the page leaves the stream at the
            // next page header.
            if (r.batchNext == r.batchRows) {
                // Up to 256 KiB of rows per read, never beyond the page.
                const uint32_t rows = std::min<uint32_t>(r.rowsLeft, std::max<uint32_t>(1, 262144 / r.page.rowBytes));
                const size_t bytes = size_t(rows) * r.page.rowBytes;
                r.batch.resize(bytes);
                r.batchRows = r.batchNext = 0;
                // libcups takes the length as an unsigned int, hence the limit. On a short read
                // the break leaves `ok` false and batchRows 0, so the whole batch is discarded.
                if (bytes > 0xFFFFFFFFu ||
                    cupsRasterReadPixels(static_cast<cups_raster_t*>(r.cups), r.batch.data(), unsigned(bytes)) != bytes)
                    break;
                r.batchRows = rows;
            }
            std::memcpy(row, r.batch.data() + size_t(r.batchNext++) * r.page.rowBytes, r.page.rowBytes);
            ok = true;
            break;
        case InputKind::Png:
            ok = PngRowRaw(static_cast<png_structp>(r.png), row);
            if (!ok) r.error = std::string("PNG: ") + PngErrorOf(r).message;
            break;
        default:
            ok = ReadExactly(r.file, row, r.page.rowBytes);
            break;
    }
    if (!ok) {
        if (r.error.empty())
            r.error = "page " + std::to_string(r.pages) + " is truncated after " +
                      std::to_string(r.page.height - r.rowsLeft) + " of " + std::to_string(r.page.height) + " rows";
        // Nothing more can be read from this page. Zero stops NextRasterPage from trying to skip
        // the rest, and makes CloseRaster look at Ghostscript's exit status instead of treating
        // the page as abandoned.
        r.rowsLeft = 0;
        return false;
    }
    --r.rowsLeft;
    return true;
}

// Releases whatever the reader holds and leaves it closed. The result is false only when
// Ghostscript ended badly without having been stopped early.
bool CloseRaster(RasterReader& r) {
    bool ok = true;
    if (r.png) {
        png_structp png = static_cast<png_structp>(r.png);
        png_infop info = static_cast<png_infop>(r.pngInfo);
        // Fetched before the destroy call, because the only pointer to the record is inside the
        // libpng reader.
        delete static_cast<PngError*>(png_get_error_ptr(png));
        png_destroy_read_struct(&png, &info, nullptr);
        r.png = r.pngInfo = nullptr;
    }
    // Closed before r.file, since the libcups reader may be using that stream.
    if (r.cups) cupsRasterClose(static_cast<cups_raster_t*>(r.cups)), r.cups = nullptr;
    if (r.ownsFd && r.fd >= 0) close(r.fd);
    r.fd = -1;
    if (r.child > 0 && r.rowsLeft != 0) kill(r.child, SIGTERM);  // stopped early: Ghostscript need not finish
    // The pipe has to be closed before the wait below: a child blocked on a full pipe would never
    // exit, and waitpid would hang.
    if (r.file) fclose(r.file), r.file = nullptr;
    if (r.child > 0) {
        int status = 0;
        // A signal that interrupts the wait does not end it; only a reaped child or another error
        // does.
        while (waitpid(r.child, &status, 0) < 0 && errno == EINTR) {
        }
        const bool stoppedEarly = r.rowsLeft != 0;
        if (!stoppedEarly && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
            ok = false;
            // An error from reading is more specific and is kept; the exit status supplies the
            // text only when there is none, as when Ghostscript wrote no page at all.
            if (r.error.empty())
                r.error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                              ? "Ghostscript (gs) could not be run; is it installed?"
                              : "Ghostscript failed to render the document";
        }
        r.child = -1;
    }
    return ok;
}

namespace {

// Target rows of a turned page held at a time: the page is turned band by
// band, never held whole.
constexpr uint32_t TURN_BAND = 512;

// The page reduced to `scale` percent, centred on the unturned target (the
// turned area's lines wide, its width tall), and turned a quarter clockwise
// onto the area: target row t becomes column areaWidth - 1 - t, target
// column c becomes line c. Each band of target rows goes out as a strip of
// columns, row by row of the page.
bool PrintTurnedPage(HostJob& job, RasterReader& reader, uint32_t scale, volatile const int* cancel) {
    const RasterPage& page = reader.page;
    const PageLayout& layout = job.layout;
    // The target is the page before turning, so width and height are swapped: an area 400 wide and
    // 600 lines high gives a target 600 wide and 400 lines high.
    const uint32_t targetWidth = layout.areaLines, targetLines = layout.areaWidth;
    const uint32_t channels = page.format == PixelFormat::Rgb ? 3 : 1;
    if (scale == 0) return job.failed = true, job.error = "the page cannot be reduced onto half of the sheet", false;
    const int64_t scaledWidth = int64_t(page.width) * scale / 100, scaledLines = int64_t(page.height) * scale / 100;
    // A page larger than the target gives negative offsets, which crop it evenly on both sides.
    const int64_t offsetX = (int64_t(targetWidth) - scaledWidth) / 2, offsetY = (int64_t(targetLines) - scaledLines) / 2;
    // Maps each target column to the source column it shows, computed once for all rows; -1 marks
    // the white margin. At 50 percent, the fourth column of the scaled page (u = 3) takes source
    // column 3 * 100 / 50 = 6.
    std::vector<int32_t> columnOf(targetWidth, -1);
    for (uint32_t x = 0; x < targetWidth; ++x) {
        const int64_t u = int64_t(x) - offsetX;
        if (u >= 0 && u < scaledWidth) columnOf[x] = int32_t(std::min<int64_t>(u * 100 / scale, page.width - 1));
    }
    if (!StartHostPage(job)) return false;
    std::vector<uint8_t> source(page.rowBytes);
    std::vector<uint8_t> band(size_t(TURN_BAND) * targetWidth * channels);
    std::vector<uint8_t> out(size_t(layout.width) * channels, 0xFF);
    int64_t rowsRead = 0;
    bool cancelled = false;
    // Every strip but the rightmost starts on a multiple of the band, so the
    // whole-word bitmaps of two strips never share a word (a source copy of
    // one would clear the other's pixels there).
    const uint32_t firstRows = targetLines % TURN_BAND != 0 ? targetLines % TURN_BAND : TURN_BAND;
    for (uint32_t top = 0; top < targetLines && !cancelled; top += top == 0 ? firstRows : TURN_BAND) {
        const uint32_t rows = top == 0 ? std::min(firstRows, targetLines) : std::min(TURN_BAND, targetLines - top);
        for (uint32_t b = 0; b < rows; ++b) {
            uint8_t* target = band.data() + size_t(b) * targetWidth * channels;
            const int64_t v = int64_t(top + b) - offsetY;
            std::memset(target, 0xFF, size_t(targetWidth) * channels);
            if (v < 0 || v >= scaledLines) continue;
            const int64_t wanted = std::min<int64_t>(v * 100 / scale, page.height - 1);
            // Source rows come only in order, and `wanted` never falls as v grows. Rows that the
            // reduction drops are read and overwritten; when the loop ends, `source` holds row
            // `wanted`, and it is used again if the next target row wants the same one.
            while (rowsRead <= wanted) {
                if ((cancel && *cancel) || !ReadRasterRow(reader, source.data())) {
                    // Cancelling may itself make the read fail, so the flag is looked at again
                    // before the failure is reported as an error.
                    if (cancel && *cancel) {
                        cancelled = true;
                        break;
                    }
                    job.error = reader.error;
                    job.failed = true;
                    return false;
                }
                ++rowsRead;
            }
            if (cancelled) break;
            for (uint32_t x = 0; x < targetWidth; ++x) {
                const int32_t sx = columnOf[x];
                if (sx < 0) continue;
                switch (page.format) {
                    case PixelFormat::OneBitInk:
                    case PixelFormat::OneBitWhite: {
                        const bool bit = source[size_t(sx) >> 3] & (0x80 >> (sx & 7));
                        // Set bits are ink in one format and paper in the other; comparing the bit
                        // with the format gives 0 for ink and 255 for paper in both.
                        target[x] = bit == (page.format == PixelFormat::OneBitInk) ? 0 : 0xFF;
                        break;
                    }
                    case PixelFormat::Grey: target[x] = source[size_t(sx)]; break;
                    case PixelFormat::InkGrey: target[x] = uint8_t(255 - source[size_t(sx)]); break;
                    case PixelFormat::Rgb: std::memcpy(target + size_t(x) * 3, &source[size_t(sx) * 3], 3); break;
                }
            }
        }
        if (cancelled) break;
        // The band's rows are the columns targetLines - 1 - top - b of every line.
        const uint32_t right = targetLines - 1 - top;
        // Line numbers start again at 0 for every strip, so a page line is sent once for each
        // strip that has something on it.
        for (uint32_t y = 0; y < targetWidth; ++y) {
            uint8_t white = 0xFF;
            for (uint32_t b = 0; b < rows; ++b) {
                const uint8_t* value = &band[(size_t(b) * targetWidth + y) * channels];
                uint8_t* to = &out[size_t(right - b) * channels];
                // The AND over every byte of the strip's part of this line stays 0xFF only if all
                // of them are white.
                for (uint32_t k = 0; k < channels; ++k) white &= to[k] = value[k];
            }
            // A line of the strip with nothing on it sends nothing: the
            // encoder ends its runs at the gap.
            if (white == 0xFF) continue;
            const bool ok = channels == 3 ? PutRgbRow(job.encoder, y, out.data()) : PutGreyRow(job.encoder, y, out.data());
            if (!ok) {
                job.failed = true;
                job.error = "the library refused the page's commands";
                return false;
            }
        }
        // Whitens this strip's columns before the next strip, further left, is built in the same
        // buffer. For the 276-row strip above, that is columns 1024 to 1299; otherwise its last
        // line would be repeated beside every later strip.
        std::memset(&out[size_t(right + 1 - rows) * channels], 0xFF, size_t(rows) * channels);
    }
    // A cancelled page also gets here, so the page begun by StartHostPage is ended with what was
    // sent so far. The failures above return without this step.
    return EndHostPage(job);
}

}  // namespace

// Prints the page whose header NextRasterPage has just read, and consumes its rows. `cancel` may
// be null. Failures are left in job.error with job.failed set.
bool PrintRasterPage(HostJob& job, RasterReader& reader, volatile const int* cancel) {
    const RasterPage& page = reader.page;
    const PageLayout& layout = job.layout;
    if (layout.turned) {
        // Ghostscript renders a document's page already reduced onto the
        // target; raster pixels are printer pixels, reduced here.
        const bool rendered = reader.kind == InputKind::Pdf || reader.kind == InputKind::PostScript;
        return PrintTurnedPage(job, reader, rendered ? 100 : layout.scalePercent, cancel);
    }
    // Centre the raster on the printable area: a whole-sheet raster loses its
    // margins, a smaller one is padded with white.
    const uint32_t areaWidth = layout.areaWidth ? layout.areaWidth : layout.width;
    // An area of zero stands for the full width or height of the layout.
    const uint32_t areaLines = layout.areaLines ? layout.areaLines : layout.lines;
    // Positive values are pixels cut from the left and top, negative ones are white margins. A
    // 5100-pixel page on a 4800-pixel area gives 150; a 4000-pixel page gives -400.
    const int64_t cropX = (int64_t(page.width) - int64_t(areaWidth)) / 2;
    const int64_t cropY = (int64_t(page.height) - int64_t(areaLines)) / 2;
    if (!StartHostPage(job)) return false;
    std::vector<uint8_t> row(page.rowBytes);
    const bool oneBit = page.format == PixelFormat::OneBitInk || page.format == PixelFormat::OneBitWhite;
    const uint32_t channels = page.format == PixelFormat::Rgb ? 3 : 1;
    std::vector<uint8_t> out(oneBit ? layout.bytesPerLine : size_t(layout.width) * channels);
    for (uint32_t r = 0; r < page.height; ++r) {
        if (cancel && *cancel) break;
        if (!ReadRasterRow(reader, row.data())) {
            if (cancel && *cancel) break;  // the input went away because the job was cancelled
            job.error = reader.error;
            job.failed = true;
            return false;
        }
        const int64_t y = int64_t(r) - cropY;
        // Rows above or below the area are still read, since the input is sequential, but not
        // sent.
        if (y < 0 || y >= int64_t(areaLines)) continue;
        bool ok = true;
        if (oneBit) {
            if (page.format == PixelFormat::OneBitWhite) {
                for (uint8_t& b : row) b = uint8_t(~b);
                // Inverting also set the unused bits after the last pixel, so they are cleared to
                // mean no ink again. For a width of 10 the mask is 0xC0.
                if (page.width & 7) row[page.rowBytes - 1] &= uint8_t(0xFF << (8 - (page.width & 7)));
            }
            std::memset(out.data(), 0, out.size());
            // Takes areaWidth bits from bit cropX on. A negative cropX, or a row that is too
            // short, falls to the padding path and leaves those pixels without ink.
            CopyBitsFast(row.data(), page.width, cropX, out.data(), areaWidth);
            ok = PutOneBitRow(job.encoder, uint32_t(y), out.data());
        } else {
            if (page.format == PixelFormat::InkGrey)
                for (uint8_t& v : row) v = uint8_t(255 - v);
            const uint8_t* source = row.data();
            if (areaWidth == layout.width && cropX >= 0 && cropX + int64_t(layout.width) <= int64_t(page.width)) {
                // No copy is needed when the raster spans the full width: the encoder gets a
                // pointer into the row, moved by the cropped pixels times the bytes of each.
                source += size_t(cropX) * channels;  // the row covers the printable width
            } else {
                // Pad with white around the part of the row that lies on the page.
                std::memset(out.data(), 0xFF, out.size());
                // First and one-past-last area columns that the raster covers. With a 4000-pixel
                // page on a 4800-pixel area, cropX is -400, so columns 400 to 4399 take row pixels
                // 0 to 3999.
                const int64_t from = std::max<int64_t>(0, -cropX);
                const int64_t to = std::min<int64_t>(areaWidth, int64_t(page.width) - cropX);
                if (to > from)
                    std::memcpy(&out[size_t(from) * channels], &row[size_t(from + cropX) * channels],
                                size_t(to - from) * channels);
                source = out.data();
            }
            ok = channels == 3 ? PutRgbRow(job.encoder, uint32_t(y), source)
                               : PutGreyRow(job.encoder, uint32_t(y), source);
        }
        if (!ok) {
            job.failed = true;
            job.error = "the library refused the page's commands";
            return false;
        }
    }
    // Cancelling leaves the loop by break and so ends the page here too, while its unread rows
    // stay counted in rowsLeft for NextRasterPage or CloseRaster to deal with.
    return EndHostPage(job);
}

}  // namespace drvfb::host
