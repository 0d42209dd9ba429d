/*
 * Implements the spooler callbacks behind a host printer handle and records what arrives. The
 * context pointer of each callback is the RecordingPrinter itself, so the handle must not be used
 * after the object is gone. Calls go into one list in order, while accepted bytes are also
 * appended to the current document. Failures and short writes are set through public fields before
 * the calls they should affect.
 */
#include "recording_printer.h"

namespace drvfb::test {

namespace {
RecordingPrinter& Self(void* c) { return *static_cast<RecordingPrinter*>(c); }

uint32_t StartDoc(void* c, const DrvFBChar16* name, const DrvFBChar16* out, const DrvFBChar16* type) {
    auto& p = Self(c);
    // A null string is recorded as empty.
    auto str = [](const DrvFBChar16* s) {
        std::u16string r;
        while (s && *s) r.push_back(char16_t(*s++));
        return r;
    };
    // Recorded before the failure check, so refused starts show up in calls too.
    p.calls.push_back({SpoolCall::START_DOC, {}, str(name), str(out), str(type)});
    if (p.failStartDoc) return 0;
    p.documents.emplace_back();
    // One document exists from the start, so the first successful start returns 2, and 0 stays
    // free to mean failure.
    return uint32_t(p.documents.size());
}
int Write(void* c, const void* data, uint32_t count, uint32_t* written) {
    auto& p = Self(c);
    ++p.writes;
    // Failed writes count towards `writes` as well. Their bytes are kept in calls but not in
    // documents, so AllBytes leaves them out.
    if (p.failWriteAt && p.writes == p.failWriteAt) {
        p.calls.push_back({SpoolCall::WRITE, std::string(static_cast<const char*>(data), count), {}, {}, {}});
        *written = 0;
        return 0;
    }
    // With a limit of 4, a write of 10 bytes succeeds but records and reports 4.
    uint32_t n = p.shortWriteLimit && count > p.shortWriteLimit ? p.shortWriteLimit : count;
    std::string bytes(static_cast<const char*>(data), n);
    p.calls.push_back({SpoolCall::WRITE, bytes, {}, {}, {}});
    p.documents.back() += bytes;
    *written = n;
    return 1;
}
int EndPage(void* c) { Self(c).calls.push_back({SpoolCall::END_PAGE, {}, {}, {}, {}}); return 1; }
int EndDoc(void* c) { Self(c).calls.push_back({SpoolCall::END_DOC, {}, {}, {}, {}}); return 1; }
int Close(void* c) {
    auto& p = Self(c);
    p.calls.push_back({SpoolCall::CLOSE, {}, {}, {}, {}});
    p.closed = true;
    return 1;
}
}  // namespace

RecordingPrinter::RecordingPrinter() {
    DrvFBPrinterCallbacks cb{this, StartDoc, Write, EndPage, EndDoc, Close};
    handle = DrvFBHostCreatePrinter(&cb);
}
RecordingPrinter::~RecordingPrinter() { DrvFBHostDestroyPrinter(handle); }

std::string RecordingPrinter::AllBytes() const {
    std::string all;
    for (const auto& d : documents) all += d;
    return all;
}
// Includes failed writes at the full size asked for, and short writes at the size accepted.
std::vector<size_t> RecordingPrinter::WriteSizes() const {
    std::vector<size_t> sizes;
    for (const auto& c : calls)
        if (c.kind == SpoolCall::WRITE) sizes.push_back(c.bytes.size());
    return sizes;
}
std::vector<SpoolCall::Kind> RecordingPrinter::Kinds() const {
    std::vector<SpoolCall::Kind> kinds;
    for (const auto& c : calls) kinds.push_back(c.kind);
    return kinds;
}

}  // namespace drvfb::test
