// The seven exported entry points. (stub)
#include "drvfb/drvfb.h"
#include "driver/job_state.h"

extern "C" {
uintptr_t DrvFBStartDoc(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t DrvFBStartPage(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t DrvFBWritePrinter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t DrvFBEndPage(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t DrvFBEndDoc(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t DrvFBAbort(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t DrvFBUpdatePInfo(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
}
