// Win32 implementation of the platform layer: movable global memory, virtual
// memory, files, the system directory, private profile strings, library
// loading, message boxes and the spooler, each a thin wrapper over the
// system call of the same purpose. Paths and texts are UTF-16 already.
//
// platform.h comes first: its names (FileOpen::CREATE_ALWAYS, MB_OK) are
// macros of the system headers, which therefore follow it.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <cstdlib>

namespace {
constexpr DWORD DISPOSITION_CREATE_ALWAYS = CREATE_ALWAYS;
constexpr DWORD DISPOSITION_OPEN_EXISTING = OPEN_EXISTING;
constexpr DWORD DISPOSITION_OPEN_ALWAYS = OPEN_ALWAYS;
}  // namespace
#undef CREATE_ALWAYS
#undef OPEN_EXISTING
#undef OPEN_ALWAYS

namespace drvfb {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 strings pass to the system as they are");

namespace {

const wchar_t* Wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* WideMutable(const char16_t* s) { return const_cast<wchar_t*>(Wide(s)); }

// Fault injection: the nth call of a kind from now on fails (0 = never).
struct FaultCounter {
    u32 remaining;
    bool Fires() {
        if (remaining == 0) return false;
        return --remaining == 0;
    }
};
FaultCounter g_failAlloc, g_failReserve, g_failCommit, g_failFileCreate, g_failFileWrite;

}  // namespace

void PlatformTestFailAlloc(u32 nth) { g_failAlloc.remaining = nth; }
void PlatformTestFailReserve(u32 nth) { g_failReserve.remaining = nth; }
void PlatformTestFailCommit(u32 nth) { g_failCommit.remaining = nth; }
void PlatformTestFailFileCreate(u32 nth) { g_failFileCreate.remaining = nth; }
void PlatformTestFailFileWrite(u32 nth) { g_failFileWrite.remaining = nth; }

// ---- Movable global memory -------------------------------------------------
// A block is allocated movable and zero-filled and stays locked for its
// lifetime; its handle is found again from the address when it is freed.

void* PlatformAlloc(u32 bytes) {
    if (g_failAlloc.Fires()) return nullptr;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
    if (!handle) return nullptr;
    void* block = GlobalLock(handle);
    if (!block) GlobalFree(handle);
    return block;
}

void PlatformFree(void* block) {
    if (!block) return;
    HGLOBAL handle = GlobalHandle(block);
    if (!handle) return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// ---- Virtual memory --------------------------------------------------------
// Commit and decommit act on every page that holds a byte of the range; a
// page committed again after a decommit reads as zeros.

u8* PlatformReserve(u32 bytes) {
    if (g_failReserve.Fires() || bytes == 0) return nullptr;
    return static_cast<u8*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
}

bool PlatformCommit(u8* at, u32 bytes) {
    if (g_failCommit.Fires()) return false;
    if (!at || !bytes) return false;
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void PlatformDecommit(u8* at, u32 bytes) {
    if (!at || !bytes) return;
    VirtualFree(at, bytes, MEM_DECOMMIT);
}

void PlatformRelease(u8* base, u32 bytes) {
    if (!base || !bytes) return;
    VirtualFree(base, 0, MEM_RELEASE);
}

// ---- Files -----------------------------------------------------------------
// An exclusive open shares nothing (share mode 0), so it fails while anyone
// else has the file open and keeps everyone else out; other opens share
// reading and writing.

struct PlatformFile {
    HANDLE handle;
};

PlatformFile* PlatformOpenFile(const char16_t* path, FileOpen how, bool exclusive) {
    if (!path || !path[0]) return nullptr;
    if (how == FileOpen::CREATE_ALWAYS && g_failFileCreate.Fires()) return nullptr;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition;
    switch (how) {
        case FileOpen::CREATE_ALWAYS: disposition = DISPOSITION_CREATE_ALWAYS; break;
        case FileOpen::OPEN_EXISTING: disposition = DISPOSITION_OPEN_EXISTING; break;
        case FileOpen::OPEN_READ: disposition = DISPOSITION_OPEN_EXISTING; access = GENERIC_READ; break;
        case FileOpen::OPEN_ALWAYS: disposition = DISPOSITION_OPEN_ALWAYS; break;
        default: return nullptr;
    }
    DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle = CreateFileW(Wide(path), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
    if (!file) {
        CloseHandle(handle);
        return nullptr;
    }
    file->handle = handle;
    return file;
}

bool PlatformReadFile(PlatformFile* file, void* out, u32 count, u32* got) {
    u32 done = 0;
    bool ok = file && (out || count == 0);
    while (ok && done < count) {
        DWORD n = 0;
        if (!ReadFile(file->handle, static_cast<u8*>(out) + done, count - done, &n, nullptr)) ok = false;
        if (!ok || n == 0) break;  // failure or end of file
        done += n;
    }
    if (got) *got = done;
    return ok;
}

bool PlatformWriteFile(PlatformFile* file, const void* data, u32 count) {
    if (!file || (!data && count)) return false;
    if (g_failFileWrite.Fires()) return false;
    u32 done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(file->handle, static_cast<const u8*>(data) + done, count - done, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

s64 PlatformSeekFile(PlatformFile* file, s64 offset, SeekFrom from) {
    if (!file) return -1;
    DWORD method = from == SeekFrom::BEGIN ? FILE_BEGIN : from == SeekFrom::CURRENT ? FILE_CURRENT : FILE_END;
    LONG high = LONG(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file->handle, LONG(u32(offset)), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return s64(u64(u32(high)) << 32 | low);
}

s64 PlatformFileSize(PlatformFile* file) {
    if (!file) return -1;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(file->handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return s64(u64(high) << 32 | low);
}

bool PlatformTruncateFile(PlatformFile* file, s64 size) {
    if (!file || size < 0) return false;
    LONG high = LONG(size >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file->handle, LONG(u32(size)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    return SetEndOfFile(file->handle) != 0;
}

void PlatformCloseFile(PlatformFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    std::free(file);
}

bool PlatformDeleteFile(const char16_t* path) { return path && path[0] && DeleteFileW(Wide(path)) != 0; }

// ---- The system directory ----------------------------------------------------

u32 PlatformSystemDirectory(char16_t* out, u32 capacity) {
    wchar_t small[MAX_PATH + 1];
    wchar_t* full = small;
    UINT length = GetSystemDirectoryW(small, MAX_PATH + 1);
    if (length > MAX_PATH) {  // did not fit: length is the size it needs, terminator included
        full = static_cast<wchar_t*>(std::calloc(length, sizeof(wchar_t)));
        length = full ? GetSystemDirectoryW(full, length) : 0;
    }
    if (length == 0) {
        if (full != small) std::free(full);
        full = small;
        small[0] = L'.';
        small[1] = 0;
        length = 1;
    }
    Utf16Copy(out, capacity, reinterpret_cast<const char16_t*>(full));
    if (full != small) std::free(full);
    return length;
}

// ---- Private profile strings ------------------------------------------------
// A null section or key would make the system list names instead of looking
// one up: the default is copied for them, as for a missing key.

u32 PlatformProfileString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                          char16_t* out, u32 capacity, const char16_t* path) {
    if (!out || !capacity) return 0;
    if (!section || !key || !path || !path[0]) {
        u32 n = fallback ? Utf16Length(fallback, 0xFFFFFFFF) : 0;
        while (n && fallback[n - 1] == u' ') --n;  // trailing blanks of the default go
        if (n > capacity - 1) n = capacity - 1;
        for (u32 i = 0; i < n; ++i) out[i] = fallback[i];
        out[n] = 0;
        return n;
    }
    return GetPrivateProfileStringW(Wide(section), Wide(key), fallback ? Wide(fallback) : L"",
                                    reinterpret_cast<wchar_t*>(out), capacity, Wide(path));
}

// ---- Libraries ---------------------------------------------------------------

void* PlatformLoadLibrary(const char16_t* name) {
    if (!name || !name[0]) return nullptr;
    return LoadLibraryW(Wide(name));
}

void* PlatformLibraryFunction(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void PlatformFreeLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

// ---- Message boxes -----------------------------------------------------------

int PlatformMessageBox(const char16_t* text, const char16_t* caption, u32 type) {
    return MessageBoxW(nullptr, text ? Wide(text) : L"", caption ? Wide(caption) : L"", type);
}

// ---- Spooler -------------------------------------------------------------------
// The printer handle is the host's spooler handle. A null handle (a job that
// prints nothing, or a channel that has failed) is refused without a call.

bool PlatformWritePrinter(PrinterHandle printer, const void* data, u32 count, u32* written) {
    u32 ignored;
    if (!written) written = &ignored;
    *written = 0;
    if (!printer || (!data && count)) return false;
    DWORD n = 0;
    BOOL ok = WritePrinter(printer, const_cast<void*>(data), count, &n);
    *written = n > count ? count : n;
    return ok != 0;
}

u32 PlatformStartDocPrinter(PrinterHandle printer, const DocInfo1& info) {
    if (!printer) return 0;
    DOC_INFO_1W doc{WideMutable(info.docName), WideMutable(info.outputFile), WideMutable(info.dataType)};
    return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
}

bool PlatformEndDocPrinter(PrinterHandle printer) { return printer && EndDocPrinter(printer) != 0; }

bool PlatformEndPagePrinter(PrinterHandle printer) { return printer && EndPagePrinter(printer) != 0; }

bool PlatformClosePrinter(PrinterHandle printer) { return printer && ClosePrinter(printer) != 0; }

}  // namespace drvfb
