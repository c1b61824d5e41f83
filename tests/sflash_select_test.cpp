// The image choice of revision-2 cards: the force keys, the board-id test,
// the card types that get no image, and the type-210 force rule. Which
// image each card gets, and that it arrives whole, is shown by the whole
// updates (sflash_card_update_test.cpp); here a run is stopped before it
// writes, at the allocation that tells what it would have done.
#include <gtest/gtest.h>

#include "platform/keys.h"
#include "rev2_fixture.h"

namespace {

using rev2::Rev2Test;
using sim::FlashCommand;

class SflashChoice : public Rev2Test {
protected:
    // A card whose fallback area is in place and whose firmware is newer than
    // any image, so that only a force rewrites anything.
    void open_up_to_date(std::uint32_t type, std::uint32_t board_word) {
        open(type, 230, 0);
        card->board_word = board_word;
        card->load(0, std::vector<std::uint8_t>(257 * 256, 0x12));
        card->record_commands = true;
        current_version = 1000;
    }
    void hold(bool shift, bool alt, bool ctrl) {
        sim::set_key(os::VK_SHIFT, shift);
        sim::set_key(os::VK_MENU, alt);
        sim::set_key(os::VK_CONTROL, ctrl);
    }
    enum Outcome { NO_IMAGE, NOT_FORCED, FORCED };
    // Runs the choice with the main area's region buffer refused: a forced
    // run stops there before any command; an unforced one finds nothing to
    // write after its blank test.
    Outcome run() {
        sim::fail_alloc_at(1);
        const std::int32_t r = sflash_select_image();
        sim::fail_alloc_at(-1);
        if (r == 0 && update_status.stage.load() == 0) return NO_IMAGE;
        if (r == 1 && static_cast<std::uint32_t>(status_error()) == SFLASH_ERR_ALLOC && card->commands == 0)
            return FORCED;
        EXPECT_EQ(r, 0);
        EXPECT_EQ(card->commands, 2u) << "the blank test's two reads";
        return NOT_FORCED;
    }
};

TEST_F(SflashChoice, ForceKeysAreAskedInTurnAndForceOnlyTogether) {
    struct Case {
        bool shift, alt, ctrl;
        int asked_alt, asked_ctrl;
        Outcome outcome;
    };
    const Case cases[] = {
        {false, false, false, 0, 0, NOT_FORCED}, {true, false, false, 1, 0, NOT_FORCED},
        {true, true, false, 1, 1, NOT_FORCED},   {false, true, true, 0, 0, NOT_FORCED},
        {true, false, true, 1, 0, NOT_FORCED},   {true, true, true, 1, 1, FORCED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << c.alt << c.ctrl);
        open_up_to_date(CARD_TYPE_TESSAN, 0);
        hold(c.shift, c.alt, c.ctrl);
        EXPECT_EQ(run(), c.outcome);
        EXPECT_EQ(sim::key_queries(os::VK_SHIFT), 1);
        EXPECT_EQ(sim::key_queries(os::VK_MENU), c.asked_alt);
        EXPECT_EQ(sim::key_queries(os::VK_CONTROL), c.asked_ctrl);
    }
}

// Only a key held at the moment of the call counts, not one pressed since
// the last call and let go.
TEST(KeyIsDown, OnlyAKeyHeldNow) {
    struct Case {
        const char* what;
        bool pressed_and_released;
        bool held;
        int answer;
    };
    const Case cases[] = {
        {"never pressed", false, false, 0},
        {"pressed and let go before the call", true, false, 0},
        {"held", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::reset();
        if (c.pressed_and_released) {
            sim::set_key(os::VK_SHIFT, true);
            sim::set_key(os::VK_SHIFT, false);
        }
        if (c.held) sim::set_key(os::VK_SHIFT, true);
        EXPECT_EQ(key_is_down(os::VK_SHIFT), c.answer);
        EXPECT_EQ(key_is_down(os::VK_SHIFT), c.answer) << "asked again";
    }
    sim::reset();
}

TEST_F(SflashChoice, BoardIdMustFitTheCardType) {
    struct Case {
        std::uint32_t type;
        std::uint32_t board_word;
        bool board_read_fails;
        bool image;
    };
    const Case cases[] = {
        {CARD_TYPE_QUAV, 0x00020000, false, true},
        {CARD_TYPE_QUAV, 0xFF02FFFF, false, true},   // only bits 16 to 23 count
        {CARD_TYPE_QUAV, 0x00030000, false, false},
        {CARD_TYPE_QUAV, 0x00120000, false, false},  // board 0x12: bits 20 to 23 count too
        {CARD_TYPE_QUAV, 0x00000002, false, false},
        {CARD_TYPE_QUAV, 0x00020000, true, false},   // a failed read gives board id 0
        {CARD_TYPE_LOMVAR, 0x00030000, false, true},
        {CARD_TYPE_LOMVAR, 0x00020000, false, false},
        {CARD_TYPE_LOMVAR, 0x00030000, true, false},
        {CARD_TYPE_QUILO, 0x00060000, false, true},
        {CARD_TYPE_QUILO, 0x00050000, false, false},
        {CARD_TYPE_QUILO, 0x00060000, true, false},
        {CARD_TYPE_TESSAN, 0x00000000, false, true},  // no board test
        {CARD_TYPE_TESSAN, 0x00FF0000, true, true},
        {CARD_TYPE_PCIE, 0x00020000, false, false},
        {CARD_TYPE_QUAV_EXPRESSCARD, 0x00020000, false, false},
        {999, 0x00060000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " board word " << std::hex << c.board_word);
        open_up_to_date(c.type, c.board_word);
        card_identity.card_type = c.type;  // also the types the revision rule would not make revision 2
        card->record = true;
        if (c.board_read_fails) {
            card->fail_call = [](std::uint64_t, const sim::DriverCall& call) { return call.input.size() == 4; };
        }
        update_status.operation = 3;
        update_status.progress = 99;
        update_status.shown_progress = 98;
        update_status.error_code = 0x5555;
        update_status.stage = 2;
        update_status.written = 1;
        // With the image copy refused, a chosen image shows as its allocation failure.
        sim::fail_alloc_at(0);
        const std::int32_t r = sflash_select_image();
        sim::fail_alloc_at(-1);
        ASSERT_FALSE(card->calls.empty());
        EXPECT_EQ(le32_load(card->calls[0].input.data()), 48u) << "the board register is read first";
        if (c.image) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(static_cast<std::uint32_t>(status_error()), SFLASH_ERR_IMAGE_ALLOC);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(card->calls.size(), 1u) << "nothing but the board register";
            EXPECT_EQ(update_status.operation.load() | update_status.progress.load() |
                          update_status.shown_progress.load() | update_status.error_code.load() |
                          update_status.stage.load() | update_status.written.load(),
                      0)
                << "the status record stays cleared";
        }
    }
}

TEST_F(SflashChoice, FallbackVersion200Or201ForcesType210Only) {
    struct Case {
        std::uint32_t type;
        std::uint32_t board_id;
        std::int32_t fallback;
        std::int32_t driverkit;
        Outcome outcome;
    };
    const Case cases[] = {
        {CARD_TYPE_QUAV, 2, 200, 1, FORCED},      {CARD_TYPE_QUAV, 2, 201, 1, FORCED},
        {CARD_TYPE_QUAV, 2, 200, 0, FORCED},      {CARD_TYPE_QUAV, 2, 201, 0, FORCED},
        {CARD_TYPE_QUAV, 2, 199, 1, NOT_FORCED},  {CARD_TYPE_QUAV, 2, 202, 0, NOT_FORCED},
        {CARD_TYPE_QUAV, 2, -1, 1, NOT_FORCED},   {CARD_TYPE_QUAV, 3, 200, 1, NO_IMAGE},
        {CARD_TYPE_LOMVAR, 3, 200, 1, NOT_FORCED}, {CARD_TYPE_TESSAN, 0, 201, 1, NOT_FORCED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " fallback " << c.fallback << " driverkit " << c.driverkit);
        open_up_to_date(c.type, c.board_id << 16);
        fallback_version = c.fallback;
        driverkit_flavour = c.driverkit;
        EXPECT_EQ(run(), c.outcome);
    }
}

}  // namespace
