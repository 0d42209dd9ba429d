// Band payloads from the fuzzer: the decoders must never read or write
// outside their buffers, whatever the payload says; and the same bytes taken
// as a band must come back unchanged through every encoder and its decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "band_decode.h"
#include "stream/printer_stream.h"

namespace {

void RoundTrip(const uint8_t* data, size_t size) {
    using namespace drvfb;
    const u16 lines = u16(4 * (1 + data[0] % 16));
    const u16 bpl = u16(1 + data[1] % 64);
    const size_t raw = size_t(lines) * bpl;
    std::vector<u8> band(raw);
    for (size_t i = 0; i < raw && size > 2; ++i) band[i] = data[2 + i % (size - 2)];
    std::vector<u8> payload(PayloadAreaSize(lines, bpl) + 64), decoded(raw);

    const u32 v = EncodeRunVectors(payload.data(), band.data(), lines, bpl, false);
    if (v != EncodeRunVectors(nullptr, band.data(), lines, bpl, true)) __builtin_trap();
    if (v != RUN_VECTORS_REJECTED) {
        if (!tool::DecodeRunVectors(payload.data(), v, decoded.data(), lines, bpl).ok) __builtin_trap();
        if (decoded != band) __builtin_trap();
    }
    const u32 h = EncodeByteRuns(nullptr, band.data(), lines, bpl, true);
    if (h <= payload.size()) {
        if (EncodeByteRuns(payload.data(), band.data(), lines, bpl, false) != h) __builtin_trap();
        if (!tool::DecodeByteRuns(payload.data(), h, decoded.data(), lines, bpl).ok) __builtin_trap();
        if (decoded != band) __builtin_trap();
    }
    const u32 d = EncodeBlockDictionary(payload.data(), band.data(), lines, bpl);
    if (d == 0 || d > PayloadAreaSize(lines, bpl)) __builtin_trap();
    if (!drvfb::tool::DecodeBlockDictionary(payload.data(), d, decoded.data(), lines, bpl).ok) __builtin_trap();
    if (decoded != band) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t methods[3] = {4, 6, 16};
    const uint8_t method = methods[data[0] % 3];
    const uint16_t lines = uint16_t(data[1] % 64);
    const uint16_t bpl = uint16_t(data[2] % 64);
    std::vector<uint8_t> payload(data + 3, data + size);  // exactly the payload: overreads are caught
    std::vector<uint8_t> band(size_t(lines) * bpl);
    drvfb::tool::DecodeBand(method, payload.data(), payload.size(), band.data(), lines, bpl);
    RoundTrip(data, size);
    return 0;
}
