// Disassembler: a binary command stream as job-script lines that assemble
// to the same bytes.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "job_script.h"
#include "drvfb/commands.h"
#include "script_util.h"

namespace drvfb::tool {

namespace {

// Walks a command stream from front to back and writes it as script text inside a fixed startdoc
// and page frame. The opcode layout table gives each command's name and operands, and
// DrvFBCommandLength says where the next one starts. Operands go through FieldValue and
// FormatValue, and variable data after them goes to PrintTail, which chooses between a picture and
// hex. Bytes that cannot be split into commands collect in a raw range, which has to be flushed
// before the next command is printed so that the script keeps the stream's order.
constexpr size_t HEX_PER_LINE = 32;         // short data: bytes one by one
constexpr size_t PACKED_HEX_PER_LINE = 64;  // longer data: one packed word per line
// A picture spends a character on every pixel, eight per byte against two for packed hex, so
// larger bitmaps go out as hex.
constexpr uint64_t PICTURE_MAX_WIDTH = 256;
constexpr uint64_t PICTURE_MAX_ROWS = 512;

// Up to HEX_PER_LINE bytes as "KEYWORD 01 02 03"; more as lines of packed
// hex ("KEYWORD 010203..."), two characters a byte, so that a long stream's
// script stays near twice its size.
void HexLines(std::ostream& out, const char* keyword, const uint8_t* p, size_t n) {
    static const char DIGITS[] = "0123456789ABCDEF";
    if (n > HEX_PER_LINE) {
        std::string line;
        // 100 bytes become two lines, of 64 and 36 bytes, each repeating the keyword.
        for (size_t i = 0; i < n; i += PACKED_HEX_PER_LINE) {
            line.assign(keyword);
            line.push_back(' ');
            for (size_t k = i; k < n && k < i + PACKED_HEX_PER_LINE; ++k) {
                line.push_back(DIGITS[p[k] >> 4]);
                line.push_back(DIGITS[p[k] & 15]);
            }
            line.push_back('\n');
            out << line;
        }
        return;
    }
    for (size_t i = 0; i < n; i += HEX_PER_LINE) {
        out << keyword;
        for (size_t k = i; k < n && k < i + HEX_PER_LINE; ++k) {
            // Holds a space, two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", p[k]);
            out << hex;
        }
        out << '\n';
    }
}

uint32_t FieldValue(const DrvFBOpcodeLayout& opLayout, const uint8_t* p, int index, bool& isSigned) {
    // Operands are packed behind the one-byte opcode, so a field's position is 1 plus the sizes of
    // the fields before it.
    uint32_t at = 1;
    for (int i = 0; i < index; ++i) at += DrvFBOperandSize(opLayout.fields[i].type);
    isSigned = opLayout.fields[index].type == DRVFB_OPERAND_S8;
    switch (opLayout.fields[index].type) {
    case DRVFB_OPERAND_U8:
    // A signed byte is returned without sign extension; isSigned tells FormatValue to reinterpret
    // it, so 0xFE prints as -2.
    case DRVFB_OPERAND_S8: return p[at];
    case DRVFB_OPERAND_U16: return ReadLe16(p + at);
    case DRVFB_OPERAND_U32: return ReadLe32(p + at);
    }
    return 0;
}

int FieldIndex(const DrvFBOpcodeLayout& opLayout, const char* name) {
    for (int i = 0; i < opLayout.fieldCount; ++i)
        if (std::strcmp(opLayout.fields[i].name, name) == 0) return i;
    return -1;
}

std::string FormatValue(const DrvFBOpcodeLayout& opLayout, int index, uint32_t v, bool isSigned) {
    const char* name = opLayout.fields[index].name;
    char text[24];
    if (isSigned) {
        std::snprintf(text, sizeof text, "%d", int(int8_t(uint8_t(v))));
    } else if (std::strcmp(name, "colour") == 0) {
        std::snprintf(text, sizeof text, "0x%08X", v);
    } else if (std::strcmp(name, "rop") == 0) {
        std::snprintf(text, sizeof text, "0x%02X", v);
    } else {
        std::snprintf(text, sizeof text, "%u", v);
    }
    return text;
}

// Prints the data of a command as a picture when it is one (every bit
// outside the pixels zero), else as data lines.
void PrintTail(std::ostream& out, const DrvFBOpcodeLayout& opLayout, const uint8_t* cmd, const uint8_t* tail,
               size_t n) {
    if (n == 0) return;
    bool isSigned;
    // A field the layout lacks reads as 0. The 64-bit result keeps sums such as width + offset +
    // 31 from wrapping.
    const auto v = [&](const char* name) -> uint64_t {
        const int i = FieldIndex(opLayout, name);
        return i < 0 ? 0 : FieldValue(opLayout, cmd, i, isSigned);
    };
    uint64_t rows = 0, width = 0, offset = 0, stride = 0;
    bool picture = true;
    switch (opLayout.opcode) {
    // Glyph rows are padded to whole 4-byte units: width 33 takes 8 bytes.
    case DRVFB_CMD_GLYPH_DEFINE: rows = v("rows"), width = v("width"), stride = (width + 31) / 32 * 4; break;
    case DRVFB_CMD_BITMAP:
        rows = v("rows"), width = v("width"), offset = v("bitOffset");
        // The skipped leading bits count towards the row: width 30 at bit offset 5 needs 35 bits,
        // so 8 bytes.
        stride = (width + offset + 31) / 32 * 4;
        break;
    case DRVFB_CMD_IMAGE:
        // A picture has only two characters, so deeper images and those with a palette stay hex.
        picture = v("bitsPerPixel") == 1 && v("hasPalette") == 0;
        rows = v("rows"), width = v("width"), offset = v("bitOffset");
        stride = (width + offset + 31) / 32 * 4;
        break;
    case DRVFB_CMD_PATTERN_DEFINE:
        picture = v("format") == 0;
        rows = 32, width = 32, stride = 4;
        break;
    case DRVFB_CMD_SCANLINE:
        picture = v("mode") == 1;
        // Unlike the bitmaps above, this single row is padded only to a whole byte: 12 pixels take
        // 2 bytes.
        rows = 1, width = v("length"), stride = (width + 7) / 8;
        break;
    default: picture = false;
    }
    // The size must match exactly, otherwise bytes beyond the rows would be lost from the script.
    picture = picture && width > 0 && width <= PICTURE_MAX_WIDTH && rows <= PICTURE_MAX_ROWS &&
              rows * stride == n;
    // A picture cannot show bits set in the skipped lead or the row padding, so a single one sends
    // the whole data to hex. The break leaves only the inner loop; the outer one ends on the
    // cleared flag.
    for (uint64_t r = 0; picture && r < rows; ++r)
        for (uint64_t bit = 0; bit < stride * 8; ++bit) {
            const bool set = tail[r * stride + bit / 8] & (0x80 >> (bit % 8));
            if (set && (bit < offset || bit >= offset + width)) {
                picture = false;
                break;
            }
        }
    if (!picture) {
        HexLines(out, "data", tail, n);
        return;
    }
    std::string row;
    for (uint64_t r = 0; r < rows; ++r) {
        row.assign(size_t(width), '.');
        for (uint64_t x = 0; x < width; ++x) {
            // Pixels start after the skipped bits, top bit first: with offset 3, pixel 0 is mask
            // 0x10 of the row's first byte.
            const uint64_t bit = offset + x;
            if (tail[r * stride + bit / 8] & (0x80 >> (bit % 8))) row[size_t(x)] = '#';
        }
        out << "    " << row << '\n';
    }
}

}  // namespace

std::string DisassembleCommands(const uint8_t* data, size_t size, bool monochrome, const std::string& sourceName) {
    std::ostringstream out;
    out << "# Disassembled from " << sourceName << " (" << size << " bytes, "
        << (monochrome ? "monochrome" : "colour") << " job)\n";
    out << "settings monochrome=" << (monochrome ? 1 : 0) << "\n";
    out << "startdoc\npage\n";
    size_t pos = 0, rawStart = 0, rawCount = 0;
    const auto flushRaw = [&]() {
        if (rawCount) HexLines(out, "bytes", data + rawStart, rawCount);
        rawCount = 0;
    };
    while (pos < size) {
        const uint8_t op = data[pos];
        const DrvFBOpcodeLayout* opLayout = DrvFBFindOpcode(op);
        // The length argument is 32 bits wide; a plain cast of a larger remainder would wrap to a
        // small number.
        const uint32_t available = uint32_t(std::min<size_t>(size - pos, UINT32_MAX));
        const uint32_t length = opLayout ? DrvFBCommandLength(data + pos, available, monochrome, nullptr) : 0;
        if (!opLayout || length == 0) {
            // Skipped opcodes, and a command cut off at the end or of an
            // image depth the interpreter stops at: raw bytes.
            if (rawCount == 0) rawStart = pos;
            // A known opcode without a usable length hides where the next command begins, so
            // everything left becomes raw. An unknown opcode costs one byte, and decoding resumes
            // at the next.
            if (opLayout) {
                rawCount += size - pos;
                pos = size;
                break;
            }
            ++rawCount;
            ++pos;
            continue;
        }
        flushRaw();
        const uint8_t* cmd = data + pos;
        if (op == DRVFB_CMD_SPAN_ROWS || op == DRVFB_CMD_BAR_COLUMNS) {
            // The length is printed as a repeat count in pieces of at most 1048576: 2500000 gives
            // two full pieces and 402848. A count of 1 is left out.
            for (uint32_t left = length; left > 0;) {
                const uint32_t n = std::min<uint32_t>(left, 1u << 20);
                out << opLayout->name;
                if (n > 1) out << ' ' << n;
                out << '\n';
                left -= n;
            }
            pos += length;
            continue;
        }
        out << opLayout->name;
        for (int i = 0; i < opLayout->fieldCount; ++i) {
            bool isSigned;
            const uint32_t v = FieldValue(*opLayout, cmd, i, isSigned);
            if (std::strncmp(opLayout->fields[i].name, "reserved", 8) == 0) {
                // Reserved fields appear only when nonzero, and then by name, so that unusual
                // values are not lost.
                if (v != 0) out << ' ' << opLayout->fields[i].name << '=' << v;
            } else {
                out << ' ' << FormatValue(*opLayout, i, v, isSigned);
            }
        }
        out << '\n';
        PrintTail(out, *opLayout, cmd, cmd + opLayout->fixedLength, length - opLayout->fixedLength);
        pos += length;
    }
    // Writes raw bytes that reach the end of the stream, including those gathered just before the
    // break above.
    flushRaw();
    out << "endpage\nenddoc\n";
    return out.str();
}

}  // namespace drvfb::tool
