// drvfb-winhost: runs job scripts through drvfb.dll as `drvfb run` does on
// Linux, so that the two printer streams can be compared byte for byte.
//
//   drvfb-winhost JOB -o OUT.prn [--system-dir DIR] [--answer A,...]
//
// The DLL is loaded through its import library and called on the public
// header only. What Windows would provide around it is played by this host,
// which points the DLL's imports at its own functions:
//   - the spooler (WritePrinter, StartDocPrinterW, EndPagePrinter,
//     EndDocPrinter, ClosePrinter) writes to files like the Linux file
//     spooler: the host's document to OUT.prn, document k >= 2 to OUT.k.prn;
//   - MessageBoxW is answered from the --answer list, then with the box's
//     first button;
//   - with --system-dir, GetSystemDirectoryW names DIR (made absolute).
// Exit status: 0 success, 1 an entry point returned 0 or the printer was
// closed after a failed write (or a bad script), 2 bad usage or set-up.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drvfb/drvfb.h"
#include "job_script.h"
#include "script_util.h"

namespace {

using namespace drvfb::tool;

// The numbers Windows uses for these buttons (IDOK, IDCANCEL and so on), since the library
// receives them as the result of MessageBoxW.
constexpr int ANSWER_OK = 1, ANSWER_CANCEL = 2, ANSWER_ABORT = 3, ANSWER_RETRY = 4, ANSWER_YES = 6,
              ANSWER_NO = 7;

// ---- File spooler --------------------------------------------------------

struct FilePrinter {
    std::string path;    // the host's document
    uint32_t documents;  // spool documents begun, the host's first included
    HANDLE file;         // the current document's file, or INVALID_HANDLE_VALUE
    // Set by HostClosePrinter and not cleared again: PrinterOf then refuses the handle, and main
    // makes the exit status 1.
    bool closed;
};

// The only printer of the run. Its address is the printer handle given to DrvFBStartDoc, and main
// fills it in before the script runs.
FilePrinter g_printer{};

// Document k >= 2 gets ".k" before the extension of the file name.
std::string DocumentPath(const std::string& path, uint32_t k) {
    if (k <= 1) return path;
    // Starts at the end of the name, so a name without an extension simply gets the number
    // appended.
    size_t dot = path.size();
    // Walks back and stops at a separator, so a dot in a directory name is not taken for an
    // extension. For k = 2, "OUT.prn" gives "OUT.2.prn" and "out.d/file" gives "out.d/file.2". i
    // is one past the character looked at, which lets the unsigned loop end at 0.
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            dot = i - 1;
            break;
        }
    }
    return path.substr(0, dot) + "." + std::to_string(k) + path.substr(dot);
}

// Replaces a file left by an earlier run and shares it with nobody while it is open. Gives
// INVALID_HANDLE_VALUE on failure, which the callers test.
HANDLE CreateDocumentFile(const std::string& path, uint32_t k) {
    return CreateFileA(DocumentPath(path, k).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Can be called again without effect, because the handle is marked invalid after the close. The
// end, start and close functions and main all use it.
void CloseDocumentFile(FilePrinter& p) {
    if (p.file != INVALID_HANDLE_VALUE) CloseHandle(p.file);
    p.file = INVALID_HANDLE_VALUE;
}

// Accepts the address of g_printer until it is closed. Any other handle gives null, which the
// functions below turn into the failure result of their Windows counterparts.
FilePrinter* PrinterOf(HANDLE handle) {
    return handle == &g_printer && !g_printer.closed ? &g_printer : nullptr;
}

// Succeeds when a document is open and all bytes went out. A count of 0 writes nothing and
// succeeds with an open document, as done and count are both 0; without one it fails. The stored
// count is 0 after a failed write.
BOOL WINAPI HostWritePrinter(HANDLE handle, LPVOID data, DWORD count, LPDWORD written) {
    FilePrinter* p = PrinterOf(handle);
    DWORD done = 0;
    if (p && p->file != INVALID_HANDLE_VALUE && count) {
        if (!WriteFile(p->file, data, count, &done, nullptr)) done = 0;
    }
    if (written) *written = done;
    return p && p->file != INVALID_HANDLE_VALUE && done == count;
}

// Takes level 1 only and does not read the document information. The previous document's file is
// closed first, whether or not it was ended.
DWORD WINAPI HostStartDocPrinterW(HANDLE handle, DWORD level, LPBYTE info) {
    FilePrinter* p = PrinterOf(handle);
    if (!p || level != 1 || !info) return 0;
    CloseDocumentFile(*p);
    p->file = CreateDocumentFile(p->path, p->documents + 1);
    if (p->file == INVALID_HANDLE_VALUE) return 0;
    // Counted after the file exists, so a failed start does not use up a number. main sets the
    // count to 1 for the host's document, so the first call here opens OUT.2.prn and returns 2.
    return ++p->documents;
}

BOOL WINAPI HostEndPagePrinter(HANDLE handle) { return PrinterOf(handle) != nullptr; }

// Ending a document twice gives FALSE the second time, since no file is open any more. The
// document count stays as it is.
BOOL WINAPI HostEndDocPrinter(HANDLE handle) {
    FilePrinter* p = PrinterOf(handle);
    if (!p) return FALSE;
    const bool open = p->file != INVALID_HANDLE_VALUE;
    CloseDocumentFile(*p);
    return open;
}

// The handle is dead afterwards: later calls with it, another close included, fail in PrinterOf.
BOOL WINAPI HostClosePrinter(HANDLE handle) {
    FilePrinter* p = PrinterOf(handle);
    if (!p) return FALSE;
    CloseDocumentFile(*p);
    p->closed = true;
    return TRUE;
}

// ---- Message boxes ---------------------------------------------------------

std::vector<int> g_answers;
// Runs on through the whole script and is not reset between jobs, so the list answers the boxes of
// all jobs in order.
size_t g_nextAnswer = 0;

// Names for the message on standard output. Buttons that --answer has no word for, such as abort
// and retry, print as "?".
const char* AnswerName(int id) {
    switch (id) {
    case ANSWER_OK: return "ok";
    case ANSWER_CANCEL: return "cancel";
    case ANSWER_YES: return "yes";
    case ANSWER_NO: return "no";
    default: return "?";
    }
}

// A null text gives an empty string. The cast relies on wchar_t having 16 bits on Windows.
std::string Narrow(const wchar_t* s) {
    if (!s) return std::string();
    return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(s), size_t(-1) / 2);
}

int WINAPI HostMessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    static constexpr int FIRST_BUTTON[7] = {ANSWER_OK,  ANSWER_OK,    ANSWER_ABORT, ANSWER_YES,
                                            ANSWER_YES, ANSWER_RETRY, ANSWER_CANCEL};
    // The low four bits of type choose the set of buttons and the higher bits, such as the icon,
    // are masked off: 0x24 gives index 4, yes and no, so the default is yes. Values from 7 up have
    // no entry and give ok.
    int answer = (type & 0xF) < 7 ? FIRST_BUTTON[type & 0xF] : ANSWER_OK;
    // A listed answer goes before the default and is not compared with the buttons the box has.
    if (g_nextAnswer < g_answers.size()) answer = g_answers[g_nextAnswer++];
    std::printf("message box \"%s\": %s\n  answered %s\n", Narrow(caption).c_str(), Narrow(text).c_str(),
                AnswerName(answer));
    return answer;
}

// ---- System directory ------------------------------------------------------

std::wstring g_systemDirectory;

// Keeps the contract of the Windows function. For a directory of 10 characters, a size of 10
// writes nothing and returns 11, while a size of 11 copies the text with its terminator and
// returns 10.
UINT WINAPI HostGetSystemDirectoryW(LPWSTR out, UINT size) {
    const UINT length = UINT(g_systemDirectory.size());
    if (!out || size <= length) return length + 1;  // the size it needs, terminator included
    std::memcpy(out, g_systemDirectory.c_str(), (length + 1) * sizeof(wchar_t));
    return length;
}

// ---- Import redirection ----------------------------------------------------

// Points module's import of dll!function at replacement. False when the
// module does not import it.
bool RedirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    // A module handle is the address where the image was loaded; the offsets in its headers count
    // from there.
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return false;
    // The descriptors, one per imported DLL, end with one whose Name is 0.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        // DLL names are compared without regard to case. Without the original thunks the function
        // names cannot be found, since the loader has put addresses over the other table. The
        // search goes on after a mismatch, as a later descriptor may fit.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || !d->OriginalFirstThunk)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        // The two tables run in parallel: entry i of names tells which function slot i calls, so
        // both pointers must advance together.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal holds a number where the others hold the offset of a name, so
            // it must be passed over before that offset is used.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old;
            // The loader may leave the slots read-only, so the page is made writable for the store
            // and then gets its old protection back.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return false;
            // Changes calls made by this module alone; other modules, the host included, still
            // reach the real function.
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// ---- Running a script --------------------------------------------------------

const char* EntryName(ActionKind kind) {
    switch (kind) {
    case ActionKind::START_DOC: return "DrvFBStartDoc";
    case ActionKind::START_PAGE: return "DrvFBStartPage";
    case ActionKind::WRITE: return "DrvFBWritePrinter";
    case ActionKind::END_PAGE: return "DrvFBEndPage";
    case ActionKind::UPDATE: return "DrvFBUpdatePInfo";
    case ActionKind::ABORT: return "DrvFBAbort";
    case ActionKind::END_DOC: return "DrvFBEndDoc";
    }
    return "?";
}

// The entry points take their pointers as integers.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The calls of `drvfb run`, in the same order with the same arguments.
bool RunScript(const JobScript& script) {
    bool ok = true;
    // Handle from the last DrvFBStartDoc, passed to the calls up to the next abort or end.
    uintptr_t job = 0;
    bool skipping = false;  // the job did not start: its calls are not made
    std::vector<uint8_t> record;
    for (const Action& a : script.actions) {
        // Starts as success, so an abort or end that is skipped is not reported as a failure.
        uintptr_t r = 1;
        switch (a.kind) {
        case ActionKind::START_DOC: {
            record = a.record;  // the library rewrites the overlay mode in it
            std::u16string name = a.docName;
            // The terminator is added by hand since the address of the characters is passed. A job
            // without a name passes 0, which differs from an empty name.
            name.push_back(0);
            job = DrvFBStartDoc(Addr(&g_printer), 0, 0, 0, a.hasName ? Addr(name.data()) : 0, Addr(record.data()));
            r = job;
            // A failed start is reported once below; the calls of that job are then left out until
            // its abort or end.
            skipping = job == 0;
            break;
        }
        case ActionKind::START_PAGE:
            // Goes on with the next action of the script, past the check of r after the switch.
            if (skipping) continue;
            record = a.record;
            r = DrvFBStartPage(job, 0, 0, 0, 0, Addr(record.data()));
            break;
        case ActionKind::WRITE: {
            if (skipping) continue;
            static const uint8_t none = 0;  // an empty chunk still has an address
            r = DrvFBWritePrinter(job, a.bytes.size(), a.pending, 0, 0, Addr(a.bytes.empty() ? &none : a.bytes.data()));
            break;
        }
        case ActionKind::END_PAGE:
            if (skipping) continue;
            r = DrvFBEndPage(job, a.number, 0, 0, 0, 0);
            break;
        case ActionKind::UPDATE:
            if (skipping) continue;
            record = a.record;
            r = DrvFBUpdatePInfo(job, 0, 0, 0, 0, Addr(record.data()));
            break;
        case ActionKind::ABORT:
            if (!skipping) r = DrvFBAbort(job, a.number, 0, 0, 0, 0);
            // Cleared even when the call was skipped, so that the next job starts afresh.
            job = 0;
            skipping = false;
            break;
        case ActionKind::END_DOC:
            if (!skipping) r = DrvFBEndDoc(job, 0, 0, 0, 0, 0);
            job = 0;
            skipping = false;
            break;
        }
        // A 0 is reported with its place in the script and the run continues, so one run shows all
        // failing calls.
        if (r == 0) {
            std::printf("%s:%d:%d: %s returned 0%s\n", a.pos.file.c_str(), a.pos.line, a.pos.column,
                        EntryName(a.kind),
                        a.kind == ActionKind::START_DOC ? " (no job started; its pages are not sent)" : "");
            ok = false;
        }
    }
    return ok;
}

// Replaces the old contents, so a repeated --answer counts from its last use. "yes,no" gives 6 and
// 7; an empty word, as in "yes,,no" or after a final comma, matches nothing and is refused.
bool ParseAnswerList(const std::string& list, std::vector<int>& answers) {
    answers.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "ok") answers.push_back(ANSWER_OK);
        else if (word == "cancel") answers.push_back(ANSWER_CANCEL);
        else if (word == "yes") answers.push_back(ANSWER_YES);
        else if (word == "no") answers.push_back(ANSWER_NO);
        else return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Returns the exit status, so main can end with it in one statement.
int Usage() {
    std::fprintf(stderr, "usage: drvfb-winhost JOB -o OUT.prn [--system-dir DIR] [--answer A,...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string jobPath, output, systemDirectory;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch and ends in the usage
        // text.
        const bool hasValue = i + 1 < argc;
        if ((arg == "-o" || arg == "--output") && hasValue) output = argv[++i];
        else if (arg == "--system-dir" && hasValue) systemDirectory = argv[++i];
        else if (arg == "--answer" && hasValue) {
            if (!ParseAnswerList(argv[++i], g_answers)) return Usage();
        } else if (!arg.empty() && arg[0] != '-' && jobPath.empty()) jobPath = arg;
        else return Usage();
    }
    if (jobPath.empty() || output.empty()) return Usage();

    JobScript script;
    ScriptError error;
    // The whole script is parsed before the output file is created, so a faulty script does not
    // overwrite an earlier result.
    if (!ParseJobScriptFile(jobPath, script, error)) {
        std::printf("%s\n", error.Text().c_str());
        return 1;
    }

    // Finds the library without loading it, as the import library has already brought it in. The
    // loop over the redirects checks for null.
    HMODULE library = GetModuleHandleW(L"drvfb.dll");
    struct Redirect {
        const char* dll;
        const char* function;
        void* replacement;
    };
    // Each entry has to be found in the import table or the host stops with 2, so an import
    // dropped from the library must be dropped here too.
    std::vector<Redirect> redirects = {
        {"WINSPOOL.DRV", "WritePrinter", reinterpret_cast<void*>(&HostWritePrinter)},
        {"WINSPOOL.DRV", "StartDocPrinterW", reinterpret_cast<void*>(&HostStartDocPrinterW)},
        {"WINSPOOL.DRV", "EndPagePrinter", reinterpret_cast<void*>(&HostEndPagePrinter)},
        {"WINSPOOL.DRV", "EndDocPrinter", reinterpret_cast<void*>(&HostEndDocPrinter)},
        {"WINSPOOL.DRV", "ClosePrinter", reinterpret_cast<void*>(&HostClosePrinter)},
        {"USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&HostMessageBoxW)},
    };
    if (!systemDirectory.empty()) {
        std::string why;
        if (!MakeDirectories(systemDirectory, why)) {
            std::fprintf(stderr, "drvfb-winhost: %s\n", why.c_str());
            return 2;
        }
        wchar_t full[MAX_PATH];
        std::u16string wide;
        Utf8ToUtf16(systemDirectory, wide);
        // Returns the length without the terminator when the path fits and the size it needs when
        // it does not, so MAX_PATH or more means it was cut off.
        const DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), MAX_PATH, full, nullptr);
        if (n == 0 || n >= MAX_PATH) {
            std::fprintf(stderr, "drvfb-winhost: %s: path too long\n", systemDirectory.c_str());
            return 2;
        }
        // Trailing backslashes are then taken off, but not below three characters, so a root such
        // as "C:\" keeps its own.
        g_systemDirectory.assign(full, n);
        while (g_systemDirectory.size() > 3 && g_systemDirectory.back() == L'\\') g_systemDirectory.pop_back();
        // Added on request only; without --system-dir the library asks Windows itself.
        redirects.push_back({"KERNEL32.dll", "GetSystemDirectoryW", reinterpret_cast<void*>(&HostGetSystemDirectoryW)});
    }
    // All slots must be set before RunScript makes the first library call, or that call could
    // reach the real spooler or show a real message box.
    for (const Redirect& r : redirects) {
        if (!library || !RedirectImport(library, r.dll, r.function, r.replacement)) {
            std::fprintf(stderr, "drvfb-winhost: drvfb.dll does not import %s from %s\n", r.function, r.dll);
            return 2;
        }
    }

    g_printer.path = output;
    // The host opens document 1 itself, so the documents the library starts are numbered from 2.
    g_printer.documents = 1;
    g_printer.file = CreateDocumentFile(output, 1);
    if (g_printer.file == INVALID_HANDLE_VALUE) {
        std::printf("%s: cannot create the output file\n", output.c_str());
        return 1;
    }
    bool ok = RunScript(script);
    // Looked at separately from the calls' results, so a closed printer gives status 1 even if no
    // entry point returned 0.
    if (g_printer.closed) {
        std::printf("%s: the library closed the printer after a failed write\n", output.c_str());
        ok = false;
    }
    CloseDocumentFile(g_printer);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
