// Printer-stream inspector.
#include "inspect.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "band_decode.h"
#include "drvfb/settings.h"
#include "page_image.h"
#include "script_util.h"

namespace drvfb::tool {

namespace {

// Walks a printer stream held in memory, records departures from the expected framing as
// violations with byte offsets, and can write the pages as PNG or PBM images. InspectFile maps a
// regular file or reads a pipe or device, and InspectStream runs one Inspector over the bytes. The
// parse methods nest, job over page over band, and share the cursor `pos`: a method starts at the
// cursor and moves it past what it accepts. After broken framing, Resync looks for a place to go
// on. Decoded bands collect in per-plane buffers, which BeginImage must clear before a page's
// first band and FinishPage turns into images after its last.
constexpr char UEL[] = "\x1b%-12345X";
// Counts ESC and the eight characters after it, without the terminating null of the array.
constexpr size_t UEL_SIZE = 9;
// The LF has to lie within this many bytes, so the longest line ReadLine accepts is 510 characters
// plus CR LF.
constexpr size_t MAX_LINE = 512;
constexpr size_t MAX_PLANE_BYTES = size_t(64) << 20;  // largest plane image kept
// A letter's place in this string is its plane number, from K = 0 to Y = 3; the plane arrays of
// Inspector are indexed the same way.
constexpr const char* PLANE_LETTERS = "KCMY";
constexpr size_t MAX_STREAM_READ_BYTES = size_t(256) << 20;  // streams that cannot be mapped

// rfind with start position 0 can match only at the beginning, so the rest of a long string is not
// searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A text line of the stream as it may appear in a message: bytes outside
// printable ASCII as \xNN, at most 80 characters.
std::string Printable(const std::string& s) {
    std::string out;
    // The byte is taken as unsigned so that 0x80 and above print as two hex digits; a negative
    // char would be widened to an int and print as eight.
    for (const unsigned char c : s) {
        if (out.size() >= 80) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out.push_back(char(c));
        } else {
            // Holds the backslash, the x, two hex digits and the terminating null.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

// Accepts only the canonical spelling of a number, so one value has one accepted text. It does not
// limit the length: callers must do that before they convert with std::stoi, which throws on
// overflow.
bool IsDecimal(const std::string& s, bool allowSign) {
    size_t i = 0;
    if (allowSign && !s.empty() && s[0] == '-') i = 1;
    // Refuses the empty string and a lone minus sign.
    if (i >= s.size()) return false;
    // "0" passes, while "007" and "-05" do not.
    if (s[i] == '0' && s.size() > i + 1) return false;  // no leading zeros
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return !(allowSign && s == "-0");
}

// One settings key with the exact values it takes. Unused slots of `values` are null, and readers
// must skip them. The comparison is literal, so a trailing space, as in "OFF ", is part of the
// value.
struct KnownSetting {
    const char* key;
    const char* values[12];
};
// The job-header settings and every value they can carry.
constexpr KnownSetting KNOWN_SETTINGS[] = {
    {"SET PAPERTYPE", {"NORMAL", "THICK", "THIN", "BOND", "COLOR", "CARD", "LABEL", "OHP", "ENV", "USED", "OFF",
                       "NORMAL ON"}},
    {"DEFAULT TIMEOUT", {"0", "15", "30", "60", "90", "120", "180", "240", "300"}},
    {"SET TIMEOUT", {"15", "30", "60", "90", "120", "180", "240"}},
    {"SET DENSITY", {"1", "3", "5"}},
    {"SET TONERSAVE", {"OFF"}},
    {"SET ECONOMODE", {"ON", "OFF"}},
    {"DEFAULT POWERSAVE", {"ON", "OFF "}},
    {"SET POWERSAVE", {"ON", "OFF "}},
    {"DEFAULT POWERSAVETIME", {"5", "10", "15", "30", "45", "60"}},
    {"SET POWERSAVETIME", {"5", "10", "15", "30", "45", "60"}},
    {"SET RET", {"ON", "GRAY", "OFF"}},
    {"SET JAMRECOVERY", {"ON", "OFF"}},
    {"SET REPRINT", {"ON", "OFF"}},
    {"SET ALTITUDE", {"HIGH", "LOW"}},
};

// `lines` of 0 stands for "no size"; ImageSizeFor relies on that to see whether it has chosen one
// yet.
struct PaperSize {
    int lines = 0;
    int bytesPerLine = 0;
};

// What the page header allows: the sizes of the paper kinds that share its
// paper word (several send "LETTER"), or the custom size, at the page's
// resolution as the library lays pages out; `lines` and `bytesPerLine` are
// the largest of them.
struct Geometry {
    // Empty when the resolution is not a supported one or the paper name is not in the table. The
    // two maxima below then stay 0, which turns off the page bounds checks in ParseBand.
    std::vector<PaperSize> sizes;
    int lines = 0;
    int bytesPerLine = 0;
};

// Turns the page header's values into pixel rows and bytes per row. The result depends on the
// resolution having been read first; without a valid one there is nothing to scale by.
Geometry GeometryFor(const std::string& paper, int customW, int customH, int resolution) {
    Geometry g;
    if (resolution != 300 && resolution != 600 && resolution != 1200) return g;
    const int scale = resolution == 1200 ? 2 : 1;
    // A custom width is rounded up to whole 32-bit words: 1000 pixels give (1000 + 31) / 32 = 32
    // words, or 128 bytes. At 1200 dpi both dimensions are then doubled, to 256 bytes here.
    if (paper == "CUSTOM") {
        // The custom size is used unchanged at 300 and 600 dpi.
        g.sizes.push_back({customH * scale, (customW + 31) / 32 * 4 * scale});
    } else {
        for (unsigned k = 0; k < DRVFB_PAPER_CUSTOM; ++k) {
            // Table rows apply as they stand at 600 dpi, doubled at 1200 and halved at 300.
            // Halving can break the 4-byte row alignment, so the result is rounded up again: 620
            // bytes become 310, then 312.
            const DrvFBPaperRow& row = DRVFB_PAPER_TABLE[k];
            if (paper != row.pageName) continue;
            if (resolution == 300) g.sizes.push_back({row.lines / 2, (row.bytesPerLine / 2 + 3) / 4 * 4});
            else g.sizes.push_back({row.lines * scale, row.bytesPerLine * scale});
        }
    }
    for (const PaperSize& size : g.sizes) {
        g.lines = std::max(g.lines, size.lines);
        g.bytesPerLine = std::max(g.bytesPerLine, size.bytesPerLine);
    }
    return g;
}

// The size of a page's image: of the sizes its header allows, those of its
// bands' width (the widest when it has no band), and of these the shortest
// that holds the first line of every band. Without a paper of that width,
// what the bands cover.
PaperSize ImageSizeFor(const Geometry& geometry, int bandBytesPerLine, int lastBandTop, int bandRows) {
    const int bpl = bandBytesPerLine ? bandBytesPerLine : geometry.bytesPerLine;
    PaperSize chosen;
    for (const PaperSize& size : geometry.sizes) {
        if (size.bytesPerLine != bpl) continue;
        // Without a band `lastBandTop` is -1, so even the empty `chosen` counts as holding it.
        // That is why the condition below also tests for `chosen.lines == 0`; otherwise the first
        // candidate could not get in.
        const bool holds = size.lines > lastBandTop, chosenHolds = chosen.lines > lastBandTop;
        if (chosen.lines == 0 || (holds && (!chosenHolds || size.lines < chosen.lines)) ||
            (!holds && !chosenHolds && size.lines > chosen.lines))
            chosen = size;
    }
    // With neither a matching paper nor a band this yields zero rows, which makes FinishPage write
    // no image.
    if (chosen.lines == 0) chosen = {bandRows, bpl};
    return chosen;
}

// State of one pass over one stream. It borrows the data, the report and the options, so all three
// must outlive it, and it writes its findings straight into the report.
struct Inspector {
    const uint8_t* d;
    size_t n;
    // Offset of the next unread byte. Parse loops depend on it moving forward in each round; a
    // path that leaves it in place must also leave the loop.
    size_t pos = 0;
    InspectReport& rep;
    const InspectOptions& opt;
    // Set once the violation limit is reached. Loops test it as well as `pos`, because a caller of
    // V may still assign `pos` after V has moved it to the end.
    bool stopped = false;
    int pageCounter = 0;
    // Becomes true only after a progress line was written, so it also tells Run that
    // `opt.progress` is not null.
    bool progressShown = false;
    bool newHeaderExpected = false;  // the job before ended at a new job header

    // The page being assembled.
    std::vector<uint8_t> planeBits[4];
    // A plane counts as sent once it is named or its first band comes; it has ink only when a
    // decoded band had a nonzero byte. A sent plane without ink is a blank one.
    bool planeInk[4] = {};
    bool planeSent[4] = {};
    // Height covered by the composed bands, that is, the bottom line of the lowest one.
    int imageRows = 0;
    int imageBpl = 0;
    int imageLastTop = -1;  // first line of the lowest band
    // Scratch buffer for the band being decoded. ParseBand fills it and Compose reads it at once;
    // the next band overwrites it.
    std::vector<uint8_t> band;

    Inspector(const uint8_t* data, size_t size, InspectReport& r, const InspectOptions& o)
        : d(data), n(size), rep(r), opt(o) {}

    // Records a violation and enforces the limit. With a limit of 100, the 101st call adds the
    // closing "too many violations" entry instead of its own message, so the list can hold one
    // entry more than the limit. Later calls do nothing.
    void V(uint64_t offset, const std::string& message) {
        if (stopped) return;
        if (rep.violations.size() >= opt.maxViolations) {
            rep.violations.push_back({offset, "too many violations; inspection stopped"});
            stopped = true;
            pos = n;
            return;
        }
        rep.violations.push_back({offset, message});
    }

    bool Match(size_t at, const char* s, size_t len) const {
        // The order of the tests matters: `n - at` is unsigned and would wrap if `at` were beyond
        // the end. Callers can therefore pass an offset past `n` and get false.
        return at <= n && n - at >= len && std::memcmp(d + at, s, len) == 0;
    }
    bool AtUel(size_t at) const { return Match(at, UEL, UEL_SIZE); }

    static uint32_t Be32(const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    static uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

    // Next text line at `at`; false when there is no CR LF within reach.
    bool ReadLine(size_t at, std::string& text, size_t& next) {
        const size_t limit = std::min(n, at + MAX_LINE);
        size_t nl = at;
        while (nl < limit && d[nl] != '\n') ++nl;
        if (nl >= limit) {
            V(at, "text line without CR LF ending");
            return false;
        }
        size_t end = nl;
        if (end > at && d[end - 1] == '\r') --end;
        else V(nl, "line ends in LF without CR");
        // Reports the first such byte and stops, so binary data taken for a line does not use up
        // the violation limit.
        for (size_t i = at; i < end; ++i)
            if (d[i] < 0x20 || d[i] > 0x7E) {
                V(i, "byte outside printable ASCII in a text line");
                break;
            }
        text.assign(reinterpret_cast<const char*>(d + at), end - at);
        next = nl + 1;
        return true;
    }

    // Next place to go on after lost framing: a "$PJL" line or a UEL.
    size_t Resync(size_t from) const {
        for (size_t i = from; i < n; ++i) {
            if (d[i] == 0x1B && AtUel(i)) return i;
            if (d[i] == '$' && i >= 2 && d[i - 1] == '\n' && d[i - 2] == '\r' && Match(i, "$PJL ", 5)) return i;
        }
        return n;
    }

    // Top-level loop. ParseJob consumes at least the UEL it starts at and the other branch skips
    // at least one byte, so the loop ends on any input.
    void Run() {
        while (pos < n && !stopped) {
            if (AtUel(pos)) {
                ParseJob();
                // The next job has to know how this one ended, so the flag is carried over in the
                // Inspector.
                newHeaderExpected = !rep.jobs.empty() && rep.jobs.back().endsAtNewHeader;
            } else {
                V(pos, "expected a job header (ESC %-12345X)");
                // Skips to the next UEL and not to a "$PJL" line, since jobs start only there; a
                // long stretch of stray bytes gives a single violation.
                size_t next = pos + 1;
                while (next < n && !AtUel(next)) ++next;
                pos = next;
            }
        }
        if (progressShown && opt.progressInPlace) *opt.progress << '\n';
    }

    // Records the setting first and checks it afterwards, so unknown keys and values still show up
    // in the job. ParsePage later looks in this list for "SET TONERSAVE".
    void HeaderSetting(size_t at, const std::string& text, JobInfo& job) {
        // "@PJL SET KEY = VALUE" or "@PJL DEFAULT KEY = VALUE"
        const std::string body = text.substr(5);
        const size_t eq = body.find(" = ");
        if (eq == std::string::npos) {
            V(at, "PJL setting without ' = ': " + Printable(text));
            return;
        }
        // `body` still begins with SET or DEFAULT, which makes that word part of the key: "@PJL
        // SET DENSITY = 3" gives the key "SET DENSITY" and the value "3".
        const std::string key = body.substr(0, eq), value = body.substr(eq + 3);
        job.settings.emplace_back(Printable(key), Printable(value));
        for (const KnownSetting& k : KNOWN_SETTINGS) {
            if (key != k.key) continue;
            for (const char* v : k.values)
                if (v && value == v) return;
            V(at, "value '" + Printable(value) + "' is not one " + Printable(key) + " takes");
            return;
        }
        V(at, "unknown PJL setting " + Printable(key));
    }

    // Reads one job in three steps: header lines up to JOB START, an optional manual duplex line,
    // then pages until the trailer. Each way out stores the job, so a broken one still appears in
    // the report with what was read.
    void ParseJob() {
        JobInfo job;
        job.offset = pos;
        job.afterNewSettings = newHeaderExpected;
        pos += UEL_SIZE;
        bool entered = false, started = false;
        while (!started) {
            if (pos >= n) {
                V(pos, "stream ends inside the job header");
                rep.jobs.push_back(std::move(job));
                return;
            }
            // This UEL is not consumed, so Run begins the next job at it.
            if (AtUel(pos)) {
                V(pos, "job header ends without $PJL JOB START");
                rep.jobs.push_back(std::move(job));
                return;
            }
            const size_t at = pos;
            std::string text;
            size_t next;
            if (!ReadLine(at, text, next)) {
                // An unreadable header line gives up the job. If Resync stops at a "$PJL" line,
                // Run goes on from there to the next UEL, so this job's pages are not read.
                pos = Resync(at + 1);
                rep.jobs.push_back(std::move(job));
                return;
            }
            pos = next;
            if (StartsWith(text, "@PJL SET ") || StartsWith(text, "@PJL DEFAULT ")) {
                if (entered) V(at, "PJL setting after ENTER LANGUAGE");
                HeaderSetting(at, text, job);
            } else if (StartsWith(text, "@PJL ENTER LANGUAGE = ")) {
                // The prefix is 22 characters long.
                job.language = Printable(text.substr(22));
                if (job.language != "SMART") V(at, "unknown printer language " + Printable(job.language));
                entered = true;
            } else if (StartsWith(text, "$PJL RESOLUTION") || text == "$PJL EOJ") {
                V(at, "job header ends without $PJL JOB START");
                // Puts the cursor back on the line, so that the page loop below handles the page
                // or the trailer although JOB START is missing.
                pos = at;
                break;
            } else if (text == "$PJL JOB START") {
                if (!entered) V(at, "$PJL JOB START before @PJL ENTER LANGUAGE");
                started = true;
            } else {
                V(at, "unexpected line in the job header: " + Printable(text));
            }
        }
        {
            std::string text;
            size_t next;
            // Matches the whole line including CR LF before reading it, so that a line which only
            // begins this way is left for the page loop to report.
            if (Match(pos, "$PJL MANUAL DUPLEX\r\n", 20) && ReadLine(pos, text, next)) {
                job.secondPass = true;
                pos = next;
            }
        }
        while (pos < n && !stopped) {
            // As in the header, the UEL stays unread and becomes the start of the next job.
            if (AtUel(pos)) {
                // A job header right after the pages: the settings changed
                // and the document goes on under the new header.
                if (!job.pages.empty() && Match(pos + UEL_SIZE, "@PJL ", 5)) job.endsAtNewHeader = true;
                else V(pos, "job ends without its trailer ($PJL EOJ)");
                break;
            }
            if (d[pos] != '$') {
                V(pos, "expected a page header or the job trailer");
                pos = Resync(pos + 1);
                continue;
            }
            const size_t at = pos;
            std::string text;
            size_t next;
            if (!ReadLine(at, text, next)) {
                pos = Resync(at + 1);
                continue;
            }
            if (StartsWith(text, "$PJL RESOLUTION")) {
                // `pos` is still at the RESOLUTION line here, because ParsePage reads that line
                // again itself.
                ParsePage(job);
                continue;
            }
            pos = next;
            if (text == "$PJL EOJ") {
                ParseTrailer(at);
                job.trailer = true;
                break;
            }
            V(at, "unexpected line between pages: " + Printable(text));
        }
        if (!job.trailer && pos >= n && !stopped) V(n, "stream ends without the job trailer");
        rep.jobs.push_back(std::move(job));
    }

    void ParseTrailer(size_t eojAt) {
        static const char* const LINES[] = {"$PJL SYNC", "$PJL RELEASE 0 2047", "$PJL GARBAGE"};
        for (const char* want : LINES) {
            const size_t at = pos;
            std::string text;
            size_t next;
            if (pos >= n) {
                V(pos, std::string("trailer ends before ") + want);
                return;
            }
            if (!ReadLine(at, text, next)) {
                pos = Resync(at + 1);
                return;
            }
            // A wrong line is consumed in place of the wanted one, so one misspelt line gives one
            // violation and the lines after it still line up. The start of a page or another EOJ
            // is left unread, since it belongs to something else.
            if (text != want) {
                V(at, std::string("trailer: expected ") + want + ", found " + Printable(text));
                if (StartsWith(text, "$PJL RESOLUTION") || text == "$PJL EOJ") return;
            }
            pos = next;
        }
        if (!AtUel(pos)) {
            V(pos, "trailer does not end with ESC %-12345X");
            return;
        }
        if (!Match(pos + UEL_SIZE, "\r\n", 2)) {
            V(pos + UEL_SIZE, "the trailer's ESC %-12345X is not followed by CR LF");
            // Consumes the UEL even though CR LF is missing; left in place, Run would take it for
            // the start of another job.
            pos += UEL_SIZE;
            return;
        }
        pos += UEL_SIZE + 2;
        (void)eojAt;
    }

    // One expected line of the page header: consumed when it starts with
    // `prefix`, else reported and left in place.
    bool HeaderLine(const char* prefix, std::string& rest) {
        const size_t at = pos;
        std::string text;
        size_t next;
        if (pos >= n || d[pos] != '$' || !Match(pos, prefix, std::strlen(prefix))) {
            V(at, std::string("page header: expected '") + prefix + "'");
            return false;
        }
        if (!ReadLine(at, text, next)) return false;
        pos = next;
        rest = text.substr(std::strlen(prefix));
        return true;
    }

    // Reads the page header, then bands and plane lines until PRINT 4 or something that cannot
    // belong to the page. The geometry must be worked out after the header lines and BeginImage
    // called before the first band, since ParseBand uses both.
    void ParsePage(JobInfo& job) {
        PageInfo page;
        page.offset = pos;
        // Counts over the whole stream and not per job, which keeps the image file names of
        // different jobs apart.
        page.number = ++pageCounter;
        std::string rest;
        if (HeaderLine("$PJL RESOLUTION = ", rest)) {
            if (rest == "300" || rest == "600" || rest == "1200") page.resolution = std::stoi(rest);
            else V(page.offset, "resolution '" + Printable(rest) + "' is not 300, 600 or 1200");
        } else if (!Match(pos, "$PJL RESOLUTION = ", 18)) {
            // A malformed resolution line still opens the page: go past it,
            // or the job would open the page again at the same line.
            std::string text;
            size_t next;
            pos = ReadLine(pos, text, next) ? next : Resync(pos + 1);
        }
        size_t at = pos;
        if (HeaderLine("$PJL COPIES = ", rest)) {
            // At most seven characters, such as 9999999 or -999999, always fit an int, so
            // std::stoi cannot throw.
            if (IsDecimal(rest, true) && rest.size() < 8) {
                page.copies = std::stoi(rest);
                if (page.copies <= 0)
                    rep.warnings.push_back({at, "page " + std::to_string(page.number) + " asks for " + rest +
                                                    " copies: the printer may print none (settings copies=1)"});
            } else {
                V(at, "copies '" + Printable(rest) + "' is not a decimal number");
            }
        }
        at = pos;
        if (HeaderLine("$PJL PAGE ", rest)) ParsePaper(at, rest, page);
        at = pos;
        HeaderLine("$PJL BITMAP START", rest);
        if (!rest.empty()) V(at, "text after $PJL BITMAP START");

        const Geometry geometry = GeometryFor(page.paper, page.customWidth, page.customHeight, page.resolution);
        page.pageLines = geometry.lines;
        BeginImage();

        // The colour form of the job header names the toner saving; only
        // colour jobs send plane headers.
        bool colourJob = false;
        for (const auto& setting : job.settings) colourJob = colourJob || setting.first == "SET TONERSAVE";
        // Starts below 0 so that band index 0 counts as increasing. It is reset for each plane,
        // whereas `bandLines` holds for the whole page.
        int lastIndex = -1;
        int bandLines = 0;
        bool colourSeen = false, monoSeen = false, planelessBands = false;
        while (pos < n && !stopped) {
            if (AtUel(pos)) {
                V(pos, "page ends without $PJL PRINT 4");
                break;
            }
            // A band record opens with a big-endian length. A first byte of '$' (0x24) would mean
            // a record of at least 603,979,776 bytes, so this byte is enough to tell a text line
            // from a band.
            if (d[pos] == '$') {
                at = pos;
                std::string text;
                size_t next;
                if (!ReadLine(at, text, next)) {
                    pos = Resync(at + 1);
                    continue;
                }
                if (text == "$PJL PRINT 4") {
                    pos = next;
                    page.ended = true;
                    break;
                }
                // The line is left unread: ParseJob then takes it as the next page or as the
                // trailer.
                if (StartsWith(text, "$PJL RESOLUTION") || text == "$PJL EOJ") {
                    V(at, "page ends without $PJL PRINT 4");
                    break;
                }
                pos = next;
                if (StartsWith(text, "$PJL COLOR ")) {
                    const std::string mode = text.substr(11);
                    PlaneInfo plane;
                    plane.offset = at;
                    plane.header = mode;
                    if (planelessBands) V(at, "plane header after bands without one");
                    if (!colourJob && page.planes.empty()) V(at, "plane header in a monochrome job");
                    if (mode == "MONO K") {
                        if (monoSeen || colourSeen) V(at, "MONO K plane header after another plane header");
                        monoSeen = true;
                        plane.plane = 0;
                    } else if (mode.size() == 6 && StartsWith(mode, "CMYK ") &&
                               std::strchr(PLANE_LETTERS, mode[5]) && mode[5]) {
                        // std::strchr also finds the terminating null of PLANE_LETTERS, and
                        // ReadLine lets null bytes through, which is why the condition tests the
                        // letter for null too. "CMYK C" gives plane 1.
                        plane.plane = int(std::strchr(PLANE_LETTERS, mode[5]) - PLANE_LETTERS);
                        // Planes must come in the order K, C, M, Y. After C the next is 2, M;
                        // after Y it would be 4, which names no plane and is reported as "none".
                        const int want = colourSeen ? page.planes.back().plane + 1 : 0;
                        if (monoSeen) V(at, "CMYK plane header after MONO K");
                        else if (plane.plane != want)
                            V(at, std::string("plane ") + mode[5] + " out of order: expected " +
                                      (want < 4 ? std::string(1, PLANE_LETTERS[want]) : std::string("none")));
                        colourSeen = true;
                    } else {
                        V(at, "unknown plane header: " + Printable(text));
                    }
                    planeSent[plane.plane] = true;
                    page.planes.push_back(std::move(plane));
                    lastIndex = -1;
                    const size_t bitmapAt = pos;
                    // A line that only begins this way is not consumed here; the loop meets it
                    // again and reports it as unexpected.
                    if (Match(pos, "$PJL BITMAP START", 17) && ReadLine(pos, text, next) &&
                        text == "$PJL BITMAP START")
                        pos = next;
                    else
                        V(bitmapAt, "plane header without its $PJL BITMAP START line");
                    continue;
                }
                V(at, "unexpected line in a page: " + Printable(text));
                continue;
            }
            // Bands without plane headers: a monochrome page, or a tile of a
            // poster, whose planes K, C, M and Y follow one another in a
            // colour job; there a band index that goes back starts the next
            // plane. (A plane without bands cannot be told apart.)
            const bool nextPlane = colourJob && planelessBands && page.planes.size() < 4 && n - pos >= 12 &&
                                   int(Be16(d + pos + 4)) <= lastIndex;
            if (page.planes.empty() || nextPlane) {
                PlaneInfo plane;
                plane.offset = pos;
                plane.plane = int(page.planes.size());
                planeSent[plane.plane] = true;
                page.planes.push_back(std::move(plane));
                planelessBands = true;
                lastIndex = -1;
            }
            // Needs at least one entry in `page.planes`, which the block above ensures. It moves
            // `pos` forward on each of its paths, and the loop depends on that.
            ParseBand(page, geometry, lastIndex, bandLines);
        }
        if (colourSeen && page.planes.back().plane != 3)
            V(pos, "colour page ends before all four planes (K, C, M, Y) were named");
        if (!page.ended && pos >= n && !stopped) V(n, "stream ends inside a page");
        FinishPage(page, geometry);
        // Runs after FinishPage, so the page count shown includes pages whose images are already
        // written.
        if (opt.progress && opt.progressEvery > 0 && page.number % opt.progressEvery == 0) {
            *opt.progress << (opt.progressInPlace ? "\r" : "") << rep.name << ": " << page.number << " pages, "
                          << (n ? pos * 100 / n : 100) << "% of the stream" << (opt.progressInPlace ? "" : "\n");
            opt.progress->flush();
            progressShown = true;
        }
        job.pages.push_back(std::move(page));
    }

    void ParsePaper(size_t at, const std::string& rest, PageInfo& page) {
        std::vector<std::string> words;
        size_t start = 0;
        for (;;) {
            const size_t sp = rest.find(' ', start);
            // Splits at single spaces. Two spaces in a row give an empty word, which raises the
            // word count and is reported below.
            words.push_back(rest.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        static const char* const PAPERS[] = {"LETTER", "LEGAL", "EXECUTIVE", "FOLIO", "A4", "JISB5", "A5",
                                             "COM10", "MONARCH", "DL", "C5", "B5", "CUSTOM"};
        static const char* const TRAYS[] = {"AUTO", "FIRST", "SECOND", "MANUAL"};
        const bool custom = !words.empty() && words[0] == "CUSTOM";
        // An ordinary page line has a paper and a tray; a custom one has the width and height in
        // between, as in "CUSTOM 5100 6600 AUTO". The tray is the last word in both forms.
        if (words.size() != (custom ? 4u : 2u)) {
            V(at, "page line is not '$PJL PAGE PAPER TRAY': $PJL PAGE " + Printable(rest));
            if (!words.empty()) page.paper = Printable(words[0]);
            return;
        }
        page.paper = Printable(words[0]);
        page.tray = Printable(words.back());
        if (std::find_if(std::begin(PAPERS), std::end(PAPERS), [&](const char* p) { return page.paper == p; }) ==
            std::end(PAPERS))
            V(at, "unknown paper " + Printable(page.paper));
        if (std::find_if(std::begin(TRAYS), std::end(TRAYS), [&](const char* t) { return page.tray == t; }) ==
            std::end(TRAYS))
            V(at, "unknown tray " + Printable(page.tray));
        if (custom) {
            // The length is tested before std::stoi runs: five digits are at most 99999, which
            // fits an int, and the limit of 65535 is tested on the converted value.
            if (!IsDecimal(words[1], false) || !IsDecimal(words[2], false) || words[1].size() > 5 ||
                words[2].size() > 5 || std::stoi(words[1]) > 65535 || std::stoi(words[2]) > 65535) {
                V(at, "custom paper size is not two decimal numbers up to 65535");
            } else {
                page.customWidth = std::stoi(words[1]);
                page.customHeight = std::stoi(words[2]);
            }
        }
    }

    // `clear` keeps the capacity of the buffers; their memory is given back at the end of
    // FinishPage when images were written.
    void BeginImage() {
        for (int p = 0; p < 4; ++p) {
            planeBits[p].clear();
            planeInk[p] = false;
            planeSent[p] = false;
        }
        imageRows = 0;
        imageBpl = 0;
        imageLastTop = -1;
    }

    // Checks one band record, decodes it if its shape allows and composes it into the current
    // plane. Its 12-byte header holds the length at 0, index at 4, method at 6, a reserved byte at
    // 7, lines at 8 and width at 10. `lastIndex` and `bandLines` belong to ParsePage and carry
    // over from band to band.
    void ParseBand(PageInfo& page, const Geometry& geometry, int& lastIndex, int& bandLines) {
        const size_t at = pos;
        if (n - at < 12) {
            std::ostringstream m;
            m << "truncated band record: " << n - at << " bytes left, its header needs 12";
            V(at, m.str());
            pos = n;
            return;
        }
        const uint32_t length = Be32(d + at);
        BandInfo b;
        b.offset = at;
        b.index = Be16(d + at + 4);
        b.method = d[at + 6];
        b.lines = Be16(d + at + 8);
        b.width = Be16(d + at + 10);
        if (length < 8) {
            std::ostringstream m;
            m << "record length " << length << " is below 8";
            V(at, m.str());
            pos = Resync(at + 1);
            return;
        }
        // The length field counts what follows it: the other 8 header bytes and the payload. A
        // length of 108 means 100 payload bytes and a next record 112 bytes after this one.
        const uint64_t payload = uint64_t(length) - 8;
        // `n - at` is known to be at least 12 here, so the subtraction cannot wrap.
        if (payload > n - at - 12) {
            std::ostringstream m;
            m << "truncated band record: its length field says " << length << " bytes follow, " << n - at - 4
              << " are left";
            V(at, m.str());
            pos = Resync(at + 12);
            return;
        }
        b.payload = uint32_t(payload);
        std::ostringstream m;
        if (payload % 4 != 0) {
            m << "payload length " << payload << " is not a multiple of 4";
            V(at, m.str());
        }
        if (d[at + 7] != 0) V(at + 7, "reserved byte of the band header is not 0");
        const bool methodOk = b.method == 4 || b.method == 6 || b.method == 16;
        if (!methodOk) V(at + 6, "unknown method " + std::to_string(b.method) + " (4, 6 or 16)");
        // Cleared when the band's dimensions cannot be used. Such a band is still listed and
        // stepped over, but not decoded, so later bands can be checked as usual.
        bool shapeOk = true;
        if (b.lines == 0 || b.lines % 4 != 0) {
            V(at + 8, "band of " + std::to_string(b.lines) + " lines: not a positive multiple of 4");
            shapeOk = false;
        }
        if (b.width == 0 || b.width % 8 != 0) {
            V(at + 10, "band width " + std::to_string(b.width) + " is not a positive multiple of 8 pixels");
            shapeOk = false;
        }
        if (shapeOk && uint64_t(b.lines) * (b.width / 8) > MAX_PLANE_BYTES) {
            // Twelve header bytes must not make the inspector allocate and
            // decode hundreds of megabytes.
            V(at + 8, "band of " + std::to_string(b.lines) + " lines x " + std::to_string(b.width) +
                          " pixels is larger than any page plane");
            shapeOk = false;
        }
        if (int(b.index) <= lastIndex)
            V(at + 4, "band index " + std::to_string(b.index) + " after band " + std::to_string(lastIndex) +
                          ": not in increasing order");
        // Keeps the highest index so far: in the order 0, 5, 3, 4 both 3 and 4 are reported.
        lastIndex = std::max(lastIndex, int(b.index));
        // Only the band's first line has to be on the page; the last band may run past the end.
        // With 128-line bands on a page of 6400 lines, index 49 starts at 6272 and passes, while
        // index 50 starts at 6400 and is reported.
        if (page.pageLines > 0 && b.lines > 0 && uint64_t(b.index) * b.lines >= uint64_t(page.pageLines))
            V(at + 4, "band index " + std::to_string(b.index) + " starts at line " +
                          std::to_string(uint64_t(b.index) * b.lines) + ", beyond the page's " +
                          std::to_string(page.pageLines) + " lines");
        if (shapeOk) {
            // The first well-formed band sets the width and height for the bands of all planes on
            // this page. A band of another height is not decoded, because its position is its
            // index times its own height and would not fit the others.
            if (page.widthPixels == 0) {
                page.widthPixels = b.width;
                bandLines = b.lines;
                if (geometry.bytesPerLine > 0 && b.width > geometry.bytesPerLine * 8)
                    V(at + 10, "band width " + std::to_string(b.width) + " is wider than the paper's " +
                                   std::to_string(geometry.bytesPerLine * 8) + " pixels");
            } else {
                if (b.width != page.widthPixels) {
                    V(at + 10, "band width " + std::to_string(b.width) + " differs from the page's " +
                                   std::to_string(page.widthPixels));
                    shapeOk = false;
                }
                if (b.lines != bandLines) {
                    V(at + 8, "band of " + std::to_string(b.lines) + " lines in a page of " +
                                  std::to_string(bandLines) + "-line bands");
                    shapeOk = false;
                }
            }
        }
        if (methodOk && shapeOk) {
            const uint16_t bpl = uint16_t(b.width / 8);
            // Zeroed for each band, so bytes the decoder does not write stay blank instead of
            // showing the band before. This matters because a band that failed to decode is
            // composed as well.
            band.assign(size_t(b.lines) * bpl, 0);
            const DecodeResult r = DecodeBand(b.method, d + at + 12, size_t(payload), band.data(), b.lines, bpl);
            if (!r.ok) {
                // A payload that stops short of its band, or goes on after
                // it, points at the record's length field.
                const bool lengthSuspect = r.message.find("payload ends") != std::string::npos ||
                                           r.message.find("missing") != std::string::npos ||
                                           r.message.find("after the end") != std::string::npos;
                if (lengthSuspect)
                    V(at, "record length " + std::to_string(length) + " does not match the band's payload");
                // `r.offset` counts from the start of the payload; adding the record's offset and
                // its 12 header bytes makes it a stream offset.
                V(at + 12 + r.offset, "method " + std::to_string(b.method) + " payload: " + r.message);
            }
            b.decoded = r.ok;
            Compose(page.planes.back().plane, b, bpl);
        }
        page.streamBytes += 12 + payload;
        page.planes.back().bands.push_back(b);
        // The next record is found from the length field alone, so a damaged payload does not lose
        // the framing.
        pos = at + 12 + size_t(payload);
    }

    // Copies the decoded band into its plane of the page image.
    void Compose(int plane, const BandInfo& b, uint16_t bpl) {
        // The first composed band fixes the row width of the page image, and bands of another
        // width are left out.
        if (imageBpl == 0) imageBpl = bpl;
        if (bpl != imageBpl) return;
        const uint64_t top = uint64_t(b.index) * b.lines;
        const uint64_t bottom = top + b.lines;
        // Bounds the buffer, since a large band index alone could ask for far more memory than the
        // band has data. It also keeps `bottom` within an int for the conversion below.
        if (bottom * bpl > MAX_PLANE_BYTES) return;
        if (bottom > uint64_t(imageRows)) imageRows = int(bottom);
        imageLastTop = std::max(imageLastTop, int(top));
        std::vector<uint8_t>& bits = planeBits[plane];
        // The plane only grows. Lines of bands that were skipped stay 0, and a repeated index
        // overwrites the earlier band.
        if (bits.size() < bottom * bpl) bits.resize(size_t(bottom * bpl), 0);
        std::memcpy(bits.data() + top * bpl, band.data(), size_t(b.lines) * bpl);
        if (std::any_of(band.begin(), band.end(), [](uint8_t v) { return v != 0; })) planeInk[plane] = true;
    }

    // Settles the image size, computes the uncompressed size and writes the requested images. It
    // must run after the page's last band, because the height can depend on where that band
    // starts.
    void FinishPage(PageInfo& page, const Geometry& geometry) {
        int planesSent = 0;
        for (int p = 0; p < 4; ++p) planesSent += planeSent[p];
        const PaperSize size = ImageSizeFor(geometry, imageBpl, imageLastTop, imageRows);
        const int rows = size.lines, bpl = size.bytesPerLine;
        // Counts planes that were sent, blank ones included: four planes of 6400 lines at 600
        // bytes give 15,360,000 bytes. It is set before the early return, so it does not depend on
        // images being asked for.
        page.rawBytes = uint64_t(planesSent) * uint64_t(std::max(rows, 0)) * uint64_t(std::max(bpl, 0));
        if (bpl <= 0 || rows <= 0 || (opt.pngDirectory.empty() && opt.pbmDirectory.empty())) return;
        const std::string stem =
            (opt.imageStem.empty() ? FileStem(rep.name) : opt.imageStem) + "-page-" + std::to_string(page.number);
        if (uint64_t(rows) * uint64_t(bpl) > MAX_PLANE_BYTES) {
            // A custom size in the page header alone can name a page of
            // gigabytes: no image for it.
            rep.errors.push_back(stem + ": a page of " + std::to_string(bpl * 8) + " x " + std::to_string(rows) +
                                 " pixels is too large for an image");
            return;
        }
        // Cuts off lines below the paper's end and fills missing ones with 0. ImageSizeFor keeps
        // the bands' row width, so this moves no line that is already in place.
        for (int p = 0; p < 4; ++p) planeBits[p].resize(size_t(rows) * bpl, 0);
        PageRaster raster{};
        raster.width = bpl * 8;
        raster.rows = rows;
        raster.bytesPerLine = bpl;
        // The raster borrows these buffers, so they must not be resized or freed before the PNG is
        // written. A plane without ink is passed as null.
        for (int p = 0; p < 4; ++p) raster.planes[p] = planeInk[p] ? planeBits[p].data() : nullptr;
        if (!opt.pngDirectory.empty()) {
            const std::string file = JoinPath(opt.pngDirectory, stem + ".png");
            std::string why;
            if (WritePagePng(file, raster, why)) page.images.push_back(file);
            else rep.errors.push_back(file + ": " + why);
        }
        if (!opt.pbmDirectory.empty()) {
            for (int p = 0; p < 4; ++p) {
                // Each plane that was sent gets its own file, even when it is blank.
                if (!planeSent[p]) continue;
                const std::string file = JoinPath(opt.pbmDirectory, stem + "-" + PLANE_LETTERS[p] + ".pbm");
                std::string why;
                if (WritePlanePbm(file, planeBits[p].data(), bpl * 8, rows, bpl, why)) page.images.push_back(file);
                else rep.errors.push_back(file + ": " + why);
            }
        }
        // Swapping with an empty vector frees the memory, which `clear` would keep.
        for (int p = 0; p < 4; ++p) std::vector<uint8_t>().swap(planeBits[p]);
    }
};

// Everything readable from `fd`; false beyond `maxBytes` or on an error.
bool ReadDescriptor(int fd, std::string& content, std::string& why, size_t maxBytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            return false;
        }
        // `content` starts empty at the caller and does not grow past the limit, so the
        // subtraction cannot wrap. Input of exactly `maxBytes` is accepted; the first chunk beyond
        // it is refused before it is stored.
        if (size_t(got) > maxBytes - content.size()) {
            why = "larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        content.append(buffer, size_t(got));
    }
}

}  // namespace

// The data is read in place and must stay valid during the call; a null pointer is fine with size
// 0, because Run then reads nothing. The name is set before the run, as progress lines and image
// file names use it.
InspectReport InspectStream(const uint8_t* data, size_t size, const std::string& name, const InspectOptions& options) {
    InspectReport report;
    report.name = name;
    report.size = size;
    Inspector inspector(data, size, report, options);
    inspector.Run();
    return report;
}

// Failures to open or read are returned in `readError` and not thrown. The file type is taken from
// the open descriptor, so it describes the same file that is read afterwards.
InspectReport InspectFile(const std::string& path, const InspectOptions& options) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        InspectReport report;
        report.name = path;
        // The text is fetched before `close`, which may change errno.
        report.readError = std::strerror(errno);
        if (fd >= 0) close(fd);
        return report;
    }
    // Opening a directory for reading can succeed, so it has to be turned away here with a clear
    // message.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        InspectReport report;
        report.name = path;
        report.readError = std::strerror(EISDIR);
        return report;
    }
    if (!S_ISREG(st.st_mode)) {
        // A pipe or a device has no size to map: read it through the open
        // descriptor (a pipe cannot be opened twice), up to a cap, so that
        // /dev/stdin is inspected and /dev/zero ends.
        std::string content, why;
        const bool whole = ReadDescriptor(fd, content, why, MAX_STREAM_READ_BYTES);
        close(fd);
        if (!whole) {
            InspectReport report;
            report.name = path;
            report.readError = why;
            return report;
        }
        return InspectStream(reinterpret_cast<const uint8_t*>(content.data()), content.size(), path, options);
    }
    const size_t size = size_t(st.st_size);
    // mmap refuses a length of 0, so an empty file goes to the inspector as an empty stream.
    if (size == 0) {
        close(fd);
        return InspectStream(nullptr, 0, path, options);
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) {
        InspectReport report;
        report.name = path;
        report.readError = std::strerror(errno);
        return report;
    }
    // Only a hint for read-ahead; the result does not depend on it, so its return value is
    // ignored.
    madvise(map, size, MADV_SEQUENTIAL);
    InspectReport report = InspectStream(static_cast<const uint8_t*>(map), size, path, options);
    // The Inspector that pointed into the mapping ended with InspectStream, so the pages can be
    // released now.
    munmap(map, size);
    return report;
}

}  // namespace drvfb::tool
