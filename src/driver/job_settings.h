// The job's settings as taken from the settings record (PInfo) by
// ConfigureJob; the page-start and settings-change steps refresh some of them.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

constexpr u32 OVERLAY_PATH_CAPACITY = 520;  // UTF-16 units, terminator included

struct JobSettings {
    u16 resolution;        // 300 or 600 (page records may carry others)
    u16 retMode;
    u16 copies;
    u8 paperKind;          // 0..15; 15 = custom
    u16 paperSource;
    u16 icmValue1, icmValue2, icmValue3;
    u16 colorMatching;
    u16 mediaType;
    u16 altitude;
    u16 density;
    u16 icmValues4to10[7];
    u16 economode;
    u16 powerSaveTime;
    u16 pagesPerSheet;     // 1, 2, 4, 9, 16
    u32 overlayMode;       // 0 none, 1 create, 2 load
    u32 overlayConfirm;
    u16 watermarkMode;     // 0 none, 1 record, 2 apply
    u16 manualDuplex;
    u16 booklet;
    u16 tilesPerSide;      // poster: n x n sheets; 0 = off
    u16 tileOverlap;
    u16 customWidth;       // pixels
    u16 customHeight;      // lines
    u16 pageOrder;         // 0 off, 1 reverse, 2 odd, 3 even
    u32 instructionPage;
    u32 watermarkFirstPageOnly;
    u16 monochrome;        // non-zero: plane K only
    u32 jamRecovery;
    u32 pageBorders;
    u32 jobTimeout;
    u32 backSidesForward;
    u32 reprint;
    u16 halftoneSelect;    // screen and tone curve selector
};

// Copies every field of a record into settings, as ConfigureJob takes them
// (before its validation of resolution and pages per sheet).
void CopySettings(JobSettings& settings, const u8* record);

}  // namespace drvfb
