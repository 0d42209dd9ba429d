// Steps shared by the two-pass replays (manual duplex and booklet): the
// instruction page, the prompt between the passes and the replay of one
// recorded page with its overlay and watermark.
#include "modes/modes.h"

namespace drvfb {

namespace {

// Splits a two-pass replay into steps that must run in order. BeginTwoPassReplay closes the last
// block and builds the index from which ReplayRecordedPage takes its offsets, TurnThePaper ends
// one spool document and opens the next, and EndTwoPassReplay writes the trailer, releases the
// index and deletes the recording. The job stays const throughout, so a page's origin or a changed
// paper source travels in a copy.
constexpr u32 TEXT_UNITS = 256;
constexpr u16 INSTRUCTION_RESOLUTION = 600;
constexpr u8 INSTRUCTION_PAPER = 5;  // A4

// The view of the job as it stands for one recorded page: its origin is the
// current one, and its orientation selects the watermark.
ModeJob PageView(const ModeJob& job, const RecordedPage& page) {
    ModeJob view = job;
    view.settings.originY = page.originY;
    view.settings.originX = page.originX;
    view.settings.orientation = page.orientation;
    return view;
}

}  // namespace

u16 FeedInstructionFile(const ModeJob& job, const char16_t* fileName) {
    char16_t name[RECORDING_PATH_UNITS];
    Utf16Copy(name, RECORDING_PATH_UNITS, DRIVER_DATA_DIR);
    Utf16Append(name, RECORDING_PATH_UNITS, fileName);
    char16_t path[RECORDING_PATH_UNITS];
    if (!SystemFilePath(name, path, RECORDING_PATH_UNITS)) return 0;
    PlatformFile* file = PlatformOpenFile(path, FileOpen::OPEN_READ, true);
    if (!file) return 0;
    const u16 result = ReplayRecordStream(job, file, job.settings.originY, job.settings.originX);
    PlatformCloseFile(file);
    return result;
}

u16 PrintInstructionPage(const ModeJob& job, const char16_t* fileName) {
    const SheetDriver& sheets = job.sheets;
    const bool a4At600 =
        job.settings.resolution == INSTRUCTION_RESOLUTION && job.settings.paperKind == INSTRUCTION_PAPER;
    // The page format is changed only when the job's own differs, and the same test puts it back
    // after the sheet is complete, so the replay that follows runs in the job's format.
    if (!a4At600) sheets.setPageFormat(sheets.job, INSTRUCTION_RESOLUTION, INSTRUCTION_PAPER);
    sheets.startSheet(sheets.job, job.settingsCopy);
    // The result is not used: the sheet has been started and is completed either way, and
    // completeSheet alone decides what is returned.
    FeedInstructionFile(job, fileName);
    const u16 result = sheets.completeSheet(sheets.job, 0, 0, 1);
    if (!a4At600) sheets.setPageFormat(sheets.job, job.settings.resolution, job.settings.paperKind);
    return result;
}

void ShowPassPrompt(const char16_t* section, const char16_t* const keys[4]) {
    char16_t path[RECORDING_PATH_UNITS];
    const bool havePath = SystemFilePath(MESSAGE_TEXTS_FILE, path, RECORDING_PATH_UNITS);
    auto text = [&](const char16_t* key, char16_t* out) {
        // The key doubles as the fallback, so the box shows the key names when the text file or an
        // entry is missing.
        if (havePath) PlatformProfileString(section, key, key, out, TEXT_UNITS, path);
        else Utf16Copy(out, TEXT_UNITS, key);
    };
    char16_t caption[TEXT_UNITS];
    text(u"MODEL_STR", caption);
    // Each line holds at most 255 units plus a newline, so four need 1024 and a terminator; the
    // 1029 units here never cut the message.
    constexpr u32 MESSAGE_UNITS = 4 * (TEXT_UNITS + 1) + 1;
    char16_t message[MESSAGE_UNITS] = {};
    for (u32 k = 0; k < 4; ++k) {
        char16_t line[TEXT_UNITS];
        text(keys[k], line);
        Utf16Append(message, MESSAGE_UNITS, line);
        Utf16Append(message, MESSAGE_UNITS, u"\n");
    }
    PlatformMessageBox(message, caption, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

u16 BeginTwoPassReplay(const ModeJob& job, RecordFile& file, const char16_t* instructionFile, BlockIndex& index) {
    u16 result = CloseLastBlock(file);
    bool sent = false;
    job.sheets.requestJobHeader(job.sheets.job);
    if (job.settings.instructionPage != 0) {
        result = PrintInstructionPage(job, instructionFile);
        sent = true;
    }
    // An empty index makes the result 0 only if no instruction page went out; otherwise the result
    // of that page stands.
    if (BuildBlockIndex(file, index) == 0 && !sent) result = 0;
    return result;
}

u16 EndTwoPassReplay(const ModeJob& job, RecordFile& file, BlockIndex& index, u16 result) {
    WriteJobTrailer(job.channel);
    ReleaseBlockIndex(index);
    // A failed deletion turns the result into 0; otherwise the caller's result passes through.
    return DeleteRecordFile(file) == 0 ? 0 : result;
}

PrintSettings TurnThePaper(const ModeJob& job, const char16_t* section, const char16_t* const keys[4]) {
    // The trailer and the flush come before the document ends, so the first pass is complete in
    // its own document before the user is prompted. The second document then needs a duplex header
    // of its own.
    WriteJobTrailer(job.channel);
    SpoolFlush(job.channel);
    SpoolEndDocument(job.channel);
    ShowPassPrompt(section, keys);
    SpoolStartDocument(job.channel);
    WriteDuplexJobHeader(job.channel, job.print);
    job.sheets.setPaperSource(job.sheets.job, MANUAL_FEED);
    // The caller gets changed settings to use for the second pass, while job.print keeps its paper
    // source.
    PrintSettings print = job.print;
    print.paperSource = MANUAL_FEED;
    return print;
}

u16 ReplayRecordedPage(const ModeJob& job, RecordFile& file, const BlockIndex& index, u32 n) {
    const RecordedPage page = RecordedPageAt(job.recordedPages, n);
    // Overlay and watermark both take the page's origin and orientation from this view. They are
    // still replayed when the page itself is left out, in which case the result is 0.
    const ModeJob view = PageView(job, page);
    if (job.settings.overlayMode == 2) ReplayOverlay(view);
    // A page the index could not reach (the recording was cut short) is left
    // out rather than fed from a wrong place.
    u16 result = 0;
    if (n < index.count) result = ReplayRecordedBlock(view, file.file, index.offsets[n], page.originY, page.originX);
    // n is the recorded block number, so "first page" means block 0, wherever the pass order
    // places it.
    if (job.settings.watermarkMode == 2 && (job.settings.watermarkFirstPageOnly == 0 || n == 0))
        ReplayWatermark(view);
    return result;
}

// The count of blocks begun matters only while the file is open; without a handle there is nothing
// to replay.
u32 ReplayablePages(const RecordFile& file) { return file.file ? file.pages : 0; }

// The order of the arguments does not matter. For 4960 and 7016, p1 is 496000 / 7016 = 70 and p2
// is 3508 * 100 / 4960 = 70; the smaller less 2 gives 68. p1 is at most 100, so the result fits 16
// bits, and a zero side gives 0.
u16 ScalePercent(u16 a, u16 b) {
    const u32 big = a >= b ? a : b;
    const u32 small = a >= b ? b : a;
    if (big == 0 || small == 0) return 0;
    const u32 p1 = small * 100 / big;
    const u32 p2 = (big / 2) * 100 / small;
    const u32 p = p1 < p2 ? p1 : p2;
    return u16(p >= 2 ? p - 2 : 0);
}

}  // namespace drvfb
