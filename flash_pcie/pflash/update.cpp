// The update of a revision-1 card's two banks: the overrides, the save of the
// user bytes, the write of each bank and the put-back after a failure.
#include "pflash/pflash.h"

#include <cstring>

#include "card/card.h"
#include "images/catalogue.h"
#include "platform/keys.h"
#include "platform/os.h"
#include "state/state.h"

namespace {

constexpr std::uint32_t BANK_TOP = PFLASH_BANK_SIZE - 1;
constexpr int BANK_BLOCKS = 8;

constexpr const char* SWAP_TEXT = "TARVe ExpressCard <--> Pellor";
constexpr const char* SWAP_CAPTION = "TARV Flash Update Tool";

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
        if (pflash_program_byte(top - i, 0x00) != CommandResult::DONE) return PFLASH_ERR_HEADER_CLEAR;
    }

    store_operation(OP_ERASING);
    for (std::uint32_t k = 0; k < BANK_BLOCKS; ++k) {
        store_progress(static_cast<std::int32_t>(125 * (k + 1) / 10));
        if (pflash_erase_block(base + k * PFLASH_BLOCK_SIZE) != CommandResult::DONE) return PFLASH_ERR_ERASE + k;
        if (k == 0) lowest_erased = true;
    }

    store_operation(OP_PROGRAMMING);
    store_progress(0);
    for (std::int32_t j = PFLASH_HEADER_SIZE; j < PFLASH_IMAGE_SIZE; ++j) {
        if (pflash_program_byte(top - static_cast<std::uint32_t>(j), image[j]) != CommandResult::DONE)
            return PFLASH_ERR_PROGRAM + static_cast<std::uint32_t>(j);
        image_progress(j);
    }

    store_progress(0);
    store_operation(OP_VERIFYING);
    for (std::int32_t j = PFLASH_HEADER_SIZE; j < PFLASH_IMAGE_SIZE; ++j) {
        const std::uint32_t word = pflash_bus_read(top - static_cast<std::uint32_t>(j));
        if (pflash_bus_gave_up(word) || (word & 0xFF) != image[j]) return PFLASH_ERR_VERIFY + static_cast<std::uint32_t>(j);
        image_progress(j);
    }

    for (std::uint32_t i = 0; i < PFLASH_HEADER_SIZE; ++i) {
        if (pflash_program_byte(top - i, image[i]) != CommandResult::DONE) return PFLASH_ERR_HEADER_WRITE + i;
    }
    if (pflash_header_matches(bank, image) != HeaderMatch::MATCHES) return PFLASH_ERR_HEADER_CHECK;

    if (run.restore_user_bytes) {
        for (std::uint32_t m = 0; m < PFLASH_USER_BYTES; ++m) {
            if (pflash_program_byte(base + 1 + m, run.saved[m]) != CommandResult::DONE) return PFLASH_ERR_RESTORE_WRITE;
        }
        for (std::uint32_t m = 0; m < PFLASH_USER_BYTES; ++m) {
            const std::uint32_t word = pflash_bus_read(base + 1 + m);
            if (pflash_bus_gave_up(word) || (word & 0xFF) != run.saved[m]) return PFLASH_ERR_RESTORE_CHECK;
        }
    }
    return 0;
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
    if (pflash_wait_idle(base + 1) != CommandResult::DONE) return;
    pflash_reset();
    if (run.restore_user_bytes) {
        for (std::uint32_t m = 0; m < PFLASH_USER_BYTES; ++m) {
            const CommandResult r = pflash_program_byte(base + 1 + m, run.saved[m]);
            if (r == CommandResult::NO_ANSWER) return;
            if (r == CommandResult::FAILED) pflash_reset();
        }
    }
    if (marker) pflash_program_byte(PFLASH_MARKER_ADDR, PFLASH_MARKER);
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
    UserBytes held[2];
    const std::uint32_t named = run.marker ? 1 : 0;
    for (const std::uint32_t bank : {named, 1 - named}) {
        held[bank] = pflash_read_user_bytes(bank << PFLASH_BANK_SHIFT, bytes[bank]);
        if (held[bank] == UserBytes::NO_ANSWER) return PFLASH_ERR_USER_READ;
    }
    std::uint32_t source = named;
    if (!run.marker) {
        const HeaderMatch whole0 = pflash_header_matches(0, run.image);
        if (whole0 == HeaderMatch::NO_ANSWER) return PFLASH_ERR_HEADER_READ;
        const HeaderMatch whole1 = pflash_header_matches(1, run.image);
        if (whole1 == HeaderMatch::NO_ANSWER) return PFLASH_ERR_HEADER_READ;
        if (whole1 == HeaderMatch::MATCHES) {
            const bool bank0_cut = whole0 == HeaderMatch::DIFFERS ? !restore_cut_short(bytes[1], bytes[0])
                                                                  : restore_cut_short(bytes[0], bytes[1]);
            if (bank0_cut) source = 1;
        }
    }
    if (held[source] == UserBytes::ALL_BLANK && held[1 - source] == UserBytes::SOME_SET) source = 1 - source;
    std::memcpy(run.saved, bytes[source], PFLASH_USER_BYTES);
    std::memcpy(bank0, bytes[0], PFLASH_USER_BYTES);
    run.restore_user_bytes = held[source] == UserBytes::SOME_SET && !f1_override;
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
    if (pflash_bus_gave_up(marker_word)) return fail(PFLASH_ERR_MARKER_READ);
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
        const HeaderMatch matches = pflash_header_matches(0, run.image);
        if (matches == HeaderMatch::NO_ANSWER) return fail(PFLASH_ERR_HEADER_READ);
        write_bank0 = matches == HeaderMatch::DIFFERS || std::memcmp(bank0_user_bytes, run.saved, PFLASH_USER_BYTES) != 0;
    }
    if (write_bank0) {
        update_status.stage.store(STAGE_FALLBACK, std::memory_order_relaxed);
        if (const std::uint32_t code = update_bank(run, 0)) return fail(code);
    }

    update_status.written.store(1, std::memory_order_relaxed);
    return 0;
}
