// The image catalogue: its twenty entries, the embedded payloads behind them
// and the lookup by revision, card type, flavour and running version.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "images/bitstream.h"
#include "images/catalogue.h"
#include "images/embedded.h"

namespace {

// One expected catalogue row: the key fields, the bounds on the card's running version, the
// image's version and length, and the name of the embedded payload its data must point at.
struct Entry {
    std::int32_t hw_revision;
    std::uint32_t card_type;
    std::int32_t flavour;
    std::int32_t board_id;
    std::int32_t version_min;
    std::int32_t version_max;
    std::int32_t version;
    std::int32_t length;
    const char* payload;
};

// LO and HI as bounds mean the entry accepts every signed running version.
constexpr std::int32_t LO = INT32_MIN;
constexpr std::int32_t HI = INT32_MAX;
constexpr std::int32_t DK = FLAVOUR_DRIVERKIT;
constexpr std::int32_t LG = FLAVOUR_LEGACY;
constexpr std::int32_t NONE = BOARD_ID_NONE;

// The two revision-2 type-212 rows are the only pair that share revision, type and flavour, so the
// lower bound completes their key: running versions up to 99 get version 24, and 100 or more get
// version 108.
const Entry EXPECTED[] = {
    {2, 212, FLAVOUR_ANY, 6, LO, 99, 24, 792212, "rev2_212_below100"},
    {2, 212, FLAVOUR_ANY, 6, 100, HI, 108, 793000, "rev2_212_from100"},
    {2, 210, DK, 2, LO, HI, 212, 1241804, "rev2_210_driverkit"},
    {2, 211, DK, 3, LO, HI, 208, 798612, "rev2_211_driverkit"},
    {2, 240, DK, NONE, LO, HI, 205, 771548, "rev2_240_driverkit"},
    {2, 210, LG, 2, LO, HI, 210, 1241804, "rev2_210_legacy"},
    {2, 211, LG, 3, LO, HI, 207, 783836, "rev2_211_legacy"},
    {2, 240, LG, NONE, LO, HI, 204, 772268, "rev2_240_legacy"},
    {1, 60, DK, NONE, LO, HI, 21, 480148, "rev1_60_driverkit"},
    {1, 210, DK, NONE, LO, HI, 34, 480148, "rev1_210_driverkit"},
    {1, 211, DK, NONE, LO, HI, 19, 480148, "rev1_211_driverkit"},
    {1, 212, DK, NONE, LO, HI, 200, 480148, "rev1_212_driverkit"},
    {1, 240, DK, NONE, LO, HI, 12, 480148, "rev1_240_driverkit"},
    {1, 213, DK, NONE, LO, HI, 24, 480148, "rev1_213_driverkit"},
    {1, 60, LG, NONE, LO, HI, 20, 480148, "rev1_60_legacy"},
    {1, 210, LG, NONE, LO, HI, 33, 480148, "rev1_210_legacy"},
    {1, 211, LG, NONE, LO, HI, 18, 480148, "rev1_211_legacy"},
    {1, 212, LG, NONE, LO, HI, 14, 480148, "rev1_212_legacy"},
    {1, 240, LG, NONE, LO, HI, 11, 480148, "rev1_240_legacy"},
    {1, 213, LG, NONE, LO, HI, 23, 480148, "rev1_213_legacy"},
};

// Linear search by exact name. It answers nullptr when no payload has the name, and the caller
// asserts against that.
const EmbeddedImage* payload_named(const char* name) {
    for (const EmbeddedImage& e : embedded_images)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// Naive substring search. The condition i + n <= size keeps each memcmp inside the first size
// bytes and skips the loop when n exceeds size. Callers pass 256 as size, so only the start of an
// image is searched, and the image must be at least that long.
bool contains(const std::uint8_t* data, std::size_t size, const std::uint8_t* needle, std::size_t n) {
    for (std::size_t i = 0; i + n <= size; ++i)
        if (std::memcmp(data + i, needle, n) == 0) return true;
    return false;
}

// Label for traces and messages; the flavour is not part of it.
std::string describe(const FirmwareImage& image) {
    return "type " + std::to_string(image.card_type) + " rev " + std::to_string(image.hw_revision) + " version " +
           std::to_string(image.version);
}

}  // namespace

// Each expected row must find exactly one catalogue entry by revision, type, flavour and lower
// bound. All twenty entries found must be distinct, and their count must equal
// FIRMWARE_CATALOGUE_SIZE, so an extra catalogue entry also fails.
TEST(Catalogue, HoldsExactlyTheTwentyEntriesWithTheirPayloads) {
    std::set<const FirmwareImage*> matched;
    for (const Entry& want : EXPECTED) {
        SCOPED_TRACE(want.payload);
        const FirmwareImage* found = nullptr;
        for (const FirmwareImage& image : firmware_catalogue) {
            if (image.hw_revision == want.hw_revision && image.card_type == want.card_type &&
                image.flavour == want.flavour && image.current_version_min == want.version_min) {
                // Checked before found is overwritten, so a second match is reported rather than
                // silently replacing the first.
                EXPECT_EQ(found, nullptr) << "two entries for the same card, flavour and bound";
                found = &image;
            }
        }
        ASSERT_NE(found, nullptr);
        matched.insert(found);
        EXPECT_EQ(found->board_id, want.board_id);
        EXPECT_EQ(found->current_version_max, want.version_max);
        EXPECT_EQ(found->version, want.version);
        EXPECT_EQ(found->length, want.length);
        const EmbeddedImage* payload = payload_named(want.payload);
        ASSERT_NE(payload, nullptr);
        // Compares pointers, not contents: the entry's data must be the embedded payload itself.
        EXPECT_EQ(found->data, payload->begin);
        // The pointer difference is the payload's byte count. For example, rev2_210_legacy must
        // span 1241804 bytes, like its entry.
        EXPECT_EQ(payload->end - payload->begin, want.length) << "embedded size differs from the entry's length";
        EXPECT_EQ(payload->revision, want.hw_revision);
    }
    EXPECT_EQ(matched.size(), static_cast<std::size_t>(FIRMWARE_CATALOGUE_SIZE));
}

// bitstream_word reads the image as 32-bit words by index. Fixed values are pinned at words 0 to
// 12 and 21 to 24 of every revision-2 image.
TEST(Catalogue, Revision2ImagesBeginAsSevenSeriesBitstreamsWithTheWarmBootJump) {
    for (const FirmwareImage& image : firmware_catalogue) {
        if (image.hw_revision != 2) continue;
        SCOPED_TRACE(describe(image));
        for (int w = 0; w < 8; ++w) EXPECT_EQ(bitstream_word(image.data, w), 0xFFFFFFFFu) << "word " << w;
        EXPECT_EQ(bitstream_word(image.data, 8), 0x000000BBu);
        EXPECT_EQ(bitstream_word(image.data, 9), 0x11220044u);
        EXPECT_EQ(bitstream_word(image.data, 10), 0xFFFFFFFFu);
        EXPECT_EQ(bitstream_word(image.data, 11), 0xFFFFFFFFu);
        EXPECT_EQ(bitstream_word(image.data, 12), 0xAA995566u);
        EXPECT_EQ(bitstream_word(image.data, 21), 0x30020001u);
        EXPECT_EQ(bitstream_word(image.data, 22), 0x00220000u);
        EXPECT_EQ(bitstream_word(image.data, 23), 0x30008001u);
        EXPECT_EQ(bitstream_word(image.data, 24), 0x0000000Fu);

        // The updater clears the first WBSTAR/CMD/IPROG triple among words 2
        // to 32; it must be the one at 21 to 24, not an earlier look-alike.
        int first = -1;
        // i starts at 4 so that i - 2 is no lower than word 2, and stops at 31 so that i + 1 stays
        // within word 32. The loop ends at the first match, so an earlier look-alike yields a
        // value below 23.
        for (int i = 4; i <= 31 && first < 0; ++i) {
            if (bitstream_word(image.data, i) == 0x30008001u && bitstream_word(image.data, i - 2) == 0x30020001u &&
                bitstream_word(image.data, i + 1) == 0x0000000Fu)
                first = i;
        }
        // 23 is the command word, with its address word at 21 and the value word at 24.
        EXPECT_EQ(first, 23);

        // The packet's bytes in the order stored in the image, looked for in its first 256 bytes.
        const std::uint8_t idcode_packet[] = {0x30, 0x01, 0x80, 0x01, 0x03, 0x7C, 0x20, 0x93};
        EXPECT_TRUE(contains(image.data, 256, idcode_packet, sizeof idcode_packet)) << "no IDCODE packet";
    }
}

// Revision-1 images keep the bit-reversed byte order, so header and packet are compared as bytes,
// not as words.
TEST(Catalogue, Revision1ImagesBeginWithTheBitReversedHeaderAndIdcode) {
    const std::uint8_t header[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
    // 3001C001 01C2E093 with the bits of every byte reversed.
    const std::uint8_t idcode_packet[] = {0x0C, 0x80, 0x03, 0x80, 0x80, 0x43, 0x07, 0xC9};
    for (const FirmwareImage& image : firmware_catalogue) {
        if (image.hw_revision != 1) continue;
        SCOPED_TRACE(describe(image));
        EXPECT_EQ(std::memcmp(image.data, header, sizeof header), 0);
        EXPECT_TRUE(contains(image.data, 256, idcode_packet, sizeof idcode_packet)) << "no IDCODE packet";
    }
}

// Checks all 190 pairs of the twenty entries. An image that is a prefix of a longer one counts as
// shared.
TEST(Catalogue, EveryImageDiffersFromEveryOther) {
    for (int a = 0; a < FIRMWARE_CATALOGUE_SIZE; ++a) {
        for (int b = a + 1; b < FIRMWARE_CATALOGUE_SIZE; ++b) {
            const FirmwareImage& x = firmware_catalogue[a];
            const FirmwareImage& y = firmware_catalogue[b];
            // Only the shorter length is compared, so memcmp never reads past either buffer. The
            // revision-1 images all have 480148 bytes and are compared whole.
            const std::int32_t n = x.length < y.length ? x.length : y.length;
            EXPECT_NE(std::memcmp(x.data, y.data, static_cast<std::size_t>(n)), 0)
                << describe(x) << " and " << describe(y) << " share their bytes";
        }
    }
}

// Row 0 holds the DriverKit versions and row 1 the legacy ones; columns follow the card types in
// `columns`. Each cell must match both the table and what image_find returns. For example, row 0,
// column 3 is type 212 with DriverKit, version 200.
TEST(Catalogue, Rev1VersionTableFollowsTheRevision1Entries) {
    const std::int32_t want[2][6] = {{21, 34, 19, 200, 12, 24}, {20, 33, 18, 14, 11, 23}};
    const std::uint32_t columns[6] = {60, 210, 211, 212, 240, 213};
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 6; ++col) {
            EXPECT_EQ(rev1_version_table[row][col], want[row][col]) << "row " << row << " column " << col;
            // Running version 0 suffices, since every revision-1 entry spans LO to HI.
            const FirmwareImage* image = image_find(1, columns[col], row == 0 ? 1 : 0, 0);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->version, rev1_version_table[row][col]) << "type " << columns[col];
        }
    }
}

// Covers the type-212 split, the flavour flag, card types and revisions with no image, and the
// extreme running versions.
TEST(Catalogue, ImageFindChoosesByRevisionTypeFlavourAndRunningVersion) {
    struct Case {
        std::int32_t hw_revision;
        std::uint32_t card_type;
        std::int32_t driverkit;
        std::int32_t current_version;
        std::int32_t want_version;  // 0: no entry
        std::int32_t want_length;
    };
    // For example, {2, 212, 1, -1} must give version 24: a signed compare puts -1 below the bound
    // of 100, so it falls in the first range.
    const Case cases[] = {
        // Type 212, revision 2: both flavours, split by the running version (signed).
        {2, 212, 1, 99, 24, 792212},
        {2, 212, 0, 99, 24, 792212},
        {2, 212, 1, 100, 108, 793000},
        {2, 212, 0, 100, 108, 793000},
        {2, 212, 1, -1, 24, 792212},
        {2, 212, 1, INT32_MIN, 24, 792212},
        {2, 212, 0, INT32_MAX, 108, 793000},
        // The other revision-2 types by flavour; any non-zero flag means DriverKit.
        {2, 210, 1, 0, 212, 1241804},
        {2, 210, 0, 0, 210, 1241804},
        {2, 210, 7, 300, 212, 1241804},
        {2, 211, 1, 5, 208, 798612},
        {2, 211, 0, 5, 207, 783836},
        {2, 240, 1, -50, 205, 771548},
        {2, 240, 0, 1000, 204, 772268},
        // No revision-2 image for these types.
        {2, 60, 1, 0, 0, 0},
        {2, 60, 0, 0, 0, 0},
        {2, 213, 1, 0, 0, 0},
        {2, 213, 0, 0, 0, 0},
        {2, 999, 1, 0, 0, 0},
        // Revision 1: every known type in both flavours, whatever the card runs.
        {1, 60, 1, 0, 21, 480148},
        {1, 60, 0, INT32_MIN, 20, 480148},
        {1, 212, 1, 150, 200, 480148},
        {1, 212, 0, 150, 14, 480148},
        {1, 213, 1, -7, 24, 480148},
        {1, 240, 0, INT32_MAX, 11, 480148},
        {1, 999, 1, 0, 0, 0},
        // Revisions that have no images.
        {0, 210, 1, 0, 0, 0},
        {3, 210, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rev " + std::to_string(c.hw_revision) + " type " + std::to_string(c.card_type) +
                     " driverkit " + std::to_string(c.driverkit) + " current " + std::to_string(c.current_version));
        // A want_version of 0 stands for no entry, so image_find must return nullptr. Otherwise
        // the returned image's key, version and length are all checked.
        const FirmwareImage* image = image_find(c.hw_revision, c.card_type, c.driverkit, c.current_version);
        if (c.want_version == 0) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->hw_revision, c.hw_revision);
        EXPECT_EQ(image->card_type, c.card_type);
        EXPECT_EQ(image->version, c.want_version);
        EXPECT_EQ(image->length, c.want_length);
    }
}
