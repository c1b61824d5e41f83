// The serial-flash updater of revision-2 cards.
#pragma once

#include <cstdint>

#include "card/card.h"
#include "images/catalogue.h"

// ---- flash commands ------------------------------------------------------------
constexpr std::uint32_t SFLASH_PAGE_SIZE = CARD_BLOCK_SIZE;  // one page a driver block
constexpr std::uint32_t SFLASH_SECTOR_SIZE = 65536;
constexpr std::uint32_t SFLASH_PAGES_PER_SECTOR = SFLASH_SECTOR_SIZE / SFLASH_PAGE_SIZE;
constexpr std::uint32_t SFLASH_MAX_PAGE = 0x7FFF;
constexpr std::uint32_t SFLASH_MAX_SECTOR = 127;

constexpr std::uint32_t SFLASH_REG_COMMAND = 14;
constexpr std::uint32_t SFLASH_REG_STATUS = 112;
constexpr std::uint32_t SFLASH_BLOCK_WRITE = 6144;
constexpr std::uint32_t SFLASH_BLOCK_READ = 256;
constexpr std::uint32_t REG_BOARD_ID = 48;
constexpr int BOARD_ID_SHIFT = 16;
constexpr std::uint32_t BOARD_ID_MASK = 0xFF;

constexpr std::uint32_t SFLASH_CMD_ERASE_SECTOR = 0x80000000u;
constexpr std::uint32_t SFLASH_CMD_PROGRAM_PAGE = 0x40000000u;
constexpr std::uint32_t SFLASH_CMD_READ_PAGE = 0x20000000u;

constexpr std::uint32_t SFLASH_STATUS_BUSY = 0x800;
constexpr std::uint32_t SFLASH_STATUS_NO_CARD = 0xFFFFFFFFu;
constexpr int SFLASH_WAIT_START_READS = 10;
constexpr std::uint32_t SFLASH_WAIT_TIMEOUT_MS = 2000;

constexpr std::int32_t SECTOR_FALLBACK = 0;
constexpr std::int32_t SECTOR_MAIN = 34;
constexpr std::int32_t SECTOR_VERSION = 68;
constexpr std::uint32_t PAGE_BLANK_TEST = (SECTOR_FALLBACK + 1) * SFLASH_PAGES_PER_SECTOR;  // the area's second sector
constexpr std::uint32_t PAGE_VERSION_WORDS = 0x44FF;
constexpr std::int32_t VERSION_WORD_FALLBACK = 5;
constexpr std::int32_t VERSION_WORD_MAIN = 2;

// 0: the command finished; 1: time-out or card not answering.
std::uint32_t sflash_wait_ready();
std::uint32_t sflash_erase_sector(std::uint32_t sector);
std::uint32_t sflash_program_page(std::uint32_t page, const std::uint8_t data[SFLASH_PAGE_SIZE]);
std::uint32_t sflash_read_page(std::uint32_t page, std::uint8_t buffer[SFLASH_PAGE_SIZE]);
// As sflash_read_page, but answers 0 only when the page's data also arrived
// from the driver.
std::uint32_t sflash_read_page_checked(std::uint32_t page, std::uint8_t buffer[SFLASH_PAGE_SIZE]);
// Word n of the version page counted from its end, into *word; answers 0 when
// the page and its data arrived, 1 (and *word untouched) when not.
std::uint32_t sflash_read_version_word_checked(std::int32_t n, std::uint32_t* word);

// The value of a version word that is not known: the read of the version page
// failed, or the block was never written.
constexpr std::uint32_t SFLASH_VERSION_UNKNOWN = 0xFFFFFFFFu;
// Word n (1 to 64) of the version page counted from its end;
// SFLASH_VERSION_UNKNOWN when the page cannot be read.
std::uint32_t sflash_read_version_word(std::int32_t n);

// ---- region writer -------------------------------------------------------------
constexpr std::uint32_t SFLASH_ERR_ALLOC = 0x70000000u;
constexpr std::uint32_t SFLASH_ERR_ERASE = 0x80000000u;
constexpr std::uint32_t SFLASH_ERR_BLANK_READ = 0x90000000u;
constexpr std::uint32_t SFLASH_ERR_NOT_BLANK = 0xA0000000u;
constexpr std::uint32_t SFLASH_ERR_PROGRAM = 0xB0000000u;
constexpr std::uint32_t SFLASH_ERR_VERIFY_READ = 0xC0000000u;
constexpr std::uint32_t SFLASH_ERR_VERIFY = 0xD0000000u;

// Erases, blank-checks, programs (last page first) and verifies `length`
// bytes from the first byte of `start_sector`. 0: written and verified;
// 1: failed, the reason in update_status.error_code.
std::int32_t sflash_write_region(const std::uint8_t* source, std::int32_t length, std::int32_t start_sector,
                                 std::uint32_t report);

// ---- update sequence -------------------------------------------------------------
constexpr std::uint32_t SFLASH_ERR_IMAGE_ALLOC = 0x10100000u;
constexpr std::uint32_t SFLASH_ERR_BLANK_TEST_READ = 0x11000000u;
// An image that does not fit between the start of one area and the next.
constexpr std::uint32_t SFLASH_ERR_IMAGE_LENGTH = 0x10200000u;
// The version page could not be read to keep the fallback word it records.
constexpr std::uint32_t SFLASH_ERR_VERSION_READ = 0x11100000u;

// From the first sector of one area to the first sector of the next.
constexpr std::int32_t SFLASH_MAX_IMAGE_LENGTH = (SECTOR_MAIN - SECTOR_FALLBACK) * static_cast<std::int32_t>(SFLASH_SECTOR_SIZE);
// The bytes that the search for the warm-boot jump reads: words 0 to 32.
constexpr std::int32_t SFLASH_WARM_BOOT_SEARCH_BYTES = 33 * 4;

std::int32_t sflash_patch_warm_boot(std::uint32_t* words);
std::int32_t sflash_fallback_is_blank();
std::int32_t sflash_update_card(std::uint32_t force, const std::uint8_t* image, std::int32_t length,
                                std::int32_t image_version);

// ---- image choice and force rules ---------------------------------------------------
// The card's board id: bits 16 to 23 of the board register (0 when the read fails).
std::int32_t sflash_read_board_id();
// The revision-2 entry for a card of `type` running `version`, in the flavour
// of `driverkit` (non-zero: DriverKit), whose board reads `board_id`: the
// catalogue's entry when it tests no board or the card's board is its own;
// nullptr when none fits. Both the image choice and the version display ask it.
const FirmwareImage* sflash_image_for_card(std::uint32_t type, std::int32_t driverkit, std::int32_t version,
                                           std::int32_t board_id);
// Answers 0 without writing anything when no image fits the card; otherwise
// the update sequence's result.
std::int32_t sflash_select_image();
