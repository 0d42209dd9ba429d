// The job lifecycle: the steps of the seven entry points, in the order each
// job mode needs them. Plain jobs send their sheets as they complete; the
// create/record modes only record; the record modes (manual duplex, page
// order, booklet) record every page and print at the end of the job.
#include "driver/job.h"

#include <cstring>

#include "driver/intake.h"
#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "driver/placement.h"
#include "modes/modes.h"
#include "raster/frame_buffer.h"
#include "stream/printer_stream.h"

namespace drvfb {

namespace {

constexpr char16_t UNKNOWN_DOCUMENT[] = u"UnKnown";
constexpr char16_t RAW_DATA_TYPE[] = u"RAW";

// Reads a zero-terminated UTF-16 field of `units` units from a record into
// out (capacity units, always terminated).
void ReadRecordText(const u8* record, u32 offset, u32 units, char16_t* out, u32 capacity) {
    u32 n = 0;
    // The capacity test leaves room for the terminator. A 512-unit field with no zero in it fills
    // 512 units of a 513-unit buffer, and the zero goes into the last.
    while (n < units && n + 1 < capacity) {
        const char16_t c = char16_t(ReadLe16(record + offset + 2 * n));
        if (c == 0) break;
        out[n++] = c;
    }
    out[n] = 0;
}

// The overlay mode the job runs in: 2 when the overlay file exists and can be
// opened read-write without sharing, else 1 when the caller asked for one
// (the file is to be created), else 0.
u32 DecideOverlayMode(const u8* settings) {
    char16_t path[DRVFB_PINFO_OVERLAY_PATH_UNITS + 1];
    ReadRecordText(settings, DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, path,
                   DRVFB_PINFO_OVERLAY_PATH_UNITS + 1);
    // Without a path there is no overlay, even when the record asks for one.
    if (path[0] == 0) return 0;
    // A file that opens wins over the request: mode 2 results even when the record says 0 or 1.
    // The file is closed at once, as this only tests for it.
    if (PlatformFile* file = PlatformOpenFile(path, FileOpen::OPEN_EXISTING, true)) {
        PlatformCloseFile(file);
        return 2;
    }
    return PInfo32(settings, DRVFB_PINFO_OVERLAY_MODE) != 0 ? 1 : 0;
}

// Pages of such a job are not drawn as they arrive: EndPage only notes their placement, and EndDoc
// prints them by replay.
bool InRecordMode(const JobState& job) {
    return job.settings.booklet != 0 || job.settings.manualDuplex != 0 || job.settings.pageOrder != 0;
}

// In this mode StartPage stops after the frame and settings copy, EndPage does nothing, and EndDoc
// closes the file without printing.
bool InCreateMode(const JobState& job) { return job.settings.overlayMode == 1 || job.settings.watermarkMode == 1; }

// Reads the full 3340 bytes, so every page record passed in must have that size, not just the
// fields used.
void OverwriteSettingsCopy(JobState& job, const u8* settings) {
    if (job.settingsCopy) std::memcpy(job.settingsCopy, settings, DRVFB_PINFO_SIZE);
}

// Frees the settings copy and the job block; the handle dangles afterwards.
void FreeJob(JobState* job) {
    PlatformFree(job->settingsCopy);
    job->settingsCopy = nullptr;
    // Must come before the block is freed, or the module-wide pointer would keep pointing at freed
    // memory.
    if (CurrentJob() == job) SetCurrentJob(nullptr);
    PlatformFree(job);
}

// The driver's side of a replay.
u16 FeedStartSheet(void* job, const u8* settings) { return SetUpPageFrame(*static_cast<JobState*>(job), settings); }
// The replay knows the job only as an untyped pointer; this and the other Feed functions cast it
// back and run the same steps as live pages, so replayed sheets are built the same way.
u16 FeedChunk(void* job, const u8* chunk, u32 length, u32 pendingBytes, u16 originY, u16 originX) {
    return AppendCommands(*static_cast<JobState*>(job), chunk, length, pendingBytes, originY, originX);
}
u16 FeedComplete(void* job, u16 originY, u16 originX, u8 lastOnSheet) {
    return CompletePage(*static_cast<JobState*>(job), originY, originX, lastOnSheet);
}
// Makes the next finished sheet write a new job header first, through CompletePage.
void FeedJobHeader(void* job) { static_cast<JobState*>(job)->progress.jobHeaderPending = 1; }
void FeedPaperSource(void* job, u16 paperSource) { static_cast<JobState*>(job)->settings.paperSource = paperSource; }
// Changes the settings only. The frame follows when the next sheet is started and SetUpPageFrame
// derives its geometry from them.
void FeedPageFormat(void* job, u16 resolution, u8 paperKind) {
    JobSettings& s = static_cast<JobState*>(job)->settings;
    s.resolution = resolution;
    s.paperKind = paperKind;
}
void FeedFrameSize(void* job, u16* bytesPerLine, u16* pageLines) {
    const PageGeometry& g = static_cast<JobState*>(job)->frame.geometry;
    *bytesPerLine = g.bytesPerLine;
    *pageLines = g.pageLines;
}

}  // namespace

// Built afresh for each call, so it carries the origin, orientation and settings of that moment;
// one kept across PlaceLogicalPage could hold an old origin. The initialisers are positional and
// must follow the member order.
ModeJob ModeJobOf(JobState& job) {
    const JobSettings& s = job.settings;
    ModeSettings settings{s.overlayMode,    s.overlayConfirm,  s.watermarkMode,        s.manualDuplex,
                          s.booklet,        s.pageOrder,       s.pagesPerSheet,        job.sheet.orientation,
                          s.copies,         s.instructionPage, s.watermarkFirstPageOnly, s.backSidesForward,
                          s.pageBorders,    job.sheet.originY, job.sheet.originX, s.resolution,
                          s.paperKind};
    return ModeJob{job.recordings, job.recordedPages, job.channel, job.settingsCopy, settings, PrintSettingsOf(s),
                   SheetDriver{&job, FeedStartSheet, FeedChunk, FeedComplete, FeedJobHeader, FeedPaperSource,
                               FeedPageFormat, FeedFrameSize}};
}

// Takes only copies, orientation and tile overlap from the record; the frame's size comes from the
// job's settings. With null settings the values already in the job stay.
u16 SetUpPageFrame(JobState& job, const u8* settings) {
    // Drops commands still held, so they cannot be drawn on the new sheet.
    job.intake.intakeUsed = 0;
    if (settings) {
        job.settings.copies = PInfo16(settings, DRVFB_PINFO_COPIES);
        job.sheet.orientation = PInfo16(settings, DRVFB_PINFO_ORIENTATION);
        job.settings.tileOverlap = PInfo16(settings, DRVFB_PINFO_TILE_OVERLAP);
    }
    return ReservePageFrame(job.frame, PageGeometryOf(job.settings), PlaneCountOf(job.settings));
}

// Returns null for null settings, for a printing job without a printer, and when the block,
// settings copy or intake buffer cannot be allocated. Each failure after the first allocation
// gives back what was obtained so far.
JobState* StartDoc(PrinterHandle printer, const char16_t* docName, u8* settings) {
    if (!settings) return nullptr;
    auto* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    if (!job) return nullptr;
    SetCurrentJob(job);

    const u32 overlayMode = DecideOverlayMode(settings);
    // Must precede the settings copy and ConfigureJob, which both read the mode from this record.
    // If the caller asks for 1 and the file already opens, all of them see 2.
    WriteLe32(settings + DRVFB_PINFO_OVERLAY_MODE, overlayMode);

    if (overlayMode == 1 || PInfo16(settings, DRVFB_PINFO_WATERMARK_MODE) == 1) {
        // Nothing of a create/record job reaches the printer.
        job->channel.printerHandle = nullptr;
        job->channel.spoolOpen = 1;
        job->channel.spoolCount = 0;
    } else {
        job->channel.printerHandle = printer;
        // The first spool document counts as already started when the printer handle is made, so
        // the channel begins open.
        job->channel.spoolOpen = 1;
        Utf16Copy(job->channel.docName, PATH_UNITS, docName ? docName : UNKNOWN_DOCUMENT);
        ReadRecordText(settings, DRVFB_PINFO_OUTPUT_FILE, DRVFB_PINFO_OUTPUT_FILE_UNITS, job->channel.outputFile,
                       PATH_UNITS);
        Utf16Copy(job->channel.dataType, 32, RAW_DATA_TYPE);
        // Tested only in this branch, because a create job needs no printer.
        if (!printer) {
            job->channel.spoolOpen = 0;
            FreeJob(job);
            return nullptr;
        }
        job->channel.spoolCount = 0;
    }

    // Made before the modes are started, since ModeJobOf hands this copy to them.
    job->settingsCopy = static_cast<u8*>(PlatformAlloc(DRVFB_PINFO_SIZE));
    if (!job->settingsCopy) {
        FreeJob(job);
        return nullptr;
    }
    std::memcpy(job->settingsCopy, settings, DRVFB_PINFO_SIZE);

    if (ConfigureJob(*job, settings) == 0) {
        // Without an intake buffer the job could not take a single chunk:
        // give back what configuration obtained and start no job.
        ReleaseJob(*job);
        FreeJob(job);
        return nullptr;
    }
    // The header is only marked as pending; CompletePage writes it with the first finished sheet.
    // A job that never finishes a sheet therefore sends neither header nor trailer at its normal
    // end.
    job->progress.jobHeaderPending = 1;
    job->sheet.sheetPageIndex = 0;
    job->progress.jobTrailerDue = 0;

    // Overlay creation is tested first, so it wins when both create modes are set. Either one
    // returns before any record file is made.
    if (job->settings.overlayMode == 1) {
        CreateOverlayFile(ModeJobOf(*job));
        return job;
    }
    if (job->settings.watermarkMode == 1) {
        CreateWatermarkFile(ModeJobOf(*job));
        return job;
    }
    if (job->settings.overlayMode == 2) ConfirmOverlayLoad(ModeJobOf(*job), job->settings.overlayMode);
    if (job->settings.manualDuplex != 0) {
        CreateRecordFile(ModeJobOf(*job), RecordMode::DUPLEX);
        job->recordings.duplex.pages = 0;
    }
    // Page order can be combined with manual duplex or booklet, so each mode has its own file and
    // its own page count.
    if (job->settings.pageOrder != 0) {
        CreateRecordFile(ModeJobOf(*job), RecordMode::PAGE_ORDER);
        job->recordings.pageOrder.pages = 0;
    }
    if (job->settings.booklet == 1) {
        CreateRecordFile(ModeJobOf(*job), RecordMode::BOOKLET);
        job->recordings.booklet.pages = 0;
    }
    PlaceLogicalPage(*job);
    return job;
}

u16 StartPage(JobState& job, const u8* settings) {
    if (!settings) return 0;
    // Taken as it stands: a page record may carry 1200, which ConfigureJob would have turned into
    // 600.
    job.settings.resolution = PInfo16(settings, DRVFB_PINFO_RESOLUTION);
    job.settings.copies = PInfo16(settings, DRVFB_PINFO_COPIES);
    job.sheet.orientation = PInfo16(settings, DRVFB_PINFO_ORIENTATION);

    u16 result = 1;
    // True for the later pages of a shared sheet, which must keep the frame already drawn on. With
    // 4 pages per sheet, pages 2 to 4 skip the setup, and page 5 finds the index back at 0. In the
    // record modes every page is set up anew.
    const bool sheetOpen =
        job.sheet.sheetPageIndex != 0 && job.settings.booklet == 0 && job.settings.pageOrder == 0 && job.settings.manualDuplex == 0;
    if (!sheetOpen) {
        result = SetUpPageFrame(job, settings);
        OverwriteSettingsCopy(job, settings);
        if (InCreateMode(job)) return result;

        // Replayed before any of the page's own chunks arrive, so the overlay comes first and the
        // page is drawn after it.
        if (job.settings.overlayMode == 2) result = ReplayOverlay(ModeJobOf(job));
        if (job.settings.manualDuplex != 0) {
            result = MarkRecordedPage(ModeJobOf(job), RecordMode::DUPLEX);
            ++job.recordings.duplex.pages;
        }
        if (job.settings.pageOrder != 0) {
            result = MarkRecordedPage(ModeJobOf(job), RecordMode::PAGE_ORDER);
            ++job.recordings.pageOrder.pages;
        }
        if (job.settings.booklet == 1) {
            result = MarkRecordedPage(ModeJobOf(job), RecordMode::BOOKLET);
            ++job.recordings.booklet.pages;
        }
    }
    // The first logical page fixes the sheet's orientation; later pages on the sheet may have
    // another without changing it.
    if (job.sheet.sheetPageIndex == 0) job.sheet.sheetOrientation = job.sheet.orientation;
    PlaceLogicalPage(job);
    return result;
}

u16 WritePrinter(JobState& job, u32 length, u32 pendingBytes, const u8* data) {
    const u32 n = length & 0xFFFF;
    // An empty chunk may come with a null pointer, but one with a length may not.
    if (n != 0 && !data) return 0;
    u16 recorded = 0;
    // A true result means the recording has dealt with the chunk, so it must not reach the intake
    // as well.
    if (RecordHostChunk(ModeJobOf(job), data, n, pendingBytes, recorded)) return recorded;
    // The origin goes along because a nearly full intake is interpreted at once, and the commands
    // held there belong to the current logical page.
    return AppendCommands(job, data, n, pendingBytes, job.sheet.originY, job.sheet.originX);
}

u16 EndPage(JobState& job, u32 pageNumber) {
    if (InCreateMode(job)) return 1;
    // Has to come before the page is completed below, as that empties the intake.
    if (job.settings.pageBorders != 0) QueuePageBorder(job);
    // Counted before the comparison below: with 4 pages per sheet the fourth page raises the index
    // to 4 and the sheet goes out. In the record modes the index keeps growing until EndDoc resets
    // it.
    ++job.sheet.sheetPageIndex;

    u16 result = 1;
    if (InRecordMode(job)) {
        // Every recorded page keeps its own entry, by the block its records
        // went to, however long the job.
        u32 entry = 0;
        // When no recorded page is current, entry has no meaning and nothing is stored.
        if (CurrentRecordedPage(ModeJobOf(job), entry))
            StoreRecordedPage(job.recordedPages, entry,
                              RecordedPage{job.sheet.originY, job.sheet.originX, job.sheet.orientation});
    } else {
        // Replayed after the page's own commands and before CompletePage, so the watermark comes
        // last on the page but still belongs to it.
        if (job.settings.watermarkMode == 2 && (job.settings.watermarkFirstPageOnly == 0 || pageNumber == 1))
            ReplayWatermark(ModeJobOf(job));
        // A sheet is never held beyond its page count, even should the count
        // have been left unvalidated.
        if (job.sheet.sheetPageIndex >= job.settings.pagesPerSheet) {
            result = CompletePage(job, job.sheet.originY, job.sheet.originX, 1);
            SpoolFlush(job.channel);
            job.sheet.sheetPageIndex = 0;
        } else {
            // Draws this page into the frame with its own origin but keeps the sheet open for the
            // next one.
            result = CompletePage(job, job.sheet.originY, job.sheet.originX, 0);
        }
    }
    // Must follow the completion above, which still needs the finished page's origin.
    PlaceLogicalPage(job);
    return result;
}

u16 EndDoc(JobState& job) {
    if (job.settings.watermarkMode == 1 || job.settings.overlayMode == 1) {
        // A reference, so that clearing it clears the member in the recordings; otherwise
        // CloseRecordingFiles below would close the same file twice.
        PlatformFile*& file = job.settings.watermarkMode == 1 ? job.recordings.watermarkFile : job.recordings.overlayFile;
        PlatformCloseFile(file);
        file = nullptr;
        const u16 released = ReleaseJob(job);
        CloseRecordingFiles(job.recordings);  // with both create modes set, the overlay file is open too
        ReleaseRecordedPages(job.recordedPages);
        FreeJob(&job);
        return released;
    }

    u16 r = 1;
    bool replayed = false;
    // Sends a sheet that is only partly filled: 6 pages at 4 per sheet leave 2 on the last one.
    // EndPage has already drawn those with their own origins, so the zeros passed here do not move
    // them.
    if (job.sheet.sheetPageIndex != 0) {
        if (!InRecordMode(job)) r = CompletePage(job, 0, 0, 1);
        job.sheet.sheetPageIndex = 0;
    }
    // Replays must run before ReleaseJob, because they draw through the job's intake and frame.
    if (job.settings.manualDuplex != 0) {
        r = ReplayManualDuplex(ModeJobOf(job));
        replayed = true;
    }
    if (job.settings.pageOrder != 0) r = ReplayPageOrder(ModeJobOf(job));
    if (job.settings.booklet == 1) {
        ReplayBooklet(ModeJobOf(job));
        replayed = true;
    } else if (!replayed && r != 0 && job.progress.jobTrailerDue) {
        // Reached only when a header went out, the last step gave a non-zero result, and neither
        // manual duplex nor booklet was replayed; those two end the spool document below instead.
        WriteJobTrailer(job.channel);
        job.progress.jobTrailerDue = 0;
    }

    const u16 released = ReleaseJob(job);
    SpoolFlush(job.channel);
    if (replayed) SpoolEndDocument(job.channel);
    // A handle still held here (say the overlay file of a job that a settings
    // change took out of create mode) would be lost with the job block.
    CloseRecordingFiles(job.recordings);
    ReleaseRecordedPages(job.recordedPages);
    // The block is gone after this, which is why the result was saved beforehand.
    FreeJob(&job);
    return released;
}

u16 Abort(JobState& job, u32 abortStage) {
    const u16 released = ReleaseAbortedJob(job);
    // Stages 0 and 1 send nothing. The trailer can still be written after the release above, since
    // that leaves the printer channel alone.
    if (abortStage > 1) {
        WriteJobTrailer(job.channel);
        SpoolFlush(job.channel);
    }
    // The recordings stay on disk; only their handles go with the job.
    CloseRecordingFiles(job.recordings);
    ReleaseRecordedPages(job.recordedPages);
    FreeJob(&job);
    return released;
}

u16 UpdatePInfo(JobState& job, const u8* settings) {
    if (!settings) return 0;
    const u32 newPagesPerSheet = PInfo32(settings, DRVFB_PINFO_PAGES_PER_SHEET);
    // Decides whether the job can go on with its present frame. A changed resolution, paper kind
    // or watermark mode forces a new configuration, as does a changed page count per sheet outside
    // booklet jobs.
    const bool compatible = (job.settings.pagesPerSheet == newPagesPerSheet || job.settings.booklet != 0) &&
                            job.settings.resolution == PInfo32(settings, DRVFB_PINFO_RESOLUTION) &&
                            job.settings.paperKind == settings[DRVFB_PINFO_PAPER_KIND] &&
                            job.settings.watermarkMode == PInfo32(settings, DRVFB_PINFO_WATERMARK_MODE);
    if (compatible) {
        // Only orientation and copies take effect in the job's own settings here; the rest of the
        // record reaches just the settings copy.
        OverwriteSettingsCopy(job, settings);
        job.sheet.orientation = PInfo16(settings, DRVFB_PINFO_ORIENTATION);
        job.settings.copies = PInfo16(settings, DRVFB_PINFO_COPIES);
        if (job.sheet.sheetPageIndex == 0) job.sheet.sheetOrientation = job.sheet.orientation;
        PlaceLogicalPage(job);
        return 1;
    }

    if (job.settings.pagesPerSheet != newPagesPerSheet && job.sheet.sheetPageIndex != 0) {
        // The sheet begun under the old page count has to go out now, since ReleaseJob below frees
        // its frame.
        CompletePage(job, job.sheet.originY, job.sheet.originX, 1);
        SpoolFlush(job.channel);
    }
    // Runs while the old settings are still in place, because ReleaseJob decides by the old
    // monochrome value whether to unload the colour library.
    ReleaseJob(job);
    OverwriteSettingsCopy(job, settings);
    ConfigureJob(job, settings);
    // The new settings need a header of their own, written with the next finished sheet.
    job.progress.jobHeaderPending = 1;
    job.sheet.sheetPageIndex = 0;
    PlaceLogicalPage(job);
    // ReleaseJob gave the frame back, so a new one is reserved with the new geometry for the
    // chunks that follow.
    SetUpPageFrame(job, settings);
    return 1;
}

}  // namespace drvfb
