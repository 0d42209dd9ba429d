// UTF-16 <-> UTF-8 conversion and the UTF-16 string helpers, the same on
// every system.
#include "platform/utf.h"

#include "platform/platform.h"

namespace drvfb {

// A null s converts to an empty string and succeeds; a zero capacity fails before out is touched,
// since not even the terminator would fit.
bool Utf16ToUtf8(const char16_t* s, char* out, u32 capacity, bool mapSeparators) {
    if (!capacity) return false;
    u32 n = 0;
    auto put = [&](u32 c) {
        u8 bytes[4];
        u32 len;
        if (c < 0x80) {
            bytes[0] = u8(c);
            len = 1;
        } else if (c < 0x800) {
            bytes[0] = u8(0xC0 | (c >> 6));
            bytes[1] = u8(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            bytes[0] = u8(0xE0 | (c >> 12));
            bytes[1] = u8(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = u8(0x80 | (c & 0x3F));
            len = 3;
        } else {
            bytes[0] = u8(0xF0 | (c >> 18));
            bytes[1] = u8(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = u8(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = u8(0x80 | (c & 0x3F));
            len = 4;
        }
        // The >= keeps one byte free for the terminator, and a sequence is written whole or not at
        // all: with capacity 4, one three-byte character still fits.
        if (n + len >= capacity) return false;
        for (u32 i = 0; i < len; ++i) out[n++] = char(bytes[i]);
        return true;
    };
    for (u32 i = 0; s && s[i]; ++i) {
        u32 c = s[i];
        // Reading s[i + 1] stays inside the string because s[i] is not zero; at worst it is the
        // terminator, which fails the range test. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        } else if (mapSeparators && c == u'\\') {
            c = '/';
        }
        if (!put(c)) {
            out[0] = 0;
            return false;
        }
    }
    out[n] = 0;
    return true;
}

u32 Utf8ToUtf16(const u8* s, u32 count, char16_t* out, u32 capacity) {
    u32 n = 0;
    // n keeps counting past capacity, so a call with a null out and capacity 0 measures the text,
    // as LoadProfile does before it allocates.
    auto put = [&](char16_t unit) {
        if (n < capacity) out[n] = unit;
        ++n;
    };
    u32 i = 0;
    while (i < count) {
        u32 b = s[i];
        u32 len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        u32 c = b;
        bool valid = len == 1;
        // A sequence cut off by the end of the input stays invalid, so no byte past count is read.
        if (len > 1 && i + len <= count) {
            c = b & (0x7F >> len);
            valid = true;
            for (u32 k = 1; k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) { valid = false; break; }
                c = (c << 6) | (s[i + k] & 0x3F);
            }
            // Smallest code point each length may carry, which rejects overlong forms: C0 80
            // decodes to 0, below 0x80, and comes out as the two units 00C0 and 0080.
            static constexpr u32 MIN_BY_LENGTH[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (valid && (c < MIN_BY_LENGTH[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)))
                valid = false;
        }
        if (!valid) {
            put(char16_t(b));  // Latin-1 reading of a stray byte
            // Only one byte is consumed, so a valid character right after a broken lead byte is
            // still decoded.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            put(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            put(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(char16_t(c));
        }
        i += len;
    }
    return n;
}

// ---- UTF-16 string helpers -------------------------------------------------

u32 Utf16Length(const char16_t* s, u32 max) {
    // max is tested before s[n] is read, so a buffer without a terminator is not overrun.
    u32 n = 0;
    if (!s) return 0;
    while (n < max && s[n]) ++n;
    return n;
}

void Utf16Copy(char16_t* out, u32 capacity, const char16_t* s) {
    if (!out || !capacity) return;
    u32 n = s ? Utf16Length(s, capacity - 1) : 0;
    for (u32 i = 0; i < n; ++i) out[i] = s[i];
    out[n] = 0;
}

void Utf16Append(char16_t* out, u32 capacity, const char16_t* s) {
    if (!out) return;
    u32 n = Utf16Length(out, capacity);
    // If no terminator lies within capacity, out is left unchanged; otherwise at least one unit
    // remains for Utf16Copy, which cuts s to fit.
    if (n < capacity) Utf16Copy(out + n, capacity - n, s);
}

}  // namespace drvfb
