// A print job through the library's entry points.
#include <unistd.h>

#include <cerrno>

#include "drvfb_host.h"

namespace drvfb::host {

namespace {

// The context is the HostJob itself, so the handle is read anew for each chunk. StartHostJob
// stores the job's address in the sink, so the job must stay at that address while chunks are
// sent.
bool WriteChunk(void* context, const uint8_t* data, size_t size) {
    const HostJob& job = *static_cast<const HostJob*>(context);
    return DrvFBWritePrinter(job.handle, size, 0, 0, 0, reinterpret_cast<uintptr_t>(data)) == 1;
}

// UTF-8 to UTF-16; bytes that do not decode become U+FFFD.
std::u16string Utf16Of(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
            length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            // The mask keeps the lead byte's payload bits, and each following byte adds six. For
            // E2 82 AC, length is 3 and the mask 0x0F, so code goes 0x2, 0x82, 0x20AC.
            code = c & (0x3F >> (length - 1));
            bool ok = i + length <= text.size();
            for (size_t k = 1; ok && k < length; ++k) {
                const unsigned char d = static_cast<unsigned char>(text[i + k]);
                ok = (d & 0xC0) == 0x80;
                code = (code << 6) | (d & 0x3F);
            }
            // Only the lead byte is consumed on failure, so the bytes after it are decoded afresh:
            // E2 41 gives U+FFFD, then "A".
            if (!ok || code > 0x10FFFF) code = 0xFFFD, length = 1;
        }
        if (code >= 0x10000) {
            // Code points above 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, giving
            // D83D DE00.
            code -= 0x10000;
            out.push_back(char16_t(0xD800 + (code >> 10)));
            out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        i += length;
    }
    return out;
}

// Keeps the first reason when several steps fail, and returns false so that callers can return its
// result directly.
bool Fail(HostJob& job, const std::string& why) {
    if (!job.failed) job.error = why;
    job.failed = true;
    return false;
}

bool PrinterHealthy(HostJob& job) {
    if (job.printer && DrvFBHostPrinterClosed(job.printer)) return Fail(job, "the printer stream could not be written");
    return !job.failed;
}

// The descriptor travels as the pointer's value. A short write counts as success, with the smaller
// count in *written; an interrupted one is retried, and other errors leave *written untouched.
int FdWrite(void* context, const void* data, uint32_t count, uint32_t* written) {
    const int fd = int(reinterpret_cast<intptr_t>(context));
    for (;;) {
        const ssize_t n = ::write(fd, data, count);
        if (n >= 0) {
            *written = uint32_t(n);
            return 1;
        }
        if (errno != EINTR) return 0;
    }
}

}  // namespace

bool StartHostJob(HostJob& job, const JobOptions& options, DrvFBPrinter* printer, const std::string& docName) {
    job.options = options;
    job.printer = printer;
    job.settings = SettingsRecord(options);
    job.layout = LayoutOf(options);
    job.pagesStarted = 0;
    job.pageOpen = false;
    job.failed = false;
    job.error.clear();
    InitChunkSink(job.sink, WriteChunk, &job);
    // Line positions must fit the 16-bit fields of the encoder and its commands.
    if (job.layout.width == 0 || job.layout.lines == 0 || job.layout.areaWidth == 0 || job.layout.areaLines == 0 ||
        job.layout.bytesPerLine > 0xFFFF || job.layout.lines > 0xFFFF)
        return Fail(job, "the page is too small or too large for the printer");
    const std::u16string name = Utf16Of(docName.empty() ? std::string("drvfb") : docName);
    job.handle = DrvFBStartDoc(reinterpret_cast<uintptr_t>(printer), 0, 0, 0, reinterpret_cast<uintptr_t>(name.c_str()),
                               reinterpret_cast<uintptr_t>(job.settings.data()));
    if (job.handle == 0) return Fail(job, "the library could not start the job");
    return PrinterHealthy(job);
}

bool StartHostPage(HostJob& job) {
    if (job.handle == 0 || job.failed) return false;
    if (job.pageOpen && !EndHostPage(job)) return false;
    DrvFBStartPage(job.handle, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(job.settings.data()));
    ++job.pagesStarted;
    job.pageOpen = true;
    job.sink.buffer.clear();
    if (!StartPageEncoder(job.encoder, job.layout, job.sink)) return Fail(job, "the library refused the page's commands");
    return PrinterHealthy(job);
}

// The encoder must finish first, because its last runs and chunk belong to this page. DrvFBEndPage
// is called even when that fails, so the library's page is still closed.
bool EndHostPage(HostJob& job) {
    if (job.handle == 0 || !job.pageOpen) return false;
    job.pageOpen = false;
    if (!FinishPageEncoder(job.encoder)) Fail(job, "the library refused the page's commands");
    DrvFBEndPage(job.handle, job.pagesStarted, 0, 0, 0, 0);
    return PrinterHealthy(job);
}

// The document is ended even after a failure, which the result still reports. The printer must
// outlive this call, since it is queried after DrvFBEndDoc.
bool EndHostJob(HostJob& job) {
    if (job.handle == 0) return false;
    if (job.pageOpen) EndHostPage(job);
    DrvFBEndDoc(job.handle, 0, 0, 0, 0, 0);
    job.handle = 0;
    return PrinterHealthy(job);
}

// Rows and commands still held by the encoder and sink are not sent.
void AbortHostJob(HostJob& job, bool sendTrailer) {
    if (job.handle == 0) return;
    DrvFBAbort(job.handle, sendTrailer ? 2 : 0, 0, 0, 0, 0);
    job.handle = 0;
    job.pageOpen = false;
}

DrvFBPrinter* CreateFdPrinter(int fd) {
    DrvFBPrinterCallbacks callbacks{};
    callbacks.context = reinterpret_cast<void*>(intptr_t(fd));
    callbacks.write = FdWrite;
    return DrvFBHostCreatePrinter(&callbacks);
}

}  // namespace drvfb::host
