// The region writer: the only writer of the revision-2 flash. It erases the
// sectors a block needs, proves them blank, programs the pages last page
// first, so that the block's first page, which holds the start of an image,
// arrives last, and reads everything back against the source.
#include <cstring>

#include "platform/os.h"
#include "sflash/sflash.h"
#include "state/state.h"

namespace {

// The sizes as the signed counts of the loops below.
constexpr std::int32_t PAGE = static_cast<std::int32_t>(SFLASH_PAGE_SIZE);
constexpr std::int32_t SECTOR = static_cast<std::int32_t>(SFLASH_SECTOR_SIZE);

// One reporting step: the operation is stored before the percentage, and the
// percentage with release order, so that the timer that sees a percentage
// also sees the operation it belongs to.
void report_step(std::uint32_t report, std::int32_t operation, std::int32_t percent) {
    if (!report) return;
    update_status.operation.store(operation, std::memory_order_relaxed);
    update_status.progress.store(percent, std::memory_order_release);
}

void report_progress(std::uint32_t report, std::int32_t percent) {
    if (report) update_status.progress.store(percent, std::memory_order_release);
}

std::int32_t fail(std::uint32_t code) {
    update_status_set_error(code);
    return 1;
}

// Index of the first of `count` bytes that differs from `expected`, or -1.
std::int32_t first_not(const std::uint8_t* bytes, std::int32_t count, std::uint8_t expected) {
    for (std::int32_t j = 0; j < count; ++j)
        if (bytes[j] != expected) return j;
    return -1;
}

std::int32_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::int32_t count) {
    for (std::int32_t j = 0; j < count; ++j)
        if (a[j] != b[j]) return j;
    return -1;
}

// The four phases over a buffer of `pages` pages that the caller has filled
// with 0xFF. Stops at the first failure with its error code stored.
std::int32_t write_phases(std::uint8_t* buffer, const std::uint8_t* source, std::int32_t length,
                          std::int32_t start_sector, std::int32_t sectors, std::int32_t pages,
                          std::uint32_t report) {
    const std::uint32_t first_page = static_cast<std::uint32_t>(start_sector) * SFLASH_PAGES_PER_SECTOR;

    for (std::int32_t i = 0; i < sectors; ++i) {
        if (sflash_erase_sector(static_cast<std::uint32_t>(start_sector + i)) != 0)
            return fail(SFLASH_ERR_ERASE + static_cast<std::uint32_t>(i));
        report_progress(report, 100 * (i + 1) / sectors);
    }

    for (std::int32_t i = 0; i < pages; ++i) {
        if (sflash_read_page(first_page + static_cast<std::uint32_t>(i), buffer + i * PAGE) != 0)
            return fail(SFLASH_ERR_BLANK_READ + static_cast<std::uint32_t>(i));
        report_step(report, OP_BLANK_CHECK, 100 * (i + 1) / pages);
    }
    const std::int32_t not_blank = first_not(buffer, length, 0xFF);
    if (not_blank >= 0) return fail(SFLASH_ERR_NOT_BLANK + static_cast<std::uint32_t>(not_blank));

    // The tail of the last page keeps what the blank check read and is
    // programmed with it.
    std::memcpy(buffer, source, static_cast<std::size_t>(length));
    for (std::int32_t i = pages - 1; i >= 0; --i) {
        if (sflash_program_page(first_page + static_cast<std::uint32_t>(i), buffer + i * PAGE) != 0)
            return fail(SFLASH_ERR_PROGRAM + static_cast<std::uint32_t>(i));
        report_step(report, OP_PROGRAMMING, 100 * (pages - i) / pages);
    }

    // A page whose read leaves its part of the buffer alone then differs from
    // the source at its first byte that is not 0xFF.
    std::memset(buffer, 0xFF, static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < pages; ++i) {
        if (sflash_read_page(first_page + static_cast<std::uint32_t>(i), buffer + i * PAGE) != 0)
            return fail(SFLASH_ERR_VERIFY_READ + static_cast<std::uint32_t>(i));
        report_step(report, OP_VERIFYING, 100 * (i + 1) / pages);
    }
    const std::int32_t differs = first_difference(buffer, source, length);
    if (differs >= 0) return fail(SFLASH_ERR_VERIFY + static_cast<std::uint32_t>(differs));
    return 0;
}

}  // namespace

std::int32_t sflash_write_region(const std::uint8_t* source, std::int32_t length, std::int32_t start_sector,
                                 std::uint32_t report) {
    if (report) {
        update_status.progress.store(0, std::memory_order_release);
        update_status.operation.store(OP_ERASING, std::memory_order_relaxed);
    }
    // Nothing to write: no sector, no page, no buffer, whatever the allocator
    // would make of a request for no bytes.
    if (length == 0) return 0;
    // A negative length asks for a buffer that cannot exist.
    if (length < 0) return fail(SFLASH_ERR_ALLOC);

    const std::int32_t sectors = length / SECTOR + (length % SECTOR != 0 ? 1 : 0);
    const std::int32_t pages = length / PAGE + (length % PAGE != 0 ? 1 : 0);
    const std::size_t buffer_bytes = static_cast<std::size_t>(pages) * SFLASH_PAGE_SIZE;

    auto* buffer = static_cast<std::uint8_t*>(os::LocalAlloc(os::LMEM_FIXED, buffer_bytes));
    if (buffer == nullptr) return fail(SFLASH_ERR_ALLOC);
    std::memset(buffer, 0xFF, buffer_bytes);

    const std::int32_t result = write_phases(buffer, source, length, start_sector, sectors, pages, report);
    os::LocalFree(buffer);
    return result;
}
