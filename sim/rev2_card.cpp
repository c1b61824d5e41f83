/*
 * Emulates the card's configuration flash behind its register interface. A write to the command
 * register goes through start, which checks the word and records the command in running_ with an
 * end time on the virtual clock. Every public access first calls settle, which hands the command
 * to finish once that time has passed; finish applies its effect, then stuck bits, the busy tally
 * and the on_command hook. Stuck bits are reapplied after every change to memory, so no erase,
 * program or load can override them.
 */
#include "sim/rev2_card.h"

#include <cstring>

namespace sim {

Rev2Card::Rev2Card(std::uint32_t type, std::uint32_t version, std::uint32_t board_id)
    : board_word((board_id & 0xFF) << 16), memory_(FLASH_BYTES, 0xFF) {
    // card_type and firmware_version are members of the base Card, so they are set in the body,
    // not the initialiser list.
    card_type = type;
    firmware_version = version;
}

void Rev2Card::use_realistic_timing() {
    driver_call_cost_ns = 8000;
    timing.erase_ns = 300000000;
    timing.program_ns = 700000;
    timing.read_ns = 40000;
    // With no delay the status shows busy from the very write of the command word.
    timing.busy_delay_ns = 0;
}

const std::vector<std::uint8_t>& Rev2Card::flash() {
    // Applies a command whose time has passed, so the content returned is current on the virtual
    // clock.
    settle();
    return memory_;
}

void Rev2Card::load(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    // address + count must stay within the flash; stuck bits are then forced back over the loaded
    // bytes.
    std::memcpy(memory_.data() + address, data, count);
    apply_stuck_bits(address, static_cast<std::uint32_t>(count));
}

void Rev2Card::stick_bit(std::uint32_t address, int bit, int value) {
    // bit is 0 to 7; the fault takes hold at once on the byte's current content.
    stuck_.push_back({address, static_cast<std::uint8_t>(1u << bit), value != 0});
    apply_stuck_bits(address, 1);
}

void Rev2Card::apply_stuck_bits(std::uint32_t first, std::uint32_t count) {
    for (const StuckBit& s : stuck_) {
        // Unsigned subtraction tests first <= address < first + count without forming first +
        // count. With first 0x100 and count 0x100, address 0x1FF passes and 0x200 does not.
        if (s.address < first || s.address - first >= count) continue;
        std::uint8_t& b = memory_[s.address];
        b = s.one ? static_cast<std::uint8_t>(b | s.mask) : static_cast<std::uint8_t>(b & ~s.mask);
    }
}

bool Rev2Card::running() {
    settle();
    return running_.active;
}

void Rev2Card::settle() {
    // A never-ending command stays active until power_cycle clears running_.
    if (running_.active && !running_.never_ends && now_ns() >= running_.command.end_ns) finish();
}

void Rev2Card::power_cycle() {
    // A command whose time has already passed still takes effect before the power is cut.
    settle();
    running_ = Running{};
    status_lost_ = false;
}

void Rev2Card::start(std::uint32_t word) {
    // Exactly one command bit, the page in bits 0 to 14, nothing in between;
    // an erase names the first page of its sector.
    const std::uint32_t kind_bits = word & 0xE0000000u;
    const std::uint32_t page = word & 0x7FFFu;
    FlashCommand c{};
    // Bits 15 to 28 must be clear; the page has 15 bits, enough for the 32768 pages of 8 MiB.
    if ((word & 0x1FFF8000u) != 0) {
        ++bad_commands;
        return;
    }
    std::uint64_t duration;
    // An erase must name a sector's first page: 0x80000100 erases sector 1, while 0x80000101 falls
    // through to bad_commands.
    if (kind_bits == 0x80000000u && (page & 0xFF) == 0) {
        c.kind = FlashCommand::ERASE;
        duration = timing.erase_ns;
    } else if (kind_bits == 0x40000000u) {
        c.kind = FlashCommand::PROGRAM;
        duration = timing.program_ns;
        // The write buffer is captured now, so a block_write after the command word does not
        // change what is programmed.
        std::memcpy(running_.data, write_buffer_, 256);
    } else if (kind_bits == 0x20000000u) {
        c.kind = FlashCommand::READ;
        duration = timing.read_ns;
    } else {
        ++bad_commands;
        return;
    }
    c.page = page;
    // Only accepted commands take an ordinal; rejected words leave commands unchanged.
    c.ordinal = commands++;
    // driver_control increments driver_calls before it dispatches, so the call writing this word
    // is driver_calls - 1.
    c.call_index = driver_calls - 1;
    c.start_ns = now_ns();
    c.end_ns = c.start_ns + duration;
    running_.active = true;
    running_.never_ends = hang_at_command >= 0 && c.ordinal == static_cast<std::uint64_t>(hang_at_command);
    running_.command = c;
    if (record_commands) command_log.push_back(c);
    // Set only for the chosen ordinal; any other accepted command clears a loss left from before.
    status_lost_ = glitch_at_command >= 0 && c.ordinal == static_cast<std::uint64_t>(glitch_at_command);
}

void Rev2Card::finish() {
    const FlashCommand c = running_.command;
    std::uint8_t* p = memory_.data() + c.first_byte();
    switch (c.kind) {
    case FlashCommand::ERASE:
        std::memset(p, 0xFF, SECTOR_BYTES);
        break;
    case FlashCommand::PROGRAM:
        // Programming can only clear bits: old 0xF0 with data 0x3C gives 0x30.
        for (std::uint32_t i = 0; i < PAGE_BYTES; ++i) p[i] &= running_.data[i];
        break;
    case FlashCommand::READ:
        break;
    }
    // Stuck bits are forced before the read buffer is filled, so a read sees them too.
    apply_stuck_bits(c.first_byte(), c.byte_count());
    if (c.kind == FlashCommand::READ) std::memcpy(read_buffer_, p, PAGE_BYTES);
    busy_ns += c.end_ns - c.start_ns;
    // Marked idle before the hook runs, so a settle reached from the hook does not finish the
    // command again.
    running_.active = false;
    if (on_command) on_command(c);
}

std::uint32_t Rev2Card::register_read(std::uint32_t reg) {
    settle();
    if (reg == REG_STATUS) {
        if (status_lost_) return 0xFFFFFFFFu;
        // With busy_delay_ns 1000 and a command started at 5000 ns, a read at 5500 ns shows not
        // busy although the command runs.
        const bool shows_busy =
            running_.active && now_ns() >= running_.command.start_ns + timing.busy_delay_ns;
        return shows_busy ? STATUS_BUSY : 0;
    }
    if (reg == REG_BOARD) return board_word;
    return 0;
}

void Rev2Card::register_write(std::uint32_t reg, std::uint32_t value) {
    settle();
    if (reg != REG_COMMAND) return;
    // Any command word ends a status loss, even one then rejected.
    status_lost_ = false;
    // settle ran first, so a command whose time has just passed no longer counts as running here.
    if (running_.active) {
        ++protocol_violations;
        return;
    }
    start(value);
}

void Rev2Card::block_read(std::uint32_t reg, std::uint8_t out[256]) {
    settle();
    if (reg == BUF_READ)
        std::memcpy(out, read_buffer_, 256);
    else
        std::memset(out, 0, 256);
}

void Rev2Card::block_write(std::uint32_t reg, const std::uint8_t data[256]) {
    settle();
    if (reg == BUF_WRITE) std::memcpy(write_buffer_, data, 256);
}

}  // namespace sim
