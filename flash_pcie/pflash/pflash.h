// The parallel-flash updater of revision-1 cards.
#pragma once

#include <cstdint>

#include "images/catalogue.h"

// ---- register-window bus ----------------------------------------------------------
#include "pflash/pflash_bus.h"

// ---- flash commands -----------------------------------------------------------------
constexpr std::uint32_t PFLASH_UNLOCK_ADDR1 = 0xAAA;
constexpr std::uint32_t PFLASH_UNLOCK_ADDR2 = 0x555;
constexpr std::uint32_t PFLASH_CMD_UNLOCK1 = 0xAA;
constexpr std::uint32_t PFLASH_CMD_UNLOCK2 = 0x55;
constexpr std::uint32_t PFLASH_CMD_RESET = 0xF0;
constexpr std::uint32_t PFLASH_CMD_PROGRAM = 0xA0;
constexpr std::uint32_t PFLASH_CMD_ERASE_SETUP = 0x80;
constexpr std::uint32_t PFLASH_CMD_SECTOR_ERASE = 0x30;

constexpr std::uint32_t PFLASH_BLOCK_SIZE = 0x10000;
constexpr int PFLASH_BANK_SHIFT = 19;  // bank n starts at flash byte n << 19
constexpr std::uint32_t PFLASH_BANK_SIZE = 1u << PFLASH_BANK_SHIFT;
constexpr int PFLASH_HEADER_SIZE = 8;
constexpr int PFLASH_USER_BYTES = 16;
constexpr int PFLASH_ERASE_POLLS = 50;
constexpr std::uint32_t PFLASH_ERASE_POLL_MS = 100;

// A byte program gives up when the part has neither finished nor shown its
// time-limit bit after this long; its own worst case is well below 1 ms.
constexpr std::uint32_t PFLASH_PROGRAM_TIMEOUT_MS = 100;
// How long the put-back after a failure waits for the part to end an erase
// that the run gave up on: past the longest a sector erase runs before the
// part itself shows its time-limit bit.
constexpr std::uint32_t PFLASH_PUT_BACK_WAIT_MS = 30000;

// One cycle at address 0 that returns the part to reading its array.
void pflash_reset();
// 1 when bit 7 of the byte reads like the data's, 0 when the part showed its
// time-limit bit, a read gave up or the program did not finish in time.
int pflash_program_byte(std::uint32_t address, std::uint32_t data);
// 1 when the sector reads blank within PFLASH_ERASE_POLLS polls, else 0.
int pflash_erase_sector(std::uint32_t address, std::int32_t length);
// 1 when the whole 64 KiB block (the boot block: its four sectors) is blank.
int pflash_erase_block(std::uint32_t address);
// Fills out with the 16 bytes at base + 1 upward: 1 when any is not 0xFF, 0
// when all are; -1 when a read gave up, out then holding the bytes before it.
int pflash_read_user_bytes(std::uint32_t base, std::uint8_t out[16]);
// 1 when the bank's 8 top bytes, read downward, equal image bytes 0 to 7;
// 0 at the first that differs; -1 when a read gave up.
int pflash_header_matches(std::uint32_t bank, const std::uint8_t* image);

// ---- update sequence -------------------------------------------------------------------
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
