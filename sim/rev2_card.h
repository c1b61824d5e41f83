// The revision-2 card: an 8 MiB serial NOR configuration flash that the card
// operates itself, behind the driver's flash registers.
//
// Emulated:
//   - 128 sectors of 256 pages of 256 bytes; erased state 0xFF at start, or
//     any content loaded by a test;
//   - command register 14: erase a sector (0x80000000 | the sector's first
//     page), program a page (0x40000000 + page) with the data of write buffer
//     6144 as it stood when the command was written, read a page
//     (0x20000000 + page) into read buffer 256;
//   - status register 112: bit 11 set from busy_delay_ns after a command was
//     written until the command has finished;
//   - every command runs for its time on the virtual clock and takes effect
//     whole when it finishes: an erase sets its sector to 0xFF, a program
//     clears bits only (new = old AND data), a read fills the read buffer;
//   - a command written while another runs is ignored, as the part does, and
//     counted in protocol_violations; a command word that is none of the three
//     forms is ignored and counted in bad_commands;
//   - board register 48, a plain word;
//   - faults: stuck bits (a bit that stays 0 or stays 1 whatever is erased
//     or programmed), a command that never finishes (busy until a power
//     cycle), a command whose status reads are lost (all ones until the next
//     command word), and the faults of every Card (failed calls, a card that
//     stops answering);
//   - a hook called after each command has taken effect, and the busy time of
//     the flash summed over all commands.
// Not emulated: partial effects of a command cut short (a command takes
// effect whole when its time has passed, also when the card has stopped
// answering meanwhile, or not at all when it never finishes), the flash
// chip's own protocol (opcodes, status register, write enable, protection),
// suspend and resume, wear, variance of the command times, registers other
// than the four above (they read 0 and ignore stores).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/sim.h"

namespace sim {

struct Rev2Timing {
    std::uint64_t erase_ns = 30000;    // one 64 KiB sector
    std::uint64_t program_ns = 8000;   // one page
    std::uint64_t read_ns = 8000;      // one page into the read buffer
    std::uint64_t busy_delay_ns = 0;   // from the command's write until the status shows busy
};

struct FlashCommand {
    enum Kind { ERASE, PROGRAM, READ };
    Kind kind;
    std::uint32_t page;          // the page; for an erase the sector's first page
    std::uint64_t ordinal;       // commands accepted before this one
    std::uint64_t call_index;    // the card's driver call that wrote the command word
    std::uint64_t start_ns;
    std::uint64_t end_ns;
    std::uint32_t first_byte() const { return page * 256u; }
    std::uint32_t byte_count() const { return kind == ERASE ? 65536u : 256u; }
};

class Rev2Card : public Card {
public:
    static constexpr std::uint32_t FLASH_BYTES = 8u << 20;
    static constexpr std::uint32_t SECTOR_BYTES = 65536;
    static constexpr std::uint32_t PAGE_BYTES = 256;
    static constexpr std::uint32_t REG_COMMAND = 14;
    static constexpr std::uint32_t REG_STATUS = 112;
    static constexpr std::uint32_t REG_BOARD = 48;
    static constexpr std::uint32_t BUF_WRITE = 6144;
    static constexpr std::uint32_t BUF_READ = 256;
    static constexpr std::uint32_t STATUS_BUSY = 0x800;

    Rev2Card(std::uint32_t type, std::uint32_t version, std::uint32_t board_id);

    // Board id in bits 16 to 23; tests may set other bits.
    std::uint32_t board_word = 0;
    Rev2Timing timing;
    // A time profile of a real card: driver calls of some microseconds, a
    // sector erase of hundreds of milliseconds, a page program under 1 ms.
    void use_realistic_timing();

    // The command with this ordinal never finishes; -1: every command does.
    std::int64_t hang_at_command = -1;
    // From the write of the command with this ordinal until the next command
    // word, the status reads all ones, as from a card that briefly stops
    // answering; the command itself runs as usual. -1: none.
    std::int64_t glitch_at_command = -1;
    // Called after each command has taken effect, with the flash already changed.
    std::function<void(const FlashCommand&)> on_command;
    // Every accepted command, logged as it starts (one that never finishes included).
    bool record_commands = false;
    std::vector<FlashCommand> command_log;

    std::uint64_t commands = 0;             // accepted
    std::uint64_t protocol_violations = 0;  // written while another command ran
    std::uint64_t bad_commands = 0;         // none of the three forms
    std::uint64_t busy_ns = 0;              // summed over finished commands

    // The flash content, with every command whose time has passed applied.
    const std::vector<std::uint8_t>& flash();
    // Puts bytes into the flash as they are, as a programmer in the factory would.
    void load(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    void load(std::uint32_t address, const std::vector<std::uint8_t>& data) { load(address, data.data(), data.size()); }
    // From now on the bit `bit` of the byte at `address` reads `value` (0 or 1).
    void stick_bit(std::uint32_t address, int bit, int value);

    // Applies the running command if its time has passed.
    void settle();
    // True while a command runs (a never-ending one included).
    bool running();
    // Power off and on: a command that has not finished is dropped without effect.
    void power_cycle();

    std::uint32_t register_read(std::uint32_t reg) override;
    void register_write(std::uint32_t reg, std::uint32_t value) override;
    void block_read(std::uint32_t reg, std::uint8_t out[256]) override;
    void block_write(std::uint32_t reg, const std::uint8_t data[256]) override;

private:
    struct StuckBit {
        std::uint32_t address;
        std::uint8_t mask;
        bool one;
    };
    struct Running {
        bool active = false;
        bool never_ends = false;
        FlashCommand command{};
        std::uint8_t data[256] = {};
    };

    void start(std::uint32_t word);
    void finish();
    void apply_stuck_bits(std::uint32_t first, std::uint32_t count);

    std::vector<std::uint8_t> memory_;
    std::uint8_t write_buffer_[256] = {};
    std::uint8_t read_buffer_[256] = {};
    Running running_;
    bool status_lost_ = false;
    std::vector<StuckBit> stuck_;
};

}  // namespace sim
