// Small helpers of the drvfb command.
#include "script_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace drvfb::tool {

// Provides the conversions and file operations that the command builds on: integers from text,
// UTF-8 to UTF-16 and back, escaping for messages, whole-file reading and writing, and path
// handling. The functions keep no shared state. Those that can fail return false, and the file and
// directory functions also put a reason in `why`, taken from errno before a later call can change
// it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an optional sign, an optional 0x prefix and then digits to the end of the text. "-0x10"
// gives -16, "010" is decimal 10, and "", "-" and "0x" fail for lack of digits. `value` is written
// only on success.
bool ParseInteger(const std::string& text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0 || unsigned(d) >= base) return false;
        // Checked before multiplying, so that v * base plus a digit can't wrap around in 64 bits.
        if (v > (UINT64_MAX >> 1) / base) return false;
        v = v * base + unsigned(d);
        // Catches what the last digit adds: 922337203685477580 passes the check above, but a
        // following 8 exceeds INT64_MAX by one. With this bound the negation below can't overflow.
        if (v > uint64_t(INT64_MAX)) return false;
    }
    value = negative ? -int64_t(v) : int64_t(v);
    return true;
}

// Decodes one sequence per round and stops with false at the first malformed one; `out` then holds
// the units converted so far.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else return false;
        // A sequence cut off by the end of the input is refused before its missing bytes are read.
        if (i + n > in.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        i += n;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        // Values beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return true;
}

std::string EscapeText(const std::string& text) {
    std::string out;
    const auto escape = [&](unsigned char c) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // A whole UTF-8 sequence of a printable character stays as it is.
        size_t n = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
        // A stray continuation byte or invalid lead byte leaves n at 0 and so fails here.
        bool valid = n > 0 && i + n <= text.size();
        for (size_t k = 1; valid && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            valid = (d & 0xC0) == 0x80;
            cp = cp << 6 | (d & 0x3F);
        }
        static constexpr uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
        // The table refuses overlong forms by length: C1 AF decodes to 0x6F, below the 0x80 that
        // two bytes must reach. The 0xA0 bound turns away C1 controls, so C2 9B comes out as
        // \xC2\x9B.
        valid = valid && cp >= SMALLEST[n] && cp >= 0xA0 && cp <= 0x10FFFF && (cp < 0xD800 || cp >= 0xE000);
        if (valid) {
            out.append(text, i, n);
            i += n;
        } else {
            // Only one byte is consumed, so a valid character right after a broken lead byte is
            // still recognized.
            escape(c);
            ++i;
        }
    }
    return out;
}

// Stops at a zero unit or after maxUnits, whichever comes first, so a full field needs no
// terminator.
std::string Utf16ToUtf8(const uint16_t* units, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && units[i] != 0; ++i) {
        uint32_t cp = units[i];
        // The pair 0xD83D, 0xDE00 joins to 0x1F600, and ++i consumes its second half. The i + 1
        // test keeps the lookahead inside the field.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < maxUnits && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& why, size_t maxBytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    content.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // content.size() never exceeds maxBytes, so the subtraction can't wrap. A file of exactly
        // maxBytes is accepted.
        if (n > maxBytes - content.size()) {
            std::fclose(f);
            content.clear();
            why = "larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        content.append(buffer, n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    const bool ok = !std::ferror(f);
    if (!ok) why = std::strerror(errno);
    std::fclose(f);
    return ok;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    // An empty file has no data to hand to fwrite, which takes no null pointer.
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (!ok) why = std::strerror(errno);
    // Buffered data may reach the disk only in fclose, so a full disk can show up here. The `ok`
    // test keeps an earlier write error in `why`.
    if (std::fclose(f) != 0 && ok) {
        why = std::strerror(errno);
        return false;
    }
    return ok;
}

// Works through ever longer prefixes, because mkdir creates one level at a time: "a/b" handles "a"
// and then "a/b".
bool MakeDirectories(const std::string& path, std::string& why) {
    if (path.empty()) return true;
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        // The extra round at i == path.size() handles the last component, which has no slash after
        // it.
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && partial != "/") {
                struct stat st;
                if (stat(partial.c_str(), &st) != 0) {
                    // EEXIST is accepted because another process may create the directory between
                    // stat and mkdir.
                    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
                        why = partial + ": " + std::strerror(errno);
                        return false;
                    }
                } else if (!S_ISDIR(st.st_mode)) {
                    why = partial + ": not a directory";
                    return false;
                }
            }
        }
        if (i < path.size()) partial.push_back(path[i]);
    }
    return true;
}

// The directory goes first, so a dot in it can't be taken for an extension. "out/b.tar.gz" gives
// "b.tar", and ".profile" stays whole because its dot is at position 0.
std::string FileStem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // Adding a slash to an empty directory would turn a relative name into one at the root.
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace drvfb::tool
