// Recording handles of a job.
#include "modes/recordings.h"

namespace drvfb {

void CloseRecordingFiles(Recordings& recordings) {
    PlatformFile** files[] = {&recordings.overlayFile,  &recordings.watermarkFile, &recordings.duplexFile,
                              &recordings.bookletFile,  &recordings.pageOrderFile, &recordings.instructionFile};
    for (PlatformFile** file : files) {
        PlatformCloseFile(*file);
        *file = nullptr;
    }
}

}  // namespace drvfb
