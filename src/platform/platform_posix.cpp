// POSIX implementation of the platform layer. (stub)
#include "platform/platform.h"

#include <cstdlib>

namespace drvfb {

void* PlatformAlloc(u32 bytes) { return std::calloc(1, bytes ? bytes : 1); }
void PlatformFree(void* block) { std::free(block); }
u8* PlatformReserve(u32) { return nullptr; }
bool PlatformCommit(u8*, u32) { return false; }
void PlatformDecommit(u8*, u32) {}
void PlatformRelease(u8*, u32) {}
PlatformFile* PlatformOpenFile(const char16_t*, FileOpen, bool) { return nullptr; }
bool PlatformReadFile(PlatformFile*, void*, u32, u32* got) { if (got) *got = 0; return false; }
bool PlatformWriteFile(PlatformFile*, const void*, u32) { return false; }
s64 PlatformSeekFile(PlatformFile*, s64, SeekFrom) { return -1; }
s64 PlatformFileSize(PlatformFile*) { return -1; }
void PlatformCloseFile(PlatformFile*) {}
bool PlatformDeleteFile(const char16_t*) { return false; }
u32 PlatformProfileString(const char16_t*, const char16_t*, const char16_t* fallback, char16_t* out,
                          u32 capacity, const char16_t*) {
    Utf16Copy(out, capacity, fallback);
    return Utf16Length(out, capacity);
}
void* PlatformLoadLibrary(const char16_t*) { return nullptr; }
void* PlatformLibraryFunction(void*, const char*) { return nullptr; }
void PlatformFreeLibrary(void*) {}
void PlatformTestFailReserve(u32) {}
void PlatformTestFailCommit(u32) {}

u32 Utf16Length(const char16_t* s, u32 max) {
    u32 n = 0;
    if (!s) return 0;
    while (n < max && s[n]) ++n;
    return n;
}
void Utf16Copy(char16_t* out, u32 capacity, const char16_t* s) {
    if (!capacity) return;
    u32 n = s ? Utf16Length(s, capacity - 1) : 0;
    for (u32 i = 0; i < n; ++i) out[i] = s[i];
    out[n] = 0;
}
void Utf16Append(char16_t* out, u32 capacity, const char16_t* s) {
    u32 n = Utf16Length(out, capacity);
    if (n < capacity) Utf16Copy(out + n, capacity - n, s);
}

}  // namespace drvfb
