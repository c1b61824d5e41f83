// A revision-1 card: a 1 MiB byte-mode parallel NOR flash with a bottom boot
// block, reached only through the card's register window.
//
// Emulated:
//   - the array: erased bytes read 0xFF, programming only clears bits
//     (new = old AND data); programming a 1 into a cell that holds 0 cannot
//     succeed and ends in the part's time-limit status, as on the real part;
//   - the sector map: boot sectors of 16, 8, 8 and 32 KiB at 0, then fifteen
//     64 KiB sectors;
//   - the command state machine in byte mode: unlock cycles 0xAA@0xAAA and
//     0x55@0x555 (address bits 0-11 decoded, the rest ignored, as the part
//     does), reset 0xF0 at any address from any command state, byte program
//     0xA0 then address/data, sector erase 0x80 + unlock pair + 0x30 at an
//     address inside the sector; any other cycle returns the machine to
//     reading the array;
//   - the embedded program: lasts program_time_ns; meanwhile every read
//     answers status: DQ7 the complement of the data's bit 7, DQ6 toggling
//     on each read. A byte that cannot program sets DQ5 after
//     program_limit_ns and the part answers status until it is reset;
//   - the embedded erase: the sector is first preprogrammed to 0x00, byte by
//     byte upward from its start over the first preprogram_time_ns /
//     erase_time_ns of the erase's time, then erased to 0xFF when that time
//     has passed; meanwhile reads answer status (DQ7 0, DQ6 toggling, DQ3 1,
//     DQ2 toggling on reads inside the sector) and every write is ignored
//     (and counted). An erase that never completes keeps answering status,
//     sets DQ5 after erase_limit_ns and then accepts reset;
//   - timing that varies within the part's datasheet ranges, drawn from
//     timing_seed: byte programs of 6 to 200 us, sector erases of 0.5 to
//     3.5 s for 64 KiB (shorter for the boot sectors), reads that now and
//     then stay not ready for a few polls;
//   - power loss at any moment: an unfinished program leaves part of the bits
//     it was clearing cleared, an unfinished pre-program the bytes it reached
//     at 0x00, an erase cut after its pre-program every cell part erased
//     (the more bits read 1, the longer it ran); until power comes back the
//     window reads all ones and stores are lost;
//   - the register window: a store of the bus word at 0x30 runs one bus cycle
//     at once; a read's byte shows at 0x1C0 after read_latency_ns, bit 8 set
//     until then; the flush is a store of 0xFFFFFFFF at 0x1FC followed by a
//     load of 0x1280. Every departure from that protocol is counted, and so
//     is every command written while the part is busy (the part ignores it,
//     but an updater that sends one is wrong): only a reset after DQ5 counts
//     as a command then;
//   - the driver's flash-byte read: what a bus read of the address returns;
//   - faults: bytes that never program, stuck bits (cells that hold one
//     value whatever is programmed or erased: a bit stuck at 1 programs
//     without complaint and reads 1, a bit stuck at 0 lets the erase complete
//     and reads 0), sectors whose erase never completes, and those of the
//     base Card (failed driver calls, a card that stops answering).
// Not emulated: word mode, autoselect and CFI queries, chip erase, unlock
// bypass, erase suspend and resume, further sectors queued within the erase
// time-out window, sector protection, the ready/busy pin, power-up timing.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace sim {

constexpr std::uint32_t REV1_FLASH_SIZE = 0x100000;

struct FlashSector {
    std::uint32_t start;
    std::uint32_t length;
};

// The sector that holds a flash byte address (below REV1_FLASH_SIZE).
FlashSector rev1_sector_of(std::uint32_t address);

class Rev1Card : public Card {
public:
    Rev1Card();

    // The array as the part holds it; tests may fill it directly.
    std::vector<std::uint8_t> array;

    // Timing on the virtual clock.
    std::uint64_t program_time_ns = 9'000;            // one byte, typical
    std::uint64_t program_limit_ns = 300'000;         // DQ5 for a byte that cannot program
    std::uint64_t erase_time_ns = 700'000'000;        // one sector, typical
    std::uint64_t preprogram_time_ns = 100'000'000;   // the erase's first part: the sector to 0x00
    std::uint64_t erase_limit_ns = 15'000'000'000;    // DQ5 for an erase that never completes (NEVER: no DQ5)
    std::uint64_t read_latency_ns = 150;              // bus word to read-back ready
    std::uint64_t load_extra_ns = 0;                  // added to every window load (round trip)
    // Non-zero: every program, erase and read draws its time, within the
    // part's datasheet ranges, from a sequence that this seed starts,
    // instead of the fixed times above.
    std::uint64_t timing_seed = 0;

    // What the read-back word carries in bits 9-31.
    std::uint32_t readback_high_bits = 0x2A000000u;

    // Faults.
    std::set<std::uint32_t> never_programs;           // byte addresses
    std::set<std::uint32_t> erase_never_completes;    // sector start addresses
    struct StuckBit {
        std::uint32_t address;
        std::uint8_t mask;   // the stuck bits
        std::uint8_t value;  // what they hold
    };
    std::vector<StuckBit> stuck_bits;

    // Called after every command that changed the array, with the range that
    // it changed: a byte programmed, a sector preprogrammed (when its
    // pre-program is done), a sector erased, and what a power loss left of an
    // unfinished command. A hook may cut the power (power_off).
    std::function<void(std::uint32_t address, std::uint32_t length)> after_command;
    // Called when an embedded program or erase starts, with its range.
    std::function<void(std::uint32_t address, std::uint32_t length)> on_command_start;

    // Counters.
    std::uint64_t protocol_violations = 0;
    std::string first_violation;
    std::uint64_t wrong_cycles = 0;   // cycles that fit no command sequence
    std::uint64_t bus_writes = 0;
    std::uint64_t bus_reads = 0;
    std::uint64_t programs = 0;       // embedded programs started
    std::uint64_t erases = 0;         // embedded erases started
    std::uint64_t resets = 0;
    std::uint64_t busy_ns = 0;        // time the part spent in embedded operations

    // True while an embedded program or erase runs or the part shows DQ5.
    bool busy();
    // True when no bus word waits for its flush and no flush is half done.
    bool bus_idle() const { return !flush_owed_ && !half_flush_; }

    // Power off (unless it is off already) and on: the state machine reads
    // the array, a running operation is abandoned where it stands, the window
    // protocol starts afresh.
    void power_cycle();
    // The power fails now: the array stays as the part had it at this moment.
    void power_off();
    // The power fails at the first access at or after this moment, with the
    // array as the part had it at the moment itself; power_cycle clears it.
    static constexpr std::uint64_t NEVER = ~std::uint64_t{0};
    std::uint64_t power_lost_at_ns = NEVER;
    bool powered() const { return powered_; }
    // The time the running program or erase takes in all, as drawn when it
    // started, and the first part of an erase's time that its pre-program
    // takes; for a hook that cuts the power at a given point of it.
    std::uint64_t operation_ns() const { return op_done_ - op_start_; }
    std::uint64_t preprogram_span() const;

    std::uint32_t flash_byte(std::uint32_t address) override;
    std::uint32_t window_load(std::uint32_t offset) override;
    void window_store(std::uint32_t offset, std::uint32_t value) override;

private:
    enum class Cmd { read, unlock1, unlock2, program_setup, erase_setup, erase_unlock1, erase_unlock2 };
    enum class Op { none, program, erase };

    void settle() { settle_at(now_ns()); }
    void settle_at(std::uint64_t now);
    void preprogram_until(std::uint64_t now);
    void lose_power(std::uint64_t at);
    bool power_fails();
    void bus_cycle_write(std::uint32_t address, std::uint8_t data);
    std::uint8_t bus_cycle_read(std::uint32_t address);
    void wrong_cycle();
    void start_program(std::uint32_t address, std::uint8_t data);
    void start_erase(std::uint32_t address);
    void changed(std::uint32_t address, std::uint32_t length);
    std::uint8_t apply_stuck(std::uint32_t address, std::uint8_t v) const;
    void violation(const char* what);
    std::uint64_t draw(std::uint64_t low, std::uint64_t high);

    Cmd cmd_ = Cmd::read;
    Op op_ = Op::none;
    bool op_fails_ = false;        // the running operation never completes
    bool timed_out_ = false;       // DQ5 shown
    std::uint64_t op_start_ = 0;
    std::uint64_t op_done_ = 0;    // completion time of an operation that completes
    std::uint32_t op_address_ = 0;
    std::uint32_t op_length_ = 0;
    std::uint8_t op_data_ = 0;
    std::uint32_t preprogrammed_ = 0;  // bytes of the erased sector at 0x00 so far
    bool powered_ = true;
    bool dq6_ = false;
    bool dq2_ = false;

    // Window protocol.
    bool flush_owed_ = false;      // a bus word was stored and not yet flushed
    bool half_flush_ = false;      // 0x1FC stored, 0x1280 not yet loaded
    bool readback_armed_ = false;  // a flush completed since the last bus word or read-back load
    bool read_cycle_ = false;      // the last bus word was a read
    std::uint8_t readback_byte_ = 0;
    std::uint8_t readback_shown_ = 0;
    std::uint64_t readback_ready_ = 0;
    std::uint64_t timing_state_ = 0;
};

}  // namespace sim
