// Band payload decoders. (stub)
#include "band_decode.h"

#include <cstring>

namespace drvfb::tool {

namespace {
DecodeResult NotYet() { return {false, 0, "decoder not built yet"}; }
}

DecodeResult DecodeBand(uint8_t method, const uint8_t* payload, size_t n, uint8_t* band, uint16_t lines,
                        uint16_t bpl) {
    switch (method) {
    case 4: return DecodeRunVectors(payload, n, band, lines, bpl);
    case 6: return DecodeByteRuns(payload, n, band, lines, bpl);
    case 16: return DecodeBlockDictionary(payload, n, band, lines, bpl);
    default: return {false, 0, "unknown method"};
    }
}
DecodeResult DecodeByteRuns(const uint8_t*, size_t, uint8_t*, uint16_t, uint16_t) { return NotYet(); }
DecodeResult DecodeRunVectors(const uint8_t*, size_t, uint8_t*, uint16_t, uint16_t) { return NotYet(); }
DecodeResult DecodeBlockDictionary(const uint8_t*, size_t, uint8_t*, uint16_t, uint16_t) { return NotYet(); }

}  // namespace drvfb::tool
