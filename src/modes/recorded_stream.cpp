// Recorded command-stream files: records of (length, pendingBytes, bytes) as
// each chunk arrived, grouped in record-mode files into page blocks with
// their size in front. Written page by page during the job, read back by the
// replays. Every size read back is checked against the file before it is
// used; a block that does not hold exactly its records is not replayed.
#include <cstring>

#include "modes/modes.h"

namespace drvfb {

namespace {

constexpr u32 RECORD_HEADER = 8;
constexpr u32 MAX_CHUNK = 0xFFFF;

constexpr const char16_t* RECORD_FILE_NAMES[] = {u"\\doredavu.dux", u"\\doredavu.odr", u"\\doredavu.blk"};

bool WriteLe32At(PlatformFile* file, s64 at, u32 value) {
    u8 bytes[4];
    WriteLe32(bytes, value);
    return PlatformSeekFile(file, at, SeekFrom::BEGIN) == at && PlatformWriteFile(file, bytes, 4);
}

bool ReadExactly(PlatformFile* file, void* out, u32 count) {
    u32 got = 0;
    return PlatformReadFile(file, out, count, &got) && got == count;
}

bool ReadLe32At(PlatformFile* file, s64 at, u32& value) {
    u8 bytes[4];
    if (PlatformSeekFile(file, at, SeekFrom::BEGIN) != at || !ReadExactly(file, bytes, 4)) return false;
    value = ReadLe32(bytes);
    return true;
}

// Appends bytes at the end of the file; on failure the file is cut back to
// where it ended.
bool AppendBytes(PlatformFile* file, const u8* header, u32 headerBytes, const u8* data, u32 dataBytes) {
    const s64 end = PlatformSeekFile(file, 0, SeekFrom::END);
    if (end < 0 || end + headerBytes + dataBytes > RECORDING_MAX_BYTES) return false;
    if (PlatformWriteFile(file, header, headerBytes) && (dataBytes == 0 || PlatformWriteFile(file, data, dataBytes)))
        return true;
    PlatformTruncateFile(file, end);
    return false;
}

// A write of a record-mode file failed: keep the blocks that are whole and
// final, cut the file after them, and take nothing more.
void Damage(RecordFile& rf, u32 intactPages, s64 cutAt) {
    rf.damaged = 1;
    rf.intactPages = intactPages;
    PlatformTruncateFile(rf.file, cutAt);
}

RecordFile* ActiveRecordFile(const ModeJob& job) {
    const ModeSettings& s = job.settings;
    if (s.manualDuplex != 0 && job.recordings.duplex.wanted) return &job.recordings.duplex;
    if (s.pageOrder != 0 && job.recordings.pageOrder.wanted) return &job.recordings.pageOrder;
    if (s.booklet == 1 && job.recordings.booklet.wanted) return &job.recordings.booklet;
    return nullptr;
}

u16 AppendToRecordFile(RecordFile& rf, const u8* chunk, u32 length, u32 pendingBytes) {
    // Records belong to a page block: a chunk before the first page has none.
    if (!rf.file || rf.damaged || rf.pages == 0) return 0;
    if (AppendRecord(rf.file, chunk, length, pendingBytes)) return 1;
    // The page lost a chunk: it and every later page are not replayed.
    Damage(rf, rf.pages - 1, rf.markerPos);
    return 0;
}

// Walks the records of the block body [from, end): true when they fill it
// exactly.
bool RecordsFill(PlatformFile* file, s64 from, s64 end) {
    s64 at = from;
    while (at < end) {
        u8 header[RECORD_HEADER];
        if (end - at < RECORD_HEADER || PlatformSeekFile(file, at, SeekFrom::BEGIN) != at ||
            !ReadExactly(file, header, RECORD_HEADER))
            return false;
        const u32 length = ReadLe32(header);
        if (length > MAX_CHUNK || end - at - RECORD_HEADER < s64(length)) return false;
        at += RECORD_HEADER + length;
    }
    return true;
}

// Feeds the records of [from, end) (checked by RecordsFill, or a stream read
// to its end). Stops at the first record that cannot be read whole.
u16 FeedRecords(const ModeJob& job, PlatformFile* file, s64 from, s64 end, u16 originY, u16 originX) {
    if (PlatformSeekFile(file, from, SeekFrom::BEGIN) != from) return 0;
    u8* buffer = nullptr;
    u16 result = 1;
    s64 at = from;
    while (end - at >= RECORD_HEADER) {
        u8 header[RECORD_HEADER];
        if (!ReadExactly(file, header, RECORD_HEADER)) break;
        const u32 length = ReadLe32(header);
        const u32 pendingBytes = ReadLe32(header + 4);
        if (length > MAX_CHUNK || end - at - RECORD_HEADER < s64(length)) break;
        if (length != 0 && !buffer) {
            buffer = static_cast<u8*>(PlatformAlloc(MAX_CHUNK));
            if (!buffer) {
                result = 0;
                break;
            }
        }
        if (!ReadExactly(file, buffer, length)) {
            result = 0;
            break;
        }
        result = job.sheets.feedChunk(job.sheets.job, buffer, length, pendingBytes, originY, originX);
        at += RECORD_HEADER + length;
    }
    PlatformFree(buffer);
    return result;
}

}  // namespace

bool SystemFilePath(const char16_t* name, char16_t* out, u32 capacity) {
    const u32 length = PlatformSystemDirectory(out, capacity);
    if (length >= capacity || length + Utf16Length(name, capacity) >= capacity) {
        out[0] = 0;
        return false;
    }
    Utf16Append(out, capacity, name);
    return true;
}

u16 CreateRecordFile(const ModeJob& job, RecordMode mode) {
    RecordFile& rf = RecordFileOf(job.recordings, mode);
    PlatformCloseFile(rf.file);
    rf = RecordFile{};
    rf.wanted = 1;
    if (!SystemFilePath(RECORD_FILE_NAMES[u8(mode)], rf.path, RECORDING_PATH_UNITS)) return 0;
    rf.file = PlatformOpenFile(rf.path, FileOpen::CREATE_ALWAYS, true);
    return rf.file ? 1 : 0;
}

u16 MarkRecordedPage(const ModeJob& job, RecordMode mode) {
    RecordFile& rf = RecordFileOf(job.recordings, mode);
    if (!rf.file || rf.damaged) return 0;
    const u8 zero[4] = {};
    if (rf.pages == 0) {
        rf.markerPos = 0;
        rf.endPos = 0;
        if (AppendBytes(rf.file, zero, 4, nullptr, 0)) return 1;
        Damage(rf, 0, 0);
        return 0;
    }
    const s64 end = PlatformFileSize(rf.file);
    if (end < rf.markerPos + 4 || end > RECORDING_MAX_BYTES) {
        Damage(rf, rf.pages - 1, rf.markerPos);
        return 0;
    }
    const u32 size = u32(end - rf.markerPos);
    if (!WriteLe32At(rf.file, rf.markerPos, size)) {
        // The finished block has no final size: it goes with the damage.
        Damage(rf, rf.pages - 1, rf.markerPos);
        return 0;
    }
    u8 placeholder[4];
    WriteLe32(placeholder, size);
    if (!AppendBytes(rf.file, placeholder, 4, nullptr, 0)) {
        Damage(rf, rf.pages, end);
        return 0;
    }
    rf.endPos = end;
    rf.markerPos = end;
    return 1;
}

u16 AppendRecord(PlatformFile* file, const u8* chunk, u32 length, u32 pendingBytes) {
    if (!file || (length != 0 && !chunk) || length > MAX_CHUNK) return 0;
    u8 header[RECORD_HEADER];
    WriteLe32(header, length);
    WriteLe32(header + 4, pendingBytes);
    return AppendBytes(file, header, RECORD_HEADER, chunk, length) ? 1 : 0;
}

u16 RecordChunk(const ModeJob& job, const u8* chunk, u32 length, u32 pendingBytes) {
    RecordFile* rf = ActiveRecordFile(job);
    return rf ? AppendToRecordFile(*rf, chunk, length & MAX_CHUNK, pendingBytes) : 0;
}

bool RecordHostChunk(const ModeJob& job, const u8* chunk, u32 length, u32 pendingBytes, u16& result) {
    const ModeSettings& s = job.settings;
    Recordings& r = job.recordings;
    length &= MAX_CHUNK;
    if (s.watermarkMode == 1 && r.watermarkWanted) {
        result = AppendRecord(r.watermarkFile, chunk, length, pendingBytes);
        return true;
    }
    if (s.overlayMode == 1 && r.overlayWanted) {
        result = AppendRecord(r.overlayFile, chunk, length, pendingBytes);
        return true;
    }
    if (RecordFile* rf = ActiveRecordFile(job)) {
        result = AppendToRecordFile(*rf, chunk, length, pendingBytes);
        return true;
    }
    return false;
}

bool CurrentRecordedPage(const ModeJob& job, u32& index) {
    const RecordFile* rf = ActiveRecordFile(job);
    if (!rf || rf->pages == 0) return false;
    index = rf->pages - 1;
    return true;
}

u16 CloseLastBlock(RecordFile& rf) {
    if (!rf.file) return 0;
    if (rf.damaged) return 1;  // the blocks kept are final already
    if (rf.pages == 0) return 1;
    const s64 end = PlatformFileSize(rf.file);
    if (end < rf.markerPos + 4 || end > RECORDING_MAX_BYTES) return 0;
    rf.endPos = end;
    return WriteLe32At(rf.file, rf.markerPos, u32(end - rf.markerPos)) ? 1 : 0;
}

u16 BuildBlockIndex(RecordFile& rf, BlockIndex& index) {
    index = {};
    const u32 pages = rf.damaged && rf.intactPages < rf.pages ? rf.intactPages : rf.pages;
    if (!rf.file || pages == 0) return rf.pages == 0 ? 1 : 0;
    const s64 size = PlatformFileSize(rf.file);
    if (size < 0 || u64(pages) * 4 > 0xFFFFFFFFu) return 0;
    index.offsets = static_cast<u32*>(PlatformAlloc(pages * 4));
    if (!index.offsets) return 0;
    s64 at = 0;
    while (index.count < pages) {
        u32 blockSize = 0;
        if (size - at < 4 || !ReadLe32At(rf.file, at, blockSize) || blockSize < 4 || size - at < s64(blockSize))
            break;
        index.offsets[index.count++] = u32(at);
        at += blockSize;
    }
    return index.count == rf.pages ? 1 : 0;
}

void ReleaseBlockIndex(BlockIndex& index) {
    PlatformFree(index.offsets);
    index = {};
}

u16 ReplayRecordedBlock(const ModeJob& job, PlatformFile* file, u32 offset, u16 originY, u16 originX) {
    const s64 size = PlatformFileSize(file);
    u32 blockSize = 0;
    if (size < 0 || size - offset < 4 || !ReadLe32At(file, offset, blockSize) || blockSize < 4 ||
        size - offset < s64(blockSize))
        return 0;
    const s64 from = s64(offset) + 4, end = s64(offset) + blockSize;
    if (!RecordsFill(file, from, end)) return 0;
    return FeedRecords(job, file, from, end, originY, originX);
}

u16 ReplayRecordStream(const ModeJob& job, PlatformFile* file, u16 originY, u16 originX) {
    const s64 size = PlatformFileSize(file);
    if (size < 0) return 0;
    return FeedRecords(job, file, 0, size, originY, originX);
}

u16 DeleteRecordFile(RecordFile& rf) {
    PlatformCloseFile(rf.file);
    rf.file = nullptr;
    return rf.path[0] != 0 && PlatformDeleteFile(rf.path) ? 1 : 0;
}

}  // namespace drvfb
