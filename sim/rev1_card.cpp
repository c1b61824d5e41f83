// The revision-1 card's parallel flash and its register window (see rev1_card.h).
// A whole update runs tens of millions of bus cycles through this model: it
// is optimised in every build, so that the debug tests stay quick.
#pragma GCC optimize("O2")

#include "sim/rev1_card.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint32_t OFF_BUS = 0x30;
constexpr std::uint32_t OFF_READBACK = 0x1C0;
constexpr std::uint32_t OFF_FLUSH_STORE = 0x1FC;
constexpr std::uint32_t OFF_FLUSH_LOAD = 0x1280;
constexpr std::uint32_t BUS_WRITE = 0x80000000u;
constexpr std::uint32_t NOT_READY = 0x100;

constexpr std::uint8_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20, DQ3 = 0x08, DQ2 = 0x04;

// Byte mode decodes address bits 0-11 of the unlock and command cycles.
bool at(std::uint32_t address, std::uint32_t command_address) { return (address & 0xFFF) == command_address; }

}  // namespace

FlashSector rev1_sector_of(std::uint32_t address) {
    if (address >= 0x10000) return {address & ~0xFFFFu, 0x10000};
    if (address < 0x4000) return {0x0000, 0x4000};
    if (address < 0x6000) return {0x4000, 0x2000};
    if (address < 0x8000) return {0x6000, 0x2000};
    return {0x8000, 0x8000};
}

Rev1Card::Rev1Card() : array(REV1_FLASH_SIZE, 0xFF) {}

void Rev1Card::violation(const char* what) {
    if (protocol_violations++ == 0) first_violation = what;
}

// A value in [low, high] from the card's timing sequence (splitmix64).
std::uint64_t Rev1Card::draw(std::uint64_t low, std::uint64_t high) {
    if (timing_state_ == 0) timing_state_ = timing_seed;
    std::uint64_t z = (timing_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return low + z % (high - low + 1);
}

void Rev1Card::changed(std::uint32_t address, std::uint32_t length) {
    if (after_command) after_command(address, length);
}

std::uint8_t Rev1Card::apply_stuck(std::uint32_t address, std::uint8_t v) const {
    for (const StuckBit& s : stuck_bits) {
        if (s.address == address) v = static_cast<std::uint8_t>((v & ~s.mask) | (s.value & s.mask));
    }
    return v;
}

bool Rev1Card::busy() {
    settle();
    return op_ != Op::none;
}

// Brings the running operation up to the moment `now` of the virtual clock.
void Rev1Card::settle_at(std::uint64_t now) {
    if (op_ == Op::none || timed_out_) return;
    if (op_ == Op::erase) {
        preprogram_until(now);
        if (op_ == Op::none) return;  // the hook cut the power
    }
    if (op_fails_) {
        const std::uint64_t limit = op_ == Op::program ? program_limit_ns : erase_limit_ns;
        if (limit == NEVER || now < op_start_ + limit) return;
        timed_out_ = true;
        busy_ns += limit;
        if (op_ == Op::program && never_programs.count(op_address_) == 0) {
            // A 1 over a 0: the cells that could be cleared were cleared
            // before the part gave up. A weak byte keeps what it held.
            array[op_address_] = apply_stuck(op_address_, array[op_address_] & op_data_);
            changed(op_address_, 1);
        }
        return;
    }
    if (now < op_done_) return;
    busy_ns += op_done_ - op_start_;
    if (op_ == Op::program) {
        array[op_address_] = apply_stuck(op_address_, array[op_address_] & op_data_);
        op_ = Op::none;
        changed(op_address_, 1);
    } else {
        preprogram_until(op_done_);
        if (op_ == Op::none) return;
        std::fill_n(array.begin() + op_address_, op_length_, std::uint8_t{0xFF});
        for (const StuckBit& s : stuck_bits) {
            if (s.address >= op_address_ && s.address - op_address_ < op_length_)
                array[s.address] = apply_stuck(s.address, 0xFF);
        }
        op_ = Op::none;
        changed(op_address_, op_length_);
    }
}

// The share of the running erase's time that its pre-program takes: as
// preprogram_time_ns is of erase_time_ns, whatever time this erase drew.
std::uint64_t Rev1Card::preprogram_span() const {
    const std::uint64_t duration = op_done_ - op_start_;
    if (erase_time_ns == 0 || preprogram_time_ns >= erase_time_ns) return duration;
    return duration * preprogram_time_ns / erase_time_ns;
}

// The erase's pre-program reaches byte i of the sector at i / length of its
// time; the hook sees the sector once all of it reads 0x00.
void Rev1Card::preprogram_until(std::uint64_t now) {
    if (preprogrammed_ == op_length_) return;
    const std::uint64_t span = preprogram_span();
    const std::uint64_t elapsed = now - op_start_;
    const std::uint64_t reached = span == 0 || elapsed >= span ? op_length_ : elapsed * op_length_ / span + 1;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(reached, op_length_));
    if (n <= preprogrammed_) return;
    for (std::uint32_t a = op_address_ + preprogrammed_; a < op_address_ + n; ++a) array[a] = apply_stuck(a, 0x00);
    preprogrammed_ = n;
    if (n == op_length_) changed(op_address_, op_length_);
}

// The power fails at `at`: what the running operation had done by then
// stays in the array, and the part answers nothing until power_cycle.
void Rev1Card::lose_power(std::uint64_t at) {
    if (!powered_) return;
    if (op_ != Op::none && at < op_start_) at = op_start_;
    settle_at(at);
    if (!powered_) return;  // a hook cut it already
    std::uint32_t left_address = 0, left_length = 0;
    if (op_ != Op::none && !timed_out_) {
        busy_ns += at - op_start_;
        const std::uint64_t elapsed = at - op_start_;
        if (op_ == Op::program && never_programs.count(op_address_) == 0) {
            // The share of its time that the program ran clears that share of
            // the bits it was clearing, lowest first.
            const std::uint8_t old = array[op_address_];
            const std::uint8_t clearing = static_cast<std::uint8_t>(old & ~op_data_);
            const int bits = __builtin_popcount(clearing);
            const std::uint64_t duration = op_done_ - op_start_;
            int cleared = duration == 0 ? bits : static_cast<int>(std::min<std::uint64_t>(
                                                     bits, bits * elapsed / duration));
            std::uint8_t v = old;
            for (int bit = 0; bit < 8 && cleared > 0; ++bit) {
                if (clearing & (1u << bit)) {
                    v = static_cast<std::uint8_t>(v & ~(1u << bit));
                    --cleared;
                }
            }
            array[op_address_] = apply_stuck(op_address_, v);
            left_address = op_address_;
            left_length = 1;
        } else if (op_ == Op::erase && !op_fails_ && preprogrammed_ == op_length_) {
            // The erase proper lifts all cells together: each bit reads 1 once
            // its cell passed its threshold, the thresholds spread over the time.
            const std::uint64_t pre = preprogram_span();
            const std::uint64_t span = (op_done_ - op_start_) - pre;
            const std::uint64_t level = elapsed <= pre ? 0 : span == 0 ? 1024 : (elapsed - pre) * 1024 / span;
            for (std::uint32_t a = op_address_; a < op_address_ + op_length_; ++a) {
                std::uint8_t v = 0;
                for (std::uint32_t bit = 0; bit < 8; ++bit) {
                    const std::uint32_t threshold = ((a * 8 + bit) * 2654435761u) >> 22;
                    if (threshold < level) v = static_cast<std::uint8_t>(v | (1u << bit));
                }
                array[a] = apply_stuck(a, v);
            }
            left_address = op_address_;
            left_length = op_length_;
        }
    }
    op_ = Op::none;
    timed_out_ = false;
    cmd_ = Cmd::read;
    powered_ = false;
    if (left_length != 0) changed(left_address, left_length);
}

// Takes a power loss that has come due; true while the part has no power.
bool Rev1Card::power_fails() {
    if (powered_ && power_lost_at_ns != NEVER && now_ns() >= power_lost_at_ns) lose_power(power_lost_at_ns);
    return !powered_;
}

void Rev1Card::power_off() { lose_power(now_ns()); }

void Rev1Card::wrong_cycle() {
    ++wrong_cycles;
    cmd_ = Cmd::read;
}

void Rev1Card::start_program(std::uint32_t address, std::uint8_t data) {
    ++programs;
    op_ = Op::program;
    op_address_ = address;
    op_length_ = 1;
    op_data_ = data;
    op_start_ = now_ns();
    // A 1 cannot be programmed into a cell that holds 0: only an erase sets bits.
    op_fails_ = never_programs.count(address) != 0 || (array[address] & data) != data;
    timed_out_ = false;
    // Most bytes program in about the typical time; now and then one takes
    // up to the datasheet's maximum.
    std::uint64_t t = program_time_ns;
    if (timing_seed) t = draw(0, 63) == 0 ? draw(6'000, 200'000) : draw(6'000, 12'000);
    op_done_ = op_start_ + t;
    if (on_command_start) on_command_start(address, 1);
}

void Rev1Card::start_erase(std::uint32_t address) {
    const FlashSector s = rev1_sector_of(address);
    ++erases;
    op_ = Op::erase;
    op_address_ = s.start;
    op_length_ = s.length;
    op_start_ = now_ns();
    op_fails_ = erase_never_completes.count(s.start) != 0;
    timed_out_ = false;
    // 0.5 to 3.5 s for a 64 KiB sector, in proportion for the boot sectors.
    const std::uint64_t t = timing_seed ? draw(500'000'000, 3'500'000'000) / (0x10000 / s.length) : erase_time_ns;
    op_done_ = op_start_ + t;
    // The embedded erase first programs every byte of the sector to 0x00.
    preprogrammed_ = 0;
    if (on_command_start) on_command_start(s.start, s.length);
}

void Rev1Card::bus_cycle_write(std::uint32_t address, std::uint8_t data) {
    settle();
    if (!powered_) return;
    if (op_ != Op::none) {
        // An embedded operation ignores every write; after DQ5 only reset counts.
        if (timed_out_ && data == 0xF0) {
            ++resets;
            op_ = Op::none;
            timed_out_ = false;
            cmd_ = Cmd::read;
        } else {
            violation("command written while the part is busy");
        }
        return;
    }
    if (cmd_ == Cmd::program_setup) {
        cmd_ = Cmd::read;
        start_program(address, data);
        return;
    }
    if (data == 0xF0) {
        ++resets;
        cmd_ = Cmd::read;
        return;
    }
    switch (cmd_) {
    case Cmd::read:
        if (data == 0xAA && at(address, 0xAAA))
            cmd_ = Cmd::unlock1;
        else
            wrong_cycle();
        break;
    case Cmd::unlock1:
        if (data == 0x55 && at(address, 0x555))
            cmd_ = Cmd::unlock2;
        else
            wrong_cycle();
        break;
    case Cmd::unlock2:
        if (data == 0xA0 && at(address, 0xAAA))
            cmd_ = Cmd::program_setup;
        else if (data == 0x80 && at(address, 0xAAA))
            cmd_ = Cmd::erase_setup;
        else
            wrong_cycle();
        break;
    case Cmd::erase_setup:
        if (data == 0xAA && at(address, 0xAAA))
            cmd_ = Cmd::erase_unlock1;
        else
            wrong_cycle();
        break;
    case Cmd::erase_unlock1:
        if (data == 0x55 && at(address, 0x555))
            cmd_ = Cmd::erase_unlock2;
        else
            wrong_cycle();
        break;
    case Cmd::erase_unlock2:
        if (data == 0x30) {
            cmd_ = Cmd::read;
            start_erase(address);
        } else {
            wrong_cycle();
        }
        break;
    case Cmd::program_setup:
        break;  // handled above
    }
}

std::uint8_t Rev1Card::bus_cycle_read(std::uint32_t address) {
    settle();
    if (!powered_) return 0xFF;
    if (op_ == Op::none) return array[address];
    dq6_ = !dq6_;
    std::uint8_t status = static_cast<std::uint8_t>((dq6_ ? DQ6 : 0) | (timed_out_ ? DQ5 : 0));
    if (op_ == Op::program) {
        status |= static_cast<std::uint8_t>(~op_data_ & DQ7);
    } else {
        status |= DQ3;
        if (address >= op_address_ && address - op_address_ < op_length_) {
            dq2_ = !dq2_;
            if (dq2_) status |= DQ2;
        }
    }
    return status;
}

std::uint32_t Rev1Card::flash_byte(std::uint32_t address) {
    if (power_fails()) return 0xFF;
    return bus_cycle_read(address & (REV1_FLASH_SIZE - 1));
}

void Rev1Card::power_cycle() {
    lose_power(now_ns());
    flush_owed_ = half_flush_ = readback_armed_ = read_cycle_ = false;
    readback_ready_ = 0;
    power_lost_at_ns = NEVER;
    powered_ = true;
}

void Rev1Card::window_store(std::uint32_t offset, std::uint32_t value) {
    if (power_fails()) return;
    if (half_flush_) {
        violation("flush store not followed by its load");
        half_flush_ = false;
    }
    if (offset == OFF_BUS) {
        if (flush_owed_) violation("bus word stored before the previous one was flushed");
        flush_owed_ = true;
        readback_armed_ = false;
        std::uint32_t address = (value >> 8) & 0x7FFFFF;
        if (address >= REV1_FLASH_SIZE) violation("bus word addresses beyond the flash");
        address &= REV1_FLASH_SIZE - 1;
        if (value & BUS_WRITE) {
            ++bus_writes;
            read_cycle_ = false;
            bus_cycle_write(address, static_cast<std::uint8_t>(value));
        } else {
            ++bus_reads;
            if (value & 0xFF) violation("read bus word with data bits set");
            read_cycle_ = true;
            readback_byte_ = bus_cycle_read(address);
            // Now and then a read stays not ready for a few polls.
            std::uint64_t latency = read_latency_ns;
            if (timing_seed && draw(0, 7) == 0) latency = draw(read_latency_ns, 3'000);
            readback_ready_ = now_ns() + latency;
        }
        return;
    }
    if (offset == OFF_FLUSH_STORE) {
        if (value != 0xFFFFFFFFu) violation("flush store of a value other than 0xFFFFFFFF");
        half_flush_ = true;
        return;
    }
    violation("store outside the bus registers");
}

std::uint32_t Rev1Card::window_load(std::uint32_t offset) {
    if (load_extra_ns) advance_ns(load_extra_ns);
    if (power_fails()) return 0xFFFFFFFFu;
    if (offset == OFF_FLUSH_LOAD) {
        if (!half_flush_) violation("flush load without its store");
        half_flush_ = false;
        flush_owed_ = false;
        readback_armed_ = true;
        return 0;
    }
    if (half_flush_) {
        violation("flush store not followed by its load");
        half_flush_ = false;
    }
    if (offset == OFF_READBACK) {
        if (!read_cycle_) violation("read-back load after a write bus word");
        else if (!readback_armed_) violation("read-back load without a flush since the bus word or the last load");
        readback_armed_ = false;
        // Until the cycle is done the register still shows the previous byte.
        if (now_ns() < readback_ready_) return readback_high_bits | NOT_READY | readback_shown_;
        readback_shown_ = readback_byte_;
        return readback_high_bits | readback_byte_;
    }
    violation("load outside the bus registers");
    return 0;
}

}  // namespace sim
