// The text builder of the job and page headers: text is assembled in a
// zero-filled work area and sent with one write.
#pragma once

#include "platform/bytes.h"
#include "platform/platform.h"
#include "stream/output_channel.h"

namespace drvfb {

constexpr u32 HEADER_AREA_SIZE = 512;

// Text that would not fit is cut off (the longest header is far below the
// area's size).
struct HeaderText {
    u8* bytes;
    u32 length;

    void Add(const char* text) {
        while (*text && length < HEADER_AREA_SIZE) bytes[length++] = u8(*text++);
    }
    void Decimal(s32 value) {
        char digits[12];
        int n = 0;
        u32 magnitude = value < 0 ? 0u - u32(value) : u32(value);
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) Add("-");
        char text[12];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = 0;
        Add(text);
    }
    void Line(const char* text, const char* value = "") {
        Add(text);
        Add(value);
        Add("\r\n");
    }
};

// Builds text with build(HeaderText&) and sends it; without a work area the
// element is not sent.
template <typename Build>
void SendText(OutputChannel& channel, Build build) {
    HeaderText text{static_cast<u8*>(PlatformAlloc(HEADER_AREA_SIZE)), 0};
    if (!text.bytes) return;
    build(text);
    SpoolWrite(channel, text.bytes, text.length);
    PlatformFree(text.bytes);
}

}  // namespace drvfb
