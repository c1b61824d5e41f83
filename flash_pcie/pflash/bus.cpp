// The slow end of a bus read, kept out of line: a card that answers at once
// never gets here, so the inlined reads stay small.
#include "pflash/pflash_bus.h"

#include "platform/os.h"

std::uint32_t pflash_bus_read_wait(std::uint32_t window) {
    const std::uint32_t start = os::timeGetTime();
    std::uint32_t word;
    do {
        for (int poll = 0; poll < PFLASH_POLLS_PER_CLOCK_READ; ++poll) {
            pflash_bus_flush_at(window);
            word = os::READ_REGISTER_ULONG(window + PFLASH_REG_READBACK);
            if ((word & PFLASH_READ_BUSY_BIT) == 0) return word;
        }
    } while (!pflash_elapsed(start, PFLASH_BUS_READ_TIMEOUT_MS));
    // One more poll after the limit, for a worker held off the processor past it.
    pflash_bus_flush_at(window);
    return os::READ_REGISTER_ULONG(window + PFLASH_REG_READBACK);
}
