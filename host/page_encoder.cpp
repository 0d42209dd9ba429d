// Page rows to drawing commands, in chunks of whole commands.
#include <algorithm>
#include <cstring>

#include "drvfb/commands.h"
#include "drvfb_host.h"

namespace drvfb::host {

namespace {

constexpr size_t BITMAP_HEADER = 13;
constexpr size_t IMAGE_HEADER = 13;
constexpr size_t SCANLINE_HEADER = 7;
constexpr uint8_t SOURCE_COPY = 0xCC;
constexpr uint8_t SOURCE_OR = 0x88;  // SRCAND in white-is-one terms: ink is OR-ed
constexpr uint8_t EIGHT_BIT_MODE = 8;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

bool Emit(PageEncoder& e, const uint8_t* command, size_t size) {
    uint8_t* out = ReserveCommand(*e.sink, size);
    if (!out) return false;
    std::memcpy(out, command, size);
    return true;
}

// Moves the position to line y, column x with the shortest commands.
bool MoveTo(PageEncoder& e, uint32_t y, uint32_t x) {
    if (e.curY != y) {
        const int step = int(y) - int(e.curY);
        if (step >= -128 && step <= 127) {
            const uint8_t c[2] = {DRVFB_CMD_MOVE_Y, uint8_t(int8_t(step))};
            if (!Emit(e, c, sizeof c)) return false;
        } else {
            uint8_t c[3] = {DRVFB_CMD_SET_Y};
            PutLe16(c + 1, y);
            if (!Emit(e, c, sizeof c)) return false;
        }
        e.curY = uint16_t(y);
    }
    if (e.curX != x) {
        const int step = int(x) - int(e.curX);
        if (step >= -128 && step <= 127) {
            const uint8_t c[2] = {DRVFB_CMD_MOVE_X, uint8_t(int8_t(step))};
            if (!Emit(e, c, sizeof c)) return false;
        } else {
            uint8_t c[3] = {DRVFB_CMD_SET_X};
            PutLe16(c + 1, x);
            if (!Emit(e, c, sizeof c)) return false;
        }
        e.curX = uint16_t(x);
    }
    return true;
}

// Longest run of rows held before it becomes a command, which bounds the
// encoder's memory to a few hundred lines.
constexpr uint32_t MAX_RUN_ROWS = 256;

// Rows of a run that fit one command of `header` bytes plus `stride` bytes
// per row.
uint32_t RowsPerCommand(size_t header, size_t stride) {
    return std::min(MAX_RUN_ROWS, uint32_t((CHUNK_LIMIT - header) / stride));
}

bool FlushBits(PageEncoder& e) {
    if (e.bitsRows == 0) return true;
    const uint32_t rows = e.bitsRows;
    e.bitsRows = 0;
    const size_t stride = size_t(e.bitsLastWord - e.bitsFirstWord + 1) * 4;
    if (!MoveTo(e, e.bitsTop, e.bitsFirstWord * 32)) return false;
    uint8_t* out = ReserveCommand(*e.sink, BITMAP_HEADER + rows * stride);
    if (!out) return false;
    std::memset(out, 0, BITMAP_HEADER);
    out[0] = DRVFB_CMD_BITMAP;
    PutLe16(out + 5, rows);
    PutLe16(out + 7, uint32_t(stride * 8));
    const size_t from = size_t(e.bitsFirstWord) * 4;
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(out + BITMAP_HEADER + r * stride, e.bits.data() + r * e.layout.bytesPerLine + from, stride);
    ++e.stats.bitmaps;
    return true;
}

// The black pixels of a grey run, once more as a bitmap OR-ed onto the image
// just sent: black is full ink in any halftone, so this changes nothing the
// image draws, and it keeps text on grey ground in one-bit form.
bool OverprintBlack(PageEncoder& e, uint32_t rows) {
    const uint32_t firstWord = e.greyLeft / 32, lastWord = (e.greyRight - 1) / 32;
    const size_t stride = size_t(lastWord - firstWord + 1) * 4;
    // Not e.scratch: that may hold the one-bit row whose arrival ends this run.
    std::vector<uint8_t>& bits = e.overprint;
    bits.assign(rows * stride, 0);
    bool black = false;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* values = e.grey.data() + size_t(r) * e.layout.width;
        uint8_t* out = bits.data() + r * stride;
        for (uint32_t x = e.greyLeft; x < e.greyRight; ++x)
            if (values[x] == 0) {
                const uint32_t bit = x - firstWord * 32;
                out[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
                black = true;
            }
    }
    if (!black) return true;
    const uint8_t sourceOr[2] = {DRVFB_CMD_SET_ROP, SOURCE_OR};
    const uint8_t sourceCopy[2] = {DRVFB_CMD_SET_ROP, SOURCE_COPY};
    if (!Emit(e, sourceOr, sizeof sourceOr) || !MoveTo(e, e.greyTop, firstWord * 32)) return false;
    uint8_t* out = ReserveCommand(*e.sink, BITMAP_HEADER + rows * stride);
    if (!out) return false;
    std::memset(out, 0, BITMAP_HEADER);
    out[0] = DRVFB_CMD_BITMAP;
    PutLe16(out + 5, rows);
    PutLe16(out + 7, uint32_t(stride * 8));
    std::memcpy(out + BITMAP_HEADER, bits.data(), rows * stride);
    ++e.stats.bitmaps;
    return Emit(e, sourceCopy, sizeof sourceCopy);
}

bool FlushGrey(PageEncoder& e) {
    if (e.greyRows == 0) return true;
    const uint32_t rows = e.greyRows;
    e.greyRows = 0;
    const uint32_t width = e.greyRight - e.greyLeft;
    const size_t stride = (width + 3) / 4 * 4;
    if (!MoveTo(e, e.greyTop, e.greyLeft)) return false;
    uint8_t* out = ReserveCommand(*e.sink, IMAGE_HEADER + rows * stride);
    if (!out) return false;
    out[0] = DRVFB_CMD_IMAGE;
    out[1] = 0;  // bit offset
    out[2] = 8;  // bits per pixel
    out[3] = 0;  // no palette: the bytes are grey values
    out[4] = 0;  // neither rotated nor mirrored
    PutLe16(out + 5, rows);
    PutLe16(out + 7, width);
    PutLe16(out + 9, rows);
    PutLe16(out + 11, width);
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* row = out + IMAGE_HEADER + r * stride;
        std::memcpy(row, e.grey.data() + size_t(r) * e.layout.width + e.greyLeft, width);
        std::memset(row + width, 0xFF, stride - width);
    }
    ++e.stats.images;
    return OverprintBlack(e, rows);
}

// A band of colour rows as scan lines: one column per command, from the
// band's bottom line upwards, right to left, since the interpreter moves one
// column left after each. White columns are stepped over.
bool FlushColour(PageEncoder& e) {
    if (e.colourRows == 0) return true;
    const uint32_t rows = e.colourRows;
    e.colourRows = 0;
    const uint32_t width = e.layout.width;
    const uint32_t bottom = e.colourTop + rows - 1;
    const size_t size = SCANLINE_HEADER + size_t(rows) * 4;
    for (uint32_t x = width; x-- > 0;) {
        bool inked = false;
        for (uint32_t r = 0; r < rows && !inked; ++r) {
            const uint8_t* p = e.colour.data() + (size_t(r) * width + x) * 4;
            inked = (p[0] & p[1] & p[2] & p[3]) != 0xFF;
        }
        if (!inked) continue;
        if (!MoveTo(e, bottom, x)) return false;
        uint8_t* out = ReserveCommand(*e.sink, size);
        if (!out) return false;
        out[0] = DRVFB_CMD_SCANLINE;
        out[1] = 0;
        out[2] = EIGHT_BIT_MODE;
        PutLe16(out + 3, rows);
        PutLe16(out + 5, rows);
        for (uint32_t k = 0; k < rows; ++k)
            std::memcpy(out + SCANLINE_HEADER + size_t(k) * 4,
                        e.colour.data() + (size_t(rows - 1 - k) * width + x) * 4, 4);
        if (e.curX != 0) --e.curX;
        ++e.stats.scanLines;
    }
    return true;
}

bool FlushAll(PageEncoder& e) { return FlushBits(e) && FlushGrey(e) && FlushColour(e); }

// Packs a row of grey values into one-bit ink when every value is 0 (black)
// or 255 (white); false as soon as one is neither. Eight pixels at a time:
// each byte must equal its top bit repeated, and the top bits, inverted, are
// gathered into one byte with pixel 0 in bit 7.
bool PackTwoLevel(const uint8_t* values, uint32_t width, uint8_t* out) {
    constexpr uint64_t LOW_BITS = 0x0101010101010101ull;
    constexpr uint64_t GATHER = 0x8040201008040201ull;
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        uint64_t v;
        std::memcpy(&v, values + x, 8);
        const uint64_t top = (v >> 7) & LOW_BITS;
        if (v != top * 0xFF) return false;
        out[x >> 3] = uint8_t(((top ^ LOW_BITS) * GATHER) >> 56);
    }
    if (x < width) {
        uint8_t last = 0;
        for (uint32_t i = 0; x + i < width; ++i) {
            const uint8_t v = values[x + i];
            if (v != 0 && v != 0xFF) return false;
            if (v == 0) last |= uint8_t(0x80 >> i);
        }
        out[x >> 3] = last;
    }
    return true;
}

}  // namespace

void InitChunkSink(ChunkSink& sink, ChunkWriter write, void* context) {
    sink.write = write;
    sink.context = context;
    sink.buffer.clear();
    sink.buffer.reserve(CHUNK_LIMIT);
    sink.failed = false;
    sink.bytesSent = 0;
    sink.chunksSent = 0;
}

uint8_t* ReserveCommand(ChunkSink& sink, size_t size) {
    if (sink.failed || size == 0 || size > CHUNK_LIMIT) return nullptr;
    if (sink.buffer.size() + size > CHUNK_LIMIT && !FlushChunk(sink)) return nullptr;
    const size_t at = sink.buffer.size();
    sink.buffer.resize(at + size);
    return sink.buffer.data() + at;
}

bool FlushChunk(ChunkSink& sink) {
    if (sink.failed) return false;
    if (sink.buffer.empty()) return true;
    if (!sink.write || !sink.write(sink.context, sink.buffer.data(), sink.buffer.size())) {
        sink.failed = true;
        return false;
    }
    sink.bytesSent += sink.buffer.size();
    ++sink.chunksSent;
    sink.buffer.clear();
    return true;
}

bool StartPageEncoder(PageEncoder& e, const PageLayout& layout, ChunkSink& sink) {
    e.layout = layout;
    e.sink = &sink;
    e.curY = e.curX = 0;
    e.bitsRows = e.greyRows = e.colourRows = 0;
    e.stats = EncoderStats{};
    e.bits.resize(size_t(RowsPerCommand(BITMAP_HEADER, 4)) * layout.bytesPerLine);
    uint8_t c[6] = {DRVFB_CMD_SET_ROP_COLOUR, SOURCE_COPY};
    PutLe32(c + 2, DRVFB_COLOUR_BLACK);
    return Emit(e, c, sizeof c);
}

bool PutOneBitRow(PageEncoder& e, uint32_t y, const uint8_t* row) {
    if (!FlushGrey(e) || !FlushColour(e)) return false;
    // The library drops every shape that reaches the page's last line.
    if (e.layout.lines == 0 || y + 1 >= e.layout.lines) return FlushBits(e);
    const uint32_t bpl = e.layout.bytesPerLine;
    uint32_t first = 0;
    for (uint64_t word = 0; first + 8 <= bpl; first += 8) {  // blank rows are most rows
        std::memcpy(&word, row + first, 8);
        if (word != 0) break;
    }
    while (first < bpl && row[first] == 0) ++first;
    if (first == bpl) return FlushBits(e);
    uint32_t last = bpl - 1;
    while (row[last] == 0) --last;
    const uint32_t firstWord = first / 4, lastWord = last / 4;
    if (e.bitsRows != 0) {
        const uint32_t unionFirst = std::min(firstWord, e.bitsFirstWord);
        const uint32_t unionLast = std::max(lastWord, e.bitsLastWord);
        const bool follows = y == e.bitsTop + e.bitsRows;
        if (!follows || e.bitsRows + 1 > RowsPerCommand(BITMAP_HEADER, size_t(unionLast - unionFirst + 1) * 4)) {
            if (!FlushBits(e)) return false;
        } else {
            e.bitsFirstWord = unionFirst;
            e.bitsLastWord = unionLast;
        }
    }
    if (e.bitsRows == 0) {
        e.bitsTop = y;
        e.bitsFirstWord = firstWord;
        e.bitsLastWord = lastWord;
    }
    std::memcpy(e.bits.data() + size_t(e.bitsRows) * bpl, row, bpl);
    ++e.bitsRows;
    ++e.stats.inkedRows;
    return true;
}

bool PutGreyRow(PageEncoder& e, uint32_t y, const uint8_t* row) {
    const uint32_t width = e.layout.width;
    e.scratch.assign(e.layout.bytesPerLine, 0);
    if (PackTwoLevel(row, width, e.scratch.data())) return PutOneBitRow(e, y, e.scratch.data());
    if (!e.layout.monochrome) {
        std::vector<uint8_t> rgb(size_t(width) * 3);
        for (uint32_t x = 0; x < width; ++x) rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = row[x];
        return PutRgbRow(e, y, rgb.data());
    }
    if (!FlushBits(e) || !FlushColour(e)) return false;
    if (y >= e.layout.lines) return FlushGrey(e);
    uint32_t left = 0;
    while (row[left] == 0xFF) ++left;  // the row is not all white
    uint32_t right = width;
    while (row[right - 1] == 0xFF) --right;
    if (e.greyRows != 0) {
        const uint32_t unionLeft = std::min(left, e.greyLeft);
        const uint32_t unionRight = std::max(right, e.greyRight);
        const bool follows = y == e.greyTop + e.greyRows;
        if (!follows || e.greyRows + 1 > RowsPerCommand(IMAGE_HEADER, (unionRight - unionLeft + 3) / 4 * 4)) {
            if (!FlushGrey(e)) return false;
        } else {
            e.greyLeft = unionLeft;
            e.greyRight = unionRight;
        }
    }
    if (e.greyRows == 0) {
        e.greyTop = y;
        e.greyLeft = left;
        e.greyRight = right;
        e.grey.resize(size_t(RowsPerCommand(IMAGE_HEADER, 4)) * width);
    }
    std::memcpy(e.grey.data() + size_t(e.greyRows) * width, row, width);
    ++e.greyRows;
    ++e.stats.inkedRows;
    return true;
}

bool PutRgbRow(PageEncoder& e, uint32_t y, const uint8_t* row) {
    const uint32_t width = e.layout.width;
    bool twoLevel = true;
    for (uint32_t x = 0; x < width && twoLevel; ++x) {
        const uint8_t* p = row + x * 3;
        twoLevel = (p[0] == 0 || p[0] == 0xFF) && p[1] == p[0] && p[2] == p[0];
    }
    if (twoLevel) {
        e.scratch.assign(e.layout.bytesPerLine, 0);
        for (uint32_t x = 0; x < width; ++x)
            if (row[x * 3] == 0) e.scratch[x >> 3] |= uint8_t(0x80 >> (x & 7));
        return PutOneBitRow(e, y, e.scratch.data());
    }
    if (e.layout.monochrome) {
        std::vector<uint8_t> grey(width);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 3;
            grey[x] = uint8_t((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
        }
        return PutGreyRow(e, y, grey.data());
    }
    if (!FlushBits(e) || !FlushGrey(e)) return false;
    if (y >= e.layout.lines) return FlushColour(e);
    if (e.colourRows != 0 && (y != e.colourTop + e.colourRows || e.colourRows == COLOUR_BAND_LINES))
        if (!FlushColour(e)) return false;
    if (e.colourRows == 0) {
        e.colourTop = y;
        e.colour.resize(size_t(COLOUR_BAND_LINES) * width * 4);
    }
    // Under-colour removal: the grey part of a colour goes to black. Values
    // are 255 - ink, so 255 is no ink, in the plane order K, Y, M, C of a scan
    // line pixel.
    uint8_t* out = e.colour.data() + size_t(e.colourRows) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + x * 3;
        const uint8_t c = uint8_t(255 - p[0]), m = uint8_t(255 - p[1]), yel = uint8_t(255 - p[2]);
        const uint8_t k = std::min({c, m, yel});
        out[x * 4] = uint8_t(255 - k);
        out[x * 4 + 1] = uint8_t(255 - (yel - k));
        out[x * 4 + 2] = uint8_t(255 - (m - k));
        out[x * 4 + 3] = uint8_t(255 - (c - k));
    }
    ++e.colourRows;
    ++e.stats.inkedRows;
    return true;
}

bool FinishPageEncoder(PageEncoder& e) { return FlushAll(e) && FlushChunk(*e.sink); }

}  // namespace drvfb::host
