// The whole-page suite behind bench/run: pages of a real manual (rasterised
// once by Ghostscript into PBM files, found through DRVFB_BENCH_PAGES) and
// synthetic photo pages, each through CompressBand, the single codecs and
// whole sheets through the entry points, every figure beside memcpy/memset
// of the same bytes and the peers (zlib level 1, libtiff PackBits) on the
// same rasters, all timed in the same iteration, so that the ratios hold
// whatever else the machine is doing. Ghostscript's own time per page comes
// from bench/run (DRVFB_BENCH_GS_MS, DRVFB_BENCH_GS_CMYK_MS).
//
// Counters: GBps = raw bytes per second of the operation; x_memcpy /
// x_memset = that speed over memcpy's / memset's on the same bytes (1 =
// memory speed); vs_zlib1, vs_packbits = the peer's time over ours (above 1:
// faster than the peer); vs_gs = our time over Ghostscript's (below 1:
// faster); peak_MiB = the peak resident memory the job added to the process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if DRV_BENCH_ZLIB
#include <zlib.h>
#endif
#if DRV_BENCH_TIFF
#include <tiffio.h>
#endif

#include "driver/job_state.h"
#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "drvfb/settings.h"
#include "platform/platform.h"
#include "stream/printer_stream.h"
#include "support/frame_fixture.h"

namespace drvfb {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<u8>;

double Seconds(const std::function<void()>& f) {
    // The clock is steady, so a change of the system time during a run cannot distort a
    // measurement. The result is elapsed time, not processor time.
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Nothing resets this total. CompressPage reads it before and after its work and takes the
// difference.
size_t discardedBytes = 0;  // everything the discarding printers received
u64 discardedHash = 0;      // FNV-1a of the bytes since the last reset
// The digest costs time in the timed part: only with DRVFB_BENCH_DIGEST set.
const bool DIGEST = std::getenv("DRVFB_BENCH_DIGEST") != nullptr;

// Reports the full count as written and returns 1, so the sender sees a printer that accepts
// everything at once and waiting for a device adds nothing to the timings.
int Discard(void*, const void* data, uint32_t count, uint32_t* written) {
    discardedBytes += count;
    *written = count;
    if (!DIGEST) return 1;
    const u8* p = static_cast<const u8*>(data);
    // The digest runs on in a local copy and is stored once at the end, so it carries over from
    // one write to the next: how the stream is cut into writes does not change the result.
    u64 h = discardedHash;
    for (u32 i = 0; i < count; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    discardedHash = h;
    return 1;
}

// ---- Peak memory ------------------------------------------------------------
void ResetPeakResident() {
    // On Linux, writing 5 to clear_refs sets the peak resident size back to the present one. If
    // the file cannot be opened, the peak simply goes on counting from earlier work.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
double StatusMiB(const char* field) {
    double kib = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        // The field name includes its colon, and the number is read from just behind it; strtod
        // skips the blanks. A line "VmHWM: 20480 kB" gives 20480 / 1024 = 20 MiB. An unreadable
        // file or an absent field gives 0.
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, field, n) == 0) kib = std::strtod(line + n, nullptr);
        std::fclose(status);
    }
    return kib / 1024.0;
}
double PeakResidentMiB() { return StatusMiB("VmHWM:"); }
double ResidentMiB() { return StatusMiB("VmRSS:"); }

// ---- Pages -----------------------------------------------------------------
struct Page {
    std::string name;
    u16 bytesPerLine = 0;
    u16 lines = 0;
    u16 bandLines = 128;
    std::vector<Bytes> planes;  // 1 (K) or 4 (K, C, M, Y), whole bands each
    // Rounds up, so a partly filled last band counts: (6814 + 127) / 128 = 54.
    u16 Bands() const { return u16((lines + bandLines - 1) / bandLines); }
    // Sized in whole bands, not page lines: 54 x 128 = 6912 lines, or 4,119,552 bytes at 596 a
    // line. The encoders can therefore read a full last band; the 98 lines past the page stay
    // blank.
    size_t PlaneBytes() const { return size_t(Bands()) * bandLines * bytesPerLine; }
    size_t RawBytes() const { return PlaneBytes() * planes.size(); }
    // The leftmost pixel is the highest bit of its byte: x = 10 lands in byte 1 as 0x20. Bits are
    // only added, so setting a pixel twice does no harm.
    void Set(u32 plane, u32 y, u32 x) { planes[plane][size_t(y) * bytesPerLine + x / 8] |= u8(0x80 >> (x % 8)); }
};

// A4 at 600 dpi: 596 bytes x 6814 lines; twice both at 1200 dpi.
Page BlankPage(const std::string& name, u32 planes, u32 scale = 1) {
    Page p;
    p.name = name;
    p.bytesPerLine = u16(596 * scale);
    p.lines = u16(6814 * scale);
    // PlaneBytes works from the line width and line count, so both must be set before the planes
    // are allocated.
    p.planes.assign(planes, Bytes(p.PlaneBytes()));
    return p;
}

// A PBM (P4) file centred on the plane (cropped or padded).
bool LoadPbm(const std::string& path, Page& page, u32 plane) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {};
    int w = 0, h = 0;
    bool ok = std::fscanf(f, "%2s", magic) == 1 && std::strcmp(magic, "P4") == 0;
    // Reads the next header number, stepping over white space and over comments that run from # to
    // the end of the line. The first other character is pushed back so that fscanf sees the whole
    // number.
    auto next = [&](int& v) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (c == '#') {
                while ((c = std::fgetc(f)) != EOF && c != '\n') {}
            } else if (c > ' ') {
                std::ungetc(c, f);
                return std::fscanf(f, "%d", &v) == 1;
            }
        }
        return false;
    };
    ok = ok && next(w) && next(h) && w > 0 && h > 0;
    // A single white space byte separates the height from the pixel data; without this read the
    // raster would start one byte early.
    if (ok) std::fgetc(f);
    const size_t rowBytes = (size_t(w) + 7) / 8;
    // After a bad header the buffer stays empty, and the size is not computed from unchecked
    // numbers. The page is touched only once the whole raster has been read, so a failed load
    // leaves it as it was.
    Bytes data(ok ? rowBytes * size_t(h) : 0);
    ok = ok && std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!ok) return false;
    // Half the size difference on each axis; positive crops, negative pads. A raster of 4960 x
    // 7016 has 620 bytes a line, which gives dx = 12 bytes and dy = 101 lines. Working in bytes
    // horizontally keeps the copy free of bit shifts, at the price of centring only to 8 pixels.
    const long dy = (long(h) - page.lines) / 2, dx = (long(rowBytes) - page.bytesPerLine) / 2;
    for (long y = 0; y < page.lines; ++y) {
        const long sy = y + dy;
        // Page lines above or below a shorter raster are left as they are, blank on a new page.
        if (sy < 0 || sy >= h) continue;
        for (long x = 0; x < page.bytesPerLine; ++x) {
            const long sx = x + dx;
            if (sx >= 0 && size_t(sx) < rowBytes)
                page.planes[plane][size_t(y) * page.bytesPerLine + size_t(x)] = data[size_t(sy) * rowBytes + size_t(sx)];
        }
    }
    return true;
}

// Ghostscript's one-bit CMYK raster (4 bits a pixel, C M Y K from the most
// significant bit, lines padded to whole bytes) of width x height, centred
// on the four planes K, C, M, Y as LoadPbm does.
bool LoadBitCmyk(const std::string& path, u32 width, u32 height, Page& page) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || width == 0 || height == 0) {
        if (f) std::fclose(f);
        return false;
    }
    const size_t rowBytes = (size_t(width) * 4 + 7) / 8;
    Bytes data(rowBytes * height);
    const bool ok = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!ok) return false;
    const long dy = (long(height) - page.lines) / 2, dx = (long(width) - long(page.bytesPerLine) * 8) / 2;
    constexpr u32 PLANE_OF_BIT[4] = {1, 2, 3, 0};  // C M Y K
    for (long y = 0; y < page.lines; ++y) {
        const long sy = y + dy;
        if (sy < 0 || sy >= long(height)) continue;
        const u8* row = &data[size_t(sy) * rowBytes];
        for (long x = 0; x < long(page.bytesPerLine) * 8; ++x) {
            const long sx = x + dx;
            if (sx < 0 || sx >= long(width)) continue;
            const u32 nibble = (row[sx / 2] >> (sx % 2 ? 0 : 4)) & 0xF;
            for (u32 b = 0; b < 4; ++b)
                if (nibble & (8u >> b)) page.Set(PLANE_OF_BIT[b], u32(y), u32(x));
        }
    }
    return true;
}

std::string PagesDir() {
    const char* d = std::getenv("DRVFB_BENCH_PAGES");
    return d ? d : "";
}
std::string ManualPath(u32 index) {
    char name[64];
    // File numbers start at 1 and are padded to two digits, so index 7 gives manual-07.pbm.
    std::snprintf(name, sizeof name, "/manual-%02u.pbm", index);
    return PagesDir() + name;
}
u32 ManualPageCount() {
    u32 n = 0;
    // Counting stops at the first number that cannot be opened: with files 1, 2 and 4 the result
    // is 2. Each call probes the files again.
    while (FILE* f = std::fopen(ManualPath(n + 1).c_str(), "rb")) {
        std::fclose(f);
        ++n;
    }
    return n;
}

// Photo-like tone 0 (white) .. 1 (black) for channel c: smooth gradients,
// shapes and some grain.
double Tone(u32 c, u32 x, u32 y, std::mt19937& rng) {
    // Positions are taken in units of 600 pixels. The channel number shifts the phase of the waves
    // and the place of the disc, so the channels do not print on top of each other in step.
    const double fx = x / 600.0, fy = y / 600.0;
    double v = 0.45 + 0.25 * std::sin(fx * 1.7 + c) * std::cos(fy * 1.3 - c) +
               0.2 * std::sin((fx + fy) * 3.1 + 2 * c);
    // A soft disc of radius 1.5 centred on (4 + c / 2, 5 - c). It adds 0.45 in the middle and
    // fades to nothing at the rim.
    const double r = std::hypot(fx - 4 - c * 0.5, fy - 5 + c);
    if (r < 1.5) v += 0.3 * (1.5 - r);
    // Grain of up to 0.03 either way. Each call draws one random number, so the picture depends on
    // the order in which the pixels are visited.
    v += (double(rng() % 1000) / 1000.0 - 0.5) * 0.06;
    return std::clamp(v, 0.0, 1.0);
}

// 16 x 16 ordered dither.
u32 Bayer16(u32 x, u32 y) {
    // The lowest coordinate bits decide the highest threshold bits, which sets neighbours far
    // apart: (0,0) gives 0, (1,0) gives 128, (0,1) gives 192 and (1,1) gives 64.
    u32 v = 0;
    for (u32 bit = 0; bit < 4; ++bit) {
        const u32 xb = (x >> bit) & 1, yb = (y >> bit) & 1;
        v |= ((xb ^ yb) << (2 * (3 - bit) + 1)) | (yb << (2 * (3 - bit)));
    }
    return v;  // 0 .. 255
}

void Halftone(Page& p, u32 plane, u32 channel, u32 top, u32 bottom) {
    // A fixed seed per channel gives the same dots in each run. In the test below, the half step
    // keeps the ends exact: tone 0 sets no pixel, and tone 1 gives 256, which is above the largest
    // threshold of 255.5.
    std::mt19937 rng(channel + 1);
    for (u32 y = top; y < bottom; ++y)
        for (u32 x = 0; x < p.bytesPerLine * 8u; ++x)
            if (Tone(channel, x, y, rng) * 256 > Bayer16(x, y) + 0.5) p.Set(plane, y, x);
}

void FloydSteinberg(Page& p, u32 plane, u32 channel, u32 top, u32 bottom) {
    std::mt19937 rng(channel + 7);
    const u32 w = p.bytesPerLine * 8u;
    // Pixel x lives at index x + 1. The spare cell at each end takes the error that falls off the
    // left or right edge, so the inner loop needs no bounds tests.
    std::vector<float> cur(w + 2), nxt(w + 2);
    for (u32 y = top; y < bottom; ++y) {
        // The tone is added to what the line above left in this row, not stored over it; assigning
        // here would lose the diffused error.
        for (u32 x = 0; x < w; ++x) cur[x + 1] += float(Tone(channel, x, y, rng));
        for (u32 x = 0; x < w; ++x) {
            const float v = cur[x + 1];
            const float out = v >= 0.5f ? 1.0f : 0.0f;
            if (out != 0) p.Set(plane, y, x);
            // The error is shared out in sixteenths, 7 to the right and 3, 5 and 1 below, which
            // together make the whole. A value of 0.7 prints a dot and leaves -0.3, of which
            // -0.13125 goes to the right neighbour.
            const float e = v - out;
            cur[x + 2] += e * 7 / 16;
            nxt[x] += e * 3 / 16;
            nxt[x + 1] += e * 5 / 16;
            nxt[x + 2] += e * 1 / 16;
        }
        // The row of collected errors becomes the current one, and the old row must be cleared
        // before it gathers errors for the line after.
        std::swap(cur, nxt);
        std::fill(nxt.begin(), nxt.end(), 0.0f);
    }
}

// Which manual page is "the text page": the one with the most ink among the
// first ten (a full page of running text).
u32 TextPageIndex() {
    static u32 best = [] {
        // bench/run names the page it timed Ghostscript on (the same pick).
        if (const char* named = std::getenv("DRVFB_BENCH_TEXT_PAGE")) return u32(std::strtoul(named, nullptr, 10));
        u32 pick = 0;
        size_t most = 0;
        const u32 n = std::min(ManualPageCount(), 10u);
        for (u32 i = 1; i <= n; ++i) {
            Page p = BlankPage("", 1);
            if (!LoadPbm(ManualPath(i), p, 0)) continue;
            size_t ink = 0;
            for (u8 b : p.planes[0]) ink += std::popcount(b);
            if (ink > most) most = ink, pick = i;
        }
        return pick;
    }();
    return best;
}

Page TextPage(u32 scale = 1) {
    Page p = BlankPage(scale == 1 ? "text" : "text-1200", 1, scale);
    if (scale == 1) {
        // The load result is not looked at: a file that cannot be read leaves a blank page, and
        // the benchmark still runs.
        LoadPbm(ManualPath(TextPageIndex()), p, 0);
    } else {
        LoadPbm(PagesDir() + "/manual-1200.pbm", p, 0);
    }
    return p;
}

const Page& CachedPage(const std::string& name) {
    static std::vector<Page> cache;
    for (const Page& p : cache)
        if (p.name == name) return p;
    Page p;
    if (name == "text") {
        p = TextPage();
    } else if (name == "text-1200") {
        p = TextPage(2);
    } else if (name == "mixed") {  // text with a halftoned photo over its lower third
        p = TextPage();
        p.name = name;
        for (u32 y = 4300; y < 6400; ++y) std::memset(&p.planes[0][size_t(y) * p.bytesPerLine + 60], 0, 476);
        Page photo = BlankPage("", 1);
        Halftone(photo, 0, 0, 4300, 6400);
        for (u32 y = 4300; y < 6400; ++y)
            std::memcpy(&p.planes[0][size_t(y) * p.bytesPerLine + 60], &photo.planes[0][size_t(y) * p.bytesPerLine + 60], 476);
    } else if (name == "halftone") {
        p = BlankPage(name, 1);
        Halftone(p, 0, 0, 0, p.lines);
    } else if (name == "floyd-steinberg") {
        p = BlankPage(name, 1);
        FloydSteinberg(p, 0, 0, 0, p.lines);
    } else if (name == "colour") {  // K text, C M Y photo channels diffused over the page
        p = BlankPage(name, 4);
        LoadPbm(ManualPath(TextPageIndex()), p, 0);
        for (u32 c = 1; c < 4; ++c) FloydSteinberg(p, c, c, 0, p.lines);
    } else if (name == "colour-document") {  // a real colour page, as Ghostscript halftones it
        p = BlankPage(name, 4);
        const char* size = std::getenv("DRVFB_BENCH_COLOUR_SIZE");  // "WIDTH HEIGHT"
        u32 w = 0, h = 0;
        if (size) std::sscanf(size, "%u %u", &w, &h);
        LoadBitCmyk(PagesDir() + "/colour-page.cmyk", w, h, p);
    } else if (name == "16-up") {  // 16 manual pages, each reduced 4 x 4 (a pixel is ink if any is)
        p = BlankPage(name, 1);
        const u32 pages = std::min(ManualPageCount(), 16u);
        for (u32 i = 0; i < pages; ++i) {
            Page src = BlankPage("", 1);
            LoadPbm(ManualPath(i + 1), src, 0);
            const u32 ox = (i % 4) * (p.bytesPerLine * 2), oy = (i / 4) * (p.lines / 4);
            for (u32 y = 0; y + 4 <= p.lines; y += 4)
                for (u32 x = 0; x + 4 <= p.bytesPerLine * 8u; x += 4) {
                    bool ink = false;
                    for (u32 dy = 0; dy < 4 && !ink; ++dy)
                        for (u32 dx = 0; dx < 4; ++dx)
                            if (src.planes[0][size_t(y + dy) * src.bytesPerLine + (x + dx) / 8] & (0x80 >> ((x + dx) % 8)))
                                ink = true;
                    if (ink) p.Set(0, oy + y / 4, ox + x / 4);
                }
        }
    }
    cache.push_back(std::move(p));
    return cache.back();
}

// ---- Peers -------------------------------------------------------------------
struct Peers {
#if DRV_BENCH_ZLIB
    z_stream z{};
    Bytes zOut;
    Peers() { deflateInit(&z, 1); }
    ~Peers() { deflateEnd(&z); }
    // Compresses one band as a stream of its own and returns its compressed size. The stream state
    // is reset, not set up again, so its allocation and level 1 carry over and setup stays out of
    // the timing.
    size_t Zlib(const u8* band, size_t bytes) {
        // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
        // complete the stream. For bands of equal size the buffer is allocated once.
        zOut.resize(deflateBound(&z, uLong(bytes)));
        deflateReset(&z);
        z.next_in = const_cast<u8*>(band);
        z.avail_in = uInt(bytes);
        z.next_out = zOut.data();
        z.avail_out = uInt(zOut.size());
        deflate(&z, Z_FINISH);
        return zOut.size() - z.avail_out;
    }
#else
    // Stands in when zlib is not built in, so the callers need no conditions of their own;
    // SetPeerCounters then leaves the zlib figure out.
    size_t Zlib(const u8*, size_t) { return 0; }
#endif
#if DRV_BENCH_TIFF
    // One TIFF per page to a sink that keeps nothing but its size and
    // position, a strip per band.
    struct Sink {
        toff_t pos = 0, size = 0;
    };
    static tsize_t Write(thandle_t h, tdata_t, tsize_t n) {
        Sink& s = *static_cast<Sink*>(h);
        s.pos += toff_t(n);
        // The library seeks back to fill in offsets, so the size follows the furthest position
        // reached and not the latest one.
        s.size = std::max(s.size, s.pos);
        return n;
    }
    static tsize_t NoRead(thandle_t, tdata_t, tsize_t) { return 0; }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        Sink& s = *static_cast<Sink*>(h);
        // SEEK_END counts from the recorded size, which is why Write has to keep that apart from
        // the position.
        s.pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? s.pos + off : s.size + off;
        return s.pos;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<Sink*>(h)->size; }
    // Returning 0 says that the file cannot be mapped into memory, which is true of a sink without
    // contents.
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
    static void PackBits(const Page& page, const Bytes& plane) {
        Sink sink;
        TIFF* t = TIFFClientOpen("sink", "w", &sink, NoRead, Write, Seek, Close, Size, Map, Unmap);
        if (!t) return;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, u32(page.bytesPerLine) * 8);
        // The height covers whole bands, 6912 lines for an A4 page at 600 dpi, so each strip is
        // full and the peer compresses the same bytes as CompressBand.
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, u32(page.Bands()) * page.bandLines);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, u32(page.bandLines));
        const size_t bandBytes = size_t(page.bandLines) * page.bytesPerLine;
        for (u32 k = 0; k < page.Bands(); ++k)
            TIFFWriteEncodedStrip(t, k, const_cast<u8*>(plane.data() + k * bandBytes), tmsize_t(bandBytes));
        // Closing writes the directory to the sink, so the sink must still exist here, and this
        // work is part of the time measured.
        TIFFClose(t);
    }
    static void SilenceTiff() {
        // The handlers belong to the library as a whole, so this silences it for the rest of the
        // process.
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
#else
    static void PackBits(const Page&, const Bytes&) {}
    static void SilenceTiff() {}
#endif
};

struct DiscardJob {
    JobState* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    DrvFBPrinter* printer = nullptr;
    DiscardJob() {
        DrvFBPrinterCallbacks callbacks{};
        callbacks.write = Discard;
        printer = DrvFBHostCreatePrinter(&callbacks);
        // The channel is connected by hand: CompressBand and SpoolFlush need just a printer handle
        // and an open spool here, so no document is started and no page commands mix with the
        // measured output.
        job->channel.printerHandle = printer;
        job->channel.spoolOpen = 1;
    }
    ~DiscardJob() {
        // The channel in the job refers to the printer, so nothing may be sent through it from
        // here on.
        DrvFBHostDestroyPrinter(printer);
        PlatformFree(job);
    }
};

// CompressBand over every band of every plane; returns the payload bytes.
size_t CompressPage(OutputChannel& channel, Bytes& payload, const Page& page) {
    const size_t before = discardedBytes;
    const size_t bandBytes = size_t(page.bandLines) * page.bytesPerLine;
    for (const Bytes& plane : page.planes)
        for (u32 k = 0; k < page.Bands(); ++k) {
            const u8* band = plane.data() + k * bandBytes;
            // The band number starts again at 0 for each plane.
            CompressBand(channel, payload.data(), band, page.bandLines, page.bytesPerLine, u16(k));
        }
    // Bytes still held in the output buffer reach Discard only through this flush, so it must come
    // before the subtraction or the size would come out too small.
    SpoolFlush(channel);
    return discardedBytes - before;
}

struct PeerTimes {
    // Times are in seconds. The same type holds one measurement, a running sum, or the best values
    // of a page.
    double ours = 0, memcpy = 0, zlib = 0, packbits = 0;
    size_t oursBytes = 0, zlibBytes = 0;
};

// memcpy of the page's planes into scratch, timed on a third pass: the
// first two bring both into the caches that the peers' runs have just
// filled with their own data, as the copies leave the page there for the
// codec timed after them. (One pass before is not enough after the slow
// peers: on the Floyd-Steinberg page the second copy still took a fifth
// longer than the third and those after it.)
double MemcpySeconds(const Page& page, Bytes& scratch) {
    const auto copy = [&] {
        for (const Bytes& plane : page.planes) std::memcpy(scratch.data(), plane.data(), plane.size());
        benchmark::ClobberMemory();
    };
    copy();
    copy();
    return Seconds(copy);
}

PeerTimes TimeCompressAndPeers(DiscardJob& j, Bytes& payload, Bytes& scratch, Peers& peers, const Page& page) {
    PeerTimes t;
    const size_t bandBytes = size_t(page.bandLines) * page.bytesPerLine;
    t.memcpy = MemcpySeconds(page, scratch);
    t.ours = Seconds([&] { t.oursBytes = CompressPage(j.job->channel, payload, page); });
    t.zlib = Seconds([&] {
        for (const Bytes& plane : page.planes)
            for (u32 k = 0; k < page.Bands(); ++k) t.zlibBytes += peers.Zlib(plane.data() + k * bandBytes, bandBytes);
    });
    t.packbits = Seconds([&] {
        for (const Bytes& plane : page.planes) Peers::PackBits(page, plane);
    });
    return t;
}

void SetPeerCounters(benchmark::State& state, const PeerTimes& sum, size_t raw) {
    // Ratios are taken from sums over all iterations, so a slow moment weighs on both sides. Ten
    // passes over 4,119,552 bytes in 0.02 s give about 2.06 GBps; with 0.005 s for memcpy,
    // x_memcpy is 0.25.
    state.counters["GBps"] = benchmark::Counter(double(raw) * double(state.iterations()) / sum.ours / 1e9);
    state.counters["x_memcpy"] = sum.memcpy / sum.ours;
#if DRV_BENCH_ZLIB
    state.counters["vs_zlib1"] = sum.zlib / sum.ours;
#endif
#if DRV_BENCH_TIFF
    state.counters["vs_packbits"] = sum.packbits / sum.ours;
#endif
    // The byte count is a sum over the iterations while raw is for one, hence the second division.
    // A result of 0.1 means output a tenth the size of the input.
    state.counters["out_ratio"] = double(sum.oursBytes) / double(raw) / double(state.iterations());
}

// CompressBand on a page beside memcpy, zlib level 1 and PackBits.
void Compress(benchmark::State& state, const std::string& name) {
    const Page& page = CachedPage(name);
    DiscardJob j;
    Bytes payload(PayloadAreaSize(page.bandLines, page.bytesPerLine));
    Bytes scratch(page.PlaneBytes());
    Peers peers;
    Peers::SilenceTiff();
    PeerTimes sum;
    for (auto _ : state) {
        // Starting afresh each time makes the final digest that of the last iteration alone, so it
        // does not depend on how many iterations were run.
        discardedHash = 0xCBF29CE484222325ull;
        const PeerTimes t = TimeCompressAndPeers(j, payload, scratch, peers, page);
        // Only our own share becomes the benchmark's time; memcpy and the peers run in the same
        // iteration but show up in the counters alone.
        state.SetIterationTime(t.ours);
        sum.ours += t.ours, sum.memcpy += t.memcpy, sum.zlib += t.zlib, sum.packbits += t.packbits;
        sum.oursBytes += t.oursBytes;
    }
    SetPeerCounters(state, sum, page.RawBytes());
    // Counters are doubles, which hold whole numbers exactly up to 53 bits, so the digest is cut
    // to its low 48.
    if (DIGEST) state.counters["stream_digest"] = double(discardedHash & 0xFFFFFFFFFFFFull);  // same bytes, same digest
}

// Every page of the manual: CompressBand's speed over all pages, and on how
// many single pages a peer is faster (each page's best time of the run).
void CompressManual(benchmark::State& state) {
    const u32 n = ManualPageCount();
    if (n == 0) {
        state.SkipWithError("no manual pages (run bench/run, or set DRVFB_BENCH_PAGES)");
        return;
    }
    std::vector<Page> pages;
    for (u32 i = 1; i <= n; ++i) {
        pages.push_back(BlankPage("manual", 1));
        // The whole manual is held in memory, one plane per page, so no file access falls into the
        // timed part.
        LoadPbm(ManualPath(i), pages.back(), 0);
    }
    DiscardJob j;
    Bytes payload(PayloadAreaSize(128, 596));
    Bytes scratch(pages[0].PlaneBytes());
    Peers peers;
    Peers::SilenceTiff();
    // The large start values let the first measurement replace them. The memcpy field is not
    // updated, as no per-page figure uses it.
    std::vector<PeerTimes> best(n, PeerTimes{1e9, 1e9, 1e9, 1e9});
    PeerTimes sum;
    for (auto _ : state) {
        double total = 0;
        for (u32 i = 0; i < n; ++i) {
            const PeerTimes t = TimeCompressAndPeers(j, payload, scratch, peers, pages[i]);
            total += t.ours;
            sum.ours += t.ours, sum.memcpy += t.memcpy, sum.zlib += t.zlib, sum.packbits += t.packbits;
            sum.oursBytes += t.oursBytes;
            best[i].ours = std::min(best[i].ours, t.ours);
            best[i].zlib = std::min(best[i].zlib, t.zlib);
            best[i].packbits = std::min(best[i].packbits, t.packbits);
        }
        // One iteration is one pass over the manual, and its time is the sum of our times for the
        // pages.
        state.SetIterationTime(total);
    }
    // The manual pages share one size, so the raw total is that of the first page times their
    // number.
    SetPeerCounters(state, sum, pages[0].RawBytes() * n);
    u32 slowerZ = 0, slowerT = 0;
    double worstT = 1e9, worstZ = 1e9;
    for (const PeerTimes& b : best) {
        // Adds one for each page where the peer's best time beats ours. A peer at 2 ms against our
        // 4 ms counts here and gives a ratio of 0.5; the lowest ratio of all pages is reported as
        // the worst.
        slowerZ += b.zlib < b.ours;
        slowerT += b.packbits < b.ours;
        worstZ = std::min(worstZ, b.zlib / b.ours);
        worstT = std::min(worstT, b.packbits / b.ours);
    }
    state.counters["pages"] = n;
#if DRV_BENCH_ZLIB
    state.counters["pages_zlib1_faster"] = slowerZ;
    state.counters["worst_vs_zlib1"] = worstZ;
#endif
#if DRV_BENCH_TIFF
    state.counters["pages_packbits_faster"] = slowerT;
    state.counters["worst_vs_packbits"] = worstT;
#endif
}

// Each codec alone over the page's bands: method 4 written, method 6
// measured, method 16 written.
void Codecs(benchmark::State& state, const std::string& name, int method) {
    const Page& page = CachedPage(name);
    Bytes payload(PayloadAreaSize(page.bandLines, page.bytesPerLine));
    Bytes scratch(page.PlaneBytes());
    const size_t bandBytes = size_t(page.bandLines) * page.bytesPerLine;
    double ours = 0, mem = 0;
    for (auto _ : state) {
        mem += MemcpySeconds(page, scratch);
        const double t = Seconds([&] {
            for (const Bytes& plane : page.planes)
                for (u32 k = 0; k < page.Bands(); ++k) {
                    const u8* band = plane.data() + k * bandBytes;
                    if (method == 4)
                        benchmark::DoNotOptimize(EncodeRunVectors(payload.data(), band, page.bandLines, page.bytesPerLine, false));
                    else if (method == 6)
                        benchmark::DoNotOptimize(EncodeByteRuns(payload.data(), band, page.bandLines, page.bytesPerLine, true));
                    else
                        benchmark::DoNotOptimize(EncodeBlockDictionary(payload.data(), band, page.bandLines, page.bytesPerLine));
                }
        });
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["GBps"] = double(page.RawBytes()) * double(state.iterations()) / ours / 1e9;
    state.counters["x_memcpy"] = mem / ours;
}

// ---- Whole sheets through the entry points -------------------------------------
void Put8(Bytes& s, u32 v) { s.push_back(u8(v)); }
// Low byte first: 0x1234 is stored as 34 12. Put32 builds on this with the low half first.
void Put16(Bytes& s, u32 v) { s.push_back(u8(v)), s.push_back(u8(v >> 8)); }
void Put32(Bytes& s, u32 v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// A plane as the bitmap commands a host sends for it: strips of 32 lines,
// each cut to its inked lines and 32-bit columns, at (y + dy, x + dx).
void PlaneCommands(std::vector<Bytes>& chunks, const Page& page, u32 plane, u32 dy = 0, u32 dx = 0) {
    const u32 words = page.bytesPerLine / 4;
    const Bytes& b = page.planes[plane];
    for (u32 y0 = 0; y0 < page.lines; y0 += 32) {
        const u32 y1 = std::min<u32>(y0 + 32, page.lines - 1);  // a shape may not reach the last line
        // The ranges start out inverted, and inked words pull them into shape. A strip without ink
        // keeps top at or below bottom in the page order, and the test after the loops skips it.
        u32 top = y1, bottom = y0, w0 = words, w1 = 0;
        for (u32 y = y0; y < y1; ++y)
            for (u32 w = 0; w < words; ++w) {
                u32 v;
                // Copying the four bytes avoids an unaligned read. The value is only compared with
                // zero, so byte order does not matter.
                std::memcpy(&v, &b[size_t(y) * page.bytesPerLine + 4 * w], 4);
                if (!v) continue;
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
                w0 = std::min(w0, w), w1 = std::max(w1, w + 1);
            }
        if (top >= bottom) continue;
        Bytes c;
        Put8(c, DRVFB_CMD_SET_Y), Put16(c, top + dy);
        Put8(c, DRVFB_CMD_SET_X), Put16(c, w0 * 32 + dx);
        Put8(c, DRVFB_CMD_BITMAP), Put8(c, 0), Put8(c, 0), Put16(c, 0);
        Put16(c, bottom - top), Put16(c, (w1 - w0) * 32), Put32(c, 0);
        for (u32 y = top; y < bottom; ++y) {
            const u8* row = &b[size_t(y) * page.bytesPerLine + 4 * w0];
            c.insert(c.end(), row, row + 4 * (w1 - w0));
        }
        // A strip's commands stay together in one chunk. The largest strip, at 1200 dpi, is 32 x
        // 1192 bytes of pixels plus 19 of commands, or 38,163 bytes, so it fits in a new chunk.
        if (chunks.empty() || chunks.back().size() + c.size() > 60000) chunks.emplace_back();
        chunks.back().insert(chunks.back().end(), c.begin(), c.end());
    }
}

void Command(std::vector<Bytes>& chunks, std::initializer_list<u8> bytes) {
    // Joins the current chunk, so the command takes effect after the bitmaps already queued and
    // before those that follow.
    if (chunks.empty()) chunks.emplace_back();
    chunks.back().insert(chunks.back().end(), bytes);
}
void SetRopColour(std::vector<Bytes>& chunks, u8 rop, u32 colour) {
    Command(chunks, {u8(DRVFB_CMD_SET_ROP_COLOUR), rop, u8(colour), u8(colour >> 8), u8(colour >> 16), u8(colour >> 24)});
}

// A page's commands: a mono page in black under copy; a colour page with
// C, M and Y painted in pure colours where their bits are set (D | S & P in
// ink terms), then K in black the same way.
std::vector<Bytes> SheetCommands(const Page& page, u32 copies = 1, bool poster = false) {
    std::vector<Bytes> chunks;
    if (page.planes.size() == 4) {
        // Entry 0 is a filler that lets the plane number serve as the index. Each of the others
        // leaves out one light primary: cyan is (0, 255, 255).
        const u32 pure[4] = {0, DRVFB_COLOUR_RGB(0, 255, 255), DRVFB_COLOUR_RGB(255, 0, 255), DRVFB_COLOUR_RGB(255, 255, 0)};
        for (u32 c = 1; c < 4; ++c) {
            SetRopColour(chunks, 0xA8, pure[c]);
            PlaneCommands(chunks, page, c);
        }
        SetRopColour(chunks, 0xA8, DRVFB_COLOUR_BLACK);
        PlaneCommands(chunks, page, 0);
        return chunks;
    }
    SetRopColour(chunks, 0xCC, DRVFB_COLOUR_BLACK);
    // For a poster the copies fill a grid two wide: copies 0 to 3 start at (0, 0), (0, 4768),
    // (6814, 0) and (6814, 4768) in lines and columns. Otherwise they all land on the same spot.
    for (u32 i = 0; i < copies; ++i)
        PlaneCommands(chunks, page, 0, poster ? (i / 2) * page.lines : 0, poster ? (i % 2) * page.bytesPerLine * 8u : 0);
    return chunks;
}

struct SheetJob {
    u8 settings[DRVFB_PINFO_SIZE] = {};
    DrvFBPrinter* printer = nullptr;
    uintptr_t job = 0;
    u32 pageNumber = 0;
    SheetJob(bool monochrome, u16 resolution, u16 tiles = 0) {
        WriteLe16(settings + DRVFB_PINFO_RESOLUTION, resolution);
        WriteLe16(settings + DRVFB_PINFO_COPIES, 1);
        WriteLe16(settings + DRVFB_PINFO_PAPER_KIND, 5);  // A4
        WriteLe16(settings + DRVFB_PINFO_PAGES_PER_SHEET, 1);
        WriteLe16(settings + DRVFB_PINFO_MONOCHROME, monochrome ? 1 : 0);
        WriteLe16(settings + DRVFB_PINFO_TILES_PER_SIDE, tiles);
        DrvFBPrinterCallbacks callbacks{};
        callbacks.write = Discard;
        printer = DrvFBHostCreatePrinter(&callbacks);
        // The settings must be complete before this call. A job of 0 means that the start failed,
        // which the destructor allows for.
        job = DrvFBStartDoc(reinterpret_cast<uintptr_t>(printer), 0, 0, 0, 0, reinterpret_cast<uintptr_t>(settings));
    }
    ~SheetJob() {
        // The document is ended while its printer still exists, since ending it may still send
        // output there.
        if (job) DrvFBEndDoc(job, 0, 0, 0, 0, 0);
        DrvFBHostDestroyPrinter(printer);
    }
    void Sheet(const std::vector<Bytes>& chunks) {
        DrvFBStartPage(job, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(settings));
        for (const Bytes& c : chunks) DrvFBWritePrinter(job, c.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(c.data()));
        // Page numbers run on from 1 over the life of the job, so a repeated sheet is a new page
        // of the same document.
        DrvFBEndPage(job, ++pageNumber, 0, 0, 0, 0);
    }
};

double GsMs(const char* variable) {
    const char* v = std::getenv(variable);
    // With the variable unset the result is 0, which the caller takes as no figure to compare
    // with.
    return v ? std::strtod(v, nullptr) : 0.0;
}

// One sheet (interpretation, emission, release) per iteration, beside memset
// of the sheet's planes and Ghostscript's time to rasterise such a page.
void Sheet(benchmark::State& state, const std::string& name, u16 resolution, u32 tiles) {
    const Page& page = CachedPage(name);
    const bool colour = page.planes.size() == 4;
    const std::vector<Bytes> chunks = SheetCommands(page, tiles ? tiles * tiles : 1, tiles != 0);
    const size_t sheetBytes = page.RawBytes() * (tiles ? tiles * tiles : 1);
    Bytes scratch(sheetBytes);
    std::memset(scratch.data(), 0, scratch.size());
    ResetPeakResident();
    const double before = ResidentMiB();
    SheetJob job(!colour, resolution, u16(tiles));
    if (!job.job) {
        state.SkipWithError("no job");
        return;
    }
    job.Sheet(chunks);  // the job header goes with the first sheet
    double ours = 0, mem = 0;
    for (auto _ : state) {
        mem += Seconds([&] {
            std::memset(scratch.data(), 0x5A, scratch.size());
            benchmark::ClobberMemory();
        });
        discardedHash = 0xCBF29CE484222325ull;
        const double t = Seconds([&] { job.Sheet(chunks); });
        ours += t;
        state.SetIterationTime(t);
    }
    const double perSheet = ours / double(state.iterations());
    state.counters["ms"] = perSheet * 1e3;
    state.counters["x_memset"] = mem / ours;
    // Ghostscript's time to rasterise the same page (one-bit grey for the
    // text page, one-bit CMYK for the colour document's page).
    const double gs = GsMs(name == "text" ? "DRVFB_BENCH_GS_TEXT_MS" : "DRVFB_BENCH_GS_COLOUR_MS");
    if (gs > 0 && !tiles && (name == "text" || name == "colour-document")) state.counters["vs_gs"] = perSheet * 1e3 / gs;
    state.counters["peak_MiB"] = PeakResidentMiB() - before;  // the job's own peak
    if (DIGEST) state.counters["stream_digest"] = double(discardedHash & 0xFFFFFFFFFFFFull);
}

// The text page in a colour job over the same page in a monochrome job,
// sheets taken in turn.
void KOnlyInColourJob(benchmark::State& state) {
    const Page& page = CachedPage("text");
    const std::vector<Bytes> chunks = SheetCommands(page);
    // Two jobs are open side by side, each with a printer of its own, and both are sent the same
    // command chunks, so any difference in time comes from the colour setting.
    SheetJob colour(false, 600), mono(true, 600);
    double tc = 0, tm = 0;
    for (auto _ : state) {
        // The mono sheet goes first: both printers feed the same digest, which is then reset just
        // before the colour sheet.
        tm += Seconds([&] { mono.Sheet(chunks); });
        discardedHash = 0xCBF29CE484222325ull;  // the colour sheet's bytes alone
        const double t = Seconds([&] { colour.Sheet(chunks); });
        tc += t;
        state.SetIterationTime(t);
    }
    state.counters["ms"] = tc / double(state.iterations()) * 1e3;
    // Above 1 means that the sheet takes longer in the colour job; 1 would mean that the three
    // empty planes cost nothing.
    state.counters["x_mono_job"] = tc / tm;
    if (DIGEST) state.counters["stream_digest"] = double(discardedHash & 0xFFFFFFFFFFFFull);
}

void Register() {
    if (ManualPageCount() == 0) {
        std::fprintf(stderr, "suite_bench: no manual pages in DRVFB_BENCH_PAGES; run bench/run\n");
    }
    const bool colourDocument = std::getenv("DRVFB_BENCH_COLOUR_SIZE") != nullptr;
    const char* pages[] = {"text", "mixed", "halftone", "floyd-steinberg", "colour", "16-up"};
    for (const char* p : pages)
        benchmark::RegisterBenchmark((std::string("Compress/") + p).c_str(), Compress, std::string(p))
            ->UseManualTime()->Unit(benchmark::kMillisecond);
    if (FILE* f = std::fopen((PagesDir() + "/manual-1200.pbm").c_str(), "rb")) {
        std::fclose(f);
        benchmark::RegisterBenchmark("Compress/text-1200", Compress, std::string("text-1200"))
            ->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    if (colourDocument)
        benchmark::RegisterBenchmark("Compress/colour-document", Compress, std::string("colour-document"))
            ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Compress/manual-all-pages", CompressManual)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    for (const char* p : {"text", "halftone", "floyd-steinberg"})
        for (int m : {4, 6, 16})
            benchmark::RegisterBenchmark((std::string("Codec") + std::to_string(m) + "/" + p).c_str(), Codecs,
                                         std::string(p), m)
                ->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const char* p : {"text", "mixed", "halftone", "floyd-steinberg", "colour", "16-up"})
        benchmark::RegisterBenchmark((std::string("Sheet/") + p).c_str(), Sheet, std::string(p), u16(600), 0u)
            ->UseManualTime()->Unit(benchmark::kMillisecond);
    if (colourDocument)
        benchmark::RegisterBenchmark("Sheet/colour-document", Sheet, std::string("colour-document"), u16(600), 0u)
            ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Sheet/poster-2x2", Sheet, std::string("text"), u16(600), 2u)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Sheet/text-in-colour-job", KOnlyInColourJob)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace drvfb

// The named page's planes as PBM files DIR/NAME-PLANE.pbm, to look at or to
// profile one codec on.
int DumpPage(const std::string& name, const std::string& dir) {
    const drvfb::Page& p = drvfb::CachedPage(name);
    if (p.planes.empty()) {
        std::fprintf(stderr, "suite_bench: no page %s (text, text-1200, mixed, halftone, floyd-steinberg, colour, "
                             "colour-document, 16-up)\n", name.c_str());
        return 1;
    }
    for (size_t k = 0; k < p.planes.size(); ++k) {
        const std::string path = dir + "/" + name + "-" + std::to_string(k) + ".pbm";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "suite_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        std::fprintf(f, "P4\n%u %u\n", unsigned(p.bytesPerLine) * 8, unsigned(p.Bands()) * p.bandLines);
        const bool ok = std::fwrite(p.planes[k].data(), 1, p.planes[k].size(), f) == p.planes[k].size();
        if (std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "suite_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    // --dump NAME DIR: write that page (text, mixed, halftone, ...) and stop.
    if (argc == 4 && std::string(argv[1]) == "--dump") return DumpPage(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    // DRVFB_BENCH_CPU=portable|avx2|avx512: the codecs of that level at most
    // (the processor's own widest when unset), to compare the levels.
    if (const char* level = std::getenv("DRVFB_BENCH_CPU")) {
        const std::string l = level;
        if (l == "portable") {
            drvfb::PlatformLimitCpuFeatures(0);
        } else if (l == "avx2") {
            drvfb::PlatformLimitCpuFeatures(drvfb::CPU_AVX2);
        } else if (l != "avx512") {
            std::fprintf(stderr, "suite_bench: DRVFB_BENCH_CPU is portable, avx2 or avx512\n");
            return 2;
        }
        std::fprintf(stderr, "suite_bench: codecs at most %s (features seen 0x%x)\n", level,
                     drvfb::PlatformCpuFeatures());
    }
    drvfb::Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
