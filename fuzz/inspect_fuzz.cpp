// The inspector on arbitrary printer streams: it must report, never crash,
// read outside the stream or hang, whatever the stream says.
#include <cstddef>
#include <cstdint>

#include "inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    drvfb::tool::InspectOptions options;
    options.maxViolations = 20;
    // An exact-size copy: reads beyond the stream are caught.
    uint8_t* stream = new uint8_t[size ? size : 1];
    for (size_t i = 0; i < size; ++i) stream[i] = data[i];
    drvfb::tool::InspectStream(stream, size, "fuzz", options);
    delete[] stream;
    return 0;
}
