// The firmware image catalogue: the twenty embedded FPGA images.
#pragma once

#include <cstdint>

constexpr std::int32_t FLAVOUR_DRIVERKIT = 1;
constexpr std::int32_t FLAVOUR_LEGACY = 0;
constexpr std::int32_t FLAVOUR_ANY = 2;

constexpr std::int32_t BOARD_ID_NONE = -1;
constexpr std::int32_t QUILO_IMAGE_SPLIT_VERSION = 100;

constexpr int FIRMWARE_CATALOGUE_SIZE = 20;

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

// Versions of the twelve revision-1 images: row 0 DriverKit, row 1 Legacy;
// columns for card types 60, 210, 211, 212, 240, 213 in that order.
extern const std::int32_t rev1_version_table[2][6];

// The entry for a hardware revision, card type, flavour flag (non-zero:
// DriverKit) and current firmware version; nullptr when none fits. Board ids
// are the caller's test.
const FirmwareImage* image_find(std::int32_t hw_revision, std::uint32_t card_type, std::int32_t driverkit,
                                std::int32_t current_version);
