// Decoders of the three band payload methods, for the inspector and the
// encoders' round-trip tests. They check everything the formats fix and
// report the first violation with its byte offset in the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drvfb::tool {

struct DecodeResult {
    bool ok = true;
    size_t offset = 0;     // payload offset of the first violation
    std::string message;   // what is wrong, empty when ok
};

// Decodes `payload` (method 4, 6 or 16) into `band`, which holds
// lines * bytesPerLine bytes and is cleared first.
DecodeResult DecodeBand(uint8_t method, const uint8_t* payload, size_t payloadLength, uint8_t* band,
                        uint16_t lines, uint16_t bytesPerLine);
DecodeResult DecodeByteRuns(const uint8_t* payload, size_t payloadLength, uint8_t* band,
                            uint16_t lines, uint16_t bytesPerLine);
DecodeResult DecodeRunVectors(const uint8_t* payload, size_t payloadLength, uint8_t* band,
                              uint16_t lines, uint16_t bytesPerLine);
DecodeResult DecodeBlockDictionary(const uint8_t* payload, size_t payloadLength, uint8_t* band,
                                   uint16_t lines, uint16_t bytesPerLine);

}  // namespace drvfb::tool
