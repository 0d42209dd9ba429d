// Job header, second-pass header and job trailer: the PJL text around a
// job's pages. Every value is one of a few fixed words chosen by a setting.
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

constexpr u32 HEADER_AREA_SIZE = 512;
constexpr char UEL[] = "\x1b%-12345X";

// A zero-filled work area that the header is assembled in. Text that would
// not fit is cut off (the longest header is far below the area's size).
struct HeaderText {
    u8* bytes;
    u32 length;

    void Add(const char* text) {
        while (*text && length < HEADER_AREA_SIZE) bytes[length++] = u8(*text++);
    }
    void Line(const char* text, const char* value = "") {
        Add(text);
        Add(value);
        Add("\r\n");
    }
};

enum Variant : u8 { JOB_HEADER, SECOND_PASS };

// Paper type words by mediaType 1..10; anything else is "OFF".
constexpr const char* PAPER_TYPE[2][10] = {
    {"NORMAL", "THICK", "THIN", "BOND", "COLOR", "CARD", "LABEL", "OHP", "ENV", "USED"},
    {"NORMAL", "BOND", "OHP", "CARD", "LABEL", "USED", "COLOR", "ENV", "OFF", "OFF"},
};

const char* PaperTypeWord(Variant v, s16 mediaType) {
    return mediaType >= 1 && mediaType <= 10 ? PAPER_TYPE[v][mediaType - 1] : "OFF";
}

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

void BuildHeader(const JobState& job, Variant v, HeaderText& out) {
    out.Add(UEL);
    if (job.monochrome == 0) {
        out.Line("@PJL SET PAPERTYPE = NORMAL ON");
        out.Line("@PJL SET DENSITY = 1");
        out.Line("@PJL SET TONERSAVE = OFF");
    } else {
        out.Line("@PJL SET PAPERTYPE = ", PaperTypeWord(v, s16(job.mediaType)));
        out.Line(v == JOB_HEADER ? "@PJL DEFAULT TIMEOUT = " : "@PJL SET TIMEOUT = ",
                 TimeoutWord(v, job.jobTimeout));
        s16 density = s16(job.density);
        out.Line("@PJL SET DENSITY = ", density == 1 ? "1" : density == 2 ? "5" : "3");
        s16 economode = s16(job.economode);
        if (economode == 1) out.Line("@PJL SET ECONOMODE = ON");
        else if (economode != 2) out.Line("@PJL SET ECONOMODE = OFF");
        s16 powerSave = s16(job.powerSaveTime);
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
        s16 ret = s16(job.retMode);
        out.Line("@PJL SET RET = ", ret == 1 ? "ON" : ret == 2 ? "GRAY" : "OFF");
        out.Line("@PJL SET JAMRECOVERY = ", job.jamRecovery == 1 ? "ON" : "OFF");
        out.Line("@PJL SET REPRINT = ", job.reprint != 0 ? "ON" : "OFF");
        if (v == JOB_HEADER) out.Line("@PJL SET ALTITUDE = ", s16(job.altitude) == 1 ? "HIGH" : "LOW");
    }
    out.Line("@PJL ENTER LANGUAGE = SMART");
    out.Line("$PJL JOB START");
    if (v == SECOND_PASS) out.Line("$PJL MANUAL DUPLEX");
}

void SendHeader(JobState& job, Variant v) {
    HeaderText text{static_cast<u8*>(PlatformAlloc(HEADER_AREA_SIZE)), 0};
    if (!text.bytes) return;  // no work area: the header is not sent
    BuildHeader(job, v, text);
    SpoolWrite(job, text.bytes, text.length);
    PlatformFree(text.bytes);
}

}  // namespace

void WriteJobHeader(JobState& job) { SendHeader(job, JOB_HEADER); }

void WriteDuplexJobHeader(JobState& job) { SendHeader(job, SECOND_PASS); }

void WriteJobTrailer(JobState& job) {
    static constexpr char TRAILER[] =
        "$PJL EOJ\r\n"
        "$PJL SYNC\r\n"
        "$PJL RELEASE 0 2047\r\n"
        "$PJL GARBAGE\r\n"
        "\x1b%-12345X\r\n";
    SpoolWrite(job, reinterpret_cast<const u8*>(TRAILER), sizeof TRAILER - 1);
}

}  // namespace drvfb
