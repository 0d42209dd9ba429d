// UTF-16 <-> UTF-8 conversion for the platform layer: paths and INI texts
// arrive as UTF-16 in Windows form, the system wants UTF-8.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

// Converts a zero-terminated UTF-16 string to zero-terminated UTF-8 in out
// (capacity bytes). With mapSeparators, '\' becomes '/'. An unpaired
// surrogate becomes U+FFFD. Returns false (out empty) when it does not fit.
bool Utf16ToUtf8(const char16_t* s, char* out, u32 capacity, bool mapSeparators);

// Decodes `count` bytes of UTF-8 into UTF-16 units. A byte that does not
// start a valid sequence is taken as one Latin-1 character. Writes at most
// capacity units (no terminator) and returns the number of units the whole
// text needs.
u32 Utf8ToUtf16(const u8* s, u32 count, char16_t* out, u32 capacity);

}  // namespace drvfb
