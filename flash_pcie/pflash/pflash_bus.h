// The register-window bus of revision-1 cards. Every flash access is one
// byte carried by the bus word; a flush follows every store of it and comes
// before every look at a read's result. The operations are always inlined so
// that in the product nothing stands between the updater's loops and the
// card's registers but the volatile accesses themselves.
#pragma once

#include <cstdint>

#include "card/card.h"
#include "platform/os.h"

constexpr std::uint32_t PFLASH_REG_BUS = 0x30;
constexpr std::uint32_t PFLASH_REG_READBACK = 0x1C0;
constexpr std::uint32_t PFLASH_REG_DUMMY_WRITE = 0x1FC;
constexpr std::uint32_t PFLASH_REG_DUMMY_READ = 0x1280;
constexpr std::uint32_t PFLASH_READ_BUSY_BIT = 0x100;
constexpr std::uint32_t PFLASH_BUS_WRITE_BIT = 0x80000000u;

// A read gives up when the card has kept its result not ready for this long;
// a healthy card answers within microseconds.
constexpr std::uint32_t PFLASH_BUS_READ_TIMEOUT_MS = 100;
// Not-ready polls between two looks at the clock, so that a card that answers
// at once costs no clock reads.
constexpr int PFLASH_POLLS_PER_CLOCK_READ = 64;

[[gnu::always_inline]] inline void pflash_bus_flush_at(std::uint32_t window) {
    os::WRITE_REGISTER_ULONG(window + PFLASH_REG_DUMMY_WRITE, 0xFFFFFFFFu);
    static_cast<void>(os::READ_REGISTER_ULONG(window + PFLASH_REG_DUMMY_READ));
}

[[gnu::always_inline]] inline void pflash_bus_flush() { pflash_bus_flush_at(register_window.load(std::memory_order_relaxed)); }

// Puts one byte on the flash bus (only the low 8 bits of data count).
[[gnu::always_inline]] inline void pflash_bus_write(std::uint32_t address, std::uint32_t data) {
    const std::uint32_t window = register_window.load(std::memory_order_relaxed);
    os::WRITE_REGISTER_ULONG(window + PFLASH_REG_BUS, PFLASH_BUS_WRITE_BIT | (address << 8) | (data & 0xFF));
    pflash_bus_flush_at(window);
}

// True when a word from pflash_bus_read says that the read gave up.
[[gnu::always_inline]] inline bool pflash_bus_gave_up(std::uint32_t word) { return (word & PFLASH_READ_BUSY_BIT) != 0; }

// True once more than `limit_ms` have passed since `start`, across a wrap
// of the clock; a difference of limit_ms + 1 ticks is at least limit_ms.
inline bool pflash_elapsed(std::uint32_t start, std::uint32_t limit_ms) {
    return static_cast<std::uint32_t>(os::timeGetTime() - start) > limit_ms;
}

// The part of a read that waits for a slow card; see pflash_bus_read.
std::uint32_t pflash_bus_read_wait(std::uint32_t window);

// Fetches one byte: answers the read-back word, the byte in bits 0-7. Bit 8
// is 0 when the card delivered the byte; it is 1 only when the card kept the
// result not ready for PFLASH_BUS_READ_TIMEOUT_MS and the read gave up, and
// then the word carries no byte: every caller tests the bit first.
[[gnu::always_inline]] inline std::uint32_t pflash_bus_read(std::uint32_t address) {
    const std::uint32_t window = register_window.load(std::memory_order_relaxed);
    os::WRITE_REGISTER_ULONG(window + PFLASH_REG_BUS, address << 8);
    for (int poll = 0; poll < PFLASH_POLLS_PER_CLOCK_READ; ++poll) {
        pflash_bus_flush_at(window);
        const std::uint32_t word = os::READ_REGISTER_ULONG(window + PFLASH_REG_READBACK);
        if ((word & PFLASH_READ_BUSY_BIT) == 0) return word;
    }
    return pflash_bus_read_wait(window);
}
