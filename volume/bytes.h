// The tools' byte accessors: little-endian loads of on-disk integers, and the code
// page 932 lead-byte test. Every part of the tools reads its integers and tells its characters
// apart through these and no others.
//
// The tools and the host DOS share no code on purpose, these accessors included: the host DOS in
// dos/host/ has its own, so that a fault on one side is never mirrored on the other, where it
// would cancel out in every test; and a port of the tools to a real DOS carries nothing of the
// host. The test fixture builder in tests/support/ keeps a third set for the same reason.
#pragma once

#include <cstdint>

inline uint16_t load_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A code page 932 lead byte: its character is it and the byte after it. The ranges are fixed;
// the code page that DOS reports is not consulted.
inline bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
