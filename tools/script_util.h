// Small helpers of the drvfb command: numbers, hex, UTF-8/UTF-16, files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drvfb::tool {

// Decimal or 0x-hex, with an optional sign. False for anything else or a
// value beyond 64 bits.
bool ParseInteger(const std::string& text, int64_t& value);
// 0-15, or -1 for a character that is not a hex digit.
int HexDigit(char c);

// Little-endian fields of settings records and command operands.
inline uint32_t ReadLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t ReadLe32(const uint8_t* p) { return ReadLe16(p) | ReadLe16(p + 2) << 16; }
inline void WriteLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void WriteLe32(uint8_t* p, uint32_t v) { WriteLe16(p, v); WriteLe16(p + 2, v >> 16); }

bool Utf8ToUtf16(const std::string& in, std::u16string& out);
// Text for a message: control characters, DEL, C1 controls and bytes that
// are not UTF-8 as \xNN, so that quoted input cannot
// move the cursor or change the terminal.
std::string EscapeText(const std::string& text);
std::string Utf16ToUtf8(const uint16_t* units, size_t maxUnits);  // up to a zero unit

// Files the command reads whole (job scripts, included files, command
// streams) are refused beyond this size, so that a device such as /dev/zero
// ends in an error instead of filling memory.
constexpr size_t MAX_READ_BYTES = size_t(64) << 20;
// Job scripts may be larger: the script that `drvfb disasm` prints of a
// command stream of MAX_READ_BYTES, about twice its size when it is mostly
// data, must assemble again.
constexpr size_t MAX_SCRIPT_BYTES = size_t(256) << 20;
// False with `why` set when the file cannot be read or is larger than
// `maxBytes`.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& why,
                   size_t maxBytes = MAX_READ_BYTES);
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& why);
// Creates a directory and its parents; true when it exists afterwards.
bool MakeDirectories(const std::string& path, std::string& why);

// The file name of a path without its directory and its last extension.
std::string FileStem(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace drvfb::tool
