// Every file the library reads back, with contents from the fuzzer: the
// message texts file and INI strings read from it (UTF-8 and UTF-16), and
// the overlay and watermark files a job then replays. The first byte picks
// the file, the next bytes a section and key of the input's own; the rest is
// the file.
#include <sys/stat.h>

#include <cstdio>

#include "fuzz_input.h"
#include "platform/platform.h"

namespace {

// An empty vector still creates or truncates the file; only the write is skipped.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Widens char by char, which is right for ASCII text such as the paths built here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void ReadProfile(const std::u16string& path, const std::u16string& section, const std::u16string& key) {
    using namespace drvfb;
    // The null entry is not an end mark: the loops pass it on as well, making 25 section and key
    // pairs from the two lists.
    const char16_t* sections[] = {u"Duplex Dialog", u"Booklet Dialog", u"COLORFB", section.c_str(), nullptr};
    const char16_t* keys[] = {u"DUPLEX_STR1", u"BOOKLET_STR1", u"OVERLAY_STR1", key.c_str(), nullptr};
    for (const char16_t* s : sections)
        for (const char16_t* k : keys) {
            char16_t out[260];
            const u32 n = PlatformProfileString(s, k, u"none", out, 260, path.c_str());
            // The returned length leaves out the terminator, so 259 is the most that fits in 260
            // units; the one-unit buffer below has room for the terminator alone and must give 0.
            if (n >= 260 || out[n] != 0) __builtin_trap();
            char16_t tiny[1];
            if (PlatformProfileString(s, k, u"none", tiny, 1, path.c_str()) != 0 || tiny[0] != 0) __builtin_trap();
        }
}

// A small job in the mode that reads the file back.
void RunJob(uint8_t kind, const std::string& overlayPath) {
    fuzz::Record record;
    if (kind == 1) {
        record.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
        record.Set32(DRVFB_PINFO_OVERLAY_CONFIRM, 1);
        // One 16-bit unit per path character; the record starts zeroed, so the path is already
        // terminated.
        for (size_t i = 0; i < overlayPath.size(); ++i)
            record.Set16(DRVFB_PINFO_OVERLAY_PATH + 2 * uint32_t(i), uint8_t(overlayPath[i]));
    } else if (kind == 2) {
        record.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
    } else {
        record.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    }
    // Must outlive the job, which holds its address: DrvFBEndDoc runs before the destructor
    // destroys the handle.
    fuzz::Printer printer;
    const uintptr_t job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, record.address());
    if (!job) return;
    const uint8_t box[5] = {DRVFB_CMD_BOX, 4, 0, 16, 0};
    for (uint32_t page = 1; page <= 2; ++page) {
        DrvFBStartPage(job, 0, 0, 0, 0, record.address());
        DrvFBWritePrinter(job, sizeof box, 0, 0, 0, fuzz::Address(box));
        DrvFBEndPage(job, page, 0, 0, 0, 0);
    }
    DrvFBEndDoc(job, 0, 0, 0, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string& dir = fuzz::SystemDirectory();
    fuzz::Input in{data, size};
    const uint8_t kind = in.U8() % 4;
    // Section is read before key, each a length byte modulo 16 and then its bytes. Input 01 02 41
    // 42 00 gives kind 1, section "AB" and an empty key; what follows is the file.
    std::vector<uint8_t> sectionBytes = in.Bytes(in.U8() % 16), keyBytes = in.Bytes(in.U8() % 16);
    const std::u16string section(sectionBytes.begin(), sectionBytes.end()), key(keyBytes.begin(), keyBytes.end());
    const std::vector<uint8_t> contents = in.Bytes(in.Left());

    const std::string texts = dir + "/spool/drivers/w32x86/3/lumo3su.dat";
    // Runs once per process; parents are listed before children because mkdir makes a single
    // level.
    static const bool made = [&] {
        const std::string parts[] = {"/spool", "/spool/drivers", "/spool/drivers/w32x86", "/spool/drivers/w32x86/3"};
        for (const std::string& p : parts) mkdir((dir + p).c_str(), 0700);
        return true;
    }();
    (void)made;
    const std::string overlay = dir + "/fuzz-overlay.ovl";
    switch (kind) {
    case 0: WriteFile(texts, contents); break;
    case 1: WriteFile(overlay, contents); break;
    case 2:
        WriteFile(dir + "/lumo3.wmp", contents);
        WriteFile(dir + "/lumo3.wml", contents);
        break;
    // Kind 3 acts as kind 0, here and in RunJob, where both take the manual duplex branch.
    default: WriteFile(texts, contents); break;
    }
    ReadProfile(Wide(kind == 1 ? overlay : texts), section, key);
    RunJob(kind, overlay);
    // Keeps this input's overlay from reaching the next one; for the other kinds there is normally
    // nothing to remove and the failure is ignored.
    std::remove(overlay.c_str());
    return 0;
}
