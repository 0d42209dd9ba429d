// A job of 100 blank A4 sheets at 600 dpi in colour through the entry points,
// to a printer that discards what it receives: time per sheet and the peak
// resident memory (blank sheets commit no frame-buffer chunk, so the job
// should stay near the 4 MiB intake and the output buffers).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "drvfb/drvfb.h"
#include "drvfb/host.h"

namespace {

constexpr int SHEETS = 100;

int Discard(void*, const void*, uint32_t count, uint32_t* written) {
    *written = count;
    return 1;
}

void Put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Peak resident set of the process, in KiB (VmHWM).
double PeakResidentKiB() {
    double kib = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtod(line + 6, nullptr);
        std::fclose(status);
    }
    return kib;
}

void BlankColourSheets(benchmark::State& state) {
    unsigned char settings[DRVFB_PINFO_SIZE] = {};
    Put16(settings + 0, 600);  // resolution
    Put16(settings + 8, 1);    // copies
    Put16(settings + 12, 5);   // A4
    Put16(settings + 96, 1);   // one page per sheet
    // monochrome (byte 1228) stays 0: four planes

    DrvFBPrinterCallbacks callbacks{};
    callbacks.write = Discard;
    DrvFBPrinter* printer = DrvFBHostCreatePrinter(&callbacks);
    if (!printer) {
        state.SkipWithError("no printer handle");
        return;
    }
    const uintptr_t record = reinterpret_cast<uintptr_t>(settings);
    for (auto _ : state) {
        const uintptr_t job = DrvFBStartDoc(reinterpret_cast<uintptr_t>(printer), 0, 0, 0, 0, record);
        if (!job) {
            state.SkipWithError("no job");
            break;
        }
        for (int page = 1; page <= SHEETS; ++page) {
            DrvFBStartPage(job, 0, 0, 0, 0, record);
            DrvFBEndPage(job, uintptr_t(page), 0, 0, 0, 0);
        }
        DrvFBEndDoc(job, 0, 0, 0, 0, 0);
    }
    DrvFBHostDestroyPrinter(printer);
    state.counters["per_sheet"] = benchmark::Counter(
        SHEETS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_MiB"] = PeakResidentKiB() / 1024.0;
}
BENCHMARK(BlankColourSheets)->Unit(benchmark::kMillisecond);

}  // namespace
