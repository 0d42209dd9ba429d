// Page, plane and band headers and the page end: the framing of every
// printed side inside a job.
#include "stream/header_text.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

// Four bytes of length, two of band index, one of method, one zero byte, two of line count and two
// of width: 4 + 2 + 1 + 1 + 2 + 2 = 12.
constexpr u32 BAND_HEADER_SIZE = 12;

// Paper words by paperKind 0..14; 15 is the custom size, anything above
// 15 is sent as letter.
constexpr const char* PAPER_WORD[15] = {
    "LETTER ", "LETTER ", "LEGAL ", "EXECUTIVE ", "FOLIO ", "A4 ", "JISB5 ", "A5 ",
    "LETTER ", "COM10 ", "MONARCH ", "DL ", "C5 ", "LETTER ", "B5 ",
};
constexpr u8 CUSTOM_PAPER = 15;

// Takes the source as signed, so 0xFFFF arrives as -1 and falls to AUTO like other unlisted
// values.
const char* TrayWord(s16 source) {
    switch (source) {
        case 1: return "FIRST";
        case 2: return "SECOND";
        case 4:
        case 6: return "MANUAL";
        default: return "AUTO";
    }
}

}  // namespace

void WritePageHeader(OutputChannel& channel, const PrintSettings& settings) {
    SendText(channel, [&](HeaderText& out) {
        out.Add("$PJL RESOLUTION = ");
        // Only 300 and 1200 are stated as they are; any other value goes out as 600.
        out.Line(settings.resolution == 300 ? "300" : settings.resolution == 1200 ? "1200" : "600");
        out.Add("$PJL COPIES = ");
        out.Decimal(s16(settings.copies));
        out.Line("");
        out.Add("$PJL PAGE ");
        if (settings.paperKind == CUSTOM_PAPER) {
            out.Add("CUSTOM ");
            out.Decimal(settings.customWidth);
            out.Add(" ");
            out.Decimal(settings.customHeight);
            out.Add(" ");
        } else {
            out.Add(settings.paperKind < CUSTOM_PAPER ? PAPER_WORD[settings.paperKind] : "LETTER ");
        }
        out.Line(TrayWord(s16(settings.paperSource)));
        out.Line("$PJL BITMAP START");
    });
}

void WritePlaneHeader(OutputChannel& channel, u8 colourPlanes, u8 plane) {
    static constexpr const char* PLANE_LETTER[4] = {"K", "C", "M", "Y"};
    SendText(channel, [&](HeaderText& out) {
        out.Add("$PJL COLOR ");
        if (colourPlanes == 0) {
            out.Add("MONO K");
        } else {
            out.Add("CMYK ");
            // The bound keeps the table index within 0..3; a higher plane number is labelled K.
            out.Add(plane < 4 ? PLANE_LETTER[plane] : "K");
        }
        out.Line("");
        out.Line("$PJL BITMAP START");
    });
}

void WriteBandHeader(OutputChannel& channel, u16 bandIndex, u8 method, u16 widthPixels, u16 lines,
                     u32 payloadLength) {
    u8 header[BAND_HEADER_SIZE] = {};
    // The length field counts the 8 header bytes that follow it as well as the payload, so a
    // payload of 100 bytes is announced as 108. A change to the header layout must change this 8
    // too.
    u8* at = PutBe32(header, payloadLength + 8);
    at = PutBe16(at, bandIndex);
    *at++ = method;
    *at++ = 0;
    at = PutBe16(at, lines);
    PutBe16(at, widthPixels);
    SpoolWrite(channel, header, BAND_HEADER_SIZE);
}

void WritePageEnd(OutputChannel& channel) {
    static constexpr char PAGE_END[] = "$PJL PRINT 4\r\n";
    // The size without the terminating zero, which must not reach the printer: 14 bytes.
    SpoolWrite(channel, reinterpret_cast<const u8*>(PAGE_END), sizeof PAGE_END - 1);
}

}  // namespace drvfb
