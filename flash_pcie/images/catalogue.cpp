// The firmware image catalogue: the twenty embedded images and the lookup
// that the updaters and the version display share.
#include "images/catalogue.h"

#include <climits>

#include "images/embedded.h"

namespace {

constexpr std::int32_t ANY_VERSION_MIN = INT32_MIN;
constexpr std::int32_t ANY_VERSION_MAX = INT32_MAX;
constexpr std::int32_t REV1_IMAGE_LENGTH = 480148;

}  // namespace

const FirmwareImage firmware_catalogue[FIRMWARE_CATALOGUE_SIZE] = {
    // Revision 2. The two type-212 images serve both flavours; which one a
    // card gets depends on the firmware it runs.
    {212, 2, FLAVOUR_ANY, 6, ANY_VERSION_MIN, QUILO_IMAGE_SPLIT_VERSION - 1, 24, image_rev2_212_below100, 792212},
    {212, 2, FLAVOUR_ANY, 6, QUILO_IMAGE_SPLIT_VERSION, ANY_VERSION_MAX, 108, image_rev2_212_from100, 793000},
    {210, 2, FLAVOUR_DRIVERKIT, 2, ANY_VERSION_MIN, ANY_VERSION_MAX, 212, image_rev2_210_driverkit, 1241804},
    {211, 2, FLAVOUR_DRIVERKIT, 3, ANY_VERSION_MIN, ANY_VERSION_MAX, 208, image_rev2_211_driverkit, 798612},
    {240, 2, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 205, image_rev2_240_driverkit, 771548},
    {210, 2, FLAVOUR_LEGACY, 2, ANY_VERSION_MIN, ANY_VERSION_MAX, 210, image_rev2_210_legacy, 1241804},
    {211, 2, FLAVOUR_LEGACY, 3, ANY_VERSION_MIN, ANY_VERSION_MAX, 207, image_rev2_211_legacy, 783836},
    {240, 2, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 204, image_rev2_240_legacy, 772268},
    // Revision 1: one image a card type and flavour, no board or version test.
    {60, 1, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 21, image_rev1_60_driverkit, REV1_IMAGE_LENGTH},
    {210, 1, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 34, image_rev1_210_driverkit, REV1_IMAGE_LENGTH},
    {211, 1, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 19, image_rev1_211_driverkit, REV1_IMAGE_LENGTH},
    {212, 1, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 200, image_rev1_212_driverkit, REV1_IMAGE_LENGTH},
    {240, 1, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 12, image_rev1_240_driverkit, REV1_IMAGE_LENGTH},
    {213, 1, FLAVOUR_DRIVERKIT, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 24, image_rev1_213_driverkit, REV1_IMAGE_LENGTH},
    {60, 1, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 20, image_rev1_60_legacy, REV1_IMAGE_LENGTH},
    {210, 1, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 33, image_rev1_210_legacy, REV1_IMAGE_LENGTH},
    {211, 1, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 18, image_rev1_211_legacy, REV1_IMAGE_LENGTH},
    {212, 1, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 14, image_rev1_212_legacy, REV1_IMAGE_LENGTH},
    {240, 1, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 11, image_rev1_240_legacy, REV1_IMAGE_LENGTH},
    {213, 1, FLAVOUR_LEGACY, BOARD_ID_NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 23, image_rev1_213_legacy, REV1_IMAGE_LENGTH},
};

const std::int32_t rev1_version_table[2][6] = {
    {21, 34, 19, 200, 12, 24},
    {20, 33, 18, 14, 11, 23},
};

const FirmwareImage* image_find(std::int32_t hw_revision, std::uint32_t card_type, std::int32_t driverkit,
                                std::int32_t current_version) {
    const std::int32_t flavour = driverkit != 0 ? FLAVOUR_DRIVERKIT : FLAVOUR_LEGACY;
    for (const FirmwareImage& image : firmware_catalogue) {
        if (image.hw_revision != hw_revision || image.card_type != card_type) continue;
        if (image.flavour != flavour && image.flavour != FLAVOUR_ANY) continue;
        if (current_version < image.current_version_min || current_version > image.current_version_max) continue;
        return &image;
    }
    return nullptr;
}
