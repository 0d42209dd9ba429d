// POSIX implementation of the platform layer: memory, virtual memory, files,
// INI strings and library loading. The host-side services (system directory,
// message boxes, spooler) are in host.cpp.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/utf.h"

namespace drvfb {

namespace {

// Longest path handed to the system, in UTF-8 bytes with the terminator.
constexpr u32 PATH_BYTES = 4096;

// Fault injection: the nth call of a kind from now on fails (0 = never).
struct FaultCounter {
    u32 remaining;
    bool Fires() {
        if (remaining == 0) return false;
        return --remaining == 0;
    }
};
FaultCounter g_failAlloc, g_failReserve, g_failCommit, g_failFileCreate, g_failFileWrite;

uintptr_t PageSize() { return uintptr_t(sysconf(_SC_PAGESIZE)); }

// The pages that hold any byte of [at, at + bytes).
bool PageSpan(u8* at, u32 bytes, u8** first, size_t* length) {
    if (!at || !bytes) return false;
    uintptr_t mask = PageSize() - 1;
    uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~mask;
    uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes + mask) & ~mask;
    *first = reinterpret_cast<u8*>(start);
    *length = end - start;
    return true;
}

}  // namespace

void PlatformTestFailAlloc(u32 nth) { g_failAlloc.remaining = nth; }
void PlatformTestFailReserve(u32 nth) { g_failReserve.remaining = nth; }
void PlatformTestFailCommit(u32 nth) { g_failCommit.remaining = nth; }
void PlatformTestFailFileCreate(u32 nth) { g_failFileCreate.remaining = nth; }
void PlatformTestFailFileWrite(u32 nth) { g_failFileWrite.remaining = nth; }

// ---- Memory ----------------------------------------------------------------

void* PlatformAlloc(u32 bytes) {
    if (g_failAlloc.Fires()) return nullptr;
    return std::calloc(1, bytes ? bytes : 1);
}

void PlatformFree(void* block) { std::free(block); }

// ---- Virtual memory --------------------------------------------------------
// Commit and decommit act on every page that holds a byte of the range, as
// VirtualAlloc / VirtualFree do. A decommitted page is dropped
// (MADV_DONTNEED), so committing it again gives zeros.

u8* PlatformReserve(u32 bytes) {
    if (g_failReserve.Fires() || bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<u8*>(p);
}

bool PlatformCommit(u8* at, u32 bytes) {
    if (g_failCommit.Fires()) return false;
    u8* first;
    size_t length;
    if (!PageSpan(at, bytes, &first, &length)) return false;
    return mprotect(first, length, PROT_READ | PROT_WRITE) == 0;
}

void PlatformDecommit(u8* at, u32 bytes) {
    u8* first;
    size_t length;
    if (!PageSpan(at, bytes, &first, &length)) return;
    madvise(first, length, MADV_DONTNEED);
    mprotect(first, length, PROT_NONE);
}

void PlatformRelease(u8* base, u32 bytes) {
    if (!base || !bytes) return;
    munmap(base, bytes);
}

// ---- Files -----------------------------------------------------------------

struct PlatformFile {
    int fd;
};

namespace {
bool SystemPath(const char16_t* path, char* out) {
    return path && path[0] && Utf16ToUtf8(path, out, PATH_BYTES, true);
}
}  // namespace

PlatformFile* PlatformOpenFile(const char16_t* path, FileOpen how, bool exclusive) {
    char name[PATH_BYTES];
    if (!SystemPath(path, name)) return nullptr;
    if (how == FileOpen::CREATE_ALWAYS && g_failFileCreate.Fires()) return nullptr;
    int flags = O_CLOEXEC;
    switch (how) {
        case FileOpen::CREATE_ALWAYS: flags |= O_RDWR | O_CREAT; break;
        case FileOpen::OPEN_EXISTING: flags |= O_RDWR; break;
        case FileOpen::OPEN_READ: flags |= O_RDONLY; break;
        case FileOpen::OPEN_ALWAYS: flags |= O_RDWR | O_CREAT; break;
        default: return nullptr;
    }
    int fd = open(name, flags, 0666);
    if (fd < 0) return nullptr;
    // Sharing as on Windows: an exclusive opener excludes everyone, and no
    // one gets exclusive use of a file somebody else has open. The lock is
    // taken before truncating, so a refused open leaves the file alone.
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
        (how == FileOpen::CREATE_ALWAYS && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
    if (!file) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    return file;
}

bool PlatformReadFile(PlatformFile* file, void* out, u32 count, u32* got) {
    u32 done = 0;
    bool ok = file && (out || count == 0);
    while (ok && done < count) {
        ssize_t n = read(file->fd, static_cast<u8*>(out) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += u32(n);
    }
    if (got) *got = done;
    return ok;
}

bool PlatformWriteFile(PlatformFile* file, const void* data, u32 count) {
    if (!file || (!data && count)) return false;
    if (g_failFileWrite.Fires()) return false;
    u32 done = 0;
    while (done < count) {
        ssize_t n = write(file->fd, static_cast<const u8*>(data) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += u32(n);
    }
    return true;
}

s64 PlatformSeekFile(PlatformFile* file, s64 offset, SeekFrom from) {
    if (!file) return -1;
    int whence = from == SeekFrom::BEGIN ? SEEK_SET : from == SeekFrom::CURRENT ? SEEK_CUR : SEEK_END;
    off_t at = lseek(file->fd, off_t(offset), whence);
    return at < 0 ? -1 : s64(at);
}

s64 PlatformFileSize(PlatformFile* file) {
    struct stat st;
    if (!file || fstat(file->fd, &st) != 0) return -1;
    return s64(st.st_size);
}

bool PlatformTruncateFile(PlatformFile* file, s64 size) {
    return file && size >= 0 && ftruncate(file->fd, off_t(size)) == 0;
}

void PlatformCloseFile(PlatformFile* file) {
    if (!file) return;
    close(file->fd);
    std::free(file);
}

bool PlatformDeleteFile(const char16_t* path) {
    char name[PATH_BYTES];
    return SystemPath(path, name) && unlink(name) == 0;
}

// ---- Private profile strings ----------------------------------------------

namespace {

constexpr u32 PROFILE_MAX_BYTES = 1u << 20;  // larger files are not read

char16_t FoldCase(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == 0xFEFF; }

struct Span {
    const char16_t* p;
    u32 n;
};

Span Trim(Span s) {
    while (s.n && IsBlank(s.p[0])) ++s.p, --s.n;
    while (s.n && IsBlank(s.p[s.n - 1])) --s.n;
    return s;
}

bool SameName(Span a, const char16_t* b) {
    u32 bn = Utf16Length(b, 0xFFFFFFFF);
    Span t = Trim({b, bn});
    if (t.n != a.n) return false;
    for (u32 i = 0; i < a.n; ++i)
        if (FoldCase(a.p[i]) != FoldCase(t.p[i])) return false;
    return true;
}

u32 CopyOut(Span s, char16_t* out, u32 capacity) {
    if (!capacity) return 0;
    u32 n = s.n < capacity - 1 ? s.n : capacity - 1;
    for (u32 i = 0; i < n; ++i) out[i] = s.p[i];
    out[n] = 0;
    return n;
}

// The whole file as UTF-16 units (UTF-16LE with byte-order mark, else
// UTF-8 with or without one); null when it cannot be read.
char16_t* LoadProfile(const char16_t* path, u32* units) {
    PlatformFile* file = PlatformOpenFile(path, FileOpen::OPEN_READ, false);
    if (!file) return nullptr;
    s64 size = PlatformFileSize(file);
    u8* bytes = nullptr;
    u32 got = 0;
    if (size >= 0 && size <= PROFILE_MAX_BYTES) {
        bytes = static_cast<u8*>(std::calloc(1, size_t(size) + 1));
        if (bytes && !PlatformReadFile(file, bytes, u32(size), &got)) got = 0;
    }
    PlatformCloseFile(file);
    if (!bytes) return nullptr;
    char16_t* text = nullptr;
    if (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        *units = (got - 2) / 2;
        text = static_cast<char16_t*>(std::calloc(*units + 1, sizeof(char16_t)));
        for (u32 i = 0; text && i < *units; ++i) text[i] = char16_t(ReadLe16(bytes + 2 + 2 * i));
    } else {
        u32 skip = got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
        *units = Utf8ToUtf16(bytes + skip, got - skip, nullptr, 0);
        text = static_cast<char16_t*>(std::calloc(*units + 1, sizeof(char16_t)));
        if (text) Utf8ToUtf16(bytes + skip, got - skip, text, *units);
    }
    std::free(bytes);
    return text;
}

// Finds key in section; the value, trimmed and without one pair of
// enclosing quotes, in *value.
bool FindProfileValue(const char16_t* text, u32 units, const char16_t* section, const char16_t* key,
                      Span* value) {
    bool inSection = false;
    u32 at = 0;
    while (at < units) {
        u32 end = at;
        while (end < units && text[end] != u'\n') ++end;
        Span line = Trim({text + at, end - at});
        at = end + 1;
        if (line.n == 0 || line.p[0] == u';') continue;
        if (line.p[0] == u'[') {
            u32 close = 1;
            while (close < line.n && line.p[close] != u']') ++close;
            inSection = SameName(Trim({line.p + 1, close - 1}), section);
            continue;
        }
        if (!inSection) continue;
        u32 eq = 0;
        while (eq < line.n && line.p[eq] != u'=') ++eq;
        if (eq == line.n || !SameName(Trim({line.p, eq}), key)) continue;
        Span v = Trim({line.p + eq + 1, line.n - eq - 1});
        if (v.n >= 2 && (v.p[0] == u'"' || v.p[0] == u'\'') && v.p[v.n - 1] == v.p[0])
            v = {v.p + 1, v.n - 2};
        *value = v;
        return true;
    }
    return false;
}

}  // namespace

u32 PlatformProfileString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                          char16_t* out, u32 capacity, const char16_t* path) {
    if (!out || !capacity) return 0;
    u32 units = 0;
    char16_t* text = section && key ? LoadProfile(path, &units) : nullptr;
    Span value;
    u32 copied;
    if (text && FindProfileValue(text, units, section, key, &value)) {
        copied = CopyOut(value, out, capacity);
    } else {
        Span d{fallback ? fallback : u"", fallback ? Utf16Length(fallback, 0xFFFFFFFF) : 0};
        while (d.n && d.p[d.n - 1] == u' ') --d.n;  // trailing blanks of the default go
        copied = CopyOut(d, out, capacity);
    }
    std::free(text);
    return copied;
}

// ---- Libraries -------------------------------------------------------------
// A Windows library name "x.dll" (the extension in any case) stands for the
// shared object "libx.so"; other names are used as given. A name with a
// directory is opened from that directory only. A bare name is looked up
// through the dynamic loader's search path (LD_LIBRARY_PATH, the run path,
// the system's library directories), then in the system directory
// (DrvFBHostSetSystemDirectory). So lmicm.dll is found as liblmicm.so.

void* PlatformLoadLibrary(const char16_t* name) {
    char given[PATH_BYTES];
    if (!name || !name[0] || !Utf16ToUtf8(name, given, PATH_BYTES, true)) return nullptr;
    u32 length = 0, base = 0;
    while (given[length]) {
        if (given[length] == '/') base = length + 1;
        ++length;
    }
    char file[PATH_BYTES];
    u32 n = 0;
    auto add = [&](const char* s, u32 count) {
        for (u32 i = 0; i < count && s[i]; ++i) {
            if (n + 1 >= PATH_BYTES) return false;
            file[n++] = s[i];
        }
        file[n] = 0;
        return true;
    };
    u32 baseLength = length - base;
    const char* ext = baseLength > 4 ? given + length - 4 : "";
    bool dll = ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'l' && (ext[3] | 0x20) == 'l';
    bool ok = add(given, base);  // the directory, if any
    if (dll) ok = ok && add("lib", 3) && add(given + base, baseLength - 4) && add(".so", 3);
    else ok = ok && add(given + base, baseLength);
    if (!ok) return nullptr;
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library || base != 0) return library;

    char16_t directory[PATH_BYTES / 4];
    PlatformSystemDirectory(directory, PATH_BYTES / 4);
    char inDirectory[PATH_BYTES];
    if (!Utf16ToUtf8(directory, inDirectory, PATH_BYTES, true)) return nullptr;
    u32 d = 0;
    while (inDirectory[d]) ++d;
    if (d + 1 + n + 1 > PATH_BYTES) return nullptr;
    inDirectory[d] = '/';
    for (u32 i = 0; i <= n; ++i) inDirectory[d + 1 + i] = file[i];
    return dlopen(inDirectory, RTLD_NOW | RTLD_LOCAL);
}

void* PlatformLibraryFunction(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

void PlatformFreeLibrary(void* library) {
    if (library) dlclose(library);
}

}  // namespace drvfb
