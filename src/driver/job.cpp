// The job lifecycle: the steps of the seven entry points, in the order each
// job mode needs them. Plain jobs send their sheets as they complete; the
// create/record modes only record; the record modes (manual duplex, page
// order, booklet) record every page and print at the end of the job.
#include "driver/job.h"

#include <cstring>

#include "driver/intake.h"
#include "driver/job_state.h"
#include "driver/pinfo.h"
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
    char16_t path[pinfo::OVERLAY_PATH_UNITS + 1];
    ReadRecordText(settings, pinfo::OVERLAY_PATH, pinfo::OVERLAY_PATH_UNITS, path,
                   pinfo::OVERLAY_PATH_UNITS + 1);
    if (path[0] == 0) return 0;
    if (PlatformFile* file = PlatformOpenFile(path, FileOpen::OPEN_EXISTING, true)) {
        PlatformCloseFile(file);
        return 2;
    }
    return PInfo32(settings, pinfo::OVERLAY_MODE) != 0 ? 1 : 0;
}

bool InRecordMode(const JobState& job) {
    return job.booklet != 0 || job.manualDuplex != 0 || job.pageOrder != 0;
}

bool InCreateMode(const JobState& job) { return job.overlayMode == 1 || job.watermarkMode == 1; }

void OverwriteSettingsCopy(JobState& job, const u8* settings) {
    if (job.settingsCopy) std::memcpy(job.settingsCopy, settings, PINFO_SIZE);
}

// Frees the settings copy and the job block; the handle dangles afterwards.
void FreeJob(JobState* job) {
    PlatformFree(job->settingsCopy);
    job->settingsCopy = nullptr;
    if (CurrentJob() == job) SetCurrentJob(nullptr);
    PlatformFree(job);
}

void CloseRecordingFiles(JobState& job) {
    PlatformFile** files[] = {&job.overlayFile, &job.watermarkFile, &job.duplexFile,
                              &job.bookletFile, &job.pageOrderFile, &job.instructionFile};
    for (PlatformFile** file : files) {
        PlatformCloseFile(*file);
        *file = nullptr;
    }
}

}  // namespace

JobState* StartDoc(PrinterHandle printer, const char16_t* docName, u8* settings) {
    if (!settings) return nullptr;
    auto* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    if (!job) return nullptr;
    SetCurrentJob(job);

    const u32 overlayMode = DecideOverlayMode(settings);
    WriteLe32(settings + pinfo::OVERLAY_MODE, overlayMode);

    if (overlayMode == 1 || PInfo16(settings, pinfo::WATERMARK_MODE) == 1) {
        // Nothing of a create/record job reaches the printer.
        job->printerHandle = nullptr;
        job->spoolOpen = 1;
        job->spoolCount = 0;
    } else {
        job->printerHandle = printer;
        job->spoolOpen = 1;
        Utf16Copy(job->docName, PATH_UNITS, docName ? docName : UNKNOWN_DOCUMENT);
        ReadRecordText(settings, pinfo::OUTPUT_FILE, pinfo::OUTPUT_FILE_UNITS, job->outputFile,
                       PATH_UNITS);
        Utf16Copy(job->dataType, 32, RAW_DATA_TYPE);
        if (!printer) {
            job->spoolOpen = 0;
            FreeJob(job);
            return nullptr;
        }
        job->spoolCount = 0;
    }

    job->settingsCopy = static_cast<u8*>(PlatformAlloc(PINFO_SIZE));
    if (!job->settingsCopy) {
        FreeJob(job);
        return nullptr;
    }
    std::memcpy(job->settingsCopy, settings, PINFO_SIZE);

    if (ConfigureJob(*job, settings) == 0) {
        // Without an intake buffer the job could not take a single chunk:
        // give back what configuration obtained and start no job.
        ReleaseJob(*job);
        FreeJob(job);
        return nullptr;
    }
    job->jobHeaderPending = 1;
    job->sheetPageIndex = 0;
    job->jobTrailerDue = 0;

    if (job->overlayMode == 1) {
        CreateOverlayFile(*job);
        return job;
    }
    if (job->watermarkMode == 1) {
        CreateWatermarkFile(*job);
        return job;
    }
    if (job->overlayMode == 2) ConfirmOverlayLoad(*job);
    if (job->manualDuplex != 0) {
        CreateRecordFile(*job, RecordMode::DUPLEX);
        job->duplexPages = 0;
    }
    if (job->pageOrder != 0) {
        CreateRecordFile(*job, RecordMode::PAGE_ORDER);
        job->pageOrderPages = 0;
    }
    if (job->booklet == 1) {
        CreateRecordFile(*job, RecordMode::BOOKLET);
        job->bookletPages = 0;
    }
    PlaceLogicalPage(*job);
    return job;
}

u16 StartPage(JobState& job, const u8* settings) {
    if (!settings) return 0;
    job.resolution = PInfo16(settings, pinfo::RESOLUTION);
    job.copies = PInfo16(settings, pinfo::COPIES);
    job.orientation = PInfo16(settings, pinfo::ORIENTATION);

    u16 result = 1;
    const bool sheetOpen =
        job.sheetPageIndex != 0 && job.booklet == 0 && job.pageOrder == 0 && job.manualDuplex == 0;
    if (!sheetOpen) {
        result = SetUpPageFrame(job, settings);
        OverwriteSettingsCopy(job, settings);
        if (InCreateMode(job)) return result;

        if (job.overlayMode == 2) result = ReplayOverlay(job);
        if (job.manualDuplex != 0) {
            result = MarkRecordedPage(job, RecordMode::DUPLEX);
            ++job.duplexPages;
        }
        if (job.pageOrder != 0) {
            result = MarkRecordedPage(job, RecordMode::PAGE_ORDER);
            ++job.pageOrderPages;
        }
        if (job.booklet == 1) {
            result = MarkRecordedPage(job, RecordMode::BOOKLET);
            ++job.bookletPages;
        }
    }
    if (job.sheetPageIndex == 0) job.sheetOrientation = job.orientation;
    PlaceLogicalPage(job);
    return result;
}

u16 WritePrinter(JobState& job, u32 length, u32 pendingBytes, const u8* data) {
    const u32 n = length & 0xFFFF;
    if (n != 0 && !data) return 0;
    PlatformFile* file = nullptr;
    if (job.watermarkMode == 1 && job.watermarkFile) file = job.watermarkFile;
    else if (job.overlayMode == 1 && job.overlayFile) file = job.overlayFile;
    else if (job.manualDuplex != 0 && job.duplexFile) file = job.duplexFile;
    else if (job.pageOrder != 0 && job.pageOrderFile) file = job.pageOrderFile;
    else if (job.booklet == 1 && job.bookletFile) file = job.bookletFile;
    if (file) return AppendRecord(job, file, data, n, pendingBytes);
    return AppendCommands(job, data, n, pendingBytes, job.originY, job.originX);
}

u16 EndPage(JobState& job, u32 pageNumber) {
    const u32 entry = RecordedPageEntry(pageNumber);
    if (InCreateMode(job)) return 1;
    if (job.pageBorders != 0) QueuePageBorder(job);
    ++job.sheetPageIndex;

    u16 result = 1;
    if (InRecordMode(job)) {
        job.pageOriginY[entry] = job.originY;
        job.pageOriginX[entry] = job.originX;
        job.pageOrientation[entry] = job.orientation;
    } else {
        if (job.watermarkMode == 2 && (job.watermarkFirstPageOnly == 0 || pageNumber == 1))
            ReplayWatermark(job);
        // A sheet is never held beyond its page count, even should the count
        // have been left unvalidated.
        if (job.sheetPageIndex >= job.pagesPerSheet) {
            result = CompletePage(job, job.originY, job.originX, 1);
            SpoolFlush(job);
            job.sheetPageIndex = 0;
        } else {
            result = CompletePage(job, job.originY, job.originX, 0);
        }
    }
    PlaceLogicalPage(job);
    return result;
}

u16 EndDoc(JobState& job) {
    if (job.watermarkMode == 1 || job.overlayMode == 1) {
        PlatformFile*& file = job.watermarkMode == 1 ? job.watermarkFile : job.overlayFile;
        PlatformCloseFile(file);
        file = nullptr;
        const u16 released = ReleaseJob(job);
        CloseRecordingFiles(job);  // with both create modes set, the overlay file is open too
        FreeJob(&job);
        return released;
    }

    u16 r = 1;
    bool replayed = false;
    if (job.sheetPageIndex != 0) {
        if (!InRecordMode(job)) r = CompletePage(job, 0, 0, 1);
        job.sheetPageIndex = 0;
    }
    if (job.manualDuplex != 0) {
        r = ReplayManualDuplex(job);
        replayed = true;
    }
    if (job.pageOrder != 0) r = ReplayPageOrder(job);
    if (job.booklet == 1) {
        ReplayBooklet(job);
        replayed = true;
    } else if (!replayed && r != 0 && job.jobTrailerDue) {
        WriteJobTrailer(job);
        job.jobTrailerDue = 0;
    }

    const u16 released = ReleaseJob(job);
    SpoolFlush(job);
    if (replayed) SpoolEndDocument(job);
    // A handle still held here (say the overlay file of a job that a settings
    // change took out of create mode) would be lost with the job block.
    CloseRecordingFiles(job);
    FreeJob(&job);
    return released;
}

u16 Abort(JobState& job, u32 abortStage) {
    const u16 released = ReleaseAbortedJob(job);
    if (abortStage > 1) {
        WriteJobTrailer(job);
        SpoolFlush(job);
    }
    // The recordings stay on disk; only their handles go with the job.
    CloseRecordingFiles(job);
    FreeJob(&job);
    return released;
}

u16 UpdatePInfo(JobState& job, const u8* settings) {
    if (!settings) return 0;
    const u32 newPagesPerSheet = PInfo32(settings, pinfo::PAGES_PER_SHEET);
    const bool compatible = (job.pagesPerSheet == newPagesPerSheet || job.booklet != 0) &&
                            job.resolution == PInfo32(settings, pinfo::RESOLUTION) &&
                            job.paperKind == settings[pinfo::PAPER_KIND] &&
                            job.watermarkMode == PInfo32(settings, pinfo::WATERMARK_MODE);
    if (compatible) {
        OverwriteSettingsCopy(job, settings);
        job.orientation = PInfo16(settings, pinfo::ORIENTATION);
        job.copies = PInfo16(settings, pinfo::COPIES);
        if (job.sheetPageIndex == 0) job.sheetOrientation = job.orientation;
        PlaceLogicalPage(job);
        return 1;
    }

    if (job.pagesPerSheet != newPagesPerSheet && job.sheetPageIndex != 0) {
        CompletePage(job, job.originY, job.originX, 1);
        SpoolFlush(job);
    }
    ReleaseJob(job);
    OverwriteSettingsCopy(job, settings);
    ConfigureJob(job, settings);
    job.jobHeaderPending = 1;
    job.sheetPageIndex = 0;
    PlaceLogicalPage(job);
    SetUpPageFrame(job, settings);
    return 1;
}

}  // namespace drvfb
