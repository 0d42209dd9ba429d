// Job runner on the public C interface.
#include "job_run.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "script_util.h"

namespace drvfb::tool {

namespace {

struct Responder {
    const RunOptions* options = nullptr;
    size_t next = 0;
    std::ostream* log = nullptr;
};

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

std::string Text16(const DrvFBChar16* s) {
    if (!s) return std::string();
    size_t n = 0;
    while (s[n]) ++n;
    return Utf16ToUtf8(s, n);
}

int Answer(void* context, const DrvFBChar16* text, const DrvFBChar16* caption, uint32_t type) {
    Responder& r = *static_cast<Responder*>(context);
    std::ostream& log = *r.log;
    log << "message box \"" << Text16(caption) << "\": " << Text16(text) << '\n';
    int answer = DefaultAnswer(type);
    if (r.options->scriptedAnswers && r.next < r.options->answers.size()) {
        answer = r.options->answers[r.next++];
    } else if (r.options->prompt) {
        const bool yesNo = (type & 0xF) == DRVFB_MB_YESNO;
        const bool okCancel = (type & 0xF) == DRVFB_MB_OKCANCEL;
        for (;;) {
            std::fprintf(stderr, "%s ", yesNo ? "[yes/no]" : okCancel ? "[ok/cancel]" : "[ok]");
            std::fflush(stderr);
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) break;
            std::string word(line);
            while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' '))
                word.pop_back();
            if (word.empty()) break;
            std::vector<int> parsed;
            std::string bad;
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

}  // namespace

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

RunResult RunJobScript(const JobScript& script, const RunOptions& options, std::ostream& log) {
    RunResult result;
    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter(options.output.c_str());
    if (!printer) {
        result.ok = false;
        result.messages.push_back("cannot create " + options.output);
        log << options.output << ": cannot create the output file\n";
        return result;
    }
    if (!options.systemDirectory.empty()) DrvFBHostSetSystemDirectory(options.systemDirectory.c_str());
    Responder responder;
    responder.options = &options;
    responder.log = &log;
    DrvFBHostSetMessageBoxResponder(&Answer, &responder);

    uintptr_t job = 0;
    bool skipping = false;  // the job did not start: its calls are not made
    std::vector<uint8_t> record;
    for (const Action& a : script.actions) {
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
            break;
        }
        case ActionKind::START_PAGE:
            if (skipping) continue;
            record = a.record;
            r = DrvFBStartPage(job, 0, 0, 0, 0, Addr(record.data()));
            break;
        case ActionKind::WRITE:
            if (skipping) continue;
        {
            static const uint8_t none = 0;  // an empty chunk still has an address
            r = DrvFBWritePrinter(job, a.bytes.size(), a.pending, 0, 0,
                                  Addr(a.bytes.empty() ? &none : a.bytes.data()));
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
            job = 0;
            skipping = false;
            break;
        case ActionKind::END_DOC:
            if (!skipping) r = DrvFBEndDoc(job, 0, 0, 0, 0, 0);
            job = 0;
            skipping = false;
            break;
        }
        if (r == 0) {
            std::ostringstream m;
            m << a.pos.file << ':' << a.pos.line << ':' << a.pos.column << ": " << EntryName(a.kind)
              << " returned 0";
            if (a.kind == ActionKind::START_DOC) m << " (no job started; its pages are not sent)";
            result.messages.push_back(m.str());
            log << m.str() << '\n';
            ++result.zeroResults;
            result.ok = false;
        }
    }
    DrvFBHostSetMessageBoxResponder(nullptr, nullptr);
    if (DrvFBHostPrinterClosed(printer)) {
        const std::string m = options.output + ": the library closed the printer after a failed write";
        result.messages.push_back(m);
        log << m << '\n';
        result.ok = false;
    }
    DrvFBHostDestroyPrinter(printer);
    return result;
}

}  // namespace drvfb::tool
