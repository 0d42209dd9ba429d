/* drvfb host functions: what the operating system provides to the library on
 * Windows (printer handles of the spooler, the system directory, message
 * boxes), offered to hosts on other systems. C-callable. */
#ifndef DRVFB_HOST_H
#define DRVFB_HOST_H

#include <stdint.h>

#include "drvfb/drvfb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-16 code unit as the library passes strings. */
typedef uint16_t DrvFBChar16;

/* Spooler callbacks behind a printer handle. Each returns non-zero for
 * success. startDoc returns the new spool job's number (0 = failure); the
 * host's first spool document counts as already started when the handle is
 * made. write may report fewer bytes than asked in *written; the library then
 * sends the rest. A null callback counts as success. */
typedef struct DrvFBPrinterCallbacks {
  void* context;
  uint32_t (*startDoc)(void* context, const DrvFBChar16* docName, const DrvFBChar16* outputFile,
                       const DrvFBChar16* dataType);
  int (*write)(void* context, const void* data, uint32_t count, uint32_t* written);
  int (*endPage)(void* context);
  int (*endDoc)(void* context);
  int (*close)(void* context);
} DrvFBPrinterCallbacks;

typedef struct DrvFBPrinter DrvFBPrinter;

/* A printer handle over the given callbacks (copied). 0 on failure. */
DRVFB_API DrvFBPrinter* DrvFBHostCreatePrinter(const DrvFBPrinterCallbacks* callbacks);

/* A printer handle that spools to files: the first spool document goes to
 * path, document k >= 2 to the same path with ".k" inserted before the
 * extension ("out.prn", "out.2.prn"). The first file is created at once.
 * 0 when it cannot be created. */
DRVFB_API DrvFBPrinter* DrvFBHostCreateFilePrinter(const char* path);

/* Frees a printer handle (closing it first if the library has not). */
DRVFB_API void DrvFBHostDestroyPrinter(DrvFBPrinter* printer);

/* Non-zero once the library has closed the handle (after a failed send). */
DRVFB_API int DrvFBHostPrinterClosed(const DrvFBPrinter* printer);

/* Test aids, present only in the library's test builds (compiled with
 * DRVFB_TEST_HOOKS), never in the shipped library: make the nth write
 * (counted from 1 from now on) or the nth document start fail; 0 turns the
 * fault off. */
#ifdef DRVFB_TEST_HOOKS
DRVFB_API void DrvFBHostFailWrite(DrvFBPrinter* printer, uint32_t nth);
DRVFB_API void DrvFBHostFailStartDoc(DrvFBPrinter* printer, uint32_t nth);
#endif

/* The system directory under which the library keeps its recording files,
 * message texts, colour profiles and colour library (UTF-8 path, copied).
 * Default: "." (the host's working directory); null or "" restores it. A
 * path of 4096 bytes or more is ignored. */
DRVFB_API void DrvFBHostSetSystemDirectory(const char* path);

/* Message-box answers, as on Windows. */
#define DRVFB_IDOK 1
#define DRVFB_IDCANCEL 2
#define DRVFB_IDYES 6
#define DRVFB_IDNO 7

/* Message-box type flags the library uses (low four bits: the buttons). */
#define DRVFB_MB_OK 0x0u
#define DRVFB_MB_OKCANCEL 0x1u
#define DRVFB_MB_YESNO 0x4u

/* Answers the library's message boxes. Returns one of the DRVFB_ID values.
 * Without a responder a box is answered at once with its first button
 * (DRVFB_IDOK, or DRVFB_IDYES for DRVFB_MB_YESNO). */
typedef int (*DrvFBMessageBoxResponder)(void* context, const DrvFBChar16* text,
                                        const DrvFBChar16* caption, uint32_t type);
DRVFB_API void DrvFBHostSetMessageBoxResponder(DrvFBMessageBoxResponder responder, void* context);

#ifdef __cplusplus
}
#endif

#endif
