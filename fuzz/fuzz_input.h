// Shared by the fuzz targets: the fuzzer's bytes read as a sequence of
// little-endian fields (reads past the end give zeros), exact-size copies so
// that reads beyond them are caught, a temporary system directory, and a
// printer over callbacks that fails when told to.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "drvfb/settings.h"

namespace fuzz {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Empty() const { return at >= size; }
    size_t Left() const { return Empty() ? 0 : size - at; }
    uint8_t U8() { return Empty() ? 0 : data[at++]; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
    // Up to n bytes, as an exact-size copy.
    std::vector<uint8_t> Bytes(size_t n) {
        if (n > Left()) n = Left();
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
};

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A settings record with the fields a small plain job needs.
struct Record {
    std::array<uint8_t, DRVFB_PINFO_SIZE> bytes{};
    Record() {
        Set16(DRVFB_PINFO_RESOLUTION, 600);
        Set16(DRVFB_PINFO_PAGES_PER_SHEET, 1);
        Set16(DRVFB_PINFO_COPIES, 1);
        Set16(DRVFB_PINFO_PAPER_KIND, DRVFB_PAPER_CUSTOM);
        Set16(DRVFB_PINFO_CUSTOM_WIDTH, 256);
        Set16(DRVFB_PINFO_CUSTOM_HEIGHT, 256);
        Set16(DRVFB_PINFO_MONOCHROME, 1);
    }
    void Set16(uint32_t offset, uint16_t v) {
        bytes[offset] = uint8_t(v);
        bytes[offset + 1] = uint8_t(v >> 8);
    }
    void Set32(uint32_t offset, uint32_t v) {
        Set16(offset, uint16_t(v));
        Set16(offset + 2, uint16_t(v >> 16));
    }
    uint32_t Get32(uint32_t offset) const {
        return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t(bytes[offset + 3]) << 24;
    }
    uintptr_t address() { return Address(bytes.data()); }
};

// A directory of its own for the files a job makes, set as the system
// directory once.
inline const std::string& SystemDirectory() {
    static const std::string dir = [] {
        char name[] = "/tmp/drvfb-fuzz-XXXXXX";
        const char* made = mkdtemp(name);
        std::string d = made ? made : "/tmp";
        DrvFBHostSetSystemDirectory(d.c_str());
        return d;
    }();
    return dir;
}

// A printer whose nth write (counted from 1, 0 = never) and whose document
// starts fail when told to.
struct Printer {
    uint32_t writes = 0, failWriteAt = 0;
    bool failStartDoc = false;
    DrvFBPrinter* handle = nullptr;

    static int Write(void* c, const void*, uint32_t count, uint32_t* written) {
        auto& p = *static_cast<Printer*>(c);
        ++p.writes;
        const bool ok = p.failWriteAt == 0 || p.writes != p.failWriteAt;
        *written = ok ? count : 0;
        return ok;
    }
    static uint32_t StartDoc(void* c, const DrvFBChar16*, const DrvFBChar16*, const DrvFBChar16*) {
        return static_cast<Printer*>(c)->failStartDoc ? 0 : 2;
    }
    Printer() {
        DrvFBPrinterCallbacks callbacks{this, StartDoc, Write, nullptr, nullptr, nullptr};
        handle = DrvFBHostCreatePrinter(&callbacks);
    }
    ~Printer() { DrvFBHostDestroyPrinter(handle); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    uintptr_t address() const { return Address(handle); }
};

}  // namespace fuzz
