// Job header, second-pass header and job trailer: the PJL text around a
// job's pages. Every value is one of a few fixed words chosen by a setting.
#include "stream/header_text.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

constexpr char UEL[] = "\x1b%-12345X";

// The values index the rows of PAPER_TYPE, so their order must match the order of its rows.
enum Variant : u8 { JOB_HEADER, SECOND_PASS };

// Paper type words by mediaType 1..10; anything else is "OFF".
constexpr const char* PAPER_TYPE[2][10] = {
    {"NORMAL", "THICK", "THIN", "BOND", "COLOR", "CARD", "LABEL", "OHP", "ENV", "USED"},
    {"NORMAL", "BOND", "OHP", "CARD", "LABEL", "USED", "COLOR", "ENV", "OFF", "OFF"},
};

// The range test comes before the subtraction, so 0 and negative types never index the table. Type
// 4 gives "BOND" in the job header but "CARD" in the second pass.
const char* PaperTypeWord(Variant v, s16 mediaType) {
    return mediaType >= 1 && mediaType <= 10 ? PAPER_TYPE[v][mediaType - 1] : "OFF";
}

// An unlisted timeout such as 45 becomes "15". The second pass also turns 0 and 300 into "15",
// while the job header passes them on.
const char* TimeoutWord(Variant v, u32 timeout) {
    switch (timeout) {
        case 0: return v == JOB_HEADER ? "0" : "15";
        case 30: return "30";
        case 60: return "60";
        case 90: return "90";
        case 120: return "120";
        case 180: return "180";
        case 240: return "240";
        case 300: return v == JOB_HEADER ? "300" : "15";
        default: return "15";
    }
}

// Zero is handled by the caller, which sends an OFF line instead. An unlisted time such as 20
// becomes "5" in the job header and "15" in the second pass.
const char* PowerSaveWord(Variant v, s16 minutes) {
    switch (minutes) {
        case 5: return "5";
        case 10: return "10";
        case 15: return "15";
        case 30: return "30";
        case 45: return "45";
        case 60: return "60";
        default: return v == JOB_HEADER ? "5" : "15";
    }
}

// The escape sequence goes first, with no line end, so the first @PJL command follows it directly.
// In colour three fixed lines replace the settings block, and the two variants then differ only in
// the closing duplex line.
void BuildHeader(const PrintSettings& settings, Variant v, HeaderText& out) {
    out.Add(UEL);
    if (settings.monochrome == 0) {
        out.Line("@PJL SET PAPERTYPE = NORMAL ON");
        out.Line("@PJL SET DENSITY = 1");
        out.Line("@PJL SET TONERSAVE = OFF");
    } else {
        out.Line("@PJL SET PAPERTYPE = ", PaperTypeWord(v, s16(settings.mediaType)));
        out.Line(v == JOB_HEADER ? "@PJL DEFAULT TIMEOUT = " : "@PJL SET TIMEOUT = ",
                 TimeoutWord(v, settings.jobTimeout));
        s16 density = s16(settings.density);
        out.Line("@PJL SET DENSITY = ", density == 1 ? "1" : density == 2 ? "5" : "3");
        s16 economode = s16(settings.economode);
        // Economode 2 sends no line at all, which leaves the printer's own setting in force; 0 or
        // 3 sends OFF.
        if (economode == 1) out.Line("@PJL SET ECONOMODE = ON");
        else if (economode != 2) out.Line("@PJL SET ECONOMODE = OFF");
        s16 powerSave = s16(settings.powerSaveTime);
        // In PJL, DEFAULT changes the printer's stored default, while SET holds for the current
        // job only.
        if (v == JOB_HEADER) {
            if (powerSave == 0) {
                out.Line("@PJL DEFAULT POWERSAVE = OFF ");
            } else {
                out.Line("@PJL DEFAULT POWERSAVE = ON");
                out.Line("@PJL DEFAULT POWERSAVETIME = ", PowerSaveWord(v, powerSave));
            }
        } else {
            if (powerSave == 0) {
                out.Line("@PJL SET POWERSAVE = OFF ");
            } else {
                out.Line("@PJL SET POWERSAVE = ON");
                out.Line("@PJL SET POWERSAVETIME = ", PowerSaveWord(v, powerSave));
            }
        }
        s16 ret = s16(settings.retMode);
        out.Line("@PJL SET RET = ", ret == 1 ? "ON" : ret == 2 ? "GRAY" : "OFF");
        out.Line("@PJL SET JAMRECOVERY = ", settings.jamRecovery == 1 ? "ON" : "OFF");
        out.Line("@PJL SET REPRINT = ", settings.reprint != 0 ? "ON" : "OFF");
        if (v == JOB_HEADER) out.Line("@PJL SET ALTITUDE = ", s16(settings.altitude) == 1 ? "HIGH" : "LOW");
    }
    // The settings must come before this line, because it ends PJL parsing and hands what follows
    // to the named language.
    out.Line("@PJL ENTER LANGUAGE = SMART");
    out.Line("$PJL JOB START");
    if (v == SECOND_PASS) out.Line("$PJL MANUAL DUPLEX");
}

// Capturing by reference is sound because SendText runs the builder before it returns.
void SendHeader(OutputChannel& channel, const PrintSettings& settings, Variant v) {
    SendText(channel, [&](HeaderText& out) { BuildHeader(settings, v, out); });
}

}  // namespace

void WriteJobHeader(OutputChannel& channel, const PrintSettings& settings) {
    SendHeader(channel, settings, JOB_HEADER);
}

void WriteDuplexJobHeader(OutputChannel& channel, const PrintSettings& settings) {
    SendHeader(channel, settings, SECOND_PASS);
}

void WriteJobTrailer(OutputChannel& channel) {
    static constexpr char TRAILER[] =
        "$PJL EOJ\r\n"
        "$PJL SYNC\r\n"
        "$PJL RELEASE 0 2047\r\n"
        "$PJL GARBAGE\r\n"
        "\x1b%-12345X\r\n";
    // The length leaves out the literal's closing zero byte. The text may stay in the channel's
    // buffer until a later write or SpoolFlush pushes it out.
    SpoolWrite(channel, reinterpret_cast<const u8*>(TRAILER), sizeof TRAILER - 1);
}

}  // namespace drvfb
