// The platform layer: the only code that knows the operating system. Memory,
// virtual memory, files, the system directory, INI strings, library loading,
// message boxes and the spooler. POSIX implementation in platform_posix.cpp
// with the host side (printer handles, system directory, responder) in
// host.cpp; Win32 implementation in win32/platform_win32.cpp, on the
// spooler handles and system calls of Windows. UTF-16 helpers in utf.cpp.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

// ---- Movable global memory: zero-filled blocks; null on failure. ----------
void* PlatformAlloc(u32 bytes);
void PlatformFree(void* block);  // null is ignored

// ---- Virtual memory. A reserved range costs address space only; committed
// chunks are read-write and zero-filled. ----------------------------------
u8* PlatformReserve(u32 bytes);                  // null on failure
bool PlatformCommit(u8* at, u32 bytes);          // false on failure
void PlatformDecommit(u8* at, u32 bytes);
void PlatformRelease(u8* base, u32 bytes);       // the whole range as reserved

// ---- Files. Paths are zero-terminated UTF-16 in Windows form (on POSIX
// "\" as the separator is accepted and mapped). -------------------------
struct PlatformFile;
enum class FileOpen : u8 {
    CREATE_ALWAYS,  // create new or truncate; read-write
    OPEN_EXISTING,  // fail when missing; read-write
    OPEN_READ,      // fail when missing; read only
    OPEN_ALWAYS,    // open, or create empty when missing; contents kept; read-write
};
// exclusive: no second opener may use the file at the same time (an open
// while another holds the file exclusively fails, and so does an exclusive
// open of a file that is open elsewhere). CREATE_ALWAYS truncates.
PlatformFile* PlatformOpenFile(const char16_t* path, FileOpen how, bool exclusive);
bool PlatformReadFile(PlatformFile* file, void* out, u32 count, u32* got);
bool PlatformWriteFile(PlatformFile* file, const void* data, u32 count);
enum class SeekFrom : u8 { BEGIN, CURRENT, END };
// New position, or -1 on failure.
s64 PlatformSeekFile(PlatformFile* file, s64 offset, SeekFrom from);
s64 PlatformFileSize(PlatformFile* file);        // -1 on failure
// Cuts the file to size bytes (or extends it with zeros). False on failure.
bool PlatformTruncateFile(PlatformFile* file, s64 size);
void PlatformCloseFile(PlatformFile* file);      // null is ignored
bool PlatformDeleteFile(const char16_t* path);

// ---- The system directory (GetSystemDirectoryW on Windows; on POSIX set by
// the host, default "."). Copies at most capacity - 1 units and a
// terminator; returns the full length in units. ----------------------------
u32 PlatformSystemDirectory(char16_t* out, u32 capacity);

// ---- Private profile strings with GetPrivateProfileStringW's behaviour:
// the default is copied for a missing file, section or key (and for a null
// section or key). Sections and keys match without regard to case; the
// value is trimmed and loses one pair of enclosing quotes; lines starting
// with ';' are comments. Copies at most capacity - 1 units and a
// terminator. Reads UTF-8 (with or without byte-order mark) and UTF-16LE
// (with byte-order mark) files; on Windows the system reads a file without
// byte-order mark in the ANSI code page. Returns units copied. -----------
u32 PlatformProfileString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                          char16_t* out, u32 capacity, const char16_t* path);

// ---- Libraries. On Windows, LoadLibraryW / GetProcAddress / FreeLibrary.
// On POSIX, a Windows name "x.dll" (extension in any case) stands for the
// shared object "libx.so"; other names are used as given. A bare name is
// looked up through the dynamic loader's search path (LD_LIBRARY_PATH, run
// path, system directories), then as "<system directory>/libx.so"; a name
// with a directory is opened from that directory only. So "lmicm.dll" is
// found as liblmicm.so. Function lookup is dlsym, free is dlclose. --------
void* PlatformLoadLibrary(const char16_t* name);
void* PlatformLibraryFunction(void* library, const char* name);
void PlatformFreeLibrary(void* library);

// ---- Message boxes: MessageBoxW without an owner window on Windows. On
// POSIX, asks the host's responder; without one, the box is answered at once
// with its first button (ID_OK; ID_YES for MB_YESNO). --------------------
constexpr int ID_OK = 1, ID_CANCEL = 2, ID_YES = 6, ID_NO = 7;
constexpr u32 MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4;
constexpr u32 MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_SETFOREGROUND = 0x10000;
int PlatformMessageBox(const char16_t* text, const char16_t* caption, u32 type);

// ---- Spooler, on the printer handle the host gave to the job: a spooler
// handle on Windows, one made with drvfb/host.h on POSIX. A null handle is
// refused without a call. -------------------------------------------------
using PrinterHandle = void*;
struct DocInfo1 {
    const char16_t* docName;
    const char16_t* outputFile;
    const char16_t* dataType;
};
bool PlatformWritePrinter(PrinterHandle printer, const void* data, u32 count, u32* written);
u32 PlatformStartDocPrinter(PrinterHandle printer, const DocInfo1& info);  // job number, 0 = failure
bool PlatformEndDocPrinter(PrinterHandle printer);
bool PlatformEndPagePrinter(PrinterHandle printer);
bool PlatformClosePrinter(PrinterHandle printer);

// ---- UTF-16 string helpers used across the library. --------------------
u32 Utf16Length(const char16_t* s, u32 max);                  // units before the terminator
void Utf16Copy(char16_t* out, u32 capacity, const char16_t* s); // always terminated
void Utf16Append(char16_t* out, u32 capacity, const char16_t* s);

// ---- The processor's vector instructions that the code may use: the
// instructions themselves and the system's saving of their registers (cpuid
// and xgetbv on x86-64; none elsewhere, the 32-bit Windows build included).
// Asked once, on first use, and kept. -------------------------------------
enum CpuFeature : u32 {
    CPU_AVX2 = 1u << 0,     // AVX2, BMI1, BMI2, POPCNT
    CPU_AVX512 = 1u << 1,   // AVX-512 F, BW, VL, VBMI2, VPOPCNTDQ and GFNI, with CPU_AVX2's
};
u32 PlatformCpuFeatures();
// Hides every feature outside `allowed` from PlatformCpuFeatures from now on
// (~0u: none hidden, the start), so that the code of a lower level runs: for
// the tests and the benchmarks, which compare the levels; the library itself
// never calls it.
void PlatformLimitCpuFeatures(u32 allowed);

// ---- Fault injection, in the test builds of the platform layer only
// (DRVFB_TEST_HOOKS; never in the shipped library): fail the nth call of a
// kind from now on (1 = the next one); 0 turns the fault off. A file open
// counts every PlatformOpenFile, a file create only those that create
// (CREATE_ALWAYS); reads and writes count every PlatformReadFile and
// PlatformWriteFile call (a failed write writes nothing). ------------------
#ifdef DRVFB_TEST_HOOKS
void PlatformTestFailAlloc(u32 nth);
void PlatformTestFailReserve(u32 nth);
void PlatformTestFailCommit(u32 nth);
void PlatformTestFailFileOpen(u32 nth);
void PlatformTestFailFileCreate(u32 nth);
void PlatformTestFailFileRead(u32 nth);
void PlatformTestFailFileWrite(u32 nth);
// True while a fault set above has not fired yet (the code did not reach it).
bool PlatformTestFaultPending();
void PlatformTestClearFaults();
#endif
// What the process holds through the platform layer (counted in test builds
// only): memory blocks, reserved ranges, open files.
enum class PlatformHeld : u8 { BLOCKS, RANGES, FILES };
#ifdef DRVFB_TEST_HOOKS
s64 PlatformTestHeld(PlatformHeld kind);
#endif

}  // namespace drvfb
