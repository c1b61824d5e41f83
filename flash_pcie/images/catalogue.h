// The firmware image catalogue: the twenty embedded FPGA images.
#pragma once

#include <cstdint>

#include "images/embedded.h"

constexpr std::int32_t FLAVOUR_DRIVERKIT = 1;
constexpr std::int32_t FLAVOUR_LEGACY = 0;
constexpr std::int32_t FLAVOUR_ANY = 2;

// The board ids that revision-2 entries ask of a card's board register.
constexpr std::int32_t BOARD_ID_NONE = -1;
constexpr std::int32_t BOARD_ID_QUAV = 2;
constexpr std::int32_t BOARD_ID_LOMVAR = 3;
constexpr std::int32_t BOARD_ID_QUILO = 6;

constexpr std::int32_t QUILO_IMAGE_SPLIT_VERSION = 100;

constexpr int FIRMWARE_CATALOGUE_SIZE = 20;

// Every revision-1 image has this length; the catalogue checks it.
constexpr std::int32_t REV1_IMAGE_LENGTH = IMAGE_REV1_60_DRIVERKIT_LENGTH;

struct FirmwareImage {
    std::uint32_t card_type;
    std::int32_t hw_revision;  // 1 or 2
    std::int32_t flavour;      // FLAVOUR_DRIVERKIT, FLAVOUR_LEGACY or FLAVOUR_ANY
    std::int32_t board_id;     // BOARD_ID_NONE when the card's board is not tested
    // Bound on the card's current firmware version, min <= v <= max (signed);
    // INT32_MIN..INT32_MAX for entries without one.
    std::int32_t current_version_min;
    std::int32_t current_version_max;
    std::int32_t version;
    const std::uint8_t* data;
    std::int32_t length;
};

extern const FirmwareImage firmware_catalogue[FIRMWARE_CATALOGUE_SIZE];

// The card types of the columns of rev1_version_table, in order.
constexpr int REV1_VERSION_COLUMNS = 6;
constexpr std::uint32_t REV1_VERSION_COLUMN_TYPES[REV1_VERSION_COLUMNS] = {60, 210, 211, 212, 240, 213};

// Versions of the twelve revision-1 images: row 0 DriverKit, row 1 Legacy;
// one column a card type, as REV1_VERSION_COLUMN_TYPES lists them. Each
// equals its catalogue entry's version (checked when the catalogue compiles).
extern const std::int32_t rev1_version_table[2][REV1_VERSION_COLUMNS];

// The entry for a hardware revision, card type, flavour flag (non-zero:
// DriverKit) and current firmware version; nullptr when none fits. The board
// id is not tested here: sflash_image_for_card adds that test for revision 2.
const FirmwareImage* image_find(std::int32_t hw_revision, std::uint32_t card_type, std::int32_t driverkit,
                                std::int32_t current_version);
