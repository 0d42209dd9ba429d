// Host side: printer handles, the system directory and the message-box
// responder. (stub)
#include "drvfb/host.h"
#include "platform/platform.h"

namespace drvfb {

u32 PlatformSystemDirectory(char16_t* out, u32 capacity) {
    Utf16Copy(out, capacity, u".");
    return 1;
}
int PlatformMessageBox(const char16_t*, const char16_t*, u32 type) {
    return (type & 0xF) == MB_YESNO ? ID_YES : ID_OK;
}
bool PlatformWritePrinter(PrinterHandle, const void*, u32, u32* written) {
    if (written) *written = 0;
    return false;
}
u32 PlatformStartDocPrinter(PrinterHandle, const DocInfo1&) { return 0; }
bool PlatformEndDocPrinter(PrinterHandle) { return false; }
bool PlatformEndPagePrinter(PrinterHandle) { return false; }
bool PlatformClosePrinter(PrinterHandle) { return false; }

}  // namespace drvfb

extern "C" {
DrvFBPrinter* DrvFBHostCreatePrinter(const DrvFBPrinterCallbacks*) { return nullptr; }
DrvFBPrinter* DrvFBHostCreateFilePrinter(const char*) { return nullptr; }
void DrvFBHostDestroyPrinter(DrvFBPrinter*) {}
int DrvFBHostPrinterClosed(const DrvFBPrinter*) { return 0; }
void DrvFBHostFailWrite(DrvFBPrinter*, uint32_t) {}
void DrvFBHostFailStartDoc(DrvFBPrinter*, uint32_t) {}
void DrvFBHostSetSystemDirectory(const char*) {}
void DrvFBHostSetMessageBoxResponder(DrvFBMessageBoxResponder, void*) {}
}
