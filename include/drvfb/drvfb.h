/* drvfb: rendering back end of a host-based colour laser printer driver.
 *
 * A host drives one print job through the seven entry points below, one
 * call at a time (never concurrently, for one job or for two):
 *
 *   DrvFBStartDoc once; per page DrvFBStartPage, any number of
 *   DrvFBWritePrinter, DrvFBEndPage; DrvFBUpdatePInfo between pages when the
 *   settings change; finally DrvFBEndDoc, or DrvFBAbort at any point.
 *
 * Every entry point takes exactly six arguments and returns one value of
 * pointer width. Arguments an entry point does not use are ignored; results
 * described as 16-bit are zero-extended. On 32-bit Windows the declarations
 * become six 32-bit arguments in the standard calling convention.
 */
#ifndef DRVFB_DRVFB_H
#define DRVFB_DRVFB_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DRVFB_CALL __stdcall
#else
#define DRVFB_CALL
#endif

/* The library's own sources are compiled with DRVFB_BUILDING_LIBRARY and
 * export these names; every other includer imports them. */
#if defined(_WIN32) && defined(DRVFB_BUILDING_LIBRARY)
#define DRVFB_API __declspec(dllexport)
#elif defined(_WIN32)
#define DRVFB_API __declspec(dllimport)
#else
#define DRVFB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size in bytes of the settings record (PInfo), little-endian. */
#define DRVFB_PINFO_SIZE 3340

/* Starts a job.
 *   a1: printer handle (open, with its spool document started by the host;
 *       on Linux a handle made by the functions of drvfb/host.h)
 *   a5: document name, zero-terminated UTF-16, or 0 for "UnKnown"
 *   a6: address of the host's PInfo record (its overlayMode field at byte
 *       1132 is rewritten to 0, 1 or 2)
 * Returns the job handle, or 0 when no job could be started (null printer
 * handle in a printing mode, memory not obtainable). */
DRVFB_API uintptr_t DRVFB_CALL DrvFBStartDoc(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                             uintptr_t a4, uintptr_t a5, uintptr_t a6);

/* Starts a page. a1: job handle; a6: address of the page's PInfo record.
 * Returns (16-bit) 1 or the result of the last page-start step; 0 for a
 * null handle. */
DRVFB_API uintptr_t DRVFB_CALL DrvFBStartPage(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                              uintptr_t a4, uintptr_t a5, uintptr_t a6);

/* Delivers one chunk of the page's command stream.
 *   a1: job handle; a2: chunk length (low 16 bits used);
 *   a3: pendingBytes announced beyond this chunk (32-bit);
 *   a6: address of the chunk's bytes.
 * Returns (16-bit) 1 = accepted, 0 = failed; 0 for a null handle. */
DRVFB_API uintptr_t DRVFB_CALL DrvFBWritePrinter(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                                 uintptr_t a4, uintptr_t a5, uintptr_t a6);

/* Ends a page. a1: job handle; a2: page number, counted from 1.
 * Returns (16-bit) 1 or the result of page completion; 0 for a null handle. */
DRVFB_API uintptr_t DRVFB_CALL DrvFBEndPage(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                            uintptr_t a4, uintptr_t a5, uintptr_t a6);

/* Ends the job and frees its handle. a1: job handle.
 * Returns (16-bit) 1; 0 for a null handle. */
DRVFB_API uintptr_t DRVFB_CALL DrvFBEndDoc(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                           uintptr_t a4, uintptr_t a5, uintptr_t a6);

/* Aborts the job and frees its handle. a1: job handle; a2: abortStage (a
 * stage above 1 sends the job trailer). Returns (16-bit) 1; 0 for a null
 * handle. */
DRVFB_API uintptr_t DRVFB_CALL DrvFBAbort(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                          uintptr_t a4, uintptr_t a5, uintptr_t a6);

/* Changes the job's settings between pages. a1: job handle; a6: address of
 * the new PInfo record. Returns 1; 0 for a null handle. */
DRVFB_API uintptr_t DRVFB_CALL DrvFBUpdatePInfo(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                                uintptr_t a4, uintptr_t a5, uintptr_t a6);

#ifdef __cplusplus
}
#endif

#endif
