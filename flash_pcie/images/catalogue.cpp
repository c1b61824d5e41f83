// The firmware image catalogue: the twenty embedded images and the lookup
// that the updaters and the version display share.
#include "images/catalogue.h"

#include <climits>

namespace {

// The full signed range, so an entry bounded by these two passes every current version in
// image_find's range test.
constexpr std::int32_t ANY_VERSION_MIN = INT32_MIN;
constexpr std::int32_t ANY_VERSION_MAX = INT32_MAX;
// Short aliases, used only in the rows of the table below.
constexpr std::int32_t DK = FLAVOUR_DRIVERKIT;
constexpr std::int32_t LG = FLAVOUR_LEGACY;
constexpr std::int32_t NONE = BOARD_ID_NONE;

}  // namespace

// image_find answers the first entry that fits, so an entry with an overlapping key and version
// range placed above another would hide it. For example, image_find(2, 212, 0, 99) turns the zero
// flag into the Legacy flavour. The first row's FLAVOUR_ANY admits that flavour, and 99 lies
// within INT32_MIN..99, so the card gets the below-100 image, version 24. At version 100 it gets
// the second row instead.
constexpr FirmwareImage firmware_catalogue[FIRMWARE_CATALOGUE_SIZE] = {
    // Revision 2. The two type-212 images serve both flavours; which one a
    // card gets depends on the firmware it runs.
    {212, 2, FLAVOUR_ANY, BOARD_ID_QUILO, ANY_VERSION_MIN, QUILO_IMAGE_SPLIT_VERSION - 1, 24,
     image_rev2_212_below100, IMAGE_REV2_212_BELOW100_LENGTH},
    {212, 2, FLAVOUR_ANY, BOARD_ID_QUILO, QUILO_IMAGE_SPLIT_VERSION, ANY_VERSION_MAX, 108,
     image_rev2_212_from100, IMAGE_REV2_212_FROM100_LENGTH},
    {210, 2, DK, BOARD_ID_QUAV, ANY_VERSION_MIN, ANY_VERSION_MAX, 212, image_rev2_210_driverkit, IMAGE_REV2_210_DRIVERKIT_LENGTH},
    {211, 2, DK, BOARD_ID_LOMVAR, ANY_VERSION_MIN, ANY_VERSION_MAX, 208, image_rev2_211_driverkit, IMAGE_REV2_211_DRIVERKIT_LENGTH},
    {240, 2, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 205, image_rev2_240_driverkit, IMAGE_REV2_240_DRIVERKIT_LENGTH},
    {210, 2, LG, BOARD_ID_QUAV, ANY_VERSION_MIN, ANY_VERSION_MAX, 210, image_rev2_210_legacy, IMAGE_REV2_210_LEGACY_LENGTH},
    {211, 2, LG, BOARD_ID_LOMVAR, ANY_VERSION_MIN, ANY_VERSION_MAX, 207, image_rev2_211_legacy, IMAGE_REV2_211_LEGACY_LENGTH},
    {240, 2, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 204, image_rev2_240_legacy, IMAGE_REV2_240_LEGACY_LENGTH},
    // Revision 1: one image a card type and flavour, no board or version test.
    {60, 1, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 21, image_rev1_60_driverkit, IMAGE_REV1_60_DRIVERKIT_LENGTH},
    {210, 1, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 34, image_rev1_210_driverkit, IMAGE_REV1_210_DRIVERKIT_LENGTH},
    {211, 1, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 19, image_rev1_211_driverkit, IMAGE_REV1_211_DRIVERKIT_LENGTH},
    {212, 1, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 200, image_rev1_212_driverkit, IMAGE_REV1_212_DRIVERKIT_LENGTH},
    {240, 1, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 12, image_rev1_240_driverkit, IMAGE_REV1_240_DRIVERKIT_LENGTH},
    {213, 1, DK, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 24, image_rev1_213_driverkit, IMAGE_REV1_213_DRIVERKIT_LENGTH},
    {60, 1, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 20, image_rev1_60_legacy, IMAGE_REV1_60_LEGACY_LENGTH},
    {210, 1, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 33, image_rev1_210_legacy, IMAGE_REV1_210_LEGACY_LENGTH},
    {211, 1, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 18, image_rev1_211_legacy, IMAGE_REV1_211_LEGACY_LENGTH},
    {212, 1, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 14, image_rev1_212_legacy, IMAGE_REV1_212_LEGACY_LENGTH},
    {240, 1, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 11, image_rev1_240_legacy, IMAGE_REV1_240_LEGACY_LENGTH},
    {213, 1, LG, NONE, ANY_VERSION_MIN, ANY_VERSION_MAX, 23, image_rev1_213_legacy, IMAGE_REV1_213_LEGACY_LENGTH},
};

// Columns follow REV1_VERSION_COLUMN_TYPES, not the catalogue's row order. Column 3 is type 212,
// with version 200 for DriverKit and 14 for Legacy.
constexpr std::int32_t rev1_version_table[2][REV1_VERSION_COLUMNS] = {
    {21, 34, 19, 200, 12, 24},
    {20, 33, 18, 14, 11, 23},
};

namespace {

// Each cell of the table names exactly one revision-1 entry of its type and
// flavour, with the cell's version.
constexpr bool rev1_table_matches_catalogue() {
    // Row 0 is compared with DriverKit entries and row 1 with Legacy ones.
    for (int row = 0; row < 2; ++row) {
        const std::int32_t flavour = row == 0 ? FLAVOUR_DRIVERKIT : FLAVOUR_LEGACY;
        for (int column = 0; column < REV1_VERSION_COLUMNS; ++column) {
            int entries = 0;
            for (const FirmwareImage& image : firmware_catalogue) {
                // The flavour test is exact, so an entry marked FLAVOUR_ANY would never count
                // toward a cell.
                if (image.hw_revision != 1 || image.card_type != REV1_VERSION_COLUMN_TYPES[column] ||
                    image.flavour != flavour)
                    continue;
                // A matching entry with a different version fails the check at once.
                if (image.version != rev1_version_table[row][column]) return false;
                ++entries;
            }
            // No entry (a type missing) and two entries (a duplicate) both fail, keeping each cell
            // one-to-one with a catalogue entry.
            if (entries != 1) return false;
        }
    }
    return true;
}
// Evaluated while compiling: any mismatch stops the build with this message.
static_assert(rev1_table_matches_catalogue(), "rev1_version_table differs from the catalogue's revision-1 entries");

// REV1_IMAGE_LENGTH is the type-60 DriverKit image's length, so every revision-1 image must be
// exactly as long as that one.
constexpr bool rev1_lengths_agree() {
    for (const FirmwareImage& image : firmware_catalogue)
        if (image.hw_revision == 1 && image.length != REV1_IMAGE_LENGTH) return false;
    return true;
}
static_assert(rev1_lengths_agree(), "every revision-1 image must have REV1_IMAGE_LENGTH bytes");

}  // namespace

const FirmwareImage* image_find(std::int32_t hw_revision, std::uint32_t card_type, std::int32_t driverkit,
                                std::int32_t current_version) {
    // Any non-zero flag selects DriverKit, not only 1.
    const std::int32_t flavour = driverkit != 0 ? FLAVOUR_DRIVERKIT : FLAVOUR_LEGACY;
    for (const FirmwareImage& image : firmware_catalogue) {
        if (image.hw_revision != hw_revision || image.card_type != card_type) continue;
        // An entry marked FLAVOUR_ANY serves both flavours.
        if (image.flavour != flavour && image.flavour != FLAVOUR_ANY) continue;
        // The bounds are inclusive and signed; a negative current version still falls inside the
        // INT32_MIN lower bound.
        if (current_version < image.current_version_min || current_version > image.current_version_max) continue;
        // The board id is not compared here, so the answer can still be refused by a board test
        // elsewhere.
        return &image;
    }
    // Reached, for example, by revision 2 with type 60 or 213, which have no revision-2 entry.
    return nullptr;
}
