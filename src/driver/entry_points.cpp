// The seven exported entry points. Each checks its job handle (the address of
// the JobState) against the live jobs, makes the job current and calls one
// step of driver/job.cpp; a handle that is not a live job gives 0.
// 16-bit results are returned zero-extended.
#include "drvfb/drvfb.h"

#include "driver/job.h"
#include "driver/job_state.h"

namespace {

// The current job changes only when the handle is found; with an unknown handle the previous job
// stays current.
drvfb::JobState* JobFromHandle(uintptr_t handle) {
    drvfb::JobState* job = drvfb::LiveJob(handle);
    if (job) drvfb::SetCurrentJob(job);
    return job;
}

// Only converts the value. Null is handled further on: StartDoc, StartPage, WritePrinter and
// UpdatePInfo each test the pointers they depend on.
template <typename T>
const T* Address(uintptr_t value) {
    return reinterpret_cast<const T*>(value);
}

}  // namespace

extern "C" {

// Takes a printer handle instead of a job handle and returns the new job's address as the handle
// for the other calls, or 0. The settings pointer is not const because StartDoc writes the overlay
// mode it decided back into the caller's record.
uintptr_t DRVFB_CALL DrvFBStartDoc(uintptr_t printer, uintptr_t, uintptr_t, uintptr_t,
                                   uintptr_t docName, uintptr_t settings) {
    return reinterpret_cast<uintptr_t>(drvfb::StartDoc(reinterpret_cast<drvfb::PrinterHandle>(printer),
                                                       Address<char16_t>(docName),
                                                       reinterpret_cast<drvfb::u8*>(settings)));
}

uintptr_t DRVFB_CALL DrvFBStartPage(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t settings) {
    drvfb::JobState* job = JobFromHandle(handle);
    if (!job) return 0;
    return drvfb::StartPage(*job, Address<drvfb::u8>(settings));
}

// The length counts only in its low 16 bits, so 0x10005 means 5 bytes. pendingBytes keeps 32 bits,
// since a large value is what triggers an early pass.
uintptr_t DRVFB_CALL DrvFBWritePrinter(uintptr_t handle, uintptr_t length, uintptr_t pendingBytes,
                                       uintptr_t, uintptr_t, uintptr_t data) {
    drvfb::JobState* job = JobFromHandle(handle);
    if (!job) return 0;
    return drvfb::WritePrinter(*job, drvfb::u32(length & 0xFFFF), drvfb::u32(pendingBytes),
                               Address<drvfb::u8>(data));
}

// The page number matters only for a watermark limited to the first page, which is the page
// numbered 1.
uintptr_t DRVFB_CALL DrvFBEndPage(uintptr_t handle, uintptr_t pageNumber, uintptr_t, uintptr_t,
                                  uintptr_t, uintptr_t) {
    drvfb::JobState* job = JobFromHandle(handle);
    if (!job) return 0;
    return drvfb::EndPage(*job, drvfb::u32(pageNumber));
}

// The job block is freed before this returns, so the handle must not be used again.
uintptr_t DRVFB_CALL DrvFBEndDoc(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t) {
    drvfb::JobState* job = JobFromHandle(handle);
    if (!job) return 0;
    return drvfb::EndDoc(*job);
}

// Frees the job block as DrvFBEndDoc does. A stage above 1 also sends a job trailer.
uintptr_t DRVFB_CALL DrvFBAbort(uintptr_t handle, uintptr_t abortStage, uintptr_t, uintptr_t,
                                uintptr_t, uintptr_t) {
    drvfb::JobState* job = JobFromHandle(handle);
    if (!job) return 0;
    return drvfb::Abort(*job, drvfb::u32(abortStage));
}

// The handle stays the same even when the job is reconfigured, because the block is reused.
uintptr_t DRVFB_CALL DrvFBUpdatePInfo(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                      uintptr_t settings) {
    drvfb::JobState* job = JobFromHandle(handle);
    if (!job) return 0;
    return drvfb::UpdatePInfo(*job, Address<drvfb::u8>(settings));
}

}  // extern "C"
