// Plane emission and tiled output: what reaches the printer for frame buffers
// set up by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "band_decode.h"
#include "platform/platform.h"
#include "stream/printer_stream.h"
#include "support/recording_printer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

using Bytes = std::vector<u8>;

// ---- The printer stream, split into text lines and band records -------------

struct Element {
    // Emptiness of this string is how later code tells a band record from a text line, so a record
    // must leave it unset.
    std::string text;  // a text line without CR LF; empty for a band record
    u16 index = 0;
    u8 method = 0;
    u16 lines = 0, width = 0;
    Bytes payload;
};

// Chooses the record type from its first byte. A band record opens with a big-endian 32-bit
// length, whose top byte would equal '$' (0x24) or '@' (0x40) only for lengths above 600 million,
// so the two kinds do not collide here. Malformed input adds a test failure and returns the
// elements read so far.
std::vector<Element> Parse(const std::string& s) {
    std::vector<Element> out;
    size_t p = 0;
    while (p < s.size()) {
        Element e;
        if (s[p] == '$' || s[p] == '@') {
            const size_t end = s.find("\r\n", p);
            if (end == std::string::npos) {
                ADD_FAILURE() << "text line without CR LF at " << p;
                break;
            }
            e.text = s.substr(p, end - p);
            p = end + 2;
        } else {
            // The fixed part of a record is 12 bytes: a 4-byte length and 8 bytes of header.
            // Checking it first keeps the reads below inside the string.
            if (p + 12 > s.size()) {
                ADD_FAILURE() << "short band header at " << p;
                break;
            }
            // Reads n bytes, high byte first: 02 00 gives 512. The u8 cast stops a negative char
            // from sign-extending into the upper bits.
            auto be = [&](size_t at, int n) {
                u32 v = 0;
                for (int k = 0; k < n; ++k) v = (v << 8) | u8(s[at + k]);
                return v;
            };
            // The length counts what follows its own 4 bytes, that is 8 header bytes plus the
            // payload. A length of 20 means 12 payload bytes and a next record at p + 24.
            const u32 length = be(p, 4);
            e.index = u16(be(p + 4, 2));
            e.method = u8(s[p + 6]);
            EXPECT_EQ(s[p + 7], 0);
            e.lines = u16(be(p + 8, 2));
            e.width = u16(be(p + 10, 2));
            // A length below 8 would put the end of the payload before its start, so this test
            // must come before the assign.
            if (length < 8 || p + 4 + length > s.size()) {
                ADD_FAILURE() << "band record runs past the stream at " << p;
                break;
            }
            e.payload.assign(s.begin() + p + 12, s.begin() + p + 4 + length);
            p += 4 + length;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Flattens the stream for comparison with a literal list; band contents are left out, and tests
// that care about them use Decode.
std::vector<std::string> Texts(const std::vector<Element>& elements) {
    std::vector<std::string> t;
    for (const auto& e : elements) t.push_back(e.text.empty() ? "<band " + std::to_string(e.index) + ">" : e.text);
    return t;
}

// Unpacks one band into lines * bytesPerLine bytes that start as zero. A decoding error is a
// non-fatal failure, so the caller still gets a buffer of full size to index.
Bytes Decode(const Element& e, u16 bytesPerLine) {
    Bytes band(size_t(e.lines) * bytesPerLine);
    const tool::DecodeResult r =
        tool::DecodeBand(e.method, e.payload.data(), e.payload.size(), band.data(), e.lines, bytesPerLine);
    EXPECT_TRUE(r.ok) << "band " << e.index << " method " << int(e.method) << " at " << r.offset << ": "
                      << r.message;
    return band;
}

// ---- A frame buffer over reserved memory, committed by hand -------------------

struct EmitTest : ::testing::Test {
    test::JobPtr job = test::NewJob();
    test::RecordingPrinter printer;
    // Refers into the job, so it must be declared after it: members are initialised in declaration
    // order. Reset clears the job in place, which keeps this reference valid.
    FrameBuffer& fb = job->frame;

    void SetUp() override {
        job->channel.spoolOpen = 1;
        job->channel.printerHandle = printer.handle;
        job->settings.resolution = 600;
        job->settings.copies = 1;
        job->settings.paperKind = 5;
    }
    // Releases the planes but leaves their base pointers set, so the frame must not be used
    // afterwards until Reset has zeroed the job.
    void TearDown() override {
        for (FramePlane& p : fb.planes)
            if (p.base) PlatformRelease(p.base, p.reservedBytes);
    }
    // Lays out the frame and reserves address space for the planes in use; chunks are committed
    // later by Chunk. Call it once per fresh job, since a second call would overwrite the base
    // pointers without releasing them.
    void Geometry(u16 pageLines, u16 bytesPerLine, u16 chunkLines, u16 bandLines, bool monochrome) {
        fb.geometry.pageLines = pageLines;
        fb.geometry.bytesPerLine = bytesPerLine;
        fb.geometry.chunkLines = chunkLines;
        fb.geometry.bandLines = bandLines;
        fb.geometry.chunkBytes = u32(bytesPerLine) * chunkLines;
        // Rounds up so that a partial last chunk counts: 6814 lines in chunks of 128 give 54.
        fb.geometry.chunkCount = u16((pageLines + chunkLines - 1) / chunkLines);
        job->settings.monochrome = monochrome ? 1 : 0;
        // A monochrome frame reserves plane 0 alone. The other planes keep a null base, which
        // TearDown skips.
        for (u32 p = 0; p < (monochrome ? 1u : 4u); ++p) {
            fb.planes[p].reservedBytes = fb.geometry.chunkCount * fb.geometry.chunkBytes;
            fb.planes[p].base = PlatformReserve(fb.planes[p].reservedBytes);
            ASSERT_NE(fb.planes[p].base, nullptr);
        }
        // Set last: if a reservation fails, the assertion returns from this function before the
        // frame is marked usable.
        fb.geometry.usable = true;
    }
    // A poster of n x n pages of the given single-page size.
    void Poster(u16 n, u16 pageLines, u16 bytesPerLine, bool monochrome, u16 bandLines = 128) {
        // Reads the resolution, so a test that changes it must do so before calling Poster.
        const bool halve = (n == 5 || n == 6) && job->settings.resolution > 300;
        for (u32 i = 0; i < n; ++i)
            for (u32 j = 0; j < n; ++j)
                fb.geometry.tileColumnOffset[i][j] = u16(halve ? (j * bytesPerLine) >> 1 : j * bytesPerLine);
        // Tile offsets are in bytes and the same for every row i. With five tiles of 596 bytes at
        // 600 dpi, column 3 starts at 3 * 596 / 2 = 894 instead of 1788.
        job->settings.tilesPerSide = n;
        // The poster line is n times as wide, so the chunk gets about 1/n of the band's lines,
        // rounded up: 128 gives 64 for n = 2, 43 for n = 3 and 26 for n = 5.
        Geometry(u16(n * pageLines), u16(n * bytesPerLine), u16((bandLines + n - 1) / n), bandLines, monochrome);
    }
    // Commits a chunk on first use and records its flag and address; later calls return the
    // recorded address. Calling it without setting a pixel is how tests make a committed but blank
    // chunk.
    u8* Chunk(u32 plane, u32 k) {
        FramePlane& p = fb.planes[plane];
        if (!p.committed[k]) {
            u8* at = p.base + k * fb.geometry.chunkBytes;
            EXPECT_TRUE(PlatformCommit(at, fb.geometry.chunkBytes));
            p.committed[k] = 1;
            p.chunkAddr[k] = at;
        }
        return p.chunkAddr[k];
    }
    void Pixel(u32 plane, u32 y, u32 x) {
        Chunk(plane, y / fb.geometry.chunkLines)[(y % fb.geometry.chunkLines) * fb.geometry.bytesPerLine + x / 8] |= u8(0x80 >> (x % 8));
    }
    // An uncommitted chunk reads as blank; testing the flag first avoids touching memory that may
    // not be there.
    bool PixelAt(u32 plane, u32 y, u32 x) const {
        const FramePlane& p = fb.planes[plane];
        const u32 k = y / fb.geometry.chunkLines;
        return p.committed[k] && (p.chunkAddr[k][(y % fb.geometry.chunkLines) * fb.geometry.bytesPerLine + x / 8] & (0x80 >> (x % 8)));
    }
    // Back to a fresh job and printer, for cases in a loop.
    void Reset() {
        // The order matters: the planes must be released while the job still holds their
        // addresses, and SetUp must refill the settings after the memset wipes them.
        TearDown();
        std::memset(static_cast<void*>(job.get()), 0, sizeof(JobState));
        SetUp();
        printer.documents = {""};
        printer.calls.clear();
    }
    // Flushes first so that output still held in the spool buffer reaches the recording printer,
    // then parses all the bytes recorded so far.
    std::vector<Element> Sent() {
        SpoolFlush(*job);
        return Parse(printer.AllBytes());
    }
};

// ---- EmitPlanes --------------------------------------------------------------

TEST_F(EmitTest, BlackOnlyColourSheetSendsMonoK) {
    Geometry(1000, 64, 128, 128, false);
    Pixel(PLANE_K, 300, 100);
    EmitPlanes(*job);
    const auto all = Sent();
    EXPECT_EQ(Texts(all), (std::vector<std::string>{"$PJL COLOR MONO K", "$PJL BITMAP START", "<band 2>"}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].lines, 128);
    // The header gives the width in pixels: 64 bytes * 8 = 512.
    EXPECT_EQ(all[2].width, 512);
    const Bytes band = Decode(all[2], 64);
    EXPECT_EQ(band[(300 - 256) * 64 + 100 / 8], 0x80 >> (100 % 8));
}

TEST_F(EmitTest, OneCyanMarkSendsFourPlaneHeaders) {
    Geometry(1000, 64, 128, 128, false);
    Pixel(PLANE_C, 5, 200);
    EmitPlanes(*job);
    EXPECT_EQ(Texts(Sent()),
              (std::vector<std::string>{"$PJL COLOR CMYK K", "$PJL BITMAP START", "$PJL COLOR CMYK C",
                                        "$PJL BITMAP START", "<band 0>", "$PJL COLOR CMYK M", "$PJL BITMAP START",
                                        "$PJL COLOR CMYK Y", "$PJL BITMAP START"}));
}

TEST_F(EmitTest, CommittedFlagsAloneMakeAColourSheet) {
    // A committed but blank magenta chunk: four headers, no band at all.
    Geometry(1000, 64, 128, 128, false);
    // No pixel is set here, so the colour decision can come from nothing but the chunk's committed
    // flag.
    Chunk(PLANE_M, 3);
    EmitPlanes(*job);
    const auto all = Sent();
    // Four planes with two text lines each. K and C take elements 0 to 3, so magenta starts at 4.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].text, "$PJL COLOR CMYK M");
}

TEST_F(EmitTest, BlackKnocksOutColour) {
    Geometry(256, 64, 128, 128, false);
    for (u32 x = 40; x < 120; ++x) Pixel(PLANE_K, 130, x);  // black over part of the cyan
    for (u32 x = 100; x < 200; ++x) Pixel(PLANE_C, 130, x);
    Pixel(PLANE_C, 10, 10);  // cyan band 0 has no black band beside it
    EmitPlanes(*job);
    // Knock-out changes the frame buffer itself. Black covers pixels 40 to 119 and cyan 100 to
    // 199, so cyan keeps 120 to 199.
    for (u32 x = 100; x < 200; ++x) EXPECT_EQ(PixelAt(PLANE_C, 130, x), x >= 120) << x;
    EXPECT_TRUE(PixelAt(PLANE_C, 10, 10));
    EXPECT_TRUE(PixelAt(PLANE_K, 130, 100));

    const auto all = Sent();
    // Holds pointers into all, which must therefore stay alive and unchanged while they are used.
    std::vector<const Element*> cyan;
    bool inCyan = false;
    for (const auto& e : all) {
        // The cyan header turns the flag on, the BITMAP START after it keeps it on, and the next
        // plane's header turns it off.
        if (!e.text.empty()) inCyan = e.text == "$PJL COLOR CMYK C" || (inCyan && e.text == "$PJL BITMAP START");
        else if (inCyan) cyan.push_back(&e);
    }
    ASSERT_EQ(cyan.size(), 2u);
    EXPECT_EQ(cyan[1]->index, 1);
    const Bytes band = Decode(*cyan[1], 64);
    for (u32 x = 0; x < 512; ++x)
        EXPECT_EQ(bool(band[2 * 64 + x / 8] & (0x80 >> (x % 8))), x >= 120 && x < 200) << x;
}

// Cyan wholly under black: knocked out to nothing, its band is not sent and
// its chunk goes back to the spare chunks (zero, for the next sheet), while
// the sheet still names all four planes.
TEST_F(EmitTest, ColourKnockedOutToNothingIsKeptAsASpare) {
    Geometry(256, 64, 128, 128, false);
    for (u32 x = 40; x < 120; ++x) Pixel(PLANE_K, 130, x), Pixel(PLANE_C, 130, x);
    EmitPlanes(*job);
    const FramePlane& cyan = fb.planes[PLANE_C];
    EXPECT_EQ(cyan.committed[1], 0);
    EXPECT_EQ(cyan.spare[1], 1);
    // Takes chunk 1's address from the plane base, as the chunk is no longer marked committed.
    // Reading it requires that a spare chunk's memory stays accessible.
    const u8* chunk = cyan.base + fb.geometry.chunkBytes;
    EXPECT_EQ(std::count(chunk, chunk + fb.geometry.chunkBytes, 0), s64(fb.geometry.chunkBytes));
    EXPECT_EQ(Texts(Sent()),
              (std::vector<std::string>{"$PJL COLOR CMYK K", "$PJL BITMAP START", "<band 1>", "$PJL COLOR CMYK C",
                                        "$PJL BITMAP START", "$PJL COLOR CMYK M", "$PJL BITMAP START",
                                        "$PJL COLOR CMYK Y", "$PJL BITMAP START"}));
}

TEST_F(EmitTest, MonochromeSheetHasNoPlaneHeaderAndChunkNumbers) {
    Geometry(6814, 596, 128, 128, true);
    // Leaves gaps between the used chunks, so the expected band numbers show that a band carries
    // its chunk number and not a running count.
    for (u32 k : {0u, 3u, 53u}) Pixel(PLANE_K, k * 128 + 7, 300 + k);
    Chunk(PLANE_K, 20);  // committed, blank: not sent
    EmitPlanes(*job);
    EXPECT_EQ(Texts(Sent()), (std::vector<std::string>{"<band 0>", "<band 3>", "<band 53>"}));
}

TEST_F(EmitTest, UnusableFrameSendsNothing) {
    Geometry(1000, 64, 128, 128, false);
    Pixel(PLANE_K, 3, 3);
    fb.geometry.usable = false;
    EmitPlanes(*job);
    EmitTiles(*job, 2);
    EXPECT_TRUE(printer.calls.empty());
}

TEST_F(EmitTest, EveryBandOfAFullColourSheetDecodes) {
    // 600 lines need five bands of 128, which is 640 lines; the buffers below have room for the
    // padding of the last band.
    Geometry(600, 100, 128, 128, false);
    std::mt19937 rng(9);
    for (int k = 0; k < 3000; ++k) Pixel(rng() % 4, rng() % 600, rng() % 800);
    // Fills the last line of the page, so the partly used band 4 is sure to carry data.
    for (u32 x = 0; x < 800; ++x) Pixel(PLANE_Y, 599, x);
    // The expected planes must be built before EmitPlanes runs, because emission clears
    // knocked-out pixels in the frame buffer.
    std::vector<Bytes> want(4, Bytes(5 * 128 * 100));
    for (u32 p = 0; p < 4; ++p)
        for (u32 y = 0; y < 600; ++y)
            for (u32 x = 0; x < 800; ++x) {
                // Plane 0 is black and passes unchanged; a colour pixel survives where black is
                // not set.
                const bool on = PixelAt(p, y, x) && (p == 0 || !PixelAt(0, y, x));
                if (on) want[p][y * 100 + x / 8] |= u8(0x80 >> (x % 8));
            }
    EmitPlanes(*job);
    std::vector<Bytes> got(4, Bytes(5 * 128 * 100));
    int plane = -1;
    for (const auto& e : Sent()) {
        // Counts plane headers, which works as a plane number because the planes are sent in the
        // order of their indices, K, C, M, Y.
        if (e.text.rfind("$PJL COLOR CMYK ", 0) == 0) ++plane;
        if (!e.text.empty()) continue;
        ASSERT_GE(plane, 0);
        ASSERT_LT(e.index, 5);
        const Bytes band = Decode(e, 100);
        // Bands that were not sent stay zero in got, so a non-blank band wrongly left out shows up
        // as a difference.
        std::copy(band.begin(), band.end(), got[plane].begin() + e.index * 128 * 100);
    }
    EXPECT_EQ(plane, 3);
    for (u32 p = 0; p < 4; ++p) EXPECT_TRUE(got[p] == want[p]) << "plane " << p;
}

// ---- EmitTiles ---------------------------------------------------------------

struct Mark {
    u32 line, pixel;  // in the poster frame buffer
};

// One poster layout as the checks see it. The overlap is the effective value, which can differ
// from the tileOverlap put in the settings.
struct TileCase {
    u16 n;
    u16 pageLines, bytesPerLine;  // one printed page
    u32 overlap;                  // the overlap the tiles must show (after halving and limiting)
    bool doubled;
};

class TileTest : public EmitTest {
protected:
    // Where every mark must appear on every tile page, by the tile rules:
    // (page, line, pixel).
    std::set<std::tuple<u32, u32, u32>> Expected(const TileCase& t, const std::vector<Mark>& marks) {
        std::set<std::tuple<u32, u32, u32>> want;
        const u32 T = t.pageLines, g = t.bytesPerLine, ov = t.overlap;
        // Splits the overlap into whole 32-bit words to step back and a pixel shift to the right.
        // An overlap of 40 gives back = 2 and s = 8; 64 gives back = 2 and s = 0.
        const u32 s = ov % 32, back = (ov + 31) / 32;
        // Lines are read in whole words, half as many when doubling. 596 bytes give 149 words or
        // 4768 pixels, and doubled 74 words or 2368 pixels, the odd half word being dropped.
        const u32 readPixels = 32 * (t.doubled ? g / 8 : g / 4);
        for (u32 i = 0; i < t.n; ++i)
            for (u32 o = 0; o < t.n; ++o) {
                const u32 m = i == 0 ? 0 : ov;
                // First source line of row i, which moves back by the overlap once per row. Row 1
                // of 6814 lines with overlap 64 starts at 6750; doubled, row 3 with overlap 32
                // starts at 10221 - 96 = 10125.
                const s64 w0 = t.doubled ? s64(i * T / 2) - s64(i * m) : s64(i * T) - s64(i * m);
                const s64 u = t.doubled ? T / 2 : T;
                // First source pixel of column o. With 596 bytes and overlap 64, column 1 starts
                // at 8 * (596 - 8) = 4704.
                const s64 xBase = 8 * (s64(fb.geometry.tileColumnOffset[i][o]) - 4 * s64(o) * back);
                const u32 page = i * t.n + o;
                for (const Mark& mk : marks) {
                    // Signed arithmetic lets a mark above or left of the tile come out negative
                    // and be skipped. A mark in an overlap passes for more than one tile and is
                    // expected on each of those pages.
                    const s64 y = s64(mk.line) - w0, xs = s64(mk.pixel) - xBase;
                    if (y < 0 || y >= u || xs < 0 || xs >= readPixels) continue;
                    const s64 x = xs + s;
                    if (!t.doubled) {
                        // Pixels that the shift pushes past the end of the words read are lost.
                        if (x < readPixels) want.insert({page, u32(y), u32(x)});
                        continue;
                    }
                    if (2 * x + 1 >= 2 * readPixels) continue;
                    for (u32 dy : {0u, 1u})
                        for (u32 dx : {0u, 1u}) want.insert({page, u32(2 * y + dy), u32(2 * x + dx)});
                }
            }
        return want;
    }

    // Sends the poster and compares every page with the marks' positions.
    void Check(const TileCase& t, const std::vector<Mark>& marks) {
        // Needs tileOverlap and Poster set up beforehand, and a monochrome frame or at least no
        // colour marks, since the pages are compared with black alone.
        for (const Mark& m : marks) Pixel(PLANE_K, m.line, m.pixel);
        EmitTiles(*job, t.n);
        const auto all = Sent();
        const u32 T = t.pageLines, g = t.bytesPerLine, f = fb.geometry.bandLines;
        const u32 bandsPerPage = (T + f - 1) / f;
        std::vector<Bytes> pages;
        std::vector<std::set<u16>> seen;
        bool inPage = false;
        for (const auto& e : all) {
            if (e.text.rfind("$PJL RESOLUTION = ", 0) == 0) {
                EXPECT_FALSE(inPage);
                inPage = true;
                // Each page starts as a zeroed buffer of whole bands, so pages and bands that
                // receive no data are compared as blank.
                pages.emplace_back(size_t(bandsPerPage) * f * g);
                seen.emplace_back();
            } else if (e.text == "$PJL PRINT 4") {
                EXPECT_TRUE(inPage);
                inPage = false;
            } else if (e.text.empty()) {
                ASSERT_TRUE(inPage);
                EXPECT_EQ(e.lines, f);
                EXPECT_EQ(e.width, 8 * g);
                ASSERT_LT(e.index, bandsPerPage);
                EXPECT_TRUE(seen.back().insert(e.index).second) << "band " << e.index << " sent twice";
                const Bytes band = Decode(e, u16(g));
                std::copy(band.begin(), band.end(), pages.back().begin() + size_t(e.index) * f * g);
            } else {
                EXPECT_EQ(e.text.find("COLOR"), std::string::npos) << "plane header in a tile";
            }
        }
        // Pages come row by row, page i * n + o, and a page without marks is still printed.
        ASSERT_EQ(pages.size(), size_t(t.n) * t.n);
        std::vector<Bytes> want(pages.size(), Bytes(size_t(bandsPerPage) * f * g));
        for (const auto& [page, y, x] : Expected(t, marks)) want[page][size_t(y) * g + x / 8] |= u8(0x80 >> (x % 8));
        for (size_t p = 0; p < pages.size(); ++p) {
            if (pages[p] == want[p]) continue;
            // Reports the first differing byte of a page, which is enough to locate the fault
            // without flooding the log.
            const auto diff = std::mismatch(pages[p].begin(), pages[p].end(), want[p].begin());
            const size_t at = size_t(diff.first - pages[p].begin());
            ADD_FAILURE() << "page " << p << " line " << at / g << " byte " << at % g << ": got "
                          << int(*diff.first) << ", want " << int(*diff.second);
        }
    }

    // Marks on the edges of every tile's source area and at random, in a few
    // chunks only so that blank chunks are skipped.
    std::vector<Mark> Marks(const TileCase& t, u32 seed) {
        std::vector<Mark> marks;
        std::mt19937 engine(seed);
        // The engine's result type may be wider than 32 bits, and a wider value would be a
        // narrowing error inside the braces below.
        auto rng = [&] { return u32(engine()); };
        const u32 lines = fb.geometry.pageLines, width = fb.geometry.bytesPerLine * 8u;
        for (u32 k = 0; k < 150; ++k) {
            const u32 band = rng() % 12;  // a dozen regions of lines
            // The clamp matters for short posters: with 120 lines, region 11 starts at 110 and the
            // random part can reach 149. Braced initialisers are evaluated left to right, so a
            // seed gives the same marks everywhere.
            marks.push_back({std::min(lines - 1, band * lines / 12 + rng() % 40), rng() % width});
        }
        for (u32 i = 0; i < t.n; ++i) {
            const u32 top = t.doubled ? i * t.pageLines / 2 : i * t.pageLines;
            // Tries the line before, on and after each tile's first source line to catch errors of
            // one; lines outside the poster are dropped.
            for (s64 d : {-1, 0, 1}) {
                const s64 y = s64(top) - s64(i) * t.overlap + d;
                if (y >= 0 && y < lines) marks.push_back({u32(y), rng() % width});
            }
            const u32 bottom = top + (t.doubled ? t.pageLines / 2 : t.pageLines) - 1;
            marks.push_back({std::min(bottom, lines - 1), rng() % width});
        }
        for (u32 o = 0; o < t.n; ++o) {
            // Row 0's offsets serve for all rows, because Poster fills every row alike.
            const s64 x0 = 8 * (s64(fb.geometry.tileColumnOffset[0][o]) - 4 * s64(o) * ((t.overlap + 31) / 32));
            // Besides the tile's left edge, 31, 32 and 33 test the boundary of the first 32-bit
            // word, where a shift carries bits across.
            for (s64 d : {-1, 0, 1, 31, 32, 33})
                if (x0 + d >= 0 && x0 + d < width) marks.push_back({rng() % lines, u32(x0 + d)});
        }
        return marks;
    }
};

TEST_F(TileTest, TwoTilesPerSideOnA4) {
    // Covers no overlap, whole words without a shift (64), and a step back of two words with a
    // shift of 8 (40).
    for (u32 overlap : {0u, 64u, 40u}) {
        SCOPED_TRACE(overlap);
        // Each case needs a clean frame: Poster reserves new planes, and old committed flags would
        // point at the previous ones.
        Reset();
        job->settings.tileOverlap = u16(overlap);
        Poster(2, 6814, 596, true);
        const TileCase t{2, 6814, 596, overlap, false};
        Check(t, Marks(t, overlap + 1));
    }
}

TEST_F(TileTest, TwoTilesPerSideExamples) {
    // Overlap 64: the top-right page starts two words back, at byte 588; the
    // bottom-left page starts at source line 6750.
    job->settings.tileOverlap = 64;
    Poster(2, 6814, 596, true);
    Pixel(PLANE_K, 0, 588 * 8);     // first pixel of the top-right page
    Pixel(PLANE_K, 6750, 0);        // first pixel of the bottom-left page
    Pixel(PLANE_K, 6813, 8);        // line 6813 is line 63 of bottom-left band 0
    EmitTiles(*job, 2);
    std::vector<std::vector<Element>> pages;
    for (auto& e : Sent()) {
        // A resolution line opens a page, so bands are collected under the page last opened.
        if (e.text == "$PJL RESOLUTION = 600") pages.emplace_back();
        if (e.text.empty()) pages.back().push_back(std::move(e));
    }
    ASSERT_EQ(pages.size(), 4u);
    ASSERT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(pages[1][0].index, 0);
    EXPECT_EQ(Decode(pages[1][0], 596)[0], 0x80);
    ASSERT_EQ(pages[2].size(), 1u);
    const Bytes bottomLeft = Decode(pages[2][0], 596);
    EXPECT_EQ(bottomLeft[0], 0x80);
    EXPECT_EQ(bottomLeft[63 * 596 + 1], 0x80);
    // Top-left: all three marks; line 6813 is page line 6813, in band 53.
    ASSERT_EQ(pages[0].size(), 3u);
    EXPECT_EQ(pages[0][1].index, 52);
    EXPECT_EQ(pages[0][2].index, 53);
    EXPECT_EQ(Decode(pages[0][2], 596)[(6813 - 53 * 128) * 596 + 1], 0x80);
    EXPECT_TRUE(pages[3].empty());
}

TEST_F(TileTest, FiveTilesDoubleEveryPixel) {
    job->settings.tileOverlap = 64;  // halved to 32
    Poster(5, 6814, 596, true);
    // An overlap of 32 is one whole word, so this case doubles without a pixel shift.
    const TileCase t{5, 6814, 596, 32, true};
    Check(t, Marks(t, 5));
}

TEST_F(TileTest, FiveTilesAt300DpiAreNotDoubled) {
    // A4 at 300 dpi: 3407 lines of 300 bytes, bands of 256 lines; the overlap
    // is not halved.
    job->settings.resolution = 300;
    job->settings.tileOverlap = 40;
    Poster(5, 3407, 300, true, 256);
    // Here 40 gives a shift of 8, so the shift is covered with five tiles too.
    const TileCase t{5, 3407, 300, 40, false};
    Check(t, Marks(t, 6));
}

TEST_F(TileTest, OverlapIsLimitedToStayInsideThePoster) {
    struct LimitCase {
        u16 pageLines, bytesPerLine, overlap;
        u32 used;
    };
    // Horizontal limit 32 x words per tile line, vertical limit the tile's lines.
    const LimitCase cases[] = {
        {64, 8, 1000, 64},   // both limits 64
        {40, 16, 100, 40},   // vertical limit 40, shift 8
        {300, 8, 65, 64},    // horizontal limit: 2 words
        {300, 8, 64, 64},    // at the limit: unchanged
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.overlap);
        Reset();
        job->settings.tileOverlap = c.overlap;
        Poster(3, c.pageLines, c.bytesPerLine, true);
        // Expects the limited overlap, while the settings hold the requested one; a missing limit
        // would move the marks.
        const TileCase t{3, c.pageLines, c.bytesPerLine, c.used, false};
        Check(t, Marks(t, c.overlap));
    }
}

TEST_F(TileTest, ColourPostersSendEveryPlaneWithoutKnockOut) {
    job->settings.tileOverlap = 0;
    Poster(2, 200, 16, false);
    Pixel(PLANE_K, 10, 10);
    Pixel(PLANE_C, 10, 10);
    Pixel(PLANE_Y, 250, 200);
    EmitTiles(*job, 2);
    std::vector<std::string> texts = Texts(Sent());
    // Drops the other $PJL lines, leaving the bands and the page ends that show which page each
    // band belongs to.
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [](const std::string& s) { return s.rfind("$PJL", 0) == 0 && s != "$PJL PRINT 4"; }),
                texts.end());
    // Page 0: black and cyan band 0; page 3: yellow band 0 (line 50, pixel 72).
    EXPECT_EQ(texts, (std::vector<std::string>{"<band 0>", "<band 0>", "$PJL PRINT 4", "$PJL PRINT 4",
                                               "$PJL PRINT 4", "<band 0>", "$PJL PRINT 4"}));
    // The cyan pixel under black is still in the frame buffer, unlike after EmitPlanes.
    EXPECT_TRUE(PixelAt(PLANE_C, 10, 10));
}

}  // namespace
}  // namespace drvfb
