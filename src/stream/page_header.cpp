// Page, plane and band headers and the page end: the framing of every
// printed side inside a job.
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

constexpr u32 HEADER_AREA_SIZE = 512;
constexpr u32 BAND_HEADER_SIZE = 12;

struct HeaderText {
    u8* bytes;
    u32 length;

    void Add(const char* text) {
        while (*text && length < HEADER_AREA_SIZE) bytes[length++] = u8(*text++);
    }
    void Decimal(s32 value) {
        char digits[12];
        int n = 0;
        u32 magnitude = value < 0 ? 0u - u32(value) : u32(value);
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) Add("-");
        char text[12];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = 0;
        Add(text);
    }
    void Line(const char* text) {
        Add(text);
        Add("\r\n");
    }
};

// Paper words by paperKind 0..14; 15 is the custom size, anything above
// 15 is sent as letter.
constexpr const char* PAPER_WORD[15] = {
    "LETTER ", "LETTER ", "LEGAL ", "EXECUTIVE ", "FOLIO ", "A4 ", "JISB5 ", "A5 ",
    "LETTER ", "COM10 ", "MONARCH ", "DL ", "C5 ", "LETTER ", "B5 ",
};
constexpr u8 CUSTOM_PAPER = 15;

const char* TrayWord(s16 source) {
    switch (source) {
        case 1: return "FIRST";
        case 2: return "SECOND";
        case 4:
        case 6: return "MANUAL";
        default: return "AUTO";
    }
}

// Builds text in a zero-filled work area and sends it with one write.
template <typename Build>
void SendText(JobState& job, Build build) {
    HeaderText text{static_cast<u8*>(PlatformAlloc(HEADER_AREA_SIZE)), 0};
    if (!text.bytes) return;  // no work area: the element is not sent
    build(text);
    SpoolWrite(job, text.bytes, text.length);
    PlatformFree(text.bytes);
}

}  // namespace

void WritePageHeader(JobState& job) {
    SendText(job, [&](HeaderText& out) {
        out.Add("$PJL RESOLUTION = ");
        out.Line(job.resolution == 300 ? "300" : job.resolution == 1200 ? "1200" : "600");
        out.Add("$PJL COPIES = ");
        out.Decimal(s16(job.copies));
        out.Line("");
        out.Add("$PJL PAGE ");
        if (job.paperKind == CUSTOM_PAPER) {
            out.Add("CUSTOM ");
            out.Decimal(job.customWidth);
            out.Add(" ");
            out.Decimal(job.customHeight);
            out.Add(" ");
        } else {
            out.Add(job.paperKind < CUSTOM_PAPER ? PAPER_WORD[job.paperKind] : "LETTER ");
        }
        out.Line(TrayWord(s16(job.paperSource)));
        out.Line("$PJL BITMAP START");
    });
}

void WritePlaneHeader(JobState& job, u8 colourPlanes, u8 plane) {
    static constexpr const char* PLANE_LETTER[4] = {"K", "C", "M", "Y"};
    SendText(job, [&](HeaderText& out) {
        out.Add("$PJL COLOR ");
        if (colourPlanes == 0) {
            out.Add("MONO K");
        } else {
            out.Add("CMYK ");
            out.Add(plane < 4 ? PLANE_LETTER[plane] : "K");
        }
        out.Line("");
        out.Line("$PJL BITMAP START");
    });
}

void WriteBandHeader(JobState& job, u16 bandIndex, u8 method, u16 widthPixels, u16 lines,
                     u32 payloadLength) {
    u8 header[BAND_HEADER_SIZE] = {};
    u8* at = PutBe32(header, payloadLength + 8);
    at = PutBe16(at, bandIndex);
    *at++ = method;
    *at++ = 0;
    at = PutBe16(at, lines);
    PutBe16(at, widthPixels);
    SpoolWrite(job, header, BAND_HEADER_SIZE);
}

void WritePageEnd(JobState& job) {
    static constexpr char PAGE_END[] = "$PJL PRINT 4\r\n";
    SpoolWrite(job, reinterpret_cast<const u8*>(PAGE_END), sizeof PAGE_END - 1);
}

}  // namespace drvfb
