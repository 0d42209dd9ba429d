// Text and JSON forms of an inspection report.
#include <cstdio>
#include <ostream>

#include "inspect.h"

namespace drvfb::tool {

namespace {

// Turns finished inspection reports into output: indented text for one report, or a JSON array for
// a list of them. Both forms walk the same tree, from jobs to pages to planes to bands, and then
// give violations, warnings and errors. The text form sends read failures and errors to a separate
// stream, while the JSON form keeps them inside the object of their report. The reports are only
// read here, so nothing carries over from one call to the next.
const char* MethodName(uint8_t method) {
    switch (method) {
    case 4: return "run vectors";
    case 6: return "byte runs";
    case 16: return "block dictionary";
    default: return "unknown";
    }
}

// Gives raw size over stream size with one decimal, so 3000 raw bytes in 400 stream bytes become
// "7.5:1". A zero stream size gives "-" instead of a division by zero.
std::string Ratio(uint64_t raw, uint64_t stream) {
    if (stream == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f:1", double(raw) / double(stream));
    return text;
}

// Returns the string with its surrounding quotes, ready to stand as a JSON key or value. The
// result is plain ASCII, and an empty input gives a pair of quotes.
std::string Json(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the c < 0x20
    // test and be widened to a negative int for the hex format.
    for (const unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

// Writes one report from the outside in, with deeper indentation at each level, and ends with a
// summary line. Findings go to `out` next to the listing, but entries of report.errors go to
// `err`, so redirecting `out` alone doesn't capture them.
void PrintReportText(const InspectReport& report, std::ostream& out, std::ostream& err) {
    // An unreadable file yields this one message and no listing or summary, since a closing "no
    // violations" would suggest that the content had been examined.
    if (!report.readError.empty()) {
        err << "drvfb inspect: " << report.name << ": cannot read: " << report.readError << '\n';
        return;
    }
    out << report.name << ": " << report.size << " bytes\n";
    // Counts over all jobs of the report for the summary line; page.number is printed as stored
    // and plays no part in it.
    int pages = 0;
    for (const JobInfo& job : report.jobs) {
        out << "  job at offset " << job.offset << (job.secondPass ? " (manual-duplex second pass)" : "")
            << (job.afterNewSettings ? " (new header after a settings change)" : "") << '\n';
        for (const auto& [key, value] : job.settings) out << "    " << key << " = " << value << '\n';
        if (!job.language.empty()) out << "    language " << job.language << '\n';
        for (const PageInfo& page : job.pages) {
            ++pages;
            out << "    page " << page.number << " at offset " << page.offset << ": " << page.resolution << " dpi, "
                << page.copies << (page.copies == 1 ? " copy, " : " copies, ") << page.paper;
            // The custom dimensions are shown for this paper name alone, whereas the JSON form
            // writes them for every page.
            if (page.paper == "CUSTOM") out << ' ' << page.customWidth << " x " << page.customHeight;
            out << ", tray " << page.tray << '\n';
            for (const PlaneInfo& plane : page.planes) {
                // The mask keeps the index within the four letters: 0 gives K, 1 gives C, 2 gives
                // M and 3 gives Y.
                out << "      plane " << "KCMY"[plane.plane & 3];
                if (!plane.header.empty()) out << " (" << plane.header << ")";
                out << ": " << plane.bands.size() << (plane.bands.size() == 1 ? " band\n" : " bands\n");
                for (const BandInfo& b : plane.bands) {
                    // A stream prints a uint8_t as a character, so the method is converted to int
                    // to appear as a number.
                    out << "        band " << b.index << " at offset " << b.offset << ": method " << int(b.method)
                        << " (" << MethodName(b.method) << "), " << b.lines << " lines x " << b.width
                        << " pixels, payload " << b.payload << " bytes" << (b.decoded ? "" : " (not decoded)")
                        << '\n';
                }
            }
            out << "      " << page.streamBytes << " band bytes for " << page.rawBytes << " raster bytes, ratio "
                << Ratio(page.rawBytes, page.streamBytes) << (page.ended ? "" : " (page not ended)") << '\n';
            for (const std::string& image : page.images) out << "      wrote " << image << '\n';
        }
        // A trailer takes precedence: the new-header wording can appear only for a job without
        // one. The JSON form writes both flags separately.
        out << "    "
            << (job.trailer ? "trailer" : job.endsAtNewHeader ? "no trailer: the job goes on under a new header" : "no trailer")
            << '\n';
    }
    for (const Violation& v : report.violations)
        out << report.name << ": offset " << v.offset << ": " << v.message << '\n';
    for (const Violation& w : report.warnings)
        out << report.name << ": offset " << w.offset << ": warning: " << w.message << '\n';
    for (const std::string& e : report.errors) err << "drvfb inspect: error: " << e << '\n';
    out << report.name << ": " << report.jobs.size() << (report.jobs.size() == 1 ? " job, " : " jobs, ") << pages
        << (pages == 1 ? " page, " : " pages, ");
    // Only violations decide this wording, so "no violations" can follow printed warnings or
    // errors.
    if (report.violations.empty()) out << "no violations\n";
    else out << report.violations.size() << (report.violations.size() == 1 ? " violation\n" : " violations\n");
}

// Writes one array element per report, and an empty list still gives a valid empty array.
// Separators go before each nested element except the first, which is what the tests of j, p, q, b
// and the other indexes do; the reports themselves are separated at the end of their line. A new
// field must keep its comma inside this scheme.
void PrintReportJson(const std::vector<InspectReport>& reports, std::ostream& out) {
    out << "[\n";
    for (size_t r = 0; r < reports.size(); ++r) {
        const InspectReport& report = reports[r];
        out << "  {\"file\": " << Json(report.name) << ", \"size\": " << report.size << ", \"jobs\": [";
        for (size_t j = 0; j < report.jobs.size(); ++j) {
            const JobInfo& job = report.jobs[j];
            out << (j ? ",\n" : "\n") << "    {\"offset\": " << job.offset << ", \"language\": " << Json(job.language)
                << ", \"secondPass\": " << (job.secondPass ? "true" : "false")
                << ", \"trailer\": " << (job.trailer ? "true" : "false")
                << ", \"endsAtNewHeader\": " << (job.endsAtNewHeader ? "true" : "false")
                << ", \"afterNewSettings\": " << (job.afterNewSettings ? "true" : "false") << ", \"settings\": {";
            for (size_t s = 0; s < job.settings.size(); ++s)
                out << (s ? ", " : "") << Json(job.settings[s].first) << ": " << Json(job.settings[s].second);
            out << "}, \"pages\": [";
            for (size_t p = 0; p < job.pages.size(); ++p) {
                const PageInfo& page = job.pages[p];
                out << (p ? ",\n" : "\n") << "      {\"number\": " << page.number << ", \"offset\": " << page.offset
                    << ", \"resolution\": " << page.resolution << ", \"copies\": " << page.copies
                    << ", \"paper\": " << Json(page.paper) << ", \"customWidth\": " << page.customWidth
                    << ", \"customHeight\": " << page.customHeight << ", \"tray\": " << Json(page.tray)
                    << ", \"ended\": " << (page.ended ? "true" : "false") << ", \"rawBytes\": " << page.rawBytes
                    << ", \"bandBytes\": " << page.streamBytes << ", \"images\": [";
                for (size_t i = 0; i < page.images.size(); ++i) out << (i ? ", " : "") << Json(page.images[i]);
                out << "], \"planes\": [";
                for (size_t q = 0; q < page.planes.size(); ++q) {
                    const PlaneInfo& plane = page.planes[q];
                    out << (q ? ",\n" : "\n") << "        {\"plane\": \"" << "KCMY"[plane.plane & 3]
                        << "\", \"header\": " << Json(plane.header) << ", \"offset\": " << plane.offset
                        << ", \"bands\": [";
                    for (size_t b = 0; b < plane.bands.size(); ++b) {
                        const BandInfo& band = plane.bands[b];
                        // The method appears as a bare number here, without the name that the text
                        // form adds.
                        out << (b ? ", " : "") << "{\"index\": " << band.index << ", \"offset\": " << band.offset
                            << ", \"method\": " << int(band.method) << ", \"lines\": " << band.lines
                            << ", \"width\": " << band.width << ", \"payload\": " << band.payload
                            << ", \"decoded\": " << (band.decoded ? "true" : "false") << "}";
                    }
                    out << "]}";
                }
                out << "]}";
            }
            out << "]}";
        }
        out << "],\n   \"violations\": [";
        for (size_t v = 0; v < report.violations.size(); ++v)
            out << (v ? ", " : "") << "{\"offset\": " << report.violations[v].offset
                << ", \"message\": " << Json(report.violations[v].message) << "}";
        out << "], \"warnings\": [";
        for (size_t w = 0; w < report.warnings.size(); ++w)
            out << (w ? ", " : "") << "{\"offset\": " << report.warnings[w].offset
                << ", \"message\": " << Json(report.warnings[w].message) << "}";
        out << "], \"errors\": [";
        size_t e = 0;
        // A read failure becomes the first entry of "errors", so an unreadable file still has its
        // object in the array. Counting it in `e` makes the next entry start with a comma.
        if (!report.readError.empty()) out << Json("cannot read: " + report.readError), ++e;
        // The old value of `e` picks the separator: it is 0 only when nothing has been written to
        // this list yet.
        for (const std::string& error : report.errors) out << (e++ ? ", " : "") << Json(error);
        // JSON allows no comma after the last element, so with three reports only r = 0 and r = 1
        // get one.
        out << "]}" << (r + 1 < reports.size() ? "," : "") << '\n';
    }
    out << "]\n";
}

}  // namespace drvfb::tool
