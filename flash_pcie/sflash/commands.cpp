// The serial-flash commands of a revision-2 card: a command word into the
// command register, the wait for the card to finish it, and the two page
// buffers. Each command waits for its own completion before it returns, so
// at most one command is ever in progress on the card.
#include <cstring>

#include "card/card.h"
#include "card/le32.h"
#include "platform/os.h"
#include "sflash/sflash.h"

namespace {

// The read command and its wait; the read buffer is fetched only once the
// command has finished. `delivered` tells whether the driver's block read
// succeeded (0 when it was not made).
std::uint32_t read_page(std::uint32_t page, std::uint8_t buffer[SFLASH_PAGE_SIZE], int& delivered) {
    card_write_register(SFLASH_REG_COMMAND, SFLASH_CMD_READ_PAGE + page);
    const std::uint32_t r = sflash_wait_ready();
    delivered = r == 0 ? card_read_block(SFLASH_BLOCK_READ, buffer) : 0;
    return r;
}

}  // namespace

// The busy bit may show only some reads after the command word, so the wait
// first gives it up to ten reads to appear; then it polls back to back until
// the bit clears, the card stops answering or 2000 ms have passed since the
// wait began. The difference of the millisecond counts is taken unsigned, so
// a counter that wraps during the wait changes nothing.
std::uint32_t sflash_wait_ready() {
    const std::uint32_t t0 = static_cast<std::uint32_t>(os::timeGetTime());
    for (int i = 0; i < SFLASH_WAIT_START_READS; ++i) {
        if (card_read_register(SFLASH_REG_STATUS) & SFLASH_STATUS_BUSY) break;
    }
    for (;;) {
        const std::uint32_t elapsed = static_cast<std::uint32_t>(os::timeGetTime()) - t0;
        if (elapsed >= SFLASH_WAIT_TIMEOUT_MS) return 1;
        const std::uint32_t status = card_read_register(SFLASH_REG_STATUS);
        if (status == SFLASH_STATUS_NO_CARD) return 1;
        if ((status & SFLASH_STATUS_BUSY) == 0) return 0;
    }
}

std::uint32_t sflash_erase_sector(std::uint32_t sector) {
    if (sector > SFLASH_MAX_SECTOR) return 0;
    card_write_register(SFLASH_REG_COMMAND, SFLASH_CMD_ERASE_SECTOR | (sector << 8));
    return sflash_wait_ready();
}

// The data goes into the write buffer for every page number, one out of
// range included; only a page within the flash gets a command word.
std::uint32_t sflash_program_page(std::uint32_t page, const std::uint8_t data[SFLASH_PAGE_SIZE]) {
    card_write_block(SFLASH_BLOCK_WRITE, data);
    if (page > SFLASH_MAX_PAGE) return 0;
    card_write_register(SFLASH_REG_COMMAND, SFLASH_CMD_PROGRAM_PAGE + page);
    return sflash_wait_ready();
}

std::uint32_t sflash_read_page(std::uint32_t page, std::uint8_t buffer[SFLASH_PAGE_SIZE]) {
    int delivered;
    return read_page(page, buffer, delivered);
}

std::uint32_t sflash_read_page_checked(std::uint32_t page, std::uint8_t buffer[SFLASH_PAGE_SIZE]) {
    int delivered;
    const std::uint32_t r = read_page(page, buffer, delivered);
    return (r == 0 && delivered) ? 0 : 1;
}

std::uint32_t sflash_read_version_word_checked(std::int32_t n, std::uint32_t* word) {
    std::uint8_t page[SFLASH_PAGE_SIZE];
    std::memset(page, 0, sizeof page);
    if (sflash_read_page_checked(PAGE_VERSION_WORDS, page) != 0) return 1;
    *word = le32_load(page + SFLASH_PAGE_SIZE - 4 * n);
    return 0;
}

// A page that cannot be read answers 0xFFFFFFFF, the value of a version
// block that was never written: no version is known.
std::uint32_t sflash_read_version_word(std::int32_t n) {
    std::uint32_t word;
    return sflash_read_version_word_checked(n, &word) == 0 ? word : SFLASH_VERSION_UNKNOWN;
}
