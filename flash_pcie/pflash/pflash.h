// The parallel-flash updater of revision-1 cards.
#pragma once

#include <cstdint>

// ---- register-window bus ----------------------------------------------------------
constexpr std::uint32_t PFLASH_REG_BUS = 0x30;
constexpr std::uint32_t PFLASH_REG_READBACK = 0x1C0;
constexpr std::uint32_t PFLASH_REG_DUMMY_WRITE = 0x1FC;
constexpr std::uint32_t PFLASH_REG_DUMMY_READ = 0x1280;
constexpr std::uint32_t PFLASH_READ_BUSY_BIT = 0x100;
constexpr std::uint32_t PFLASH_BUS_WRITE_BIT = 0x80000000u;

void pflash_bus_flush();
void pflash_bus_write(std::uint32_t address, std::uint32_t data);
std::uint32_t pflash_bus_read(std::uint32_t address);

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
constexpr std::uint32_t PFLASH_BANK_SIZE = 0x80000;
constexpr int PFLASH_HEADER_SIZE = 8;
constexpr int PFLASH_USER_BYTES = 16;
constexpr int PFLASH_ERASE_POLLS = 50;
constexpr std::uint32_t PFLASH_ERASE_POLL_MS = 100;

void pflash_reset();
int pflash_program_byte(std::uint32_t address, std::uint32_t data);
int pflash_erase_sector(std::uint32_t address, std::int32_t length);
int pflash_erase_block(std::uint32_t address);
int pflash_read_user_bytes(std::uint32_t base, std::uint8_t out[16]);
int pflash_header_matches(std::uint32_t bank, const std::uint8_t* image);

// ---- update sequence -------------------------------------------------------------------
constexpr std::int32_t PFLASH_IMAGE_SIZE = 480148;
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

std::int32_t pflash_update();
