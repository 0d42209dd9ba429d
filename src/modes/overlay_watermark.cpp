// Overlay forms and watermarks: a job's command stream recorded once as
// plain records, and drawn into later jobs: the overlay under the content at
// each new sheet, the watermark over each page. The overlay's prompts take
// their texts from the message texts file.
#include "modes/modes.h"

namespace drvfb {

namespace {

constexpr u32 TEXT_UNITS = 256;
constexpr char16_t OVERLAY_SECTION[] = u"COLORFB";
constexpr char16_t WATERMARK_PORTRAIT[] = u"\\lumo3.wmp";
constexpr char16_t WATERMARK_LANDSCAPE[] = u"\\lumo3.wml";

// A text of the message texts file; the key's own name when it is missing.
void MessageText(const char16_t* key, char16_t* out) {
    char16_t path[RECORDING_PATH_UNITS];
    if (!SystemFilePath(MESSAGE_TEXTS_FILE, path, RECORDING_PATH_UNITS)) {
        Utf16Copy(out, TEXT_UNITS, key);
        return;
    }
    PlatformProfileString(OVERLAY_SECTION, key, key, out, TEXT_UNITS, path);
}

bool WatermarkPath(u16 orientation, char16_t* out) {
    return SystemFilePath(orientation == 0 ? WATERMARK_PORTRAIT : WATERMARK_LANDSCAPE, out, RECORDING_PATH_UNITS);
}

// Opens a recorded file for reading, not shared, creating it empty when it is
// missing, and feeds its records at the current origin.
u16 ReplayFile(const ModeJob& job, const char16_t* path) {
    PlatformFile* file = PlatformOpenFile(path, FileOpen::OPEN_ALWAYS, true);
    if (!file) return 0;
    const u16 result = ReplayRecordStream(job, file, job.settings.originY, job.settings.originX);
    PlatformCloseFile(file);
    return result;
}

}  // namespace

u16 CreateOverlayFile(const ModeJob& job) {
    Recordings& r = job.recordings;
    char16_t caption[TEXT_UNITS];
    char16_t line[TEXT_UNITS];
    MessageText(u"OVERLAYCREATE_STR", caption);
    MessageText(u"OVERLAYCREATE_STR1", line);
    char16_t text[TEXT_UNITS + 1 + OVERLAY_PATH_UNITS];
    Utf16Copy(text, sizeof text / sizeof text[0], line);
    Utf16Append(text, sizeof text / sizeof text[0], u"\n");
    Utf16Append(text, sizeof text / sizeof text[0], r.overlayPath);
    if (PlatformMessageBox(text, caption, MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND) != ID_OK) return 1;
    PlatformCloseFile(r.overlayFile);
    r.overlayWanted = 1;
    r.overlayFile = PlatformOpenFile(r.overlayPath, FileOpen::CREATE_ALWAYS, true);
    return r.overlayFile ? 1 : 0;
}

u16 ConfirmOverlayLoad(const ModeJob& job, u32& overlayMode) {
    if (job.settings.overlayConfirm == 0) {
        overlayMode = 2;
        return 1;
    }
    char16_t caption[TEXT_UNITS];
    MessageText(u"OVERLAYLOAD_STR", caption);
    const int answer =
        PlatformMessageBox(job.recordings.overlayPath, caption, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    overlayMode = answer == ID_YES ? 2 : 0;
    return 1;
}

u16 ReplayOverlay(const ModeJob& job) {
    if (job.recordings.overlayPath[0] == 0) return 1;
    return ReplayFile(job, job.recordings.overlayPath);
}

u16 CreateWatermarkFile(const ModeJob& job) {
    Recordings& r = job.recordings;
    PlatformCloseFile(r.watermarkFile);
    r.watermarkFile = nullptr;
    r.watermarkWanted = 1;
    char16_t path[RECORDING_PATH_UNITS];
    if (!WatermarkPath(job.settings.orientation, path)) return 0;
    r.watermarkFile = PlatformOpenFile(path, FileOpen::CREATE_ALWAYS, true);
    return r.watermarkFile ? 1 : 0;
}

u16 ReplayWatermark(const ModeJob& job) {
    char16_t path[RECORDING_PATH_UNITS];
    if (!WatermarkPath(job.settings.orientation, path)) return 0;
    return ReplayFile(job, path);
}

}  // namespace drvfb
