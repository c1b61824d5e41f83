// The parallel-flash updater of revision-1 cards: the flash commands built
// from bus cycles, and the update of the two banks. Both live in this one
// translation unit so that the per-byte loops of the update compile down to
// the window accesses themselves, with no call in between.
#include "pflash/pflash.h"

#include <cstring>

#include "card/card.h"
#include "images/catalogue.h"
#include "platform/keys.h"
#include "platform/os.h"
#include "state/state.h"

namespace {

constexpr std::uint32_t DQ7 = 0x80;
constexpr std::uint32_t DQ6 = 0x40;
constexpr std::uint32_t DQ5 = 0x20;
constexpr std::uint32_t BANK_TOP = PFLASH_BANK_SIZE - 1;
constexpr int BANK_BLOCKS = 8;

constexpr const char* SWAP_TEXT = "TARVe ExpressCard <--> Pellor";
constexpr const char* SWAP_CAPTION = "TARV Flash Update Tool";

// Outcomes of the commands inside this file: a read that gave up is kept
// apart from a flash that failed, so that a card that stopped answering is
// not kept waiting on any further.
constexpr int DONE = 1;
constexpr int FAILED = 0;
constexpr int NO_ANSWER = -1;

bool gave_up(std::uint32_t word) { return (word & PFLASH_READ_BUSY_BIT) != 0; }

// True once more than `limit_ms` have passed since `start`, across a wrap
// of the clock; a difference of limit_ms + 1 ticks is at least limit_ms.
bool elapsed(std::uint32_t start, std::uint32_t limit_ms) {
    return static_cast<std::uint32_t>(os::timeGetTime() - start) > limit_ms;
}

[[gnu::always_inline]] inline void command_prefix(std::uint32_t command) {
    pflash_bus_write(PFLASH_UNLOCK_ADDR1, PFLASH_CMD_UNLOCK1);
    pflash_bus_write(PFLASH_UNLOCK_ADDR2, PFLASH_CMD_UNLOCK2);
    pflash_bus_write(PFLASH_UNLOCK_ADDR1, command);
}

// Programs one byte and waits by data polling: DONE when bit 7 reads like
// the data's; FAILED when the part showed its time-limit bit and the read
// after it still differs, or when the wait outlasted
// PFLASH_PROGRAM_TIMEOUT_MS; NO_ANSWER when a read gave up. Always inlined:
// the image loop then costs the window accesses and nothing more.
[[gnu::always_inline]] inline int program_byte(std::uint32_t address, std::uint32_t data) {
    command_prefix(PFLASH_CMD_PROGRAM);
    pflash_bus_write(address, data);
    const std::uint32_t bit7 = data & DQ7;
    int polls = 0;
    bool clock_started = false;
    std::uint32_t start = 0;
    for (;;) {
        std::uint32_t word = pflash_bus_read(address);
        if (gave_up(word)) return NO_ANSWER;
        if ((word & DQ7) == bit7) return DONE;
        if (word & DQ5) {
            word = pflash_bus_read(address);
            if (gave_up(word)) return NO_ANSWER;
            return (word & DQ7) == bit7 ? DONE : FAILED;
        }
        if (++polls < PFLASH_POLLS_PER_CLOCK_READ) continue;
        polls = 0;
        if (!clock_started) {
            start = os::timeGetTime();
            clock_started = true;
        } else if (elapsed(start, PFLASH_PROGRAM_TIMEOUT_MS)) {
            // One more read after the limit, so that a worker held off the
            // processor past it does not give up on a part that finished.
            word = pflash_bus_read(address);
            if (gave_up(word)) return NO_ANSWER;
            return (word & DQ7) == bit7 ? DONE : FAILED;
        }
    }
}

// The user bytes at base + 1 upward into out: DONE when any is not 0xFF,
// FAILED when all are, NO_ANSWER when a read gave up.
int read_user_bytes(std::uint32_t base, std::uint8_t out[PFLASH_USER_BYTES]) {
    int any = FAILED;
    for (int i = 0; i < PFLASH_USER_BYTES; ++i) {
        const std::uint32_t word = pflash_bus_read(base + 1 + static_cast<std::uint32_t>(i));
        if (gave_up(word)) return NO_ANSWER;
        out[i] = static_cast<std::uint8_t>(word);
        if (out[i] != 0xFF) any = DONE;
    }
    return any;
}

void store_progress(std::int32_t value) { update_status.progress.store(value, std::memory_order_relaxed); }
void store_operation(std::int32_t value) { update_status.operation.store(value, std::memory_order_relaxed); }

// The progress of the program and verify passes after image byte j.
inline void image_progress(std::int32_t j) {
    if (j % 100 == 0 || j == PFLASH_IMAGE_SIZE - 1) store_progress((j + 1) * 100 / PFLASH_IMAGE_SIZE);
}

// What one run keeps besides the status record.
struct Run {
    const std::uint8_t* image;
    bool marker;
    bool restore_user_bytes;   // some saved byte is not 0xFF and F1 was not held
    std::uint8_t saved[PFLASH_USER_BYTES];
};

// Writes one bank: header clear, erase, program downward, verify, header,
// user bytes. Answers 0 or the error code of the step that failed;
// `lowest_erased` tells whether the bank's lowest block had been erased.
std::uint32_t write_bank(const Run& run, std::uint32_t bank, bool& lowest_erased) {
    const std::uint32_t base = bank << PFLASH_BANK_SHIFT;
    const std::uint32_t top = base + BANK_TOP;
    const std::uint8_t* image = run.image;
    lowest_erased = false;

    for (std::uint32_t i = 0; i < PFLASH_HEADER_SIZE; ++i) {
        if (program_byte(top - i, 0x00) != DONE) return PFLASH_ERR_HEADER_CLEAR;
    }

    store_operation(OP_ERASING);
    for (std::uint32_t k = 0; k < BANK_BLOCKS; ++k) {
        store_progress(static_cast<std::int32_t>(125 * (k + 1) / 10));
        if (!pflash_erase_block(base + k * PFLASH_BLOCK_SIZE)) return PFLASH_ERR_ERASE + k;
        if (k == 0) lowest_erased = true;
    }

    store_operation(OP_PROGRAMMING);
    store_progress(0);
    for (std::int32_t j = PFLASH_HEADER_SIZE; j < PFLASH_IMAGE_SIZE; ++j) {
        if (program_byte(top - static_cast<std::uint32_t>(j), image[j]) != DONE)
            return PFLASH_ERR_PROGRAM + static_cast<std::uint32_t>(j);
        image_progress(j);
    }

    store_progress(0);
    store_operation(OP_VERIFYING);
    for (std::int32_t j = PFLASH_HEADER_SIZE; j < PFLASH_IMAGE_SIZE; ++j) {
        const std::uint32_t word = pflash_bus_read(top - static_cast<std::uint32_t>(j));
        if (gave_up(word) || (word & 0xFF) != image[j]) return PFLASH_ERR_VERIFY + static_cast<std::uint32_t>(j);
        image_progress(j);
    }

    for (std::uint32_t i = 0; i < PFLASH_HEADER_SIZE; ++i) {
        if (program_byte(top - i, image[i]) != DONE) return PFLASH_ERR_HEADER_WRITE + i;
    }
    if (pflash_header_matches(bank, image) != 1) return PFLASH_ERR_HEADER_CHECK;

    if (run.restore_user_bytes) {
        for (std::uint32_t m = 0; m < PFLASH_USER_BYTES; ++m) {
            if (program_byte(base + 1 + m, run.saved[m]) != DONE) return PFLASH_ERR_RESTORE_WRITE;
        }
        for (std::uint32_t m = 0; m < PFLASH_USER_BYTES; ++m) {
            const std::uint32_t word = pflash_bus_read(base + 1 + m);
            if (gave_up(word) || (word & 0xFF) != run.saved[m]) return PFLASH_ERR_RESTORE_CHECK;
        }
    }
    return 0;
}

// Waits until the part has left an operation that the run gave up on: an
// erase that outlasted the run's polls may still be running, and until it
// ends the part ignores every command. True when DQ6 reads the same twice
// (the part reads its array again) or the part shows its time-limit bit
// (it then takes the reset); false when a read gave up or the part is still
// busy after PFLASH_PUT_BACK_WAIT_MS.
bool wait_until_idle(std::uint32_t address) {
    const std::uint32_t start = os::timeGetTime();
    for (;;) {
        const std::uint32_t first = pflash_bus_read(address);
        const std::uint32_t second = pflash_bus_read(address);
        if (gave_up(first) || gave_up(second)) return false;
        if (((first ^ second) & DQ6) == 0 || (second & DQ5) != 0) return true;
        if (elapsed(start, PFLASH_PUT_BACK_WAIT_MS)) return false;
        os::Sleep(PFLASH_ERASE_POLL_MS);
    }
}

// After a failure that left the bank's lowest block erased and its user
// bytes not yet written, puts back what the erase took from it: the saved
// user bytes and, in bank 1, the marker when the run found it. The card's
// serial digits live only there, and the run's copy ends with it. Best
// effort: the part may be stuck in a failed command, hence the reset first,
// and again after a byte that fails, so that the bytes after it still reach
// the part; a card that no longer answers is not waited on any further.
void put_back_user_bytes(const Run& run, std::uint32_t bank) {
    const bool marker = bank == 1 && run.marker;
    if (!run.restore_user_bytes && !marker) return;
    const std::uint32_t base = bank << PFLASH_BANK_SHIFT;
    if (!wait_until_idle(base + 1)) return;
    pflash_reset();
    if (run.restore_user_bytes) {
        for (std::uint32_t m = 0; m < PFLASH_USER_BYTES; ++m) {
            const int r = program_byte(base + 1 + m, run.saved[m]);
            if (r == NO_ANSWER) return;
            if (r == FAILED) pflash_reset();
        }
    }
    if (marker) program_byte(PFLASH_MARKER_ADDR, PFLASH_MARKER);
}

// True when `a` is what a restore of `b`, cut short, leaves: b's bytes up
// to some byte, that byte at most part-programmed toward b's, the rest
// 0xFF; and not all of b. The restore programs the bytes in ascending order.
bool restore_cut_short(const std::uint8_t a[PFLASH_USER_BYTES], const std::uint8_t b[PFLASH_USER_BYTES]) {
    int m = 0;
    while (m < PFLASH_USER_BYTES && a[m] == b[m]) ++m;
    if (m == PFLASH_USER_BYTES || (a[m] & b[m]) != b[m]) return false;
    for (int k = m + 1; k < PFLASH_USER_BYTES; ++k) {
        if (a[k] != 0xFF) return false;
    }
    return true;
}

// Saves the user bytes that the run restores, so that a copy that an
// interrupted run left half-made never wins over a whole one. Under the
// marker they are bank 1's. Without it they are bank 0's unless bank 1
// holds a complete header and bank 0's copy is not to be trusted: bank 0
// has no complete header (its rewrite was cut, its user bytes may be erased
// or pre-programmed) and bank 1's copy is not a cut-short restore of bank
// 0's, or bank 0's copy is a cut-short restore of bank 1's. A copy of
// sixteen 0xFF then gives way to the other bank's. `bank0` receives bank
// 0's user bytes. Answers 0, or the code of a read that gave up.
std::uint32_t save_user_bytes(Run& run, bool f1_override, std::uint8_t bank0[PFLASH_USER_BYTES]) {
    std::uint8_t bytes[2][PFLASH_USER_BYTES];
    int any[2];
    const std::uint32_t named = run.marker ? 1 : 0;
    for (const std::uint32_t bank : {named, 1 - named}) {
        any[bank] = read_user_bytes(bank << PFLASH_BANK_SHIFT, bytes[bank]);
        if (any[bank] == NO_ANSWER) return PFLASH_ERR_USER_READ;
    }
    std::uint32_t source = named;
    if (!run.marker) {
        const int whole0 = pflash_header_matches(0, run.image);
        const int whole1 = whole0 < 0 ? -1 : pflash_header_matches(1, run.image);
        if (whole1 < 0) return PFLASH_ERR_HEADER_READ;
        if (whole1 == 1) {
            const bool bank0_cut = whole0 == 0 ? !restore_cut_short(bytes[1], bytes[0])
                                               : restore_cut_short(bytes[0], bytes[1]);
            if (bank0_cut) source = 1;
        }
    }
    if (any[source] == FAILED && any[1 - source] == DONE) source = 1 - source;
    std::memcpy(run.saved, bytes[source], PFLASH_USER_BYTES);
    std::memcpy(bank0, bytes[0], PFLASH_USER_BYTES);
    run.restore_user_bytes = any[source] == DONE && !f1_override;
    return 0;
}

// Reads F12, the force keys and F1. The F12 swap rewrites the open card's
// type between the PCIe card and the ExpressCard, and says so in a box on
// this thread; the force keys are asked only after the box was closed, F1
// only under force.
void read_overrides(bool& force, bool& f1_override) {
    if (key_is_down(os::VK_F12)) {
        const std::uint32_t type = card_identity.card_type.load(std::memory_order_relaxed);
        if (type == CARD_TYPE_PCIE)
            card_identity.card_type.store(CARD_TYPE_QUAV_EXPRESSCARD, std::memory_order_relaxed);
        else if (type == CARD_TYPE_QUAV_EXPRESSCARD)
            card_identity.card_type.store(CARD_TYPE_PCIE, std::memory_order_relaxed);
        os::MessageBoxA(nullptr, SWAP_TEXT, SWAP_CAPTION, os::MB_OK | os::MB_ICONINFORMATION);
    }
    force = key_is_down(os::VK_MENU) && key_is_down(os::VK_CONTROL) && key_is_down(os::VK_SHIFT);
    f1_override = force && key_is_down(os::VK_F1);
}

// Writes one bank; on a failure that left its user bytes erased and not yet
// written back, puts them back before answering the failure's code.
std::uint32_t update_bank(const Run& run, std::uint32_t bank) {
    bool lowest_erased = false;
    const std::uint32_t code = write_bank(run, bank, lowest_erased);
    const bool user_bytes_pending = code != PFLASH_ERR_RESTORE_WRITE && code != PFLASH_ERR_RESTORE_CHECK;
    if (code != 0 && lowest_erased && user_bytes_pending) put_back_user_bytes(run, bank);
    return code;
}

std::int32_t fail(std::uint32_t code) {
    update_status_set_error(code);
    return 1;
}

}  // namespace

// ---- register-window bus ------------------------------------------------------------

std::uint32_t pflash_bus_read_wait(std::uint32_t window) {
    const std::uint32_t start = os::timeGetTime();
    std::uint32_t word;
    do {
        for (int poll = 0; poll < PFLASH_POLLS_PER_CLOCK_READ; ++poll) {
            pflash_bus_flush_at(window);
            word = os::READ_REGISTER_ULONG(window + PFLASH_REG_READBACK);
            if ((word & PFLASH_READ_BUSY_BIT) == 0) return word;
        }
    } while (!elapsed(start, PFLASH_BUS_READ_TIMEOUT_MS));
    // One more poll after the limit, for a worker held off the processor past it.
    pflash_bus_flush_at(window);
    return os::READ_REGISTER_ULONG(window + PFLASH_REG_READBACK);
}

// ---- flash commands -------------------------------------------------------------------

void pflash_reset() { pflash_bus_write(0, PFLASH_CMD_RESET); }

int pflash_program_byte(std::uint32_t address, std::uint32_t data) {
    return program_byte(address, data) == DONE ? 1 : 0;
}

int pflash_erase_sector(std::uint32_t address, std::int32_t length) {
    command_prefix(PFLASH_CMD_ERASE_SETUP);
    pflash_bus_write(PFLASH_UNLOCK_ADDR1, PFLASH_CMD_UNLOCK1);
    pflash_bus_write(PFLASH_UNLOCK_ADDR2, PFLASH_CMD_UNLOCK2);
    pflash_bus_write(address, PFLASH_CMD_SECTOR_ERASE);
    // The blank scan is both the wait for the erase and its proof.
    for (int poll = 0; poll < PFLASH_ERASE_POLLS; ++poll) {
        os::Sleep(PFLASH_ERASE_POLL_MS);
        std::int32_t n = 0;
        for (; n < length; ++n) {
            const std::uint32_t word = pflash_bus_read(address + static_cast<std::uint32_t>(n));
            if (gave_up(word)) return 0;
            if ((word & 0xFF) != 0xFF) break;
        }
        if (n == length) return 1;
    }
    return 0;
}

int pflash_erase_block(std::uint32_t address) {
    if (address != 0) return pflash_erase_sector(address, static_cast<std::int32_t>(PFLASH_BLOCK_SIZE));
    static constexpr struct {
        std::uint32_t start;
        std::int32_t length;
    } BOOT_SECTORS[4] = {{0x0000, 0x4000}, {0x4000, 0x2000}, {0x6000, 0x2000}, {0x8000, 0x8000}};
    for (const auto& s : BOOT_SECTORS) {
        if (!pflash_erase_sector(s.start, s.length)) return 0;
    }
    return 1;
}

int pflash_read_user_bytes(std::uint32_t base, std::uint8_t out[16]) { return read_user_bytes(base, out); }

int pflash_header_matches(std::uint32_t bank, const std::uint8_t* image) {
    const std::uint32_t top = (bank << PFLASH_BANK_SHIFT) + BANK_TOP;
    for (std::uint32_t i = 0; i < PFLASH_HEADER_SIZE; ++i) {
        const std::uint32_t word = pflash_bus_read(top - i);
        if (gave_up(word)) return -1;
        if ((word & 0xFF) != image[i]) return 0;
    }
    return 1;
}

// ---- update sequence -------------------------------------------------------------------

std::int32_t pflash_update() {
    update_status_clear();

    bool force = false;
    bool f1_override = false;
    read_overrides(force, f1_override);

    if (!force && flash_all.load(std::memory_order_relaxed) == 0 && up_to_date.load(std::memory_order_relaxed) != 0)
        return 0;

    pflash_reset();

    // Revision-1 entries carry no version bound; the card's version plays no part.
    const FirmwareImage* entry = image_find(1, card_identity.card_type.load(std::memory_order_relaxed),
                                            driverkit_flavour.load(std::memory_order_relaxed) != 0 ? 1 : 0, 0);
    if (entry == nullptr) return 1;

    Run run{};
    run.image = entry->data;

    const std::uint32_t marker_word = pflash_bus_read(PFLASH_MARKER_ADDR);
    if (gave_up(marker_word)) return fail(PFLASH_ERR_MARKER_READ);
    run.marker = (marker_word & 0xFF) == PFLASH_MARKER;

    std::uint8_t bank0_user_bytes[PFLASH_USER_BYTES];
    if (const std::uint32_t code = save_user_bytes(run, f1_override, bank0_user_bytes)) return fail(code);

    update_status.stage.store(STAGE_MAIN, std::memory_order_relaxed);
    if (const std::uint32_t code = update_bank(run, 1)) return fail(code);

    // Bank 0 keeps a matching header unless forced or asked by the marker,
    // or unless its user bytes are not the ones kept: an interrupted run
    // left them half-made, and only a rewrite puts them right.
    bool write_bank0 = true;
    if (!force && !run.marker) {
        const int matches = pflash_header_matches(0, run.image);
        if (matches < 0) return fail(PFLASH_ERR_HEADER_READ);
        write_bank0 = matches == 0 || std::memcmp(bank0_user_bytes, run.saved, PFLASH_USER_BYTES) != 0;
    }
    if (write_bank0) {
        update_status.stage.store(STAGE_FALLBACK, std::memory_order_relaxed);
        if (const std::uint32_t code = update_bank(run, 0)) return fail(code);
    }

    update_status.written.store(1, std::memory_order_relaxed);
    return 0;
}
