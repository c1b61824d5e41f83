// The flash commands of revision-1 cards: the JEDEC command set of a byte-mode
// parallel NOR flash with a bottom boot block, built from bus cycles. They are
// inline so that the update's per-byte loops compile down to the window
// accesses alone. Only pflash_reset sends a reset: the part returns to reading
// its array by itself when a program or an erase ends.
#pragma once

#include <cstdint>

#include "pflash/pflash_bus.h"
#include "platform/os.h"

constexpr std::uint32_t PFLASH_UNLOCK_ADDR1 = 0xAAA;
constexpr std::uint32_t PFLASH_UNLOCK_ADDR2 = 0x555;
constexpr std::uint32_t PFLASH_CMD_UNLOCK1 = 0xAA;
constexpr std::uint32_t PFLASH_CMD_UNLOCK2 = 0x55;
constexpr std::uint32_t PFLASH_CMD_RESET = 0xF0;
constexpr std::uint32_t PFLASH_CMD_PROGRAM = 0xA0;
constexpr std::uint32_t PFLASH_CMD_ERASE_SETUP = 0x80;
constexpr std::uint32_t PFLASH_CMD_SECTOR_ERASE = 0x30;

// Status bits of a byte read while the part is busy.
constexpr std::uint32_t PFLASH_DQ7 = 0x80;  // the complement of the data's bit 7 until a program ends
constexpr std::uint32_t PFLASH_DQ6 = 0x40;  // toggles on every read while the part is busy
constexpr std::uint32_t PFLASH_DQ5 = 0x20;  // the part exceeded its internal time limit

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

// How a command that writes or waits ended. NO_ANSWER: a bus read gave up, the
// card has stopped answering, and nothing more is to be asked of it; FAILED:
// the part answered but did not do what it was told.
enum class CommandResult { DONE, FAILED, NO_ANSWER };
// What the user bytes of an area hold.
enum class UserBytes { SOME_SET, ALL_BLANK, NO_ANSWER };
// How a bank's header compares with an image's.
enum class HeaderMatch { MATCHES, DIFFERS, NO_ANSWER };

// One cycle at address 0 that returns the part to reading its array.
inline void pflash_reset() { pflash_bus_write(0, PFLASH_CMD_RESET); }

// The two unlock cycles and a command, all at the byte-mode addresses.
[[gnu::always_inline]] inline void pflash_command(std::uint32_t command) {
    pflash_bus_write(PFLASH_UNLOCK_ADDR1, PFLASH_CMD_UNLOCK1);
    pflash_bus_write(PFLASH_UNLOCK_ADDR2, PFLASH_CMD_UNLOCK2);
    pflash_bus_write(PFLASH_UNLOCK_ADDR1, command);
}

// Programs one byte and waits by data polling: DONE when bit 7 reads like the
// data's; FAILED when the part showed its time-limit bit and the read after it
// still differs in bit 7, or when the wait outlasted PFLASH_PROGRAM_TIMEOUT_MS;
// NO_ANSWER when a read gave up. Only bit 7 decides; the clock is looked at
// only after PFLASH_POLLS_PER_CLOCK_READ polls, so a part that finishes at
// once costs the window accesses and nothing more.
[[gnu::always_inline]] inline CommandResult pflash_program_byte(std::uint32_t address, std::uint32_t data) {
    pflash_command(PFLASH_CMD_PROGRAM);
    pflash_bus_write(address, data);
    const std::uint32_t bit7 = data & PFLASH_DQ7;
    int polls = 0;
    bool clock_started = false;
    std::uint32_t start = 0;
    for (;;) {
        std::uint32_t word = pflash_bus_read(address);
        if (pflash_bus_gave_up(word)) return CommandResult::NO_ANSWER;
        if ((word & PFLASH_DQ7) == bit7) return CommandResult::DONE;
        if (word & PFLASH_DQ5) {
            word = pflash_bus_read(address);
            if (pflash_bus_gave_up(word)) return CommandResult::NO_ANSWER;
            return (word & PFLASH_DQ7) == bit7 ? CommandResult::DONE : CommandResult::FAILED;
        }
        if (++polls < PFLASH_POLLS_PER_CLOCK_READ) continue;
        polls = 0;
        if (!clock_started) {
            start = os::timeGetTime();
            clock_started = true;
        } else if (pflash_elapsed(start, PFLASH_PROGRAM_TIMEOUT_MS)) {
            // One more read after the limit, so that a worker held off the
            // processor past it does not give up on a part that finished.
            word = pflash_bus_read(address);
            if (pflash_bus_gave_up(word)) return CommandResult::NO_ANSWER;
            return (word & PFLASH_DQ7) == bit7 ? CommandResult::DONE : CommandResult::FAILED;
        }
    }
}

// Erases the sector that starts at `address`, `length` bytes long. No status
// bit is polled: the blank scan, from the sector's first byte upward after
// each sleep, is both the wait for the erase and its proof. DONE when a scan
// read the whole sector as 0xFF; FAILED when the last of PFLASH_ERASE_POLLS
// scans still met another byte; NO_ANSWER when a read gave up.
inline CommandResult pflash_erase_sector(std::uint32_t address, std::int32_t length) {
    pflash_command(PFLASH_CMD_ERASE_SETUP);
    pflash_bus_write(PFLASH_UNLOCK_ADDR1, PFLASH_CMD_UNLOCK1);
    pflash_bus_write(PFLASH_UNLOCK_ADDR2, PFLASH_CMD_UNLOCK2);
    pflash_bus_write(address, PFLASH_CMD_SECTOR_ERASE);
    for (int poll = 0; poll < PFLASH_ERASE_POLLS; ++poll) {
        os::Sleep(PFLASH_ERASE_POLL_MS);
        std::int32_t n = 0;
        for (; n < length; ++n) {
            const std::uint32_t word = pflash_bus_read(address + static_cast<std::uint32_t>(n));
            if (pflash_bus_gave_up(word)) return CommandResult::NO_ANSWER;
            if ((word & 0xFF) != 0xFF) break;
        }
        if (n == length) return CommandResult::DONE;
    }
    return CommandResult::FAILED;
}

// Erases the 64 KiB block at `address`, a multiple of PFLASH_BLOCK_SIZE. The
// boot block at 0 is four sectors, erased in ascending order; the first that
// does not end DONE ends the block erase with its result, and the sectors
// after it get no command.
inline CommandResult pflash_erase_block(std::uint32_t address) {
    if (address != 0) return pflash_erase_sector(address, static_cast<std::int32_t>(PFLASH_BLOCK_SIZE));
    static constexpr struct {
        std::uint32_t start;
        std::int32_t length;
    } BOOT_SECTORS[4] = {{0x0000, 0x4000}, {0x4000, 0x2000}, {0x6000, 0x2000}, {0x8000, 0x8000}};
    for (const auto& s : BOOT_SECTORS) {
        const CommandResult r = pflash_erase_sector(s.start, s.length);
        if (r != CommandResult::DONE) return r;
    }
    return CommandResult::DONE;
}

// Reads the PFLASH_USER_BYTES bytes at base + 1 upward into `out`, all of
// them: SOME_SET when any is not 0xFF, ALL_BLANK when all are; NO_ANSWER when
// a read gave up, `out` then holding the bytes before it.
inline UserBytes pflash_read_user_bytes(std::uint32_t base, std::uint8_t out[PFLASH_USER_BYTES]) {
    UserBytes result = UserBytes::ALL_BLANK;
    for (int i = 0; i < PFLASH_USER_BYTES; ++i) {
        const std::uint32_t word = pflash_bus_read(base + 1 + static_cast<std::uint32_t>(i));
        if (pflash_bus_gave_up(word)) return UserBytes::NO_ANSWER;
        out[i] = static_cast<std::uint8_t>(word);
        if (out[i] != 0xFF) result = UserBytes::SOME_SET;
    }
    return result;
}

// Compares the bank's PFLASH_HEADER_SIZE top bytes, read downward from its top
// byte, with image bytes 0 upward: DIFFERS at the first that differs, without
// reading further; NO_ANSWER when a read gave up.
inline HeaderMatch pflash_header_matches(std::uint32_t bank, const std::uint8_t* image) {
    const std::uint32_t top = (bank << PFLASH_BANK_SHIFT) + PFLASH_BANK_SIZE - 1;
    for (std::uint32_t i = 0; i < PFLASH_HEADER_SIZE; ++i) {
        const std::uint32_t word = pflash_bus_read(top - i);
        if (pflash_bus_gave_up(word)) return HeaderMatch::NO_ANSWER;
        if ((word & 0xFF) != image[i]) return HeaderMatch::DIFFERS;
    }
    return HeaderMatch::MATCHES;
}

// Waits until the part has left an operation that was given up on: an erase
// that outlasted its polls may still be running, and until it ends the part
// ignores every command. Reads `address` in pairs, PFLASH_ERASE_POLL_MS
// apart: DONE when DQ6 reads the same twice (the part reads its array again)
// or the part shows its time-limit bit (it then takes a reset); FAILED when it
// is still busy after PFLASH_PUT_BACK_WAIT_MS; NO_ANSWER when a read gave up.
inline CommandResult pflash_wait_idle(std::uint32_t address) {
    const std::uint32_t start = os::timeGetTime();
    for (;;) {
        const std::uint32_t first = pflash_bus_read(address);
        const std::uint32_t second = pflash_bus_read(address);
        if (pflash_bus_gave_up(first) || pflash_bus_gave_up(second)) return CommandResult::NO_ANSWER;
        if (((first ^ second) & PFLASH_DQ6) == 0 || (second & PFLASH_DQ5) != 0) return CommandResult::DONE;
        if (pflash_elapsed(start, PFLASH_PUT_BACK_WAIT_MS)) return CommandResult::FAILED;
        os::Sleep(PFLASH_ERASE_POLL_MS);
    }
}
