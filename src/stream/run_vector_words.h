// The parts of the method 4 (run vectors) encoder that every form of it
// shares: the reference state, the bound of a line's words, one word checked
// against that bound and written byte by byte, and the band's end.
#pragma once

#include "platform/bytes.h"
#include "stream/printer_stream.h"

namespace drvfb {

struct RunVectorState {
    s32 bytes;     // code-word bytes so far
    s32 refLine;
    s32 refStart;
    s32 count;     // line - refLine for the line's first word, then 0
};

// The bound that the words up to the end of `line` must stay below: raw size
// - 4 (limit), or, when lower, the bound of the coming every-fifth-line
// check, so that words reaching it reject the band then already.
inline s32 RunVectorLineLimit(s32 line, s32 lines, u16 bytesPerLine, s32 limit) {
    const s32 check = line + 4 - line % 5;
    if (check < lines && (check + 1) * s32(bytesPerLine) < limit) return (check + 1) * s32(bytesPerLine);
    return limit;
}

// The word of the run [start, end), tested against the bound and written
// byte by byte (used near the bound); false when it rejects the band.
template <bool WRITE>
__attribute__((always_inline)) inline bool CheckedRunVectorWord(u8* out, RunVectorState& st, s32 line, u32 width,
                                                                s32 lineLimit, s32 start, s32 end) {
    const s32 length = end - start;
    const s32 delta = s16(start - st.refStart);
    const s32 count = st.count;
    const s32 mid = delta + 128, far = delta + 8192;
    const u32 isMedium = u32((1 - count) | (63 - length) | mid | (255 - mid)) >> 31;
    const u32 isLong = u32((3 - count) | (4095 - length) | far | (16383 - far)) >> 31;
    const s32 size = s32(2 + 2 * isMedium + 2 * isLong);
    if (st.bytes + size >= lineLimit) return false;
    if constexpr (WRITE) {
        const u64 shortWord = u64(u32(count << 6) + u32(length)) << 56 | u64(u8(delta)) << 48;
        const u64 mediumWord = u64(0x8000u + (u32(delta) & 0x3FFFu)) << 48 |
                               u64(0x8000u + (u32(count) << 12) + u32(length)) << 32;
        const u32 distance = u32(delta) + u32(count) * width;
        const u64 longWord = u64(0xC0000000u + (distance & 0x3FFFFFFFu)) << 32 | u64(0xC000u + u32(length)) << 16;
        u64 v = shortWord ^ ((shortWord ^ mediumWord) & (0 - u64(isMedium)));
        v ^= (v ^ longWord) & (0 - u64(isLong));
        for (s32 k = 0; k < size; ++k) out[st.bytes + k] = u8(v >> (56 - 8 * k));
    }
    st.bytes += size;
    st.refLine = line;
    st.refStart = start;
    st.count = 0;
    return true;
}

// After the last line: the final rejection, or the payload's length with its
// terminator and padding (written).
template <bool WRITE>
inline u32 EndRunVectors(u8* out, s32 bytes, s32 raw) {
    if (bytes + 4 >= raw) return RUN_VECTORS_REJECTED;
    const u32 size = u32(bytes);
    const u32 end = (size + 2 + 3) & ~3u;  // terminator, then 0x0000 to a multiple of 4
    if (WRITE)
        for (u32 k = size; k < end; ++k) out[k] = 0;
    return end;
}

}  // namespace drvfb
