// Builds settings records for tests, field by byte offset.
#pragma once

#include <array>
#include <string>

#include "driver/pinfo.h"

namespace drvfb::test {

struct PInfoBuilder {
    std::array<u8, DRVFB_PINFO_SIZE> bytes{};

    // Fields not set here stay zero, because bytes is value-initialised.
    PInfoBuilder() {
        Set16(DRVFB_PINFO_RESOLUTION, 600);
        Set16(DRVFB_PINFO_PAGES_PER_SHEET, 1);
        Set16(DRVFB_PINFO_COPIES, 1);
        Set16(DRVFB_PINFO_PAPER_KIND, 5);  // A4
        Set16(DRVFB_PINFO_MONOCHROME, 1);
    }
    PInfoBuilder& Set16(u32 offset, u16 v) { WriteLe16(&bytes[offset], v); return *this; }
    PInfoBuilder& Set32(u32 offset, u32 v) { WriteLe32(&bytes[offset], v); return *this; }
    // Fills the whole field of `units` 16-bit units: longer text is cut, shorter text is padded
    // with zeros. Text of `units` or more characters leaves no terminating zero.
    PInfoBuilder& SetText(u32 offset, u32 units, const std::u16string& s) {
        for (u32 i = 0; i < units; ++i) WriteLe16(&bytes[offset + 2 * i], i < s.size() ? s[i] : 0);
        return *this;
    }
    u8* data() { return bytes.data(); }
    const u8* data() const { return bytes.data(); }
    // Points into this object, so it holds only while the builder lives, and a copy has another
    // address.
    uintptr_t address() { return reinterpret_cast<uintptr_t>(bytes.data()); }
};

}  // namespace drvfb::test
