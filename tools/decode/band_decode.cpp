// Band payload decoders: byte runs (6), run vectors (4) and the block
// dictionary (16). Each decoder checks every rule of its format and stops at
// the first violation, reporting its byte offset in the payload. No payload,
// however malformed, makes a decoder read or write outside its buffers.
#include "band_decode.h"

#include <cstring>

namespace drvfb::tool {

namespace {

// Expands one compressed band payload into lines * bpl bytes of bitmap. DecodeBand picks the
// decoder by method number; each decoder clears the band, then walks the payload with a cursor p
// and writes a code's output only once its checks have passed. The start of the current code is
// kept in `at`, so most errors point at the code rather than at the byte reached. A decoder that
// reaches its end hands the count of consumed bytes to CheckPadding, whose verdict becomes the
// result. After a failure the band still holds whatever was decoded before it. No state survives
// between calls.
void ClearBand(uint8_t* band, size_t bytes) {
    // An empty band may come with a null pointer, which memset must not be given even for zero
    // bytes.
    if (bytes) std::memset(band, 0, bytes);
}

DecodeResult Fail(size_t offset, const char* message) { return {false, offset, message}; }

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t(3); }

// The bytes after the last code: zero padding up to the next multiple of 4,
// nothing more.
DecodeResult CheckPadding(const uint8_t* payload, size_t n, size_t used) {
    // With used = 5, want is 8: a payload of 7 bytes fails at offset 7 and one of 12 at offset 8.
    // Nonzero padding is reported ahead of a wrong length.
    const size_t want = RoundUp4(used);
    for (size_t i = used; i < n && i < want; ++i)
        if (payload[i] != 0) return Fail(i, "padding byte is not zero");
    if (n < want) return Fail(n, "payload length is not a multiple of 4");
    if (n > want) return Fail(want, "bytes after the end of the band");
    return {};
}

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

DecodeResult DecodeBand(uint8_t method, const uint8_t* payload, size_t n, uint8_t* band, uint16_t lines,
                        uint16_t bpl) {
    switch (method) {
    case 4: return DecodeRunVectors(payload, n, band, lines, bpl);
    case 6: return DecodeByteRuns(payload, n, band, lines, bpl);
    case 16: return DecodeBlockDictionary(payload, n, band, lines, bpl);
    // The band is left untouched here, not cleared.
    default: return {false, 0, "unknown method"};
    }
}

// Method 6: every line by itself, codes never crossing its end.
DecodeResult DecodeByteRuns(const uint8_t* payload, size_t n, uint8_t* band, uint16_t lines,
                            uint16_t bpl) {
    ClearBand(band, size_t(lines) * bpl);
    size_t p = 0;
    for (size_t line = 0; line < lines; ++line) {
        uint8_t* out = band + line * bpl;
        size_t x = 0;
        while (x < bpl) {
            const size_t at = p;
            if (p >= n) return Fail(at, "payload ends inside a line");
            const uint8_t c = payload[p++];
            size_t count;
            bool run;
            if (c < 0x80) {
                run = c >= 0x40;
                // One-byte codes: 0x00 to 0x3F copy 1 to 64 literal bytes, 0x40 to 0x7F repeat one
                // byte 65 down to 2 times.
                count = run ? size_t(0x81 - c) : size_t(c) + 1;
            } else {
                if (p >= n) return Fail(at, "payload ends inside a code");
                // Two-byte codes carry a 14-bit value: literals run from 1 to 16384 bytes, while
                // repeats count downwards, C0 00 giving 16385 and FF FF giving 2.
                const size_t v = (size_t(c & 0x3F) << 8) | payload[p++];
                run = c >= 0xC0;
                count = run ? 0x3FFF - v + 2 : v + 1;
            }
            // x is below bpl here, so the subtraction cannot wrap; this must come before either
            // write to the line.
            if (count > bpl - x) return Fail(at, "code crosses the end of its line");
            if (run) {
                if (p >= n) return Fail(at, "payload ends inside a code");
                std::memset(out + x, payload[p++], count);
            } else {
                if (count > n - p) return Fail(at, "payload ends inside a code");
                std::memcpy(out + x, payload + p, count);
                p += count;
            }
            x += count;
        }
    }
    return CheckPadding(payload, n, p);
}

// Method 4: code words relative to the previous run until the word 0x0000.
DecodeResult DecodeRunVectors(const uint8_t* payload, size_t n, uint8_t* band, uint16_t lines,
                              uint16_t bpl) {
    ClearBand(band, size_t(lines) * bpl);
    const int64_t width = int64_t(bpl) * 8;  // pixels per line
    int64_t refLine = 0, refStart = 0;
    int64_t prevLine = -1, prevEnd = 0;      // end (exclusive) of the last run
    size_t p = 0;
    for (;;) {
        const size_t at = p;
        if (p + 2 > n) return Fail(n, "terminator missing");
        const uint8_t b0 = payload[p];
        int64_t line, start, length, count, delta;
        int form;  // 0 short, 1 medium, 2 long
        if (b0 < 0x80) {
            // The zero word is free to serve as terminator because a run of length 0 is refused
            // anyway.
            if (b0 == 0 && payload[p + 1] == 0) {
                p += 2;
                break;
            }
            form = 0;
            // Example: 45 FE gives count 1, length 5, delta -2, so the run lies one line down and
            // starts two pixels left of the previous run's start.
            count = (b0 >> 6) & 1;
            length = b0 & 0x3F;
            delta = int8_t(payload[p + 1]);
            p += 2;
            line = refLine + count;
            start = refStart + delta;
        } else if (b0 < 0xC0) {
            if (p + 4 > n) return Fail(at, "payload ends inside a code word");
            form = 1;
            const uint16_t w0 = Be16(payload + p), w1 = Be16(payload + p + 2);
            if ((w1 & 0xC000) != 0x8000) return Fail(at + 2, "medium word: second half is not 10xx");
            // The left shift drops the two form bits and brings the value's sign bit to the top,
            // so the right shift extends it: 0xBFFF becomes 0xFFFC, then -1.
            delta = int64_t(int16_t(uint16_t(w0 << 2))) >> 2;  // 14-bit two's complement
            count = (w1 >> 12) & 3;
            length = w1 & 0x0FFF;
            p += 4;
            line = refLine + count;
            start = refStart + delta;
        } else {
            if (p + 6 > n) return Fail(at, "payload ends inside a code word");
            form = 2;
            const uint32_t d = Be32(payload + p);
            const uint16_t w1 = Be16(payload + p + 4);
            if ((w1 & 0xC000) != 0xC000) return Fail(at + 4, "long word: length half is not 11xx");
            const int64_t distance = int64_t(int32_t(d << 2)) >> 2;  // 30-bit two's complement
            length = w1 & 0x3FFF;
            p += 6;
            if (width == 0) return Fail(at, "run outside the band");
            const int64_t pos = refLine * width + refStart + distance;
            if (pos < 0) return Fail(at, "run outside the band");
            line = pos / width;
            start = pos % width;
            count = line - refLine;
            delta = start - refStart;
        }
        if (length == 0) return Fail(at, "run of length 0");
        if (line >= lines || start < 0 || start >= width) return Fail(at, "run outside the band");
        if (start + length > width) return Fail(at, "run crosses the end of its line");
        // A run of 4 pixels at 10 leaves prevEnd at 14, so the next run on that line may start at
        // 15 at the earliest.
        if (line < prevLine || (line == prevLine && start <= prevEnd))
            return Fail(at, "run out of raster order, overlapping or touching the previous run");
        // Each run must use the shortest form that holds its values: length 64 needs the medium
        // form even when count and delta would fit the short one.
        int wantForm = 0;
        if (count > 3 || length > 4095 || delta > 8191 || delta < -8192) wantForm = 2;
        else if (count > 1 || length > 63 || delta > 127 || delta < -128) wantForm = 1;
        if (form != wantForm) return Fail(at, "code word of another form than its values call for");

        uint8_t* row = band + size_t(line) * bpl;
        // The leftmost pixel is the top bit; OR keeps the pixels of an earlier run that shares the
        // byte.
        for (int64_t x = start; x < start + length; ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        refLine = prevLine = line;
        // The next delta is measured from this run's start, not its end.
        refStart = start;
        prevEnd = start + length;
    }
    return CheckPadding(payload, n, p);
}

// Method 16: slot numbers and new groups of the column-transposed band.
DecodeResult DecodeBlockDictionary(const uint8_t* payload, size_t n, uint8_t* band, uint16_t lines,
                                   uint16_t bpl) {
    const size_t raw = size_t(lines) * bpl;
    ClearBand(band, raw);
    const size_t groups = (raw + 3) / 4;
    // Slots 0 to 252 match the codes 0x00 to 0xFC that reach the lookup below. A slot not yet
    // filled reads as four zero bytes.
    uint8_t dictionary[253][4] = {};
    unsigned nextSlot = 0;
    size_t p = 0, group = 0;
    for (;;) {
        const size_t at = p;
        if (p >= n) return Fail(n, "end byte 0xFF missing");
        const uint8_t c = payload[p++];
        if (c == 0xFF) break;
        if (c == 0xFD) return Fail(at, "byte 0xFD");
        if (group >= groups) return Fail(at, "more groups than the band holds");
        uint8_t bytes[4];
        if (c == 0xFE) {
            if (n - p < 4) return Fail(at, "payload ends inside a new group");
            std::memcpy(bytes, payload + p, 4);
            std::memcpy(dictionary[nextSlot], bytes, 4);
            // After slot 252 filling restarts at 0, overwriting the oldest entry.
            nextSlot = nextSlot == 252 ? 0 : nextSlot + 1;
            p += 4;
        } else {
            std::memcpy(bytes, dictionary[c], 4);
        }
        // Byte q of the transposed band is byte (q mod lines) of column q / lines.
        for (size_t k = 0; k < 4; ++k) {
            const size_t q = group * 4 + k;
            if (q < raw) band[(q % lines) * bpl + q / lines] = bytes[k];
        }
        ++group;
    }
    if (group != groups) return Fail(p - 1, "band ends before all of its groups");
    return CheckPadding(payload, n, p);
}

}  // namespace drvfb::tool
