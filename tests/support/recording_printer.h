// A printer handle over callbacks that records every spooler call.
#pragma once

#include <string>
#include <vector>

#include "drvfb/host.h"

namespace drvfb::test {

struct SpoolCall {
    enum Kind { START_DOC, WRITE, END_PAGE, END_DOC, CLOSE } kind;
    std::string bytes;     // WRITE: the bytes
    std::u16string docName, outputFile, dataType;  // START_DOC
};

struct RecordingPrinter {
    std::vector<SpoolCall> calls;
    std::vector<std::string> documents{1};  // bytes per spool document; the host's first is open
    bool closed = false;
    int failWriteAt = 0;       // fail the nth write call (1-based); 0 = never
    int writes = 0;
    uint32_t shortWriteLimit = 0;  // report at most this many bytes written (0 = all)
    bool failStartDoc = false;
    DrvFBPrinter* handle = nullptr;

    RecordingPrinter();
    ~RecordingPrinter();
    RecordingPrinter(const RecordingPrinter&) = delete;
    RecordingPrinter& operator=(const RecordingPrinter&) = delete;

    uintptr_t address() const { return reinterpret_cast<uintptr_t>(handle); }
    // All bytes written, across documents.
    std::string AllBytes() const;
    std::vector<size_t> WriteSizes() const;
    std::vector<SpoolCall::Kind> Kinds() const;
};

}  // namespace drvfb::test
