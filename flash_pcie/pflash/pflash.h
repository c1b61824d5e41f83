// The parallel-flash updater of revision-1 cards: the update of the two banks.
#pragma once

#include <cstdint>

#include "images/catalogue.h"
#include "pflash/pflash_commands.h"

constexpr std::int32_t PFLASH_IMAGE_SIZE = REV1_IMAGE_LENGTH;
constexpr std::uint32_t PFLASH_MARKER = 0x5A;
constexpr std::uint32_t PFLASH_MARKER_ADDR = 0x80000;
constexpr std::uint32_t PFLASH_SERIAL_ADDR = 0x80009;

constexpr std::uint32_t PFLASH_ERR_HEADER_CLEAR = 0x10000000u;
constexpr std::uint32_t PFLASH_ERR_ERASE = 0x20000000u;
constexpr std::uint32_t PFLASH_ERR_PROGRAM = 0x30000000u;
constexpr std::uint32_t PFLASH_ERR_VERIFY = 0x40000000u;
constexpr std::uint32_t PFLASH_ERR_HEADER_WRITE = 0x50000000u;
constexpr std::uint32_t PFLASH_ERR_HEADER_CHECK = 0x60000008u;
constexpr std::uint32_t PFLASH_ERR_RESTORE_WRITE = 0x70000008u;
constexpr std::uint32_t PFLASH_ERR_RESTORE_CHECK = 0x80000008u;
// A read that gave up where no step above was running: the marker, the save
// of the user bytes, the look at the banks' headers.
constexpr std::uint32_t PFLASH_ERR_MARKER_READ = 0x90000000u;
constexpr std::uint32_t PFLASH_ERR_USER_READ = 0xA0000000u;
constexpr std::uint32_t PFLASH_ERR_HEADER_READ = 0xB0000000u;

// Brings the open revision-1 card's flash up to date; 0 success (also when
// nothing was to be written), 1 failure with its code in update_status.
std::int32_t pflash_update();
