// Recorded command-stream job modes. Not built yet.
#include "modes/modes.h"
