// N-up imposition and page borders: where each logical page lies on its
// sheet, and the frame drawn around it.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

// Origin of the current logical page on its sheet.
void PlaceLogicalPage(JobState& job);

// Queues the border commands of the current logical page.
u16 QueuePageBorder(JobState& job);

}  // namespace drvfb
