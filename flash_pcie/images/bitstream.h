// Words of a revision-2 (7-series) bitstream that the tool and the build's
// image generator both name: the warm-boot jump at words 21 to 24, which
// points the warm-boot start address at the main area and restarts there.
// Values as the configuration logic reads them, big-endian in the image.
#pragma once

#include <cstdint>

// Word `index` of a bitstream, read in its big-endian byte order.
inline std::uint32_t bitstream_word(const std::uint8_t* data, int index) {
    const std::uint8_t* p = data + 4 * index;
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

constexpr int BITSTREAM_WARM_BOOT_WORD = 21;                  // the first word of the jump
constexpr std::uint32_t BITSTREAM_WRITE_WBSTAR = 0x30020001u;  // header: one word to the start-address register
constexpr std::uint32_t BITSTREAM_MAIN_AREA_START = 0x00220000u;  // the main area's first flash byte
constexpr std::uint32_t BITSTREAM_WRITE_CMD = 0x30008001u;     // header: one word to the command register
constexpr std::uint32_t BITSTREAM_CMD_IPROG = 0x0000000Fu;     // the command that restarts configuration
