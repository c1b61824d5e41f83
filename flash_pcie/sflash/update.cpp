// The update sequence of a revision-2 card and the layout it keeps: the image
// byte for byte in the fallback area from sector 0, the image without its
// warm-boot jump in the main area from sector 34 (0x220000), and in sector 68
// a version block with the version of each copy.
//
// Configuration starts at flash address 0, so the fallback copy loads first,
// points the warm-boot start address at the main area and restarts there;
// the main copy, jump cleared, stays. A main area that does not load falls
// back to the fallback copy.
#include <cstring>

#include "card/le32.h"
#include "images/bitstream.h"
#include "platform/os.h"
#include "sflash/sflash.h"
#include "state/state.h"

namespace {

constexpr std::int32_t VERSION_BLOCK_BYTES = SFLASH_SECTOR_SIZE;
constexpr std::int32_t VERSION_BLOCK_WORDS = VERSION_BLOCK_BYTES / 4;

// The fallback copy's jump restarts configuration at the main area.
static_assert(BITSTREAM_MAIN_AREA_START == static_cast<std::uint32_t>(SECTOR_MAIN) * SFLASH_SECTOR_SIZE);

bool page_is_blank(const std::uint8_t page[SFLASH_PAGE_SIZE]) {
    for (std::uint32_t i = 0; i < SFLASH_PAGE_SIZE; ++i)
        if (page[i] != 0xFF) return false;
    return true;
}

// Reads a page for the blank test; 0 when the read fails (the code is stored).
int blank_test_read(std::uint32_t page, std::uint8_t buffer[SFLASH_PAGE_SIZE]) {
    std::memset(buffer, 0, SFLASH_PAGE_SIZE);
    if (sflash_read_page(page, buffer) != 0) {
        update_status_set_error(SFLASH_ERR_BLANK_TEST_READ);
        return 0;
    }
    return 1;
}

void set_word(std::uint8_t* block, std::int32_t word, std::uint32_t value) { le32_store(block + 4 * word, value); }

// The version block: 0xFF up to its last five words, which are, counted
// from the end, 5 the fallback version, 4 and 3 zero, 2 the main version,
// 1 zero (words 16379 to 16383, all in the block's last page).
std::int32_t write_version_block(std::int32_t fallback_word, std::int32_t main_word) {
    std::uint8_t block[VERSION_BLOCK_BYTES];
    std::memset(block, 0xFF, sizeof block);
    set_word(block, VERSION_BLOCK_WORDS - VERSION_WORD_FALLBACK, static_cast<std::uint32_t>(fallback_word));
    set_word(block, VERSION_BLOCK_WORDS - 4, 0);
    set_word(block, VERSION_BLOCK_WORDS - 3, 0);
    set_word(block, VERSION_BLOCK_WORDS - VERSION_WORD_MAIN, static_cast<std::uint32_t>(main_word));
    set_word(block, VERSION_BLOCK_WORDS - 1, 0);
    return sflash_write_region(block, VERSION_BLOCK_BYTES, SECTOR_VERSION, 0);
}

// The areas and the version block, written into `copy` (`length` bytes)
// as they are due. Answers the sequence's result.
std::int32_t write_areas(std::uint32_t force, const std::uint8_t* image, std::int32_t length,
                         std::int32_t image_version, std::uint8_t* copy) {
    const std::int32_t current = current_version.load(std::memory_order_relaxed);
    std::int32_t main_word = current;
    std::int32_t fallback_word = 0;
    int fallback_rewritten = 0;

    if (flash_all.load(std::memory_order_relaxed) != 0 || image_version > current || force != 0) {
        std::memcpy(copy, image, static_cast<std::size_t>(length));
        // A copy too short to hold the jump is written as it stands.
        if (length >= SFLASH_WARM_BOOT_SEARCH_BYTES) sflash_patch_warm_boot(reinterpret_cast<std::uint32_t*>(copy));
        const std::int32_t r = sflash_write_region(copy, length, SECTOR_MAIN, 1);
        if (r != 0) return r;
        main_word = image_version;
        update_status.written.store(1, std::memory_order_relaxed);
    }

    if (force != 0 || sflash_fallback_is_blank() == 1) {
        update_status.stage.store(STAGE_FALLBACK, std::memory_order_relaxed);
        std::memcpy(copy, image, static_cast<std::size_t>(length));
        const std::int32_t r = sflash_write_region(copy, length, SECTOR_FALLBACK, 1);
        if (r != 0) return r;
        fallback_word = image_version;
        fallback_rewritten = 1;
        update_status.written.store(1, std::memory_order_relaxed);
    }

    if (update_status.written.load(std::memory_order_relaxed) == 0) return 0;

    // The fallback area was left as it is: the block goes on recording what
    // the flash says that area holds, read now rather than taken from an
    // earlier display. When it cannot be read, no block is written with a
    // word that was not read.
    if (!fallback_rewritten) {
        std::uint32_t word;
        if (sflash_read_version_word_checked(VERSION_WORD_FALLBACK, &word) != 0) {
            update_status_set_error(SFLASH_ERR_VERSION_READ);
            return 1;
        }
        fallback_word = static_cast<std::int32_t>(word);
    }
    return write_version_block(fallback_word, main_word);
}


}  // namespace

// Clears the warm-boot start address and the IPROG command in a copy of an
// image, leaving both packet headers; the search covers words 2 to 32.
std::int32_t sflash_patch_warm_boot(std::uint32_t* words) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(words);
    for (int i = 4; i <= 31; ++i) {
        if (bitstream_word(bytes, i) == BITSTREAM_WRITE_CMD && bitstream_word(bytes, i - 2) == BITSTREAM_WRITE_WBSTAR &&
            bitstream_word(bytes, i + 1) == BITSTREAM_CMD_IPROG) {
            le32_store(bytes + 4 * (i + 1), 0);
            le32_store(bytes + 4 * (i - 1), 0);
            return 0;
        }
    }
    return 1;
}

// The fallback area is blank when its second sector's first page reads 0xFF
// throughout, and also when its first page does: the region writer erases
// from sector 0 on and programs page 0 last, so a fallback write that was cut
// short leaves page 0 blank, whatever page 256 holds. A read that fails
// counts as not blank.
std::int32_t sflash_fallback_is_blank() {
    std::uint8_t page[SFLASH_PAGE_SIZE];
    if (!blank_test_read(PAGE_BLANK_TEST, page)) return 0;
    if (page_is_blank(page)) return 1;
    if (!blank_test_read(static_cast<std::uint32_t>(SECTOR_FALLBACK) * SFLASH_PAGES_PER_SECTOR, page)) return 0;
    return page_is_blank(page) ? 1 : 0;
}

std::int32_t sflash_update_card(std::uint32_t force, const std::uint8_t* image, std::int32_t length,
                                std::int32_t image_version) {
    // An image longer than an area would run into the next one.
    if (length < 0 || length > SFLASH_MAX_IMAGE_LENGTH) {
        update_status_set_error(SFLASH_ERR_IMAGE_LENGTH);
        update_status.stage.store(STAGE_MAIN, std::memory_order_relaxed);
        return 1;
    }

    auto* copy = static_cast<std::uint8_t*>(os::LocalAlloc(os::LMEM_FIXED, static_cast<std::size_t>(length)));
    if (copy == nullptr) update_status_set_error(SFLASH_ERR_IMAGE_ALLOC);
    update_status.stage.store(STAGE_MAIN, std::memory_order_relaxed);
    if (copy == nullptr) return 1;

    const std::int32_t result = write_areas(force, image, length, image_version, copy);
    os::LocalFree(copy);
    return result;
}
