// The revision-1 update sequence: the keyboard overrides, the up-to-date
// skip, the marker, the user bytes, the progress values and the error codes.
#include <functional>
#include <sstream>

#include "rev1_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// User bytes as a card carries them: eight bytes of its own, then the
// serial digits that the dialog shows.
const Bytes USER = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, '4', '7', '1', '1', '0', '8', '1', '5'};
// A second copy, differing from USER in its own bytes and most of the digits.
const Bytes OTHER_USER = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, '9', '9', '9', '9', '0', '0', '0', '0'};
// Sixteen erased bytes, which the user-byte read reports as all blank.
const Bytes BLANK16(16, 0xFF);

// A revision-1 card that counts the bus cycles which touch either bank's
// user bytes after the erases, when the status reads verifying: those of
// the restore.
class WatchedCard : public sim::Rev1Card {
public:
    int restore_reads = 0;
    int restore_writes = 0;
    void window_store(std::uint32_t offset, std::uint32_t value) override {
        // Only while the status says verifying, the phase in which the restore runs after the
        // erases.
        if (offset == 0x30 && update_status.operation == OP_VERIFYING) {
            // Masked to 19 bits, so offsets 1 to 16 of either bank count alike: 0x80004 becomes 4.
            const std::uint32_t a = (value >> 8) & 0x7FFFF;
            // Bit 31 separates writes from reads.
            if (a >= 1 && a <= 16) ++((value & 0x80000000u) ? restore_writes : restore_reads);
        }
        // The card model still gets every store, so it behaves as before.
        Rev1Card::window_store(offset, value);
    }
};

class PflashUpdate : public ::testing::Test {
protected:
    // A card of the type, running the version, with bank 1 holding an older
    // image and both banks the user bytes; bank 0's image as `bank0`.
    enum Bank0 { BANK0_COMPLETE, BANK0_HEADER_CLEARED, BANK0_TOP_ERASED };
    // Both banks get the old image; bank 0's eight header bytes at 0x7FFF8 to 0x7FFFF are then
    // zeroed or set to 0xFF when asked, and both banks get USER at offsets 1 to 16.
    void open(std::uint32_t type, std::uint32_t version, bool driverkit, Bank0 bank0 = BANK0_COMPLETE) {
        // Keys from an earlier case must not be held when the new card opens.
        rev1::release_keys();
        card = rev1::open_card<WatchedCard>(type, version);
        // A 1 µs program time keeps a full run short in virtual time.
        card->program_time_ns = 1000;
        old_image = rev1::synthetic_image(77);
        rev1::put_image(*card, 1, old_image.data());
        rev1::put_image(*card, 0, old_image.data());
        for (int i = 0; i < 8; ++i) {
            if (bank0 == BANK0_HEADER_CLEARED) card->array[0x7FFFF - i] = 0x00;
            if (bank0 == BANK0_TOP_ERASED) card->array[0x7FFFF - i] = 0xFF;
        }
        rev1::put_bytes(*card, 0x00001, USER);
        rev1::put_bytes(*card, 0x80001, USER);
        driverkit_flavour = driverkit ? 1 : 0;
        flash_all = 0;
        // Called last, after the type, version and flags are set; the first test asserts
        // up_to_date right after open.
        rev1::show_versions();
    }
    // Every test ends with no protocol violation and an idle bus, whatever it checked itself.
    void TearDown() override {
        if (card) {
            EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
            EXPECT_TRUE(card->bus_idle());
        }
        rev1::release_keys();
        sim::on_message_box(nullptr);
    }
    void hold(std::initializer_list<int> keys) {
        for (int vk : keys) sim::set_key(vk, true);
    }
    // Bank 1 reads 0x80001 to 0x80010, bank 0 reads 0x00001 to 0x00010.
    Bytes user_bytes(std::uint32_t bank) const { return rev1::bytes_at(*card, bank * PFLASH_BANK_SIZE + 1, 16); }
    void expect_status_cleared() const {
        EXPECT_EQ(update_status.operation, 0);
        EXPECT_EQ(update_status.progress, 0);
        EXPECT_EQ(update_status.shown_progress, 0);
        EXPECT_EQ(update_status.error_code, 0);
        EXPECT_EQ(update_status.stage, 0);
        EXPECT_EQ(update_status.written, 0);
    }

    std::shared_ptr<WatchedCard> card;
    Bytes old_image;
};

// ---- keys and the up-to-date skip ------------------------------------------------------

TEST_F(PflashUpdate, UpToDateRunSendsNothing) {
    struct Case {
        const char* name;
        std::uint32_t type, version;
        std::vector<int> keys;
        bool release_force_keys_at_box;
        bool box;
        std::uint32_t type_after;
    };
    using namespace os;
    // F12 shows one box and swaps the PCIE and QUAV_EXPRESSCARD types, leaving others as they are.
    // Alt, Ctrl and Shift together with F12 are read after the box; released while it is up, they
    // force nothing, so an up-to-date card is still left alone.
    const Case cases[] = {
        {"same version as the image", CARD_TYPE_LOMVAR, 19, {}, false, false, CARD_TYPE_LOMVAR},
        {"newer than the image", CARD_TYPE_LOMVAR, 150, {}, false, false, CARD_TYPE_LOMVAR},
        {"Alt and Ctrl are no force", CARD_TYPE_LOMVAR, 19, {VK_MENU, VK_CONTROL, VK_F1}, false, false, CARD_TYPE_LOMVAR},
        {"Ctrl and Shift are no force", CARD_TYPE_LOMVAR, 19, {VK_CONTROL, VK_SHIFT}, false, false, CARD_TYPE_LOMVAR},
        {"Alt and Shift are no force", CARD_TYPE_LOMVAR, 19, {VK_MENU, VK_SHIFT}, false, false, CARD_TYPE_LOMVAR},
        {"F12 still swaps 60 to 213", CARD_TYPE_PCIE, 21, {VK_F12}, false, true, CARD_TYPE_QUAV_EXPRESSCARD},
        {"F12 still swaps 213 to 60", CARD_TYPE_QUAV_EXPRESSCARD, 24, {VK_F12}, false, true, CARD_TYPE_PCIE},
        {"F12 leaves 211", CARD_TYPE_LOMVAR, 19, {VK_F12}, false, true, CARD_TYPE_LOMVAR},
        {"force keys let go while the box is up", CARD_TYPE_LOMVAR, 19,
         {VK_F12, VK_MENU, VK_CONTROL, VK_SHIFT}, true, true, CARD_TYPE_LOMVAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.type, c.version, true);
        ASSERT_EQ(up_to_date, 1);
        for (int vk : c.keys) sim::set_key(vk, true);
        if (c.release_force_keys_at_box) {
            // Runs when the box appears and lets go of the three modifiers before they are read
            // again.
            sim::on_message_box([] {
                for (int vk : {VK_MENU, VK_CONTROL, VK_SHIFT}) sim::set_key(vk, false);
            });
        }
        EXPECT_EQ(pflash_update(), 0);
        // An up-to-date run touches the window not at all, not even with the reset.
        EXPECT_EQ(card->window_accesses, 0u) << "not even the reset";
        expect_status_cleared();
        EXPECT_EQ(card_identity.card_type, c.type_after);
        const auto boxes = sim::message_boxes();
        // A box only for cases that hold F12.
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].owner, nullptr);
            EXPECT_EQ(boxes[0].text, "TARVe ExpressCard <--> Pellor");
            EXPECT_EQ(boxes[0].caption, "TARV Flash Update Tool");
            EXPECT_EQ(boxes[0].style, MB_OK | MB_ICONINFORMATION);
        }
        sim::on_message_box(nullptr);
        rev1::release_keys();
    }
}

TEST_F(PflashUpdate, CardTypeWithoutAnImageFailsAfterTheReset) {
    open(CARD_TYPE_LOMVAR, 18, true);
    card_identity.card_type = 99;
    // Makes sure the run gets past the up-to-date choice, so it reaches the image choice.
    flash_all = 1;
    card->record = true;
    EXPECT_EQ(pflash_update(), 1);
    EXPECT_EQ(update_status.error_code, 0);
    EXPECT_EQ(update_status.stage, 0);
    EXPECT_EQ(update_status.written, 0);
    // Three entries: the reset's write and the flush pair, nothing after the failed choice.
    ASSERT_EQ(card->window_log.size(), 3u);
    // Bit 31 with address 0 and data 0xF0: the reset.
    EXPECT_EQ(card->window_log[0].value, 0x80000000u | 0xF0) << "the reset alone";
}

// F12 rewrites the card type before the image is chosen; the type stays.
TEST_F(PflashUpdate, SwapChoosesTheImageOfTheNewType) {
    struct Case {
        std::uint32_t type;
        bool driverkit;
        std::uint32_t written_type;
    };
    const Case cases[] = {
        {CARD_TYPE_LOMVAR, false, CARD_TYPE_LOMVAR},
        {CARD_TYPE_PCIE, true, CARD_TYPE_QUAV_EXPRESSCARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Version 1 is older than any image, so bank 1 is always written.
        open(c.type, 1, c.driverkit);
        hold({os::VK_F12});
        EXPECT_EQ(pflash_update(), 0);
        EXPECT_EQ(sim::message_boxes().size(), 1u);
        EXPECT_EQ(card_identity.card_type, c.written_type);
        EXPECT_TRUE(rev1::holds_image(*card, 1, rev1::image_for(c.written_type, c.driverkit)));
        // Bank 0's header still matches, so bank 0 keeps the old image.
        EXPECT_TRUE(rev1::holds_image(*card, 0, old_image.data())) << "bank 0's header matched";
        rev1::release_keys();
    }
}

// ---- force, F1, Flash All -------------------------------------------------------------------

TEST_F(PflashUpdate, ForceKeysHeldThroughTheBoxRewriteBothBanks) {
    open(CARD_TYPE_LOMVAR, 19, true);  // up to date, bank 0's header matches
    hold({os::VK_F12, os::VK_MENU, os::VK_CONTROL, os::VK_SHIFT});
    EXPECT_EQ(pflash_update(), 0);
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_LOMVAR, true);
    // Everything outside both banks' image and user bytes must end 0xFF, the marker place
    // included.
    Bytes expected(sim::REV1_FLASH_SIZE, 0xFF);
    rev1::expect_bank(expected, 1, image, USER.data());
    rev1::expect_bank(expected, 0, image, USER.data());
    // -1 means no byte differs from the expected image of the whole flash.
    EXPECT_EQ(rev1::first_difference(card->array, expected), -1);
    // Writing bank 0 leaves the stage at STAGE_FALLBACK.
    EXPECT_EQ(update_status.stage, STAGE_FALLBACK);
    EXPECT_EQ(update_status.written, 1);
}

TEST_F(PflashUpdate, ForceWithF1RestoresNoUserByte) {
    open(CARD_TYPE_QUAV, 34, true);  // up to date
    hold({os::VK_MENU, os::VK_CONTROL, os::VK_SHIFT, os::VK_F1});
    EXPECT_EQ(pflash_update(), 0);
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_QUAV, true);
    Bytes expected(sim::REV1_FLASH_SIZE, 0xFF);
    // nullptr: bank 1's user bytes end erased, as the restore counts show.
    rev1::expect_bank(expected, 1, image, nullptr);
    rev1::expect_bank(expected, 0, image, nullptr);
    EXPECT_EQ(rev1::first_difference(card->array, expected), -1);
    EXPECT_EQ(card->restore_writes, 0);
    EXPECT_EQ(card->restore_reads, 0);
}

TEST_F(PflashUpdate, F1WithoutAllForceKeysChangesNothing) {
    using namespace os;
    // F1 counts only with Alt, Ctrl and Shift all held; each of these sets lacks one.
    const std::vector<int> cases[] = {{VK_F1}, {VK_MENU, VK_CONTROL, VK_F1}, {VK_CONTROL, VK_SHIFT, VK_F1}};
    for (const auto& keys : cases) {
        SCOPED_TRACE(keys.size());
        open(CARD_TYPE_TESSAN, 12, true);  // up to date, written for Flash All
        // Flash All makes the up-to-date card rewrite bank 1 anyway.
        flash_all = 1;
        for (int vk : keys) sim::set_key(vk, true);
        EXPECT_EQ(pflash_update(), 0);
        EXPECT_TRUE(rev1::holds_image(*card, 1, rev1::image_for(CARD_TYPE_TESSAN, true)));
        EXPECT_EQ(user_bytes(1), USER);
        EXPECT_TRUE(rev1::holds_image(*card, 0, old_image.data())) << "no force: bank 0's header matched";
        EXPECT_EQ(update_status.stage, STAGE_MAIN);
        EXPECT_EQ(update_status.written, 1);
        rev1::release_keys();
    }
}

TEST_F(PflashUpdate, FlashAllOnAnUpToDateCardWritesBank0OnlyWhenItLacksItsHeaderOrTheMarkerIsSet) {
    struct Case {
        const char* name;
        Bank0 bank0;
        bool marker;
        bool bank0_written;
    };
    // Bank 1 is written in every case; bank 0 only when its header is missing or the marker is
    // present.
    const Case cases[] = {
        {"header matches", BANK0_COMPLETE, false, false},
        {"header cleared", BANK0_HEADER_CLEARED, false, true},
        {"top erased", BANK0_TOP_ERASED, false, true},
        {"marker present", BANK0_COMPLETE, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(CARD_TYPE_LOMVAR, 19, true, c.bank0);  // up to date
        // The marker byte set at its address, which the run clears.
        if (c.marker) card->array[PFLASH_MARKER_ADDR] = PFLASH_MARKER;
        flash_all = 1;
        EXPECT_EQ(pflash_update(), 0);
        const std::uint8_t* image = rev1::image_for(CARD_TYPE_LOMVAR, true);
        EXPECT_TRUE(rev1::holds_image(*card, 1, image));
        EXPECT_EQ(rev1::holds_image(*card, 0, image), c.bank0_written);
        EXPECT_EQ(user_bytes(1), USER);
        EXPECT_EQ(user_bytes(0), USER);
        // After the run the marker place is 0xFF in every case.
        EXPECT_EQ(card->array[PFLASH_MARKER_ADDR], 0xFF);
        EXPECT_EQ(update_status.stage, c.bank0_written ? STAGE_FALLBACK : STAGE_MAIN);
        EXPECT_EQ(update_status.written, 1);
    }
}

TEST_F(PflashUpdate, KeysAreAskedInOrderEachOnlyAfterThePreviousWasHeld) {
    using namespace os;
    struct Case {
        std::vector<int> held;
        int alt, ctrl, shift, f1;
    };
    // F12 is read once and Alt once; Ctrl only when Alt is held, Shift only when Ctrl is too, F1
    // only with all three. Holding Shift, Ctrl and F1 without Alt gives 1, 0, 0, 0.
    const Case cases[] = {
        {{}, 1, 0, 0, 0},
        {{VK_SHIFT, VK_CONTROL, VK_F1}, 1, 0, 0, 0},
        {{VK_MENU}, 1, 1, 0, 0},
        {{VK_MENU, VK_CONTROL, VK_F1}, 1, 1, 1, 0},
        {{VK_MENU, VK_CONTROL, VK_SHIFT}, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.size());
        // Type 99 has no image, so the run stops after the keys are read and the test sees only
        // the queries.
        open(99, 0, true);  // no image for the type: the run ends after the choice
        for (int vk : c.held) sim::set_key(vk, true);
        pflash_update();
        EXPECT_EQ(sim::key_queries(VK_F12), 1);
        EXPECT_EQ(sim::key_queries(VK_MENU), c.alt);
        EXPECT_EQ(sim::key_queries(VK_CONTROL), c.ctrl);
        EXPECT_EQ(sim::key_queries(VK_SHIFT), c.shift);
        EXPECT_EQ(sim::key_queries(VK_F1), c.f1);
        rev1::release_keys();
    }
}

// ---- the marker and the user bytes -----------------------------------------------------------

TEST_F(PflashUpdate, MarkerTakesBank1sUserBytesAndRewritesBank0) {
    open(CARD_TYPE_QUILO, 13, false);
    // 0x5A at 0x80000 is the marker in these tests.
    card->array[0x80000] = 0x5A;
    rev1::put_bytes(*card, 0x00001, OTHER_USER);  // bank 0's are not the card's
    EXPECT_EQ(pflash_update(), 0);
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_QUILO, false);
    Bytes expected(sim::REV1_FLASH_SIZE, 0xFF);
    rev1::expect_bank(expected, 1, image, USER.data());
    rev1::expect_bank(expected, 0, image, USER.data());
    EXPECT_EQ(rev1::first_difference(card->array, expected), -1) << "marker 0xFF, both banks the same";
    // Sixteen user-byte writes in each bank.
    EXPECT_EQ(card->restore_writes, 32) << "all sixteen, in each bank";
    // At least one read per write for its poll, plus the check.
    EXPECT_GE(card->restore_reads, 32) << "their polls and the check";
    EXPECT_EQ(update_status.stage, STAGE_FALLBACK);
}

TEST_F(PflashUpdate, WithoutMarkerBank1ReceivesBank0sUserBytes) {
    open(CARD_TYPE_QUAV_EXPRESSCARD, 22, false);
    rev1::put_bytes(*card, 0x80001, OTHER_USER);
    card->array[0x80000] = 0x5B;  // not the marker
    // Snapshot before the run; only bank 1 of it is replaced below, so bank 0 must come out as it
    // was.
    Bytes expected = card->array;
    EXPECT_EQ(pflash_update(), 0);
    rev1::expect_bank(expected, 1, rev1::image_for(CARD_TYPE_QUAV_EXPRESSCARD, false), USER.data());
    EXPECT_EQ(rev1::first_difference(card->array, expected), -1) << "bank 0 untouched";
    // The dialog reads the serial digits through the driver.
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(card_read_flash_byte(PFLASH_SERIAL_ADDR + i, 0xFFFFFFFFu) & 0xFF, USER[8 + i]);
}

TEST_F(PflashUpdate, UserBytesAllBlankAreNeitherWrittenNorReadBack) {
    // Version 18 and a cleared bank-0 header: both banks are written, yet no user byte is written
    // or read in the restore.
    open(CARD_TYPE_LOMVAR, 18, true, BANK0_HEADER_CLEARED);
    rev1::put_bytes(*card, 0x00001, BLANK16);
    rev1::put_bytes(*card, 0x80001, BLANK16);
    EXPECT_EQ(pflash_update(), 0);
    EXPECT_EQ(card->restore_writes, 0);
    EXPECT_EQ(card->restore_reads, 0);
    EXPECT_EQ(user_bytes(0), BLANK16);
    EXPECT_EQ(user_bytes(1), BLANK16);
}

// An earlier run that stopped after erasing bank 0 left its user bytes
// blank; bank 1 holds the only copy, and that is the one kept.
TEST_F(PflashUpdate, BlankUserBytesAreTakenFromTheOtherBank) {
    struct Case {
        const char* name;
        bool marker;
    };
    for (const Case& c : {Case{"no marker: bank 0 blank", false}, Case{"marker: bank 1 blank", true}}) {
        SCOPED_TRACE(c.name);
        open(CARD_TYPE_LOMVAR, 18, true, BANK0_TOP_ERASED);
        // With a marker bank 1's copy is blanked, without one bank 0's; either way the other copy
        // ends up in both banks.
        rev1::put_bytes(*card, c.marker ? 0x80001 : 0x00001, BLANK16);
        if (c.marker) card->array[0x80000] = 0x5A;
        EXPECT_EQ(pflash_update(), 0);
        EXPECT_EQ(user_bytes(1), USER);
        EXPECT_EQ(user_bytes(0), USER);
        EXPECT_EQ(card->array[0x80000], 0xFF);
    }
}

// Banks that an interrupted run left behind, another version of the image
// in both: the copy of the user bytes that the next ordinary run keeps, and
// whether it rewrites bank 0 to put its copy right.
TEST_F(PflashUpdate, HalfMadeUserBytesNeverWinOverAWholeCopy) {
    // First nine bytes 0x00, the last seven from USER.
    Bytes zero_mix(16, 0x00);
    std::copy(USER.begin() + 9, USER.end(), zero_mix.begin() + 9);
    Bytes restored_to_9 = BLANK16, cut_in_byte_9 = BLANK16;
    // First nine bytes from USER, the rest erased.
    std::copy(USER.begin(), USER.begin() + 9, restored_to_9.begin());
    std::copy(USER.begin(), USER.begin() + 9, cut_in_byte_9.begin());
    // USER[9] is '7', 0x37; OR 0x0E gives 0x3F. Every 0 bit of 0x3F is also 0 in 0x37, so more
    // programming could still reach USER[9].
    cut_in_byte_9[9] = static_cast<std::uint8_t>(USER[9] | 0x0E);  // some of its bits still 1
    Bytes not_a_cut = restored_to_9;
    // 0x36 has bit 0 clear where USER[9] has it set; since a program only clears bits, no cut of
    // USER can leave it.
    not_a_cut[9] = static_cast<std::uint8_t>(USER[9] & ~0x01);  // a 0 where a program of USER[9] leaves a 1
    struct Case {
        const char* name;
        Bank0 bank0;
        Bytes user0;
        bool bank1_header_cleared;
        Bytes user1;
        Bytes kept;
        bool bank0_written;
    };
    // kept is the copy bank 1 ends with. A copy that is all 0x00, partly so, blank, or that could
    // still become the other bank's copy by clearing bits loses to the whole copy, and its bank is
    // rewritten when it is bank 0. Two copies that cannot come from each other leave bank 0's as
    // the one kept.
    const Case cases[] = {
        {"bank 0 cut in its lowest block's pre-program", BANK0_HEADER_CLEARED, zero_mix, false, USER, USER, true},
        {"bank 0 pre-programmed", BANK0_HEADER_CLEARED, Bytes(16, 0x00), false, USER, USER, true},
        {"bank 0 cut before its restore", BANK0_COMPLETE, BLANK16, false, USER, USER, true},
        {"bank 0 cut in its restore", BANK0_COMPLETE, restored_to_9, false, USER, USER, true},
        {"bank 0 cut inside a restored byte", BANK0_COMPLETE, cut_in_byte_9, false, USER, USER, true},
        {"bank 1 cut in its restore", BANK0_COMPLETE, USER, false, restored_to_9, USER, false},
        {"bank 1 cut in its lowest block's pre-program", BANK0_COMPLETE, USER, true, Bytes(16, 0x00), USER, false},
        {"two whole banks with unrelated copies", BANK0_COMPLETE, OTHER_USER, false, USER, OTHER_USER, false},
        {"bank 0's copy has a bit clear that bank 1's has set", BANK0_COMPLETE, not_a_cut, false, USER, not_a_cut,
         false},
        {"both banks cut in their rewrite", BANK0_HEADER_CLEARED, USER, true, zero_mix, USER, true},
        {"bank 0 cut before its erase, then bank 1 in its restore", BANK0_HEADER_CLEARED, USER, false,
         cut_in_byte_9, USER, true},
    };
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_TESSAN, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Version 1, so bank 1 is always rewritten.
        open(CARD_TYPE_TESSAN, 1, true, c.bank0);
        rev1::put_bytes(*card, 0x00001, c.user0);
        rev1::put_bytes(*card, 0x80001, c.user1);
        if (c.bank1_header_cleared) {
            // Zeroes bank 1's header at 0xFFFF8 to 0xFFFFF.
            for (int i = 0; i < 8; ++i) card->array[0xFFFFF - i] = 0x00;
        }
        EXPECT_EQ(pflash_update(), 0);
        EXPECT_EQ(user_bytes(1), c.kept);
        EXPECT_TRUE(rev1::holds_image(*card, 1, image));
        EXPECT_EQ(user_bytes(0), c.bank0_written ? c.kept : c.user0);
        EXPECT_EQ(rev1::holds_image(*card, 0, c.bank0_written ? image : old_image.data()), true);
        EXPECT_EQ(update_status.stage, c.bank0_written ? STAGE_FALLBACK : STAGE_MAIN);
    }
}

// ---- progress ----------------------------------------------------------------------------------

// The progress that the image loops have stored when image byte j is being
// programmed: the store after the last multiple of 100 below j.
std::int32_t progress_at(std::int32_t j) {
    // The last multiple of 100 strictly below j: j = 101 gives 100, j = 100 gives 0.
    const std::int32_t last = ((j - 1) / 100) * 100;
    // Stores before j passes 100 count as 0; j = 4901 gives 4900 * ... as (4900 + 1) * 100 /
    // PFLASH_IMAGE_SIZE, which the test below expects to be 1.
    return last >= 100 ? (last + 1) * 100 / PFLASH_IMAGE_SIZE : 0;
}

TEST_F(PflashUpdate, ProgressAtEveryFlashCommand) {
    // Bank 0's top erased, so both banks are written and every command of each is checked.
    open(CARD_TYPE_PCIE, 3, true, BANK0_TOP_ERASED);
    std::vector<std::string> faults;
    int events = 0;
    // Called after each flash command with its address and length; a length above 1 is an erase, 1
    // a program.
    card->after_command = [&](std::uint32_t a, std::uint32_t n) {
        ++events;
        const std::int32_t op = update_status.operation, progress = update_status.progress,
                           stage = update_status.stage;
        // Bit 19 selects the bank; each bank's top is its base plus 0x7FFFF.
        const std::uint32_t bank = a >> 19, base = bank << 19, top = base + 0x7FFFF;
        const std::int32_t want_stage = bank == 1 ? STAGE_MAIN : STAGE_FALLBACK;
        std::int32_t want_op, want_progress;
        if (n > 1) {  // an erase: the block's value was stored before its command
            want_op = OP_ERASING;
            // 12.5 per 64 KiB block, truncated: block 0 gives 12, block 7 gives 100.
            want_progress = static_cast<std::int32_t>(125 * ((a - base) / 0x10000 + 1) / 10);
        } else if (a > top - 8) {  // header clear, header write
            // A header byte that reads 0x00 after its command was a clear; only bank 1's clear
            // happens while programming at 0.
            const bool clear = card->array[a] == 0x00;
            want_op = clear && bank == 1 ? OP_PROGRAMMING : OP_VERIFYING;
            want_progress = clear && bank == 1 ? 0 : 100;
        } else if (a >= top - (PFLASH_IMAGE_SIZE - 1)) {
            want_op = OP_PROGRAMMING;
            want_progress = progress_at(static_cast<std::int32_t>(top - a));
        } else {  // user bytes
            want_op = OP_VERIFYING;
            want_progress = 100;
        }
        // The first five mismatches are kept for the message.
        if ((op != want_op || progress != want_progress || stage != want_stage) && faults.size() < 5) {
            std::ostringstream s;
            s << std::hex << "at " << a << "/" << n << std::dec << ": " << op << "," << progress << "," << stage
              << " want " << want_op << "," << want_progress << "," << want_stage;
            faults.push_back(s.str());
        }
    };
    EXPECT_EQ(pflash_update(), 0);
    // The message is built only when the check fails, so faults[0] is read only when there is one.
    EXPECT_TRUE(faults.empty()) << faults[0];
    // More commands than two image lengths: both banks were programmed.
    EXPECT_GT(events, 2 * PFLASH_IMAGE_SIZE);
    EXPECT_EQ(update_status.operation, OP_VERIFYING);
    EXPECT_EQ(update_status.progress, 100);
    EXPECT_EQ(update_status.stage, STAGE_FALLBACK);
    EXPECT_EQ(update_status.written, 1);
    EXPECT_EQ(update_status.error_code, 0);
}

TEST(PflashProgress, ImageProgressValues) {
    // The first store at j = 100 is 0, 1 is reached at 4900, 100 at the last byte.
    EXPECT_EQ(progress_at(101), 0);
    EXPECT_EQ(progress_at(4901), 1);
    EXPECT_EQ(progress_at(4900), 0);
    // The last image byte, index 480147, reaches 100.
    EXPECT_EQ((480147 + 1) * 100 / PFLASH_IMAGE_SIZE, 100);
}

// Records the status each verify read of an image byte finds when its bus
// word reaches the card.
class VerifyWatch : public WatchedCard {
public:
    std::vector<std::string> faults;
    int verify_reads = 0;
    void window_store(std::uint32_t offset, std::uint32_t value) override {
        // Read cycles while the status says verifying.
        if (offset == 0x30 && (value & 0x80000000u) == 0 && update_status.operation == OP_VERIFYING) {
            const std::uint32_t a = (value >> 8) & 0xFFFFF;
            // Distance from the bank's top: address 0xFFFFF - 1000 gives j = 1000.
            const auto j = static_cast<std::int32_t>(((a >> 19) << 19) + 0x7FFFF - a);
            // Indices 0 to 7 are the header, not image bytes.
            if (j >= 8 && j < PFLASH_IMAGE_SIZE) {
                ++verify_reads;
                const std::int32_t progress = update_status.progress;
                if (progress != progress_at(j) && faults.size() < 5)
                    faults.push_back("byte " + std::to_string(j) + ": " + std::to_string(progress));
            }
        }
        WatchedCard::window_store(offset, value);
    }
};

TEST(PflashProgress, VerifyStartsAtZeroAndCountsLikeTheProgramPass) {
    rev1::release_keys();
    auto card = rev1::open_card<VerifyWatch>(CARD_TYPE_PCIE, 3);
    card->program_time_ns = 1000;
    driverkit_flavour = 1;
    flash_all = 0;
    rev1::show_versions();
    EXPECT_EQ(pflash_update(), 0);  // both banks: bank 0 is blank
    EXPECT_TRUE(card->faults.empty()) << card->faults[0];
    // Every image byte read once in each bank.
    EXPECT_EQ(card->verify_reads, 2 * (PFLASH_IMAGE_SIZE - 8));
    EXPECT_EQ(update_status.progress, 100);
    // Not a fixture test, so it closes the card itself.
    rev1::close_card();
}

// ---- error codes ---------------------------------------------------------------------------------

enum class After { USER_BYTES, BLANK, ANY };

struct Failure {
    const char* name;
    std::function<void(sim::Rev1Card&)> fault;
    std::uint32_t code;
    std::int32_t stage;
    // After indexes want[] in StoresItsCode, USER_BYTES to USER and BLANK to BLANK16; ANY skips
    // the check.
    After bank1_user, bank0_user;
};

// A byte that programs until the erase of the block `block` begins, and never after.
std::function<void(sim::Rev1Card&)> weak_after_erase(std::uint32_t block, std::uint32_t address) {
    return [=](sim::Rev1Card& c) {
        // Marks the byte on the 64 KiB erase report of the block, so a header clear before it
        // succeeds and the header write after it fails. The hook holds the card by reference.
        c.after_command = [&c, block, address](std::uint32_t a, std::uint32_t n) {
            if (a == block && n == 0x10000) c.never_programs.insert(address);
        };
    };
}

std::function<void(sim::Rev1Card&)> weak(std::uint32_t address) {
    return [=](sim::Rev1Card& c) { c.never_programs.insert(address); };
}

std::function<void(sim::Rev1Card&)> stuck(std::uint32_t address, std::uint8_t mask, std::uint8_t value) {
    return [=](sim::Rev1Card& c) { c.stuck_bits.push_back({address, mask, value}); };
}

// A cell of an image byte that loses a bit once programmed: the program
// succeeds, the verify sees it.
std::function<void(sim::Rev1Card&)> fades(std::uint32_t address) {
    return [=](sim::Rev1Card& c) {
        c.after_command = [&c, address](std::uint32_t a, std::uint32_t n) {
            // Flips bit 0 after each program command at the address: its poll has already passed,
            // the verify sees the change.
            if (a == address && n == 1) c.array[a] ^= 0x01;
        };
    };
}

// gtest prints a Failure by its name.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class PflashUpdateFailure : public PflashUpdate, public ::testing::WithParamInterface<Failure> {};

TEST_P(PflashUpdateFailure, StoresItsCode) {
    const Failure& c = GetParam();
    // Version 18 and a cleared bank-0 header, so both banks are due and a failure may come in
    // either.
    open(CARD_TYPE_LOMVAR, 18, true, BANK0_HEADER_CLEARED);
    c.fault(*card);
    EXPECT_EQ(pflash_update(), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(update_status.error_code), c.code) << std::hex << update_status.error_code;
    EXPECT_EQ(update_status.stage, c.stage);
    // A failure in bank 0 still leaves written at 0 after bank 1 was complete.
    EXPECT_EQ(update_status.written, 0) << "even when bank 1 was completely written";
    const Bytes want[] = {USER, BLANK16};
    if (c.bank1_user != After::ANY) {
        EXPECT_EQ(user_bytes(1), want[static_cast<int>(c.bank1_user)]);
    }
    if (c.bank0_user != After::ANY) {
        EXPECT_EQ(user_bytes(0), want[static_cast<int>(c.bank0_user)]);
    }
    // A header-clear failure in the main stage must come before any erase.
    if (c.code == PFLASH_ERR_HEADER_CLEAR && c.stage == STAGE_MAIN) {
        EXPECT_EQ(card->erases, 0u) << "the header clear comes before any erase";
    }
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_LOMVAR, true);
    // A failure in the fallback stage means bank 1 is already complete.
    if (c.stage == STAGE_FALLBACK) {
        EXPECT_TRUE(rev1::holds_image(*card, 1, image));
    }
    // Codes below the restore write leave the failing bank without a complete header.
    if (c.code < PFLASH_ERR_RESTORE_WRITE) {
        EXPECT_FALSE(rev1::holds_image(*card, c.stage == STAGE_MAIN ? 1 : 0, image)) << "no complete header";
    }
}

// The top nibble of a code names the failed step and the low bits its place: erase 0x20000000 plus
// the block (0xB1234 gives block 3), image program 0x30000000 plus j, verify 0x40000000 plus j,
// header write 0x50000000 plus the header byte. Cases named Bank1 expect stage 2, Bank0 stage 1.
// When Bank0's sector 0x4000 never blanks the table expects bank 0's user bytes blank.
INSTANTIATE_TEST_SUITE_P(
    Rev1, PflashUpdateFailure,
    ::testing::Values(
        Failure{"Bank1HeaderClear", weak(0xFFFFD), 0x10000000, 2, After::USER_BYTES, After::USER_BYTES},
        Failure{"Bank1HeaderClearOfItsEighthByte", weak(0xFFFFF - 7), 0x10000000, 2, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank1LowestBlockEraseNeverCompletes",
                [](sim::Rev1Card& c) { c.erase_never_completes.insert(0x80000); }, 0x20000000, 2, After::ANY,
                After::USER_BYTES},
        // The part goes on erasing after the run gave up on it; the
        // put-back waits for its time-limit bit before it writes.
        Failure{"Bank1Block3EraseNeverCompletes",
                [](sim::Rev1Card& c) { c.erase_never_completes.insert(0xB0000); }, 0x20000003, 2,
                After::USER_BYTES, After::USER_BYTES},
        // Block 0 is erased by then: its user bytes go back.
        Failure{"Bank1Block1NeverBlank", stuck(0x91234, 0x01, 0x00), 0x20000001, 2, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank1Block3NeverBlank", stuck(0xB1234, 0x01, 0x00), 0x20000003, 2, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank1FirstImageByte", weak(0xFFFFF - 8), 0x30000008, 2, After::USER_BYTES, After::USER_BYTES},
        Failure{"Bank1LastImageByte", weak(0x80000 + 0xAC6C), 0x30000000 + 480147, 2, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank1Verify", fades(0xFFFFF - 1000), 0x40000000 + 1000, 2, After::USER_BYTES, After::USER_BYTES},
        Failure{"Bank1HeaderWrite", weak_after_erase(0xF0000, 0xFFFFF - 5), 0x50000005, 2, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank1HeaderCheck", stuck(0xFFFFF - 4, 0x02, 0x02), 0x60000008, 2, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank1UserByteWrite", weak(0x80004), 0x70000008, 2, After::ANY, After::USER_BYTES},
        Failure{"Bank1UserByteCheck", stuck(0x80004, 0x08, 0x08), 0x80000008, 2, After::ANY, After::USER_BYTES},
        Failure{"Bank0BootSector4000NeverBlank", stuck(0x5000, 0x80, 0x00), 0x20000000, 1, After::USER_BYTES,
                After::BLANK},
        Failure{"Bank0Block7NeverBlank", stuck(0x7F000, 0x01, 0x00), 0x20000007, 1, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank0ImageByte1000", weak(0x7FFFF - 1000), 0x30000000 + 1000, 1, After::USER_BYTES,
                After::USER_BYTES},
        Failure{"Bank0HeaderCheck", stuck(0x7FFFF - 6, 0x01, 0x01), 0x60000008, 1, After::USER_BYTES,
                After::USER_BYTES}),
    [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

// With the marker, bank 1's user bytes are the card's: a failure after bank
// 1's lowest block was erased puts them and the marker back, so that the
// next run saves them again.
TEST_F(PflashUpdate, FailureInBank1KeepsTheMarkersUserBytes) {
    open(CARD_TYPE_LOMVAR, 18, true);
    card->array[0x80000] = 0x5A;
    rev1::put_bytes(*card, 0x00001, OTHER_USER);
    // Bank 1's image byte 2000 never programs.
    card->never_programs.insert(0xFFFFF - 2000);
    EXPECT_EQ(pflash_update(), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(update_status.error_code), 0x30000000u + 2000);
    // Marker and USER are back in bank 1.
    EXPECT_EQ(card->array[0x80000], 0x5A);
    EXPECT_EQ(user_bytes(1), USER);

    // The second run, without the fault, saves the same bytes to both banks and clears the marker.
    card->never_programs.clear();
    rev1::show_versions();
    EXPECT_EQ(pflash_update(), 0);
    EXPECT_EQ(user_bytes(1), USER);
    EXPECT_EQ(user_bytes(0), USER);
    EXPECT_EQ(card->array[0x80000], 0xFF);
}

// A user byte that fails to program in the put-back does not end it: the
// bytes after it and the marker still go back.
TEST_F(PflashUpdate, PutBackGoesOnPastAUserByteThatFails) {
    open(CARD_TYPE_LOMVAR, 18, true);
    card->array[0x80000] = 0x5A;
    card->never_programs.insert(0xFFFFF - 2000);
    // Once bank 1's lowest block erase is reported, 0x80004 never programs; it is offset 4, index
    // 3 of the user bytes.
    card->after_command = [this](std::uint32_t a, std::uint32_t n) {
        if (a == 0x80000 && n == 0x10000) card->never_programs.insert(0x80004);
    };
    EXPECT_EQ(pflash_update(), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(update_status.error_code), 0x30000000u + 2000);
    Bytes want = USER;
    // Only that byte stays erased; the others and the marker go back.
    want[3] = 0xFF;
    EXPECT_EQ(user_bytes(1), want);
    EXPECT_EQ(card->array[0x80000], 0x5A);
    // The hook captures this and must not outlive the test.
    card->after_command = nullptr;
}

// An erase that the part never ends (DQ6 toggling, no time-limit bit) holds
// the put-back's wait no longer than its bound from its start: the run ends
// with the erase's code, writing nothing to a part that takes no command.
TEST_F(PflashUpdate, PutBackGivesUpOnAPartThatStaysBusy) {
    open(CARD_TYPE_LOMVAR, 18, true);
    card->erase_never_completes.insert(0xB0000);
    card->erase_limit_ns = sim::Rev1Card::NEVER;  // never shows its time-limit bit
    std::uint64_t erase_start = 0;
    // Records when bank 1's block 3 erase starts, the start of the wait measured below.
    card->on_command_start = [&](std::uint32_t a, std::uint32_t n) {
        if (a == 0xB0000 && n == 0x10000) erase_start = sim::now_ns();
    };
    // Power loss 600 s ahead only stops a wait that never ends; powered() still true shows the run
    // ended first.
    card->power_lost_at_ns = sim::now_ns() + 600'000'000'000;  // ends a wait that would never end by itself
    EXPECT_EQ(pflash_update(), 1);
    EXPECT_TRUE(card->powered()) << "the run ended by itself";
    EXPECT_EQ(static_cast<std::uint32_t>(update_status.error_code), 0x20000003u);
    ASSERT_NE(erase_start, 0u);
    const std::uint64_t waited_ms = (sim::now_ns() - erase_start) / 1'000'000;
    const std::uint64_t erase_polls_ms = PFLASH_ERASE_POLLS * PFLASH_ERASE_POLL_MS;
    EXPECT_GE(waited_ms, erase_polls_ms + PFLASH_PUT_BACK_WAIT_MS);
    // The erase's polls, then the put-back's wait, with up to two poll intervals more.
    EXPECT_LE(waited_ms, erase_polls_ms + PFLASH_PUT_BACK_WAIT_MS + 2 * PFLASH_ERASE_POLL_MS);
    // Nothing was written to the busy part: bank 1's user bytes stay erased.
    EXPECT_EQ(user_bytes(1), BLANK16);
    card->on_command_start = nullptr;
}

// Under F1 no user byte goes back, the marker still does; without a marker
// and with F1 nothing is written after the failure at all.
TEST_F(PflashUpdate, FailureUnderF1PutsBackOnlyTheMarker) {
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "marker" : "no marker");
        open(CARD_TYPE_LOMVAR, 18, true);
        if (marker) card->array[0x80000] = 0x5A;
        hold({os::VK_MENU, os::VK_CONTROL, os::VK_SHIFT, os::VK_F1});
        card->never_programs.insert(0xFFFFF - 3000);
        // Counts resets from here so the open's resets are not included.
        const std::uint64_t resets_before = card->resets;
        EXPECT_EQ(pflash_update(), 1);
        EXPECT_EQ(static_cast<std::uint32_t>(update_status.error_code), 0x30000000u + 3000);
        EXPECT_EQ(card->array[0x80000], marker ? 0x5A : 0xFF);
        EXPECT_EQ(user_bytes(1), BLANK16);
        // The run's own reset, plus one before the put-back when there is a marker to write.
        EXPECT_EQ(card->resets - resets_before, marker ? 2u : 1u) << "the run's reset, and one before the put-back";
        rev1::release_keys();
    }
}

}  // namespace
