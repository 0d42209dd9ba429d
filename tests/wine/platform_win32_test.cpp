// The Win32 platform layer on its own, against the contract of
// platform/platform.h that the POSIX layer's tests hold too: files and their
// share modes, movable and virtual memory, the system directory, profile
// strings, libraries and the spooler's refusal of a null handle. Runs in the
// current directory; prints "N passed, M failed" and exits 1 on a failure.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

// After platform.h: some of its names are macros of the system headers.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {
// Holds the system's number under another name, since the #undef lines below remove the macro so
// that FileOpen::CREATE_ALWAYS can be written. It has to stand before them; WriteRaw still needs
// the number for CreateFileW.
constexpr DWORD WIN_CREATE_ALWAYS = CREATE_ALWAYS;
}  // namespace
#undef CREATE_ALWAYS
#undef OPEN_EXISTING
#undef OPEN_ALWAYS

namespace {

using namespace drvfb;

// Shared by all the test functions through Check; main prints both and takes the exit status from
// g_failed.
int g_passed = 0, g_failed = 0;

// Counts and returns instead of stopping, so one run reports all failed conditions. Code that
// cannot go on after a failure has to leave by itself, as Memory does when the reservation fails.
void Check(bool ok, const char* what, int line) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("line %d: failed: %s\n", line, what);
    }
}
// A macro because #condition gives the source text and __LINE__ the line of the caller. Unlike
// assert it is evaluated in release builds too, and the tests depend on that: many conditions do
// the writes and truncations that later lines build on.
#define CHECK(condition) Check((condition), #condition, __LINE__)

// Relative, so the probe files land under the current directory. main creates it before the first
// test.
const std::u16string DIR = u"platform-probe";

// Returns a temporary: its c_str() is good until the end of the full expression. Names used over
// several statements are therefore kept in a variable first.
std::u16string Path(const char16_t* name) { return DIR + u"\\" + name; }

// Writes with Win32 calls and not with the layer under test, so the input of the profile tests
// does not depend on the code they check. The bytes go out unchanged, line ends included.
void WriteRaw(const char16_t* name, const std::string& bytes) {
    // wchar_t has 16 bits on Windows, as char16_t has, so the cast changes the type and not the
    // text.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(Path(name).c_str()), GENERIC_WRITE, 0, nullptr,
                           WIN_CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

// Reads up to 256 bytes. When the open fails, got stays 0 and the result is an empty string, which
// the comparison in Files then reports.
std::string ReadRaw(const char16_t* name) {
    PlatformFile* f = PlatformOpenFile(Path(name).c_str(), FileOpen::OPEN_READ, false);
    char buffer[256];
    u32 got = 0;
    if (f) PlatformReadFile(f, buffer, sizeof buffer, &got);
    PlatformCloseFile(f);
    return std::string(buffer, got);
}

// One long sequence on a.bin: the expected sizes and positions follow from the steps before, so
// moving a line changes the numbers after it.
void Files() {
    std::u16string a = Path(u"a.bin");
    PlatformFile* f = PlatformOpenFile(a.c_str(), FileOpen::CREATE_ALWAYS, true);
    CHECK(f != nullptr);
    CHECK(PlatformWriteFile(f, "hello world", 11));
    CHECK(PlatformFileSize(f) == 11);
    // From offset 6 of the 11 bytes 5 are left, so asking for 16 gives 5: a short read at the end
    // of the file is a success.
    CHECK(PlatformSeekFile(f, 6, SeekFrom::BEGIN) == 6);
    char buffer[16] = {};
    u32 got = 0;
    CHECK(PlatformReadFile(f, buffer, 16, &got) && got == 5 && std::memcmp(buffer, "world", 5) == 0);
    // 11 - 5 = 6, then 6 + 2 = 8. The refused seek to -100 has to leave the position at 8 for the
    // write that follows.
    CHECK(PlatformSeekFile(f, -5, SeekFrom::END) == 6);
    CHECK(PlatformSeekFile(f, 2, SeekFrom::CURRENT) == 8);
    CHECK(PlatformSeekFile(f, -100, SeekFrom::BEGIN) == -1);

    // Cutting a file back, and the file fault hooks.
    CHECK(PlatformWriteFile(f, "!!", 2) && PlatformFileSize(f) == 11);
    // Truncating also lengthens: 11 grows to 14 and is cut back to 11.
    CHECK(PlatformTruncateFile(f, 14) && PlatformFileSize(f) == 14);
    CHECK(PlatformTruncateFile(f, 11) && PlatformFileSize(f) == 11);
    CHECK(!PlatformTruncateFile(f, -1) && !PlatformTruncateFile(nullptr, 0));
    // The argument counts calls up to the one that fails, so 1 refuses the next write. The hook is
    // then spent, which the successful write of "rld" below depends on.
    PlatformTestFailFileWrite(1);
    CHECK(!PlatformWriteFile(f, "x", 1));
    CHECK(PlatformFileSize(f) == 11);
    PlatformTestFailFileCreate(1);
    CHECK(PlatformOpenFile(Path(u"refused.bin").c_str(), FileOpen::CREATE_ALWAYS, true) == nullptr);
    // The "!!" went over offsets 8 and 9 and left "hello wo!!d"; writing "rld" at 8 restores the
    // text that is compared after the close.
    PlatformSeekFile(f, 8, SeekFrom::BEGIN);
    CHECK(PlatformWriteFile(f, "rld", 3));

    // Not shared: every other open fails while the holder has the file, and a
    // refused create leaves the holder's contents alone.
    CHECK(PlatformOpenFile(a.c_str(), FileOpen::OPEN_READ, false) == nullptr);
    CHECK(PlatformOpenFile(a.c_str(), FileOpen::OPEN_EXISTING, true) == nullptr);
    CHECK(PlatformOpenFile(a.c_str(), FileOpen::CREATE_ALWAYS, true) == nullptr);
    // A create that emptied the file before finding it in use would show here as a size of 0.
    CHECK(PlatformFileSize(f) == 11);
    PlatformCloseFile(f);
    // Has to follow the close, because ReadRaw opens the same file and would be refused while f
    // holds it.
    CHECK(ReadRaw(u"a.bin") == "hello world");

    // Shared openers coexist but keep an exclusive one out.
    PlatformFile* r1 = PlatformOpenFile(a.c_str(), FileOpen::OPEN_READ, false);
    PlatformFile* r2 = PlatformOpenFile(a.c_str(), FileOpen::OPEN_READ, false);
    CHECK(r1 && r2);
    // The same open succeeds a few lines below, once r1 and r2 are closed, so the readers are what
    // refuses it here.
    CHECK(PlatformOpenFile(a.c_str(), FileOpen::OPEN_EXISTING, true) == nullptr);
    CHECK(!PlatformWriteFile(r1, "z", 1));  // opened for reading only
    PlatformCloseFile(r1);
    PlatformCloseFile(r2);
    PlatformFile* again = PlatformOpenFile(a.c_str(), FileOpen::OPEN_EXISTING, true);
    CHECK(again != nullptr);
    PlatformCloseFile(again);

    // Creation dispositions.
    std::u16string missing = Path(u"missing.bin");
    CHECK(PlatformOpenFile(missing.c_str(), FileOpen::OPEN_EXISTING, false) == nullptr);
    CHECK(PlatformOpenFile(missing.c_str(), FileOpen::OPEN_READ, false) == nullptr);
    // Creating over the existing 11 bytes has to empty the file.
    f = PlatformOpenFile(a.c_str(), FileOpen::CREATE_ALWAYS, false);
    CHECK(f && PlatformFileSize(f) == 0);
    PlatformCloseFile(f);
    std::u16string o = Path(u"o.bin");
    // The size of 0 holds because main deleted any o.bin left by an earlier run. The second
    // OPEN_ALWAYS finds the 4 bytes of "kept" and must not empty them.
    f = PlatformOpenFile(o.c_str(), FileOpen::OPEN_ALWAYS, true);
    CHECK(f && PlatformFileSize(f) == 0 && PlatformWriteFile(f, "kept", 4));
    PlatformCloseFile(f);
    f = PlatformOpenFile(o.c_str(), FileOpen::OPEN_ALWAYS, true);
    CHECK(f && PlatformFileSize(f) == 4);
    PlatformCloseFile(f);

    // Names are UTF-16 as they are.
    std::u16string accented = Path(u"\u00e9t\u00e9\U0001F600.bin");
    // The name mixes an accented letter with a character beyond the 16-bit range, which takes two
    // UTF-16 units. Opening it again shows that the same units reach the file system both times.
    f = PlatformOpenFile(accented.c_str(), FileOpen::CREATE_ALWAYS, true);
    CHECK(f != nullptr);
    PlatformCloseFile(f);
    f = PlatformOpenFile(accented.c_str(), FileOpen::OPEN_EXISTING, true);
    CHECK(f != nullptr);
    PlatformCloseFile(f);

    CHECK(PlatformDeleteFile(o.c_str()));
    // The file is gone by now, so deleting it again has to report failure.
    CHECK(!PlatformDeleteFile(o.c_str()));
    CHECK(PlatformOpenFile(nullptr, FileOpen::CREATE_ALWAYS, false) == nullptr);
    CHECK(PlatformOpenFile(u"", FileOpen::CREATE_ALWAYS, false) == nullptr);
    CHECK(!PlatformWriteFile(nullptr, "x", 1));
    CHECK(PlatformFileSize(nullptr) == -1);
    PlatformCloseFile(nullptr);
}

bool AllZero(const u8* p, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Covers the heap calls first, then the reserve, commit, decommit and release cycle on one
// reservation of 1 MiB.
void Memory() {
    auto* block = static_cast<u8*>(PlatformAlloc(1000));
    CHECK(block && AllZero(block, 1000));
    PlatformFree(block);
    PlatformFree(nullptr);
    // With 2 the first allocation passes, the second gives null and the third passes again, so a
    // hook fires once.
    PlatformTestFailAlloc(2);
    void* first = PlatformAlloc(16);
    void* second = PlatformAlloc(16);
    void* third = PlatformAlloc(16);
    CHECK(first && !second && third);
    PlatformFree(first);
    PlatformFree(third);

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Asked of the system because committing works in whole pages, and the offsets below must fall
    // on page boundaries.
    const u32 page = info.dwPageSize;
    constexpr u32 SIZE = 1u << 20;
    u8* base = PlatformReserve(SIZE);
    CHECK(base != nullptr);
    // The steps below write through base, so they are left out when there is no reservation.
    if (!base) return;
    // Pages 8 to 10 of the reservation; with pages of 4096 bytes the chunk starts at 32768 and has
    // 12288 bytes.
    u8* chunk = base + 8 * page;
    CHECK(PlatformCommit(chunk, 3 * page) && AllZero(chunk, 3 * page));
    // i | 1 is odd, and its low byte too, so no byte is zero: 0 gives 1 and 256 gives 1. The zeros
    // seen after the decommit must therefore come from fresh pages.
    for (u32 i = 0; i < 3 * page; ++i) chunk[i] = u8(i | 1);
    PlatformDecommit(chunk, 3 * page);
    CHECK(PlatformCommit(chunk, 3 * page) && AllZero(chunk, 3 * page));
    chunk[5] = 7;
    CHECK(PlatformCommit(chunk, page) && chunk[5] == 7);      // committing again keeps contents
    // Two bytes, the last of page 0 and the first of page 1, so both pages must become usable. The
    // writes to the outer ends of the two pages would fault otherwise.
    CHECK(PlatformCommit(base + page - 1, 2));                 // touches pages 0 and 1
    base[0] = 1;
    base[2 * page - 1] = 1;
    CHECK(base[0] + base[2 * page - 1] == 2);
    PlatformTestFailCommit(1);
    CHECK(!PlatformCommit(base, page));
    CHECK(PlatformCommit(base, page));
    CHECK(!PlatformCommit(nullptr, page) && !PlatformCommit(base, 0));
    PlatformRelease(base, SIZE);
    PlatformTestFailReserve(1);
    CHECK(PlatformReserve(1 << 16) == nullptr);
    CHECK(PlatformReserve(0) == nullptr);
    PlatformRelease(nullptr, 1 << 16);
}

void SystemDirectory() {
    char16_t full[512];
    // n is the length without the terminator, so full[n] is the terminator itself.
    u32 n = PlatformSystemDirectory(full, 512);
    CHECK(n > 0 && n < 512 && full[n] == 0);
    // The test of n comes first because n - 8 is unsigned and would wrap. The comparison ignores
    // case, as the spelling of the directory differs between systems.
    CHECK(n >= 8 && CompareStringOrdinal(reinterpret_cast<const wchar_t*>(full + n - 8), 8, L"system32", 8,
                                         TRUE) == CSTR_EQUAL);
    char16_t cut[4] = {u'#', u'#', u'#', u'#'};
    // Room for 4 gives three characters and a terminator, yet the full length is returned; a
    // caller sees from n >= 4 that the text was cut.
    CHECK(PlatformSystemDirectory(cut, 4) == n);
    CHECK(cut[0] == full[0] && cut[2] == full[2] && cut[3] == 0);
}

std::u16string Get(const char16_t* file, const char16_t* section, const char16_t* key,
                   const char16_t* fallback = u"dflt", u32 capacity = 128) {
    // capacity must not exceed these 128 units; the calls below pass 128 or less.
    char16_t out[128];
    std::u16string path = Path(file);
    u32 n = PlatformProfileString(section, key, fallback, out, capacity, path.c_str());
    // n is checked before it is used as an index. A missing terminator gives a marker text that
    // matches no expected value, so the check in the caller fails.
    return n < capacity && out[n] == 0 ? std::u16string(out, n) : u"<unterminated>";
}

void ProfileStrings() {
    WriteRaw(u"texts.dat",
             "; message texts\r\n"
             "[Duplex Dialog]\r\n"
             "DUPLEX_STR1 =  Turn the paper over  \r\n"
             "DUPLEX_STR2=\"  quoted  \"\r\n"
             "EMPTY=\r\n"
             "\r\n"
             "[COLORFB]\r\n"
             "DUPLEX_STR1=other section\r\n");
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"DUPLEX_STR1") == u"Turn the paper over");
    CHECK(Get(u"texts.dat", u"duplex dialog", u"duplex_str1") == u"Turn the paper over");
    CHECK(Get(u"texts.dat", u"COLORFB", u"DUPLEX_STR1") == u"other section");
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"DUPLEX_STR2") == u"  quoted  ");
    // An empty value counts as found and does not bring in the fallback.
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"EMPTY") == u"");
    CHECK(Get(u"texts.dat", u"No Such Section", u"DUPLEX_STR1") == u"dflt");
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"NO_SUCH_KEY") == u"dflt");
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"NO_SUCH_KEY", nullptr) == u"");
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"NO_SUCH_KEY", u"trailing   ") == u"trailing");
    // Win32's own profile call lists the key names for a null key and the section names for a null
    // section; the layer has to give the fallback instead.
    CHECK(Get(u"texts.dat", u"Duplex Dialog", nullptr) == u"dflt");
    CHECK(Get(u"texts.dat", nullptr, u"DUPLEX_STR1") == u"dflt");
    CHECK(Get(u"absent.dat", u"Duplex Dialog", u"DUPLEX_STR1") == u"dflt");
    // Room for 5 leaves "Turn" and the terminator. The fallback is cut in the same way below: room
    // for 4 leaves "def".
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"DUPLEX_STR1", u"dflt", 5) == u"Turn");
    CHECK(Get(u"texts.dat", u"Duplex Dialog", u"NONE", u"default", 4) == u"def");
    char16_t untouched = u'#';
    std::u16string path = Path(u"texts.dat");
    // With no room at all nothing may be written, not even a terminator.
    CHECK(PlatformProfileString(u"Duplex Dialog", u"DUPLEX_STR1", u"d", &untouched, 0, path.c_str()) == 0 &&
          untouched == u'#');

    // The byte order mark of little-endian UTF-16. The loop puts the low byte first, so U+00E9
    // becomes E9 00.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[Booklet Dialog]\r\nBOOKLET_STR1=Stack \u00e9\r\n")) {
        utf16.push_back(char(c & 0xFF));
        utf16.push_back(char(c >> 8));
    }
    WriteRaw(u"wide.dat", utf16);
    CHECK(Get(u"wide.dat", u"Booklet Dialog", u"BOOKLET_STR1") == u"Stack \u00e9");
}

void Libraries() {
    void* kernel = PlatformLoadLibrary(u"kernel32.dll");
    CHECK(kernel && PlatformLibraryFunction(kernel, "GetTickCount"));
    CHECK(PlatformLibraryFunction(kernel, "NoSuchFunction") == nullptr);
    PlatformFreeLibrary(kernel);
    CHECK(PlatformLoadLibrary(u"no-such-library.dll") == nullptr);
    CHECK(PlatformLoadLibrary(nullptr) == nullptr && PlatformLoadLibrary(u"") == nullptr);
    CHECK(PlatformLibraryFunction(nullptr, "GetTickCount") == nullptr);
    PlatformFreeLibrary(nullptr);
}

void Spooler() {
    // Preset to 99 so that a 0 afterwards shows that the refused call stored the count.
    u32 written = 99;
    CHECK(!PlatformWritePrinter(nullptr, "x", 1, &written) && written == 0);
    DocInfo1 doc{u"name", u"", u"RAW"};
    CHECK(PlatformStartDocPrinter(nullptr, doc) == 0);
    CHECK(!PlatformEndPagePrinter(nullptr) && !PlatformEndDocPrinter(nullptr) && !PlatformClosePrinter(nullptr));
}

}  // namespace

int main() {
    // Fails when the directory is there from an earlier run, which does no harm, so the result is
    // not looked at.
    CreateDirectoryW(reinterpret_cast<const wchar_t*>(DIR.c_str()), nullptr);
    // The tests need these names absent at the start or write them anew. Files such as texts.dat
    // are not listed because WriteRaw replaces them.
    for (const char16_t* name : {u"a.bin", u"o.bin", u"missing.bin", u"absent.dat"})  // a failed run's leftovers
        DeleteFileW(reinterpret_cast<const wchar_t*>(Path(name).c_str()));
    Files();
    Memory();
    SystemDirectory();
    ProfileStrings();
    Libraries();
    Spooler();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
