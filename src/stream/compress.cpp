// Band compression: the choice of method and the three payload encoders
// (byte runs, run vectors, block dictionary).
#include <bit>

#include "driver/job_state.h"
#include "platform/platform.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

// ---- Run tables ------------------------------------------------------------
// For a value whose set bits form one contiguous group: the clear bits before
// the group (counted from the most significant bit), the group's length and
// whether it reaches bit 0. Zero: (bits, 0, 0). More than one group: (0, 0,
// bit 0 of the value).
struct RunEntry {
    u8 lead;
    u8 length;
    u8 endsAtBit0;
};

template <unsigned BITS>
struct RunTable {
    RunEntry entry[1u << BITS];
    constexpr const RunEntry& operator[](unsigned v) const { return entry[v]; }
};

template <unsigned BITS>
constexpr RunTable<BITS> MakeRunTable() {
    RunTable<BITS> table{};
    for (unsigned v = 0; v < (1u << BITS); ++v) {
        if (v == 0) {
            table.entry[v] = {u8(BITS), 0, 0};
            continue;
        }
        unsigned lead = 0;
        while (!(v & (1u << (BITS - 1 - lead)))) ++lead;
        unsigned length = 0;
        while (lead + length < BITS && (v & (1u << (BITS - 1 - lead - length)))) ++length;
        const unsigned group = ((1u << length) - 1) << (BITS - lead - length);
        table.entry[v] = group == v ? RunEntry{u8(lead), u8(length), u8(v & 1)}
                                    : RunEntry{0, 0, u8(v & 1)};
    }
    return table;
}

constexpr RunTable<8> BYTE_RUN_TABLE = MakeRunTable<8>();
constexpr RunTable<4> NIBBLE_RUN_TABLE = MakeRunTable<4>();

template <unsigned BITS>
constexpr unsigned SingleGroupEntries(const RunTable<BITS>& t) {
    unsigned n = 0;
    for (const RunEntry& e : t.entry) n += e.length != 0;
    return n;
}
static_assert(BYTE_RUN_TABLE[0x00].lead == 8 && BYTE_RUN_TABLE[0x00].length == 0);
static_assert(BYTE_RUN_TABLE[0xFF].lead == 0 && BYTE_RUN_TABLE[0xFF].length == 8 &&
              BYTE_RUN_TABLE[0xFF].endsAtBit0 == 1);
static_assert(BYTE_RUN_TABLE[0x3C].lead == 2 && BYTE_RUN_TABLE[0x3C].length == 4 &&
              BYTE_RUN_TABLE[0x3C].endsAtBit0 == 0);
static_assert(BYTE_RUN_TABLE[0x01].lead == 7 && BYTE_RUN_TABLE[0x01].endsAtBit0 == 1);
static_assert(BYTE_RUN_TABLE[0x81].length == 0 && BYTE_RUN_TABLE[0x81].endsAtBit0 == 1);
static_assert(BYTE_RUN_TABLE[0x42].length == 0 && BYTE_RUN_TABLE[0x42].endsAtBit0 == 0);
static_assert(SingleGroupEntries(BYTE_RUN_TABLE) == 36, "8 + 7 + ... + 1 one-group bytes");
static_assert(SingleGroupEntries(NIBBLE_RUN_TABLE) == 10, "4 + 3 + 2 + 1 one-group nibbles");
static_assert(NIBBLE_RUN_TABLE[0x5].length == 0 && NIBBLE_RUN_TABLE[0x9].length == 0 &&
              NIBBLE_RUN_TABLE[0xA].length == 0 && NIBBLE_RUN_TABLE[0xB].length == 0 &&
              NIBBLE_RUN_TABLE[0xD].length == 0);
static_assert(NIBBLE_RUN_TABLE[0x6].lead == 1 && NIBBLE_RUN_TABLE[0x6].length == 2);

// ---- Word helpers ----------------------------------------------------------
// 8 bytes in memory order: byte k of the memory is bits 8k..8k+7.
inline u64 LoadMemoryOrder64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
constexpr u64 BYTES_01 = 0x0101010101010101ull;
constexpr u64 BYTES_80 = 0x8080808080808080ull;

// Index of the first zero byte of x in memory order, 8 when there is none.
inline unsigned FirstZeroByte(u64 x) {
    const u64 z = (x - BYTES_01) & ~x & BYTES_80;
    return z ? unsigned(std::countr_zero(z)) >> 3 : 8;
}

bool BandHasMarks(const u8* band, u32 raw) {
    u32 i = 0;
    for (; i + 8 <= raw; i += 8) {
        u64 w;
        std::memcpy(&w, band + i, 8);
        if (w) return true;
    }
    for (; i < raw; ++i)
        if (band[i]) return true;
    return false;
}

// True when all n bytes at p equal p[0]. No early exit, so that it runs on
// vector registers: blank lines are the common case.
inline bool LineIsUniform(const u8* p, u32 n) {
    const u64 pattern = u64(p[0]) * BYTES_01;
    u64 diff = 0;
    u32 i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 w;
        std::memcpy(&w, p + i, 8);
        diff |= w ^ pattern;
    }
    for (; i < n; ++i) diff |= u64(p[i] ^ p[0]);
    return diff == 0;
}

// ---- Method 6: byte runs ---------------------------------------------------
constexpr u32 MAX_LITERAL = 0x4000;      // 14-bit count + 1
constexpr u32 MAX_RUN = 0x3FFF + 2;

// Length of the run of s[0] (at most left), at least 1.
inline u32 RunLength(const u8* s, u32 left) {
    const u64 pattern = u64(s[0]) * BYTES_01;
    u32 k = 1;
    while (k + 8 <= left) {
        const u64 x = LoadMemoryOrder64(s + k) ^ pattern;
        if (x) return k + (unsigned(std::countr_zero(x)) >> 3);
        k += 8;
    }
    while (k < left && s[k] == s[0]) ++k;
    return k;
}

// Literal length at p of a line of n bytes (p + 1 < n, bytes p and p + 1
// differ): up to the first pair of equal bytes that is followed by a third
// equal byte or that ends the line (at most one byte after it).
inline u32 LiteralLength(const u8* line, u32 p, u32 n) {
    if (n - p == 2) return 2;
    u32 j = p + 1;
    for (;;) {
        // Skip 8 pairs at a time while no neighbours are equal.
        while (j + 9 <= n) {
            const unsigned k = FirstZeroByte(LoadMemoryOrder64(line + j) ^ LoadMemoryOrder64(line + j + 1));
            j += k;
            if (k < 8) break;
        }
        if (j + 1 >= n) return n - p;
        if (line[j] != line[j + 1]) {
            ++j;
            continue;
        }
        if (n - (j + 2) <= 1 || line[j + 2] == line[j]) return j - p;
        j += 2;
    }
}

// A run code of `length` (2 .. MAX_RUN) bytes of `value` at out; its size.
template <bool WRITE>
[[gnu::always_inline]] inline u32 PutRun(u8* out, u32 length, u8 value) {
    if (length <= 65) {
        if (WRITE) out[0] = u8(0x81 - length), out[1] = value;
        return 2;
    }
    if (WRITE) {
        PutBe16(out, u16(0xC000 + (0x3FFF - (length - 2))));
        out[2] = value;
    }
    return 3;
}

template <bool WRITE>
u32 EncodeByteRunLine(u8* out, const u8* line, u32 n) {
    if (n >= 2 && n <= MAX_RUN && LineIsUniform(line, n)) return PutRun<WRITE>(out, n, line[0]);
    u32 size = 0;
    u32 p = 0;
    while (p < n) {
        if (n - p == 1) {
            if (WRITE) out[size] = 0x00, out[size + 1] = line[p];
            return size + 2;
        }
        if (line[p] == line[p + 1]) {
            u32 length = RunLength(line + p, n - p);
            if (length > MAX_RUN) length = MAX_RUN;
            size += PutRun<WRITE>(out + (WRITE ? size : 0), length, line[p]);
            p += length;
        } else {
            u32 length = LiteralLength(line, p, n);
            if (length > MAX_LITERAL) length = MAX_LITERAL;
            if (length <= 64) {
                if (WRITE) out[size] = u8(length - 1);
                size += 1;
            } else {
                if (WRITE) PutBe16(out + size, u16(0x8000 + (length - 1)));
                size += 2;
            }
            if (WRITE) std::memcpy(out + size, line + p, length);
            size += length;
            p += length;
        }
    }
    return size;
}

template <bool WRITE>
u32 ByteRuns(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt = 0xFFFFFFFF) {
    u32 size = 0;
    for (u32 l = 0; l < lines; ++l) {
        size += EncodeByteRunLine<WRITE>(out + (WRITE ? size : 0), band + l * bytesPerLine, bytesPerLine);
        if (size >= stopAt) return size;  // measuring only: the caller needs no more
    }
    while (size & 3) {
        if (WRITE) out[size] = 0;
        ++size;
    }
    return size;
}

// ---- Method 4: run vectors ---------------------------------------------------
// Entry: bytesPerLine <= 2047, so run lengths fit 14 bits and start
// differences 16 bits. Rejects as soon as a rejection has become certain (the
// words reach raw size - 4, or the bound of the coming every-fifth-line
// check), so the writing pass never writes more than raw size - 4 bytes.
struct RunWords {
    u8* out;
    s32 bytes;       // code-word bytes so far
    s32 refLine;
    s32 refStart;    // pixels
    s32 line;        // line being scanned
    s32 runStart;    // pixel where the pending run began; -1 when none
    s32 lineLimit;   // words reaching this many bytes reject the band
    s32 width;       // pixels per line
    bool rejected;
};

// One code word for the run [start, end) of the current line.
template <bool WRITE>
[[gnu::always_inline]] inline void AddWord(RunWords& st, s32 start, s32 end) {
    const s32 length = end - start;
    const s32 count = st.line - st.refLine;
    const s32 delta = s16(start - st.refStart);
    // The form, without branches: text mixes words of every form.
    const bool isLong = (count > 3) | (length > 4095) | (u32(delta + 8192) > 16383);
    const bool isMedium = (count > 1) | (length > 63) | (u32(delta + 128) > 255);
    const s32 size = isLong ? 6 : 2 + 2 * s32(isMedium);
    if (st.rejected || st.bytes + size >= st.lineLimit) {
        st.rejected = true;
        return;
    }
    if (WRITE) {
        u8* at = st.out + st.bytes;
        if (size == 6) {
            const s32 distance = delta + count * st.width;
            PutBe16(PutBe32(at, 0xC0000000u + (u32(distance) & 0x3FFFFFFFu)), u16(0xC000 + length));
        } else if (size == 4) {
            PutBe16(PutBe16(at, u16(0x8000 + (delta & 0x3FFF))), u16(0x8000 + (count << 12) + length));
        } else {
            at[0] = u8((count << 6) + length);
            at[1] = u8(delta);
        }
    }
    st.bytes += size;
    st.refLine = st.line;
    st.refStart = start;
}

// Pixel x is clear / set.
template <bool WRITE>
[[gnu::always_inline]] inline void ClearAt(RunWords& st, s32 x) {
    if (st.runStart >= 0) {
        AddWord<WRITE>(st, st.runStart, x);
        st.runStart = -1;
    }
}
[[gnu::always_inline]] inline void SetAt(RunWords& st, s32 x) {
    if (st.runStart < 0) st.runStart = x;
}

// One group of set bits, e.lead pixels after x.
template <bool WRITE>
[[gnu::always_inline]] inline void GroupAt(RunWords& st, s32 x, const RunEntry& e) {
    if (e.lead != 0) {
        ClearAt<WRITE>(st, x);
        st.runStart = x + e.lead;
    } else {
        SetAt(st, x);
    }
    if (!e.endsAtBit0) ClearAt<WRITE>(st, x + e.lead + e.length);
}

template <bool WRITE>
[[gnu::always_inline]] inline void NibbleAt(RunWords& st, unsigned v, s32 x) {
    if (v == 0x0) return ClearAt<WRITE>(st, x);
    if (v == 0xF) return SetAt(st, x);
    const RunEntry& e = NIBBLE_RUN_TABLE[v];
    if (e.length) return GroupAt<WRITE>(st, x, e);
    // 0101, 1001, 1010, 1011, 1101: bit by bit.
    for (s32 b = 0; b < 4; ++b) {
        if (v & (8u >> b)) SetAt(st, x + b);
        else ClearAt<WRITE>(st, x + b);
    }
}

template <bool WRITE>
[[gnu::always_inline]] inline void ByteAt(RunWords& st, u8 v, s32 x) {
    if (v == 0x00) return ClearAt<WRITE>(st, x);
    if (v == 0xFF) return SetAt(st, x);
    const RunEntry& e = BYTE_RUN_TABLE[v];
    if (e.length) return GroupAt<WRITE>(st, x, e);
    NibbleAt<WRITE>(st, v >> 4, x);
    NibbleAt<WRITE>(st, v & 0xF, x + 4);
}

template <bool WRITE>
u32 RunVectors(u8* out, const u8* band, u16 lines, u16 bytesPerLine) {
    if (bytesPerLine > RUN_VECTORS_MAX_BYTES_PER_LINE) return RUN_VECTORS_REJECTED;
    const s32 raw = s32(lines) * bytesPerLine;
    const s32 limit = raw - 4;
    RunWords st{out, 0, 0, 0, 0, -1, limit, s32(bytesPerLine) * 8, false};

    for (s32 line = 0; line < lines && !st.rejected; ++line) {
        const u8* p = band + u32(line) * bytesPerLine;
        if (bytesPerLine != 0 && p[0] == 0 && LineIsUniform(p, bytesPerLine)) {  // blank: no words
            if (line % 5 == 4 && st.bytes >= (line + 1) * s32(bytesPerLine)) return RUN_VECTORS_REJECTED;
            continue;
        }
        st.line = line;
        st.runStart = -1;
        // Words reaching the bound of the next every-fifth-line check reject
        // the band then already: stop at once.
        const s32 check = line + 4 - line % 5;
        st.lineLimit = limit;
        if (check < lines && (check + 1) * s32(bytesPerLine) < limit) st.lineLimit = (check + 1) * s32(bytesPerLine);

        // Whole 64-bit words by their transitions (bit 63 is the leftmost
        // pixel): a blank word after a clear pixel and a solid word inside a
        // run have none and cost one test; the last bytes of the line go
        // through the run tables.
        u32 i = 0;
        for (; i + 8 <= bytesPerLine; i += 8) {
            const u64 w = LoadBe64(p + i);
            u64 edges = w ^ ((w >> 1) | (st.runStart >= 0 ? u64(1) << 63 : 0));
            if (!edges) continue;
            const s32 x = s32(i * 8);
            if (st.runStart >= 0) {  // the first edge ends the pending run
                const s32 k = std::countl_zero(edges);
                edges ^= (u64(1) << 63) >> k;
                AddWord<WRITE>(st, st.runStart, x + k);
                st.runStart = -1;
            }
            // Then edges pair up as start and end; a lone start runs on.
            while (edges) {
                const s32 k1 = std::countl_zero(edges);
                edges ^= (u64(1) << 63) >> k1;
                if (!edges) {
                    st.runStart = x + k1;
                    break;
                }
                const s32 k2 = std::countl_zero(edges);
                edges ^= (u64(1) << 63) >> k2;
                AddWord<WRITE>(st, x + k1, x + k2);
            }
        }
        for (; i < bytesPerLine; ++i) ByteAt<WRITE>(st, p[i], s32(i * 8));
        ClearAt<WRITE>(st, st.width);

        if (line % 5 == 4 && st.bytes >= (line + 1) * s32(bytesPerLine)) return RUN_VECTORS_REJECTED;
    }
    if (st.rejected || st.bytes + 4 >= raw) return RUN_VECTORS_REJECTED;
    const u32 size = u32(st.bytes);
    const u32 end = (size + 2 + 3) & ~3u;  // terminator, then 0x0000 to a multiple of 4
    if (WRITE) std::memset(out + size, 0, end - size);
    return end;
}

// ---- Method 16: block dictionary -----------------------------------------------
constexpr u32 DICTIONARY_SLOTS = 253;
constexpr u32 RECENT_SLOTS = 8;
constexpr u8 GROUP_NEW = 0xFE;
constexpr u8 GROUP_END = 0xFF;
static_assert(DICTIONARY_SLOTS - 1 < 0xFD, "slot bytes stay below the reserved 0xFD");

// Column-transposes lines x bytesPerLine bytes: byte (l, c) goes to c * lines + l.
void Transpose(u8* out, const u8* band, u32 lines, u32 bytesPerLine) {
    u32 c = 0;
    for (; c + 8 <= bytesPerLine; c += 8) {
        u8* column = out + c * lines;
        for (u32 l = 0; l < lines; ++l) {
            const u64 w = LoadMemoryOrder64(band + l * bytesPerLine + c);
            for (u32 k = 0; k < 8; ++k) column[k * lines + l] = u8(w >> (8 * k));
        }
    }
    for (; c < bytesPerLine; ++c)
        for (u32 l = 0; l < lines; ++l) out[c * lines + l] = band[l * bytesPerLine + c];
}

// The dictionary with an index over the groups it has taken in. Taken-in
// groups are unique (a group is only taken in when it is nowhere in the
// dictionary), so the index finds the one slot of a group; the slots still
// holding their initial zero are slots `taken` .. 252 during the first round.
struct BlockDictionary {
    static constexpr u32 BUCKETS = 512;
    u32 entry[DICTIONARY_SLOTS];
    u16 head[BUCKETS];             // slot + 1 of the bucket's first group; 0 = empty
    u16 link[DICTIONARY_SLOTS];    // slot + 1 of the next group in the bucket
    u32 taken;                     // groups taken in, up to 253

    static u32 Bucket(u32 g) { return (g * 0x9E3779B1u) >> 23; }
    static_assert(BUCKETS == 1u << (32 - 23));

    // Lowest slot holding g, or -1.
    int Find(u32 g) const {
        if (g == 0 && taken < DICTIONARY_SLOTS) return int(taken);
        for (u32 s = head[Bucket(g)]; s; s = link[s - 1])
            if (entry[s - 1] == g) return int(s - 1);
        return -1;
    }
    void Store(u32 slot, u32 g) {
        if (taken == DICTIONARY_SLOTS) {  // every slot is indexed: unlink the old group
            u16* at = &head[Bucket(entry[slot])];
            while (*at != slot + 1) at = &link[*at - 1];
            *at = link[slot];
        } else {
            ++taken;
        }
        entry[slot] = g;
        const u32 b = Bucket(g);
        link[slot] = head[b];
        head[b] = u16(slot + 1);
    }
};

}  // namespace

// ---- Choice of method ------------------------------------------------------------
u8 ChooseBandMethod(u32 h, u32 v, u32 rawSize, u16 lines, bool hasMarks) {
    const u32 t = u32(u64(rawSize) * 70 / 100);
    if (h < v) {
        if (h >= t) return BAND_BLOCK_DICTIONARY;
        if (h < 3u * lines) return hasMarks ? BAND_BYTE_RUNS : BAND_NOT_SENT;
        return BAND_BYTE_RUNS;
    }
    if (v <= 6) return hasMarks ? BAND_RUN_VECTORS : BAND_NOT_SENT;
    if (v < t) return BAND_RUN_VECTORS;
    return BAND_BLOCK_DICTIONARY;
}

u32 EncodeByteRuns(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure) {
    return measure ? ByteRuns<false>(nullptr, band, lines, bytesPerLine)
                   : ByteRuns<true>(payloadArea, band, lines, bytesPerLine);
}

u32 EncodeRunVectors(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure) {
    return measure ? RunVectors<false>(nullptr, band, lines, bytesPerLine)
                   : RunVectors<true>(payloadArea, band, lines, bytesPerLine);
}

u32 EncodeBlockDictionary(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine) {
    const u32 raw = u32(lines) * bytesPerLine;
    const u32 groups = (raw + 3) / 4;  // a short last group is completed with zero bytes
    u8* work = nullptr;
    if (groups != 0) {
        work = static_cast<u8*>(PlatformAlloc(groups * 4));
        if (!work) return 0;
        Transpose(work, band, lines, bytesPerLine);
    }

    BlockDictionary dictionary;
    std::memset(&dictionary, 0, sizeof dictionary);
    u8 recent[RECENT_SLOTS] = {};
    u32 ring = 0;
    u32 nextSlot = 0;
    u8* out = payloadArea;
    for (u32 k = 0; k < groups; ++k) {
        const u8* bytes = work + 4 * k;
        u32 g;
        std::memcpy(&g, bytes, 4);
        int slot = -1;
        for (u32 r = 0; r < RECENT_SLOTS; ++r)
            if (dictionary.entry[recent[r]] == g) {
                slot = recent[r];
                break;
            }
        if (slot < 0) slot = dictionary.Find(g);
        if (slot >= 0) {
            *out++ = u8(slot);
            recent[ring] = u8(slot);
        } else {
            *out++ = GROUP_NEW;
            std::memcpy(out, bytes, 4);
            out += 4;
            dictionary.Store(nextSlot, g);
            recent[ring] = u8(nextSlot);
            nextSlot = nextSlot == DICTIONARY_SLOTS - 1 ? 0 : nextSlot + 1;
        }
        ring = (ring + 1) % RECENT_SLOTS;
    }
    *out++ = GROUP_END;
    while ((out - payloadArea) & 3) *out++ = 0;
    PlatformFree(work);
    return u32(out - payloadArea);
}

u8 CompressBand(JobState& job, u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine,
                u16 bandIndex) {
    if (!payloadArea || !band) return BAND_NOT_SENT;
    const u32 raw = u32(lines) * bytesPerLine;
    // Method 4 is measured by writing it: its length is the same, and when it
    // is chosen (the common case for text) the payload is then ready.
    const u32 v = EncodeRunVectors(payloadArea, band, lines, bytesPerLine, false);
    // Method 6 is measured only as far as the choice needs: every h >= v
    // makes the same choice (it then depends on v alone), and when v > t
    // (and v > 6) so does every h >= t (16 either way). Past that bound the
    // measurement stops; h is exact whenever h < v.
    const u32 t = u32(u64(raw) * 70 / 100);
    u32 h = ByteRuns<false>(nullptr, band, lines, bytesPerLine, v <= t || v <= 6 ? v : t);
    u8 method = ChooseBandMethod(h, v, raw, lines, false);
    if (method == BAND_NOT_SENT && BandHasMarks(band, raw)) method = ChooseBandMethod(h, v, raw, lines, true);
    if (method == BAND_NOT_SENT) return BAND_NOT_SENT;

    u32 length = 0;
    if (method == BAND_BLOCK_DICTIONARY) {
        length = EncodeBlockDictionary(payloadArea, band, lines, bytesPerLine);
        // Without its work area, send the smaller of the other two rather than
        // lose the band.
        if (length == 0) {
            h = EncodeByteRuns(payloadArea, band, lines, bytesPerLine, true);  // in full now
            method = v <= h ? BAND_RUN_VECTORS : BAND_BYTE_RUNS;
        }
    }
    if (method == BAND_RUN_VECTORS) {
        length = v;
        if (length == RUN_VECTORS_REJECTED) return BAND_NOT_SENT;  // cannot happen: chosen only when v <= h
    } else if (method == BAND_BYTE_RUNS) {
        // Only ever larger than the payload area for lines of a few bytes.
        if (h > PayloadAreaSize(lines, bytesPerLine)) return BAND_NOT_SENT;
        length = EncodeByteRuns(payloadArea, band, lines, bytesPerLine, false);
    }
    WriteBandHeader(job, bandIndex, method, u16(bytesPerLine * 8), lines, length);
    SpoolWrite(job, payloadArea, length);
    return method;
}

}  // namespace drvfb
