// Whole jobs through the public C interface: settings records patched at
// arbitrary offsets, and arbitrary sequences of the seven entry points on up
// to four jobs, out of order, after their end, and with handles that are not
// jobs, through a printer that fails at a write or a document start the
// input picks. Every call must return; every job the sequence leaves open is
// ended so that what a job holds is seen to be given back.
//
// Input: [u8 failWriteAt][u8 flags] then, with flags bit 1, [u16 n][n bytes]
// laid over the start of the settings record, then operations
// [u8 op][operands...].
#include "fuzz_input.h"

namespace {

constexpr uint32_t MAX_JOBS = 4;

// Patches the record at an offset the input picks, keeping the sheet small
// (a custom page of at most 2048 x 2048, posters of at most 2 x 2) and the
// overlay path off or on one file of the fuzz directory: the bounds on
// geometry are tested directly, and a fuzzed path must not name files
// outside it.
void Patch(fuzz::Input& in, fuzz::Record& record) {
    const uint32_t offset = (in.U16() % (DRVFB_PINFO_SIZE / 4)) * 4;
    record.Set32(offset, in.U32());
}
void KeepSmall(fuzz::Record& record, bool overlay) {
    record.Set16(DRVFB_PINFO_PAPER_KIND, DRVFB_PAPER_CUSTOM);
    record.Set16(DRVFB_PINFO_CUSTOM_WIDTH, uint16_t(record.Get32(DRVFB_PINFO_CUSTOM_WIDTH) % 2049));
    record.Set16(DRVFB_PINFO_CUSTOM_HEIGHT, uint16_t(record.Get32(DRVFB_PINFO_CUSTOM_HEIGHT) % 2049));
    record.Set16(DRVFB_PINFO_TILES_PER_SIDE, uint16_t(record.Get32(DRVFB_PINFO_TILES_PER_SIDE) % 3));
    for (uint32_t i = 0; i < DRVFB_PINFO_OVERLAY_PATH_UNITS; ++i) record.Set16(DRVFB_PINFO_OVERLAY_PATH + 2 * i, 0);
    if (overlay) {
        const std::string path = fuzz::SystemDirectory() + "/overlay.ovl";
        for (size_t i = 0; i < path.size(); ++i) record.Set16(DRVFB_PINFO_OVERLAY_PATH + 2 * uint32_t(i), uint8_t(path[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    fuzz::SystemDirectory();
    fuzz::Input in{data, size};
    fuzz::Printer printer;
    printer.failWriteAt = in.U8();
    const uint8_t flags = in.U8();
    printer.failStartDoc = flags & 1;
    fuzz::Record record;
    if (flags & 2) {
        const std::vector<uint8_t> raw = in.Bytes(in.U16() % (DRVFB_PINFO_SIZE + 1));
        if (!raw.empty()) std::memcpy(record.bytes.data(), raw.data(), raw.size());
    }
    uintptr_t jobs[MAX_JOBS] = {};
    bool live[MAX_JOBS] = {};
    const uint8_t notAJob[64] = {};
    uint32_t steps = 0;

    while (!in.Empty() && ++steps < 512) {
        const uint8_t op = in.U8();
        const uint32_t which = (op >> 4) % MAX_JOBS;
        // Now and then a handle that never was a job.
        const uintptr_t handle = (op >> 6) == 3 && (op & 8) ? fuzz::Address(notAJob) : jobs[which];
        // A handle that is not a live job (a freed job's address may have
        // been given to a later one) must get 0 from every entry point.
        bool isLive = false;
        for (uint32_t i = 0; i < MAX_JOBS; ++i) isLive |= live[i] && jobs[i] == handle && handle != 0;
        uintptr_t result = 0;
        switch (op & 7) {
        case 0: {  // StartDoc, into a free place
            if (live[which]) break;
            const uint8_t patches = in.U8() % 8;
            for (uint8_t i = 0; i < patches; ++i) Patch(in, record);
            KeepSmall(record, op & 8);
            const std::u16string name = u"fuzz";
            jobs[which] = DrvFBStartDoc(printer.address(), 0, 0, 0, (op & 8) ? fuzz::Address(name.c_str()) : 0,
                                        record.address());
            live[which] = jobs[which] != 0;
            break;
        }
        case 1: result = DrvFBStartPage(handle, 0, 0, 0, 0, record.address()); break;
        case 2: {
            const uint16_t length = in.U16() % 2048;
            const uint32_t pending = (op & 8) ? in.U32() : 0;
            std::vector<uint8_t> chunk = in.Bytes(length);
            result = DrvFBWritePrinter(handle, chunk.size(), pending, 0, 0,
                                       chunk.empty() ? 0 : fuzz::Address(chunk.data()));
            break;
        }
        case 3: result = DrvFBEndPage(handle, in.U16(), 0, 0, 0, 0); break;
        case 4: {
            Patch(in, record);
            KeepSmall(record, op & 8);
            result = DrvFBUpdatePInfo(handle, 0, 0, 0, 0, record.address());
            break;
        }
        case 5:
            result = DrvFBEndDoc(handle, 0, 0, 0, 0, 0);
            for (uint32_t i = 0; i < MAX_JOBS; ++i)
                if (jobs[i] == handle) live[i] = false;
            break;
        case 6:
            result = DrvFBAbort(handle, in.U8() % 4, 0, 0, 0, 0);
            for (uint32_t i = 0; i < MAX_JOBS; ++i)
                if (jobs[i] == handle) live[i] = false;
            break;
        default:  // a call with the handle of a job that has ended, if any
            if (!live[which]) {
                // (Its address may have been given to a job that is live.)
                isLive = false;
                for (uint32_t i = 0; i < MAX_JOBS; ++i) isLive |= live[i] && jobs[i] == jobs[which] && jobs[which] != 0;
                result = DrvFBEndPage(jobs[which], 1, 0, 0, 0, 0);
            }
            break;
        }
        if (result > 1 || (result != 0 && !isLive && (op & 7) != 0)) __builtin_trap();
    }
    for (uint32_t i = 0; i < MAX_JOBS; ++i)
        if (live[i]) DrvFBEndDoc(jobs[i], 0, 0, 0, 0, 0);
    return 0;
}
