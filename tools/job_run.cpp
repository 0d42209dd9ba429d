// Job runner on the public C interface.
#include "job_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "script_util.h"

namespace drvfb::tool {

namespace {

// Context handed to Answer through the callback's void pointer. `next` counts the scripted answers
// used so far; it is kept here because the options are const, and it carries on from job to job,
// so one list serves the whole run. Answer uses both pointers without a null test.
struct Responder {
    const RunOptions* options = nullptr;
    size_t next = 0;
    std::ostream* log = nullptr;
};

// The low four bits of the type select the button set. The bits above them are masked off so that
// they do not disturb the comparison.
int DefaultAnswer(uint32_t type) { return (type & 0xF) == DRVFB_MB_YESNO ? DRVFB_IDYES : DRVFB_IDOK; }

const char* AnswerName(int id) {
    switch (id) {
    case DRVFB_IDOK: return "ok";
    case DRVFB_IDCANCEL: return "cancel";
    case DRVFB_IDYES: return "yes";
    case DRVFB_IDNO: return "no";
    default: return "?";
    }
}

// Measures the zero-terminated text itself, since the callback gets no length. A null pointer
// gives an empty string.
std::string Text16(const DrvFBChar16* s) {
    if (!s) return std::string();
    size_t n = 0;
    while (s[n]) ++n;
    return Utf16ToUtf8(s, n);
}

// Picks an answer from the first source that has one: the next scripted answer, then the terminal
// if prompting is on, then the default. With two scripted answers and `prompt` set, the third box
// asks on the terminal.
int Answer(void* context, const DrvFBChar16* text, const DrvFBChar16* caption, uint32_t type) {
    Responder& r = *static_cast<Responder*>(context);
    std::ostream& log = *r.log;
    log << "message box \"" << EscapeText(Text16(caption)) << "\": " << EscapeText(Text16(text)) << '\n';
    int answer = DefaultAnswer(type);
    if (r.options->scriptedAnswers && r.next < r.options->answers.size()) {
        answer = r.options->answers[r.next++];
    } else if (r.options->prompt) {
        const bool yesNo = (type & 0xF) == DRVFB_MB_YESNO;
        const bool okCancel = (type & 0xF) == DRVFB_MB_OKCANCEL;
        for (;;) {
            // The prompt goes to stderr because stdout may be carrying the spool document.
            std::fprintf(stderr, "%s ", yesNo ? "[yes/no]" : okCancel ? "[ok/cancel]" : "[ok]");
            std::fflush(stderr);
            char line[64];
            // End of input leaves the loop with the default answer still in place; asking again
            // would never end.
            if (!std::fgets(line, sizeof line, stdin)) break;
            std::string word(line);
            while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' '))
                word.pop_back();
            // Just pressing Enter accepts the default answer.
            if (word.empty()) break;
            std::vector<int> parsed;
            std::string bad;
            // ParseAnswers accepts whole lists, so "yes,no" parses too; the size test turns it
            // down and the question is asked again, as it is after an unknown word.
            if (ParseAnswers(word, parsed, bad) && parsed.size() == 1) {
                answer = parsed[0];
                break;
            }
        }
    }
    log << "  answered " << AnswerName(answer) << '\n';
    return answer;
}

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

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The spool documents: files named as the library's file spooler names them
// ("out.prn", "out.2.prn", ...), or all on standard output. Every byte
// passes through a tally of the document.
struct Spool {
    std::string path;
    bool toStandardOutput = false;
    // -1 while no document is open, which is the test SpoolWrite and SpoolEndDoc rely on.
    int fd = -1;
    // The last entry is the current document, and the size is its number. A document that could
    // not be created keeps its entry.
    std::vector<StreamTally> documents;
    std::string error;  // why the last document could not be created or written
};

// The number goes before the extension: "out.prn" with k = 2 gives "out.2.prn". A dot in a
// directory name does not count, so "/a.b/out" gives "/a.b/out.2".
std::string DocumentPath(const std::string& path, size_t k) {
    if (k <= 1) return path;
    const size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + "." + std::to_string(k) + path.substr(dot);
}

// The tally entry is added before the file is opened, because the new size of the list is the
// number that goes into the name.
bool OpenDocument(Spool& spool) {
    spool.documents.emplace_back();
    if (spool.toStandardOutput) {
        spool.documents.back().counts.path = STANDARD_OUTPUT;
        spool.fd = STDOUT_FILENO;
        return true;
    }
    const std::string name = DocumentPath(spool.path, spool.documents.size());
    spool.documents.back().counts.path = name;
    spool.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (spool.fd < 0) {
        spool.error = name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Resetting `fd` makes a second call harmless. Standard output is left open, as later documents
// may still go there.
void CloseDocument(Spool& spool) {
    if (spool.fd >= 0 && !spool.toStandardOutput) close(spool.fd);
    spool.fd = -1;
}

// Returns the document's number, which starts at 1, so that 0 is free to mean failure.
uint32_t SpoolStartDoc(void* context, const DrvFBChar16*, const DrvFBChar16*, const DrvFBChar16*) {
    Spool& spool = *static_cast<Spool*>(context);
    CloseDocument(spool);
    return OpenDocument(spool) ? uint32_t(spool.documents.size()) : 0;
}

int SpoolWrite(void* context, const void* data, uint32_t count, uint32_t* written) {
    Spool& spool = *static_cast<Spool*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a signal
    // (EINTR) just repeats the call. With no open document nothing is written, and the call fails
    // unless `count` is 0.
    while (spool.fd >= 0 && done < count) {
        const ssize_t n = write(spool.fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so it is reported as an I/O error and ends the loop.
            spool.error = spool.documents.back().counts.path + ": " + std::strerror(n < 0 ? errno : EIO);
            break;
        }
        done += uint32_t(n);
    }
    // Bytes accepted before a failure are tallied as well, so the counts match what reached the
    // output.
    if (done && !spool.documents.empty()) FeedTally(spool.documents.back(), bytes, done);
    *written = done;
    return done == count;
}

int SpoolEndDoc(void* context) {
    Spool& spool = *static_cast<Spool*>(context);
    // Read before CloseDocument resets it: ending a document that is not open returns 0.
    const bool open = spool.fd >= 0;
    CloseDocument(spool);
    return open;
}

int SpoolClose(void* context) {
    CloseDocument(*static_cast<Spool*>(context));
    return 1;
}

int TotalSheets(const Spool& spool) {
    int sheets = 0;
    for (const StreamTally& d : spool.documents) sheets += d.counts.sheets;
    return sheets;
}

// The casts come before the shifts because a byte of 0x80 or more, promoted to a signed int, would
// overflow when shifted by 24.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Bounds the memory used for input without newlines. The excess is dropped, which does no harm
// because the lines compared in TallyLine are far shorter.
constexpr size_t MAX_TALLY_LINE = 512;
constexpr char UEL[] = "\x1b%-12345X";

// Acts on one complete text line, already without its '\n', and clears it for the next one.
void TallyLine(StreamTally& t) {
    std::string& line = t.line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The escape sequence may stand before a command on the same line; it is cut so that the
    // comparisons below match. `sizeof` counts the terminator, hence the -1.
    if (line.rfind(UEL, 0) == 0) line.erase(0, sizeof UEL - 1);
    if (line == "$PJL JOB START") {
        ++t.counts.jobHeaders;
    } else if (line.rfind("$PJL COPIES = ", 0) == 0) {
        // 14 is the length of the prefix. Text that is not a number gives 0 and so counts as a
        // page without copies.
        t.copies = std::atoi(line.c_str() + 14);
    } else if (line == "$PJL BITMAP START") {
        t.inBitmap = true;
    } else if (line == "$PJL PRINT 4") {
        ++t.counts.sheets;
        if (t.copies <= 0) ++t.counts.sheetsWithoutCopies;
        t.inBitmap = false;
        // Back to 1 for the next page, so a page that names no copies is not counted as asking for
        // none.
        t.copies = 1;
    }
    line.clear();
}

}  // namespace

// A state machine over text lines, band headers and payloads. Its whole state lives in `t`, so a
// piece may end anywhere, even inside a length field or a command line.
void FeedTally(StreamTally& t, const uint8_t* data, size_t size) {
    t.counts.bytes += size;
    size_t i = 0;
    while (i < size) {
        switch (t.state) {
        case StreamTally::State::PAYLOAD: {
            const size_t k = size_t(std::min<uint64_t>(t.skip, size - i));
            i += k;
            t.skip -= k;
            if (t.skip == 0) t.state = StreamTally::State::TEXT;
            break;
        }
        case StreamTally::State::BAND_HEADER:
            t.header[t.headerBytes++] = data[i++];
            if (t.headerBytes == 12) {
                const uint32_t length = Be32(t.header);
                // The length does not include its own four bytes, and eight of the bytes it counts
                // are already in the 12-byte header. A length of 108 leaves 100 payload bytes to
                // skip; 8 or less leaves none, and the next byte is looked at as text.
                t.skip = length > 8 ? length - 8 : 0;
                t.state = t.skip ? StreamTally::State::PAYLOAD : StreamTally::State::TEXT;
            }
            break;
        case StreamTally::State::TEXT:
            // Between the records of a plane a text line starts with '$'
            // (a plane header, the page end) or ESC; anything else is the
            // length field of a band record.
            if (t.line.empty() && t.inBitmap && data[i] != '$' && data[i] != 0x1B) {
                // The byte is not consumed here: `i` stays, and the next turn of the loop stores
                // it as the first byte of the header.
                t.state = StreamTally::State::BAND_HEADER;
                t.headerBytes = 0;
                break;
            }
            if (data[i] == '\n') TallyLine(t);
            else if (t.line.size() < MAX_TALLY_LINE) t.line.push_back(char(data[i]));
            ++i;
            break;
        }
    }
}

void PrintRunSummary(const RunResult& result, std::ostream& out) {
    for (const DocumentTally& d : result.documents) {
        out << "wrote " << (d.path == STANDARD_OUTPUT ? std::string("standard output") : d.path) << ": "
            << d.sheets << (d.sheets == 1 ? " sheet, " : " sheets, ") << d.bytes
            << (d.bytes == 1 ? " byte" : " bytes");
        if (result.documents.size() > 1) out << " (spool document " << (&d - result.documents.data()) + 1 << ")";
        out << '\n';
    }
}

// Words must match exactly, without spaces. An empty list or a trailing comma yields an empty word
// and fails, with `bad` empty. After a failure `answers` still holds the words before the bad one.
bool ParseAnswers(const std::string& list, std::vector<int>& answers, std::string& bad) {
    answers.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "ok") answers.push_back(DRVFB_IDOK);
        else if (word == "cancel") answers.push_back(DRVFB_IDCANCEL);
        else if (word == "yes") answers.push_back(DRVFB_IDYES);
        else if (word == "no") answers.push_back(DRVFB_IDNO);
        else {
            bad = word;
            return false;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

namespace {

// One run of a script: a printer handle on the spool, and the job in progress.
struct Runner {
    // Start must succeed before Do, Stop or Finish is called. Do then turns each action into an
    // entry-point call; the library writes back through the Spool callbacks, and Finish collects
    // the tallies.
    const RunOptions& options;
    std::ostream& log;
    RunResult result;
    Spool spool;
    DrvFBPrinter* printer = nullptr;
    Responder responder;
    // The handle from DrvFBStartDoc; 0 when no job is in progress.
    uintptr_t job = 0;
    bool skipping = false;  // the job did not start: its calls are not made
    int sheetsAtStart = 0;
    SourcePos jobPos;
    std::vector<uint8_t> record;

    Runner(const RunOptions& o, std::ostream& l) : options(o), log(l) {}

    bool Start() {
        spool.path = options.output;
        spool.toStandardOutput = options.output == STANDARD_OUTPUT;
        // Opened before any library call, so an output path that cannot be created ends the run at
        // once.
        if (!OpenDocument(spool)) {
            result.ok = false;
            const std::string m = "cannot create the output file " + spool.error;
            result.messages.push_back(m);
            log << "drvfb run: " << m << '\n';
            return false;
        }
        // The library is given the address of `spool` here and of `responder` below, so the Runner
        // must not be moved or destroyed before Finish.
        const DrvFBPrinterCallbacks callbacks = {&spool, SpoolStartDoc, SpoolWrite, nullptr, SpoolEndDoc, SpoolClose};
        printer = DrvFBHostCreatePrinter(&callbacks);
        if (!printer) {
            CloseDocument(spool);
            result.ok = false;
            result.messages.push_back("cannot make a printer handle");
            log << "drvfb run: cannot make a printer handle\n";
            return false;
        }
        if (!options.systemDirectory.empty()) DrvFBHostSetSystemDirectory(options.systemDirectory.c_str());
        responder.options = &options;
        responder.log = &log;
        DrvFBHostSetMessageBoxResponder(&Answer, &responder);
        return true;
    }

    void Do(const Action& a) {
        // Starts at 1 so that a call that is left out is not reported as a failure.
        uintptr_t r = 1;
        switch (a.kind) {
        case ActionKind::START_DOC: {
            record = a.record;  // the library rewrites the overlay mode in it
            std::u16string name = a.docName;
            name.push_back(0);
            job = DrvFBStartDoc(Addr(printer), 0, 0, 0, a.hasName ? Addr(name.data()) : 0, Addr(record.data()));
            r = job;
            skipping = job == 0;
            if (job) ++result.jobsStarted;
            // Taken after the start call, so sheets written while the job starts do not count as
            // the job's own.
            sheetsAtStart = TotalSheets(spool);
            jobPos = a.pos;
            break;
        }
        case ActionKind::START_PAGE:
            if (skipping) return;
            record = a.record;
            r = DrvFBStartPage(job, 0, 0, 0, 0, Addr(record.data()));
            break;
        case ActionKind::WRITE:
            if (skipping) return;
        {
            static const uint8_t none = 0;  // an empty chunk still has an address
            r = DrvFBWritePrinter(job, a.bytes.size(), a.pending, 0, 0,
                                  Addr(a.bytes.empty() ? &none : a.bytes.data()));
            break;
        }
        case ActionKind::END_PAGE:
            if (skipping) return;
            r = DrvFBEndPage(job, a.number, 0, 0, 0, 0);
            break;
        case ActionKind::UPDATE:
            if (skipping) return;
            record = a.record;
            r = DrvFBUpdatePInfo(job, 0, 0, 0, 0, Addr(record.data()));
            break;
        case ActionKind::ABORT:
        case ActionKind::END_DOC: {
            // A job that never started gets no end call and no second message; clearing `skipping`
            // lets the next startdoc run normally.
            const bool ending = !skipping;
            if (ending)
                r = a.kind == ActionKind::ABORT ? DrvFBAbort(job, a.number, 0, 0, 0, 0) : DrvFBEndDoc(job, 0, 0, 0, 0, 0);
            job = 0;
            skipping = false;
            if (ending && TotalSheets(spool) == sheetsAtStart) {
                std::ostringstream m;
                m << jobPos.file << ':' << jobPos.line << ':' << jobPos.column
                  << ": warning: the job printed no sheet";
                result.warnings.push_back(EscapeText(m.str()));
                log << result.warnings.back() << '\n';
            }
            break;
        }
        }
        // A zero result is recorded and the run goes on with the next action; `ok` stays false to
        // the end.
        if (r == 0) {
            std::ostringstream m;
            m << a.pos.file << ':' << a.pos.line << ':' << a.pos.column << ": " << EntryName(a.kind)
              << " returned 0";
            if (a.kind == ActionKind::START_DOC) m << " (no job started; its pages are not sent)";
            result.messages.push_back(EscapeText(m.str()));
            log << result.messages.back() << '\n';
            ++result.zeroResults;
            result.ok = false;
        }
    }

    // The script stopped short: the job in progress is aborted so that the
    // library lets go of it.
    void Stop(const ScriptError& error) {
        result.messages.push_back(error.Text());
        log << result.messages.back() << '\n';
        result.ok = false;
        if (job) DrvFBAbort(job, 0, 0, 0, 0, 0);
        job = 0;
        skipping = false;
    }

    RunResult Finish() {
        DrvFBHostSetMessageBoxResponder(nullptr, nullptr);
        // Has to be asked while the handle still exists, so it comes before
        // DrvFBHostDestroyPrinter.
        if (DrvFBHostPrinterClosed(printer)) {
            std::string m = options.output + ": the library closed the printer after a failed write";
            if (!spool.error.empty()) m += " (" + spool.error + ")";
            result.messages.push_back(EscapeText(m));
            log << result.messages.back() << '\n';
            result.ok = false;
        }
        DrvFBHostDestroyPrinter(printer);
        CloseDocument(spool);
        int withoutCopies = 0;
        // The tallies are copied after the printer is destroyed and the document closed, so bytes
        // written during shutdown are included.
        for (const StreamTally& d : spool.documents) {
            result.documents.push_back(d.counts);
            withoutCopies += d.counts.sheetsWithoutCopies;
        }
        if (withoutCopies) {
            const std::string m = "warning: " + std::to_string(withoutCopies) +
                                  (withoutCopies == 1 ? " sheet asks" : " sheets ask") +
                                  " for 0 copies ($PJL COPIES = 0) and may not print: set copies=1 in the settings";
            result.warnings.push_back(m);
            log << m << '\n';
        }
        return std::move(result);
    }
};

}  // namespace

RunResult RunJobScript(const JobScript& script, const RunOptions& options, std::ostream& log) {
    Runner runner(options, log);
    // After a failed Start there is no printer to finish, so the result goes back directly,
    // without document tallies.
    if (!runner.Start()) return std::move(runner.result);
    for (const Action& a : script.actions) runner.Do(a);
    return runner.Finish();
}

RunResult RunJobScriptFile(const std::string& path, const RunOptions& options, std::ostream& log) {
    Runner runner(options, log);
    if (!runner.Start()) return std::move(runner.result);
    ScriptSink sink;
    // Actions run while the script is still being read. When a later line turns out to be wrong,
    // earlier pages have already been sent, which is why Stop aborts the job instead of undoing
    // anything.
    sink.action = [&runner](Action& a) { runner.Do(a); };
    ScriptError error;
    if (!ParseJobScriptFile(path, sink, error)) runner.Stop(error);
    return runner.Finish();
}

}  // namespace drvfb::tool
