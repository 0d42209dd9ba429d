// The command stream of one job, monochrome or colour, delivered in
// arbitrary chunks with arbitrary pendingBytes, with page ends between
// chunks where the input says so. The page is a small custom size so that
// each input stays fast; the stream's commands are what is fuzzed.
//
// Input: flags, width, height, then chunks of [u16 length][u8 kind][bytes],
// kind bit 0: end the page after the chunk; bit 1: a u32 pendingBytes
// follows (else 0); the rest of the input when length runs past it.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::SystemDirectory();
    fuzz::Input in{data, size};
    const uint8_t flags = in.U8();
    fuzz::Record record;
    record.Set16(DRVFB_PINFO_MONOCHROME, flags & 1);
    const uint16_t resolutions[4] = {600, 300, 1200, 600};
    record.Set16(DRVFB_PINFO_RESOLUTION, resolutions[(flags >> 1) & 3]);
    const uint16_t nUp[4] = {1, 2, 4, 1};
    record.Set16(DRVFB_PINFO_PAGES_PER_SHEET, nUp[(flags >> 3) & 3]);
    record.Set32(DRVFB_PINFO_RET_MODE, (flags >> 5) & 3);
    record.Set16(DRVFB_PINFO_CUSTOM_WIDTH, uint16_t(8 + 4 * in.U8()));
    record.Set16(DRVFB_PINFO_CUSTOM_HEIGHT, uint16_t(8 + 4 * in.U8()));

    fuzz::Printer printer;
    const uintptr_t job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, record.address());
    if (!job) return 0;
    uint32_t page = 1;
    DrvFBStartPage(job, 0, 0, 0, 0, record.address());
    while (!in.Empty()) {
        const uint16_t length = in.U16();
        const uint8_t kind = in.U8();
        const uint32_t pending = (kind & 2) ? in.U32() : 0;
        std::vector<uint8_t> chunk = in.Bytes(length);
        // The host's length is the chunk's real size, with junk above 16 bits.
        const uintptr_t reported = chunk.size() | (uintptr_t(kind >> 4) << 16);
        DrvFBWritePrinter(job, reported, pending, 0, 0, chunk.empty() ? 0 : fuzz::Address(chunk.data()));
        if (kind & 1) {
            DrvFBEndPage(job, page++, 0, 0, 0, 0);
            DrvFBStartPage(job, 0, 0, 0, 0, record.address());
        }
    }
    DrvFBEndPage(job, page, 0, 0, 0, 0);
    if (DrvFBEndDoc(job, 0, 0, 0, 0, 0) != 1) __builtin_trap();  // the printer never fails here
    return 0;
}
