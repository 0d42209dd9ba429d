// Host side: printer handles over callbacks or over the built-in file
// spooler, the system directory and the message-box responder, and the
// platform services that use them.
#include "drvfb/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/utf.h"

// Turns a printer handle into a set of host callbacks with counters around them. Spooler calls
// resolve the handle through Printer, which refuses null and closed ones, then go to the matching
// callback; an absent callback counts as success. Writes and document starts are also counted
// first, so that an armed fault can fire on a chosen call. The file spooler is the same struct
// with its own functions as callbacks and itself as their context. Closing only marks the struct,
// which lives until DrvFBHostDestroyPrinter. The system directory and the responder are global and
// shared by all printers.
struct DrvFBPrinter {
    DrvFBPrinterCallbacks callbacks;
    bool closed;
    uint32_t writes, failWriteAt;        // counted from 1; 0 = no fault
    uint32_t startDocs, failStartDocAt;
    uint32_t documents;                  // spool documents begun, the host's first included
    // File spooler only.
    int fd;                              // current document's file, -1 when none
    // Null for a printer made from callbacks; owned by the struct and freed with it.
    char* path;                          // first document's path
};

namespace drvfb {

namespace {

constexpr u32 SYSTEM_DIRECTORY_BYTES = 4096;
char g_systemDirectory[SYSTEM_DIRECTORY_BYTES] = ".";

DrvFBMessageBoxResponder g_responder = nullptr;
void* g_responderContext = nullptr;

// ---- File spooler ------------------------------------------------------

// Path of spool document k: the first at path, k >= 2 with ".k" before the
// extension ("out.prn", "out.2.prn"; "out" gives "out.2").
char* DocumentPath(const char* path, u32 k) {
    size_t length = std::strlen(path);
    // The suffix takes at most 11 characters, a dot and ten digits, so 16 extra bytes also cover
    // the terminator, which calloc's zeros supply.
    char* name = static_cast<char*>(std::calloc(1, length + 16));
    if (!name) return nullptr;
    if (k <= 1) {
        std::memcpy(name, path, length);
        return name;
    }
    size_t dot = length;
    // The scan runs backwards and stops at a slash, so a dot in a directory name is not taken for
    // an extension: "a.b/out" gives "a.b/out.2".
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == '/') break;
        if (path[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    char number[12];
    int digits = 0;
    char reversed[12];
    // Digits come out lowest first and are turned round below: 12 is collected as '2', '1' and
    // written as ".12".
    for (u32 v = k; v; v /= 10) reversed[digits++] = char('0' + v % 10);
    number[0] = '.';
    for (int i = 0; i < digits; ++i) number[1 + i] = reversed[digits - 1 - i];
    std::memcpy(name, path, dot);
    std::memcpy(name + dot, number, size_t(digits) + 1);
    std::memcpy(name + dot + digits + 1, path + dot, length - dot);
    return name;
}

int CreateDocumentFile(const char* path, u32 k) {
    char* name = DocumentPath(path, k);
    if (!name) return -1;
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::free(name);
    return fd;
}

void CloseDocumentFile(DrvFBPrinter* p) {
    if (p->fd >= 0) close(p->fd);
    p->fd = -1;
}

uint32_t FileStartDoc(void* context, const DrvFBChar16*, const DrvFBChar16*, const DrvFBChar16*) {
    auto* p = static_cast<DrvFBPrinter*>(context);
    CloseDocumentFile(p);
    // PlatformStartDocPrinter raises documents only after a nonzero return, so the new document is
    // numbered one ahead here, and a failed open leaves the same number for the next try.
    p->fd = CreateDocumentFile(p->path, p->documents + 1);
    return p->fd < 0 ? 0 : p->documents + 1;
}

int FileWrite(void* context, const void* data, uint32_t count, uint32_t* written) {
    auto* p = static_cast<DrvFBPrinter*>(context);
    uint32_t done = 0;
    // write may take only part of the data, so the loop goes on from what was accepted and repeats
    // a call interrupted by a signal. Any other error ends it, with the partial count still
    // reported.
    while (p->fd >= 0 && done < count) {
        ssize_t n = write(p->fd, static_cast<const u8*>(data) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint32_t(n);
    }
    *written = done;
    return done == count;
}

int FileEndDoc(void* context) {
    auto* p = static_cast<DrvFBPrinter*>(context);
    // Noted before the close resets fd, so ending a document twice reports failure the second
    // time.
    bool open = p->fd >= 0;
    CloseDocumentFile(p);
    return open;
}

int FileClose(void* context) {
    CloseDocumentFile(static_cast<DrvFBPrinter*>(context));
    return 1;
}

DrvFBPrinter* Printer(PrinterHandle handle) {
    auto* p = static_cast<DrvFBPrinter*>(handle);
    return p && !p->closed ? p : nullptr;
}

bool Fires(uint32_t count, uint32_t& failAt) {
    if (!failAt || count != failAt) return false;
    // Clearing the mark makes the fault fire once; later calls go through again.
    failAt = 0;
    return true;
}

}  // namespace

// ---- System directory ------------------------------------------------------

u32 PlatformSystemDirectory(char16_t* out, u32 capacity) {
    u32 bytes = u32(std::strlen(g_systemDirectory));
    u32 units = Utf8ToUtf16(reinterpret_cast<const u8*>(g_systemDirectory), bytes, out,
                            capacity ? capacity - 1 : 0);
    // units is the full length and may exceed the buffer, so the terminator's place is clamped:
    // with capacity 4 and a 10-unit path it goes to index 3.
    if (capacity) out[units < capacity - 1 ? units : capacity - 1] = 0;
    return units;
}

// ---- Message boxes ---------------------------------------------------------

int PlatformMessageBox(const char16_t* text, const char16_t* caption, u32 type) {
    if (g_responder)
        return g_responder(g_responderContext, reinterpret_cast<const DrvFBChar16*>(text),
                           reinterpret_cast<const DrvFBChar16*>(caption), type);
    // No one to ask: the first button of the box.
    constexpr int ID_ABORT = 3, ID_RETRY = 4;
    static constexpr int FIRST_BUTTON[7] = {ID_OK, ID_OK, ID_ABORT, ID_YES, ID_YES, ID_RETRY, ID_CANCEL};
    // The low four bits select the button set; icon and foreground flags are masked off, so
    // 0x10030 gives set 0 and ID_OK.
    u32 buttons = type & 0xF;
    return buttons < 7 ? FIRST_BUTTON[buttons] : ID_OK;
}

// ---- Spooler ---------------------------------------------------------------

bool PlatformWritePrinter(PrinterHandle printer, const void* data, u32 count, u32* written) {
    u32 ignored;
    if (!written) written = &ignored;
    *written = 0;
    DrvFBPrinter* p = Printer(printer);
    if (!p || (!data && count)) return false;
    // The counter rises before the comparison, so a fault armed for the next write fires on this
    // one. *written is already 0 by then.
    if (Fires(++p->writes, p->failWriteAt)) return false;
    // With no write callback the data is dropped but reported as fully written.
    if (!p->callbacks.write) {
        *written = count;
        return true;
    }
    // The callback's count goes through a local and is clamped, so the caller never sees more than
    // it asked to write.
    uint32_t n = 0;
    bool ok = p->callbacks.write(p->callbacks.context, data, count, &n) != 0;
    *written = n > count ? count : n;
    return ok;
}

u32 PlatformStartDocPrinter(PrinterHandle printer, const DocInfo1& info) {
    DrvFBPrinter* p = Printer(printer);
    if (!p) return 0;
    if (Fires(++p->startDocs, p->failStartDocAt)) return 0;
    u32 job = p->documents + 1;
    if (p->callbacks.startDoc)
        job = p->callbacks.startDoc(p->callbacks.context, reinterpret_cast<const DrvFBChar16*>(info.docName),
                                    reinterpret_cast<const DrvFBChar16*>(info.outputFile),
                                    reinterpret_cast<const DrvFBChar16*>(info.dataType));
    // Only a start that succeeded counts, which keeps document numbers free of gaps.
    if (job) ++p->documents;
    return job;
}

bool PlatformEndDocPrinter(PrinterHandle printer) {
    DrvFBPrinter* p = Printer(printer);
    if (!p) return false;
    return !p->callbacks.endDoc || p->callbacks.endDoc(p->callbacks.context) != 0;
}

bool PlatformEndPagePrinter(PrinterHandle printer) {
    DrvFBPrinter* p = Printer(printer);
    if (!p) return false;
    return !p->callbacks.endPage || p->callbacks.endPage(p->callbacks.context) != 0;
}

bool PlatformClosePrinter(PrinterHandle printer) {
    DrvFBPrinter* p = Printer(printer);
    if (!p) return false;
    // Set before the callback runs, so the handle is refused from here on even if the callback
    // fails, and a second close never reaches it.
    p->closed = true;
    return !p->callbacks.close || p->callbacks.close(p->callbacks.context) != 0;
}

}  // namespace drvfb

using namespace drvfb;

extern "C" {

DrvFBPrinter* DrvFBHostCreatePrinter(const DrvFBPrinterCallbacks* callbacks) {
    if (!callbacks) return nullptr;
    auto* p = static_cast<DrvFBPrinter*>(std::calloc(1, sizeof(DrvFBPrinter)));
    if (!p) return nullptr;
    p->callbacks = *callbacks;
    // The host's first document counts as already begun, so the first start through the platform
    // layer is number 2.
    p->documents = 1;
    p->fd = -1;
    return p;
}

DrvFBPrinter* DrvFBHostCreateFilePrinter(const char* path) {
    if (!path || !path[0]) return nullptr;
    auto* p = static_cast<DrvFBPrinter*>(std::calloc(1, sizeof(DrvFBPrinter)));
    if (!p) return nullptr;
    size_t length = std::strlen(path);
    p->path = static_cast<char*>(std::calloc(1, length + 1));
    // Creating the first file here makes an unusable path fail at once. A failed path allocation
    // also yields -1, so one branch cleans up after both.
    p->fd = p->path ? CreateDocumentFile(path, 1) : -1;
    if (p->fd < 0) {
        std::free(p->path);
        std::free(p);
        return nullptr;
    }
    std::memcpy(p->path, path, length);
    p->documents = 1;
    // The null entry is the end-of-page callback: a file has nothing to do there, and
    // PlatformEndPagePrinter then reports success.
    p->callbacks = {p, FileStartDoc, FileWrite, nullptr, FileEndDoc, FileClose};
    return p;
}

void DrvFBHostDestroyPrinter(DrvFBPrinter* printer) {
    if (!printer) return;
    // Closing first lets the close callback run, which for a file printer closes the descriptor.
    // It is skipped if the job has already closed the handle.
    if (!printer->closed) PlatformClosePrinter(printer);
    std::free(printer->path);
    std::free(printer);
}

int DrvFBHostPrinterClosed(const DrvFBPrinter* printer) { return printer && printer->closed; }

#ifdef DRVFB_TEST_HOOKS
void DrvFBHostFailWrite(DrvFBPrinter* printer, uint32_t nth) {
    // nth counts from now: after 7 writes, 1 arms write number 8.
    if (printer) printer->failWriteAt = nth ? printer->writes + nth : 0;
}

void DrvFBHostFailStartDoc(DrvFBPrinter* printer, uint32_t nth) {
    if (printer) printer->failStartDocAt = nth ? printer->startDocs + nth : 0;
}
#endif

void DrvFBHostSetSystemDirectory(const char* path) {
    const char* from = path && path[0] ? path : ".";
    size_t length = std::strlen(from);
    if (length >= SYSTEM_DIRECTORY_BYTES) return;  // too long: the setting stays as it was
    std::memcpy(g_systemDirectory, from, length);
    g_systemDirectory[length] = 0;
}

void DrvFBHostSetMessageBoxResponder(DrvFBMessageBoxResponder responder, void* context) {
    // A null responder brings back the automatic first-button answer.
    g_responder = responder;
    g_responderContext = context;
}

}  // extern "C"
