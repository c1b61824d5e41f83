// Whole updates of revision-2 cards with the catalogue's images: what the
// flash holds afterwards for every card type, board and flavour; runs cut
// short at every phase by a card that stops answering or a command that
// never finishes, each followed by an ordinary run that must repair the card;
// and what the card's FPGA would load after every single command.
#include <gtest/gtest.h>

#include <string>

#include "images/catalogue.h"
#include "rev2_fixture.h"
#include "sim/rev2_boot.h"
#include "ui/dlg.h"

namespace {

using rev2::MAIN_BASE;
using rev2::put_written;
using rev2::Rev2Test;
using rev2::SECTOR;
using rev2::VERSION_BASE;
using sim::FlashCommand;
using sim::Rev2BootCheck;

const FirmwareImage& entry(std::uint32_t type, std::int32_t version) {
    for (const auto& e : firmware_catalogue)
        if (e.hw_revision == 2 && e.card_type == type && e.version == version) return e;
    ADD_FAILURE() << "no revision-2 entry " << type << "/" << version;
    return firmware_catalogue[0];
}

std::vector<std::uint8_t> bytes_of(const FirmwareImage& e) {
    return std::vector<std::uint8_t>(e.data, e.data + e.length);
}

class SflashCardUpdate : public Rev2Test {
protected:
    // The words the dialog sets when it shows the open card.
    void show_versions() {
        dlg_card_identified = 1;
        dlg_show_versions(0);
    }
    std::int32_t update(bool forced) {
        sim::set_key(os::VK_SHIFT, forced);
        sim::set_key(os::VK_MENU, forced);
        sim::set_key(os::VK_CONTROL, forced);
        const std::int32_t r = sflash_select_image();
        sim::set_key(os::VK_SHIFT, false);
        sim::set_key(os::VK_MENU, false);
        sim::set_key(os::VK_CONTROL, false);
        return r;
    }
};

// ---- every card type, board and flavour ------------------------------------------------

TEST_F(SflashCardUpdate, EveryCardTypeBoardAndFlavour) {
    struct Case {
        std::uint32_t type, board;
        std::int32_t driverkit;
        std::uint32_t firmware;
        bool forced;  // else an ordinary run on a card whose fallback area is blank
        std::int32_t version;
        std::int32_t length;
    };
    const Case cases[] = {
        {CARD_TYPE_TESSAN, 0, 1, 200, false, 205, 771548},
        {CARD_TYPE_TESSAN, 255, 0, 200, true, 204, 772268},
        {CARD_TYPE_TESSAN, 2, 0, 203, false, 204, 772268},
        {CARD_TYPE_QUAV, 2, 1, 200, false, 212, 1241804},
        {CARD_TYPE_QUAV, 2, 0, 205, true, 210, 1241804},
        {CARD_TYPE_LOMVAR, 3, 1, 200, false, 208, 798612},
        {CARD_TYPE_LOMVAR, 3, 0, 201, true, 207, 783836},
        {CARD_TYPE_QUILO, 6, 1, 99, true, 24, 792212},
        {CARD_TYPE_QUILO, 6, 0, 23, false, 24, 792212},
        {CARD_TYPE_QUILO, 6, 1, 100, false, 108, 793000},
        {CARD_TYPE_QUILO, 6, 0, 150, true, 108, 793000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " board " << c.board << " driverkit " << c.driverkit
                                        << " firmware " << c.firmware << (c.forced ? " forced" : ""));
        open(c.type, c.firmware, c.board);
        ASSERT_EQ(card_identity.hw_rev2.load(), 1u);
        std::vector<std::uint8_t> before(sim::Rev2Card::FLASH_BYTES);
        rev2::fill_noise(before.data(), before.size(), c.type + c.board);
        if (!c.forced) std::fill_n(before.begin(), 34 * SECTOR, 0xFF);
        card->load(0, before);
        driverkit_flavour = c.driverkit;
        show_versions();

        ASSERT_EQ(update(c.forced), 0);

        const FirmwareImage& e = entry(c.type, c.version);
        ASSERT_EQ(e.length, c.length);
        const auto image = bytes_of(e);
        std::vector<std::uint8_t> want = before;
        put_written(want, 0, image);
        put_written(want, MAIN_BASE, rev2::main_copy(image));
        put_written(want, VERSION_BASE, rev2::version_block(c.version, c.version));
        const auto& f = card->flash();
        EXPECT_TRUE(rev2::same_bytes(f, 0, image)) << "fallback area";
        EXPECT_TRUE(rev2::same_bytes(f, MAIN_BASE, rev2::main_copy(image))) << "main area";
        EXPECT_TRUE(rev2::same_bytes(f, VERSION_BASE, rev2::version_block(c.version, c.version))) << "version block";
        EXPECT_TRUE(f == want) << "a sector outside the written ones changed";
        EXPECT_EQ(update_status.written.load(), 1);
        EXPECT_EQ(update_status.stage.load(), STAGE_FALLBACK);
        EXPECT_EQ(status_error(), 0);
    }
}

// ---- runs cut short, and the run after them ------------------------------------------------

// A type-240 card that runs the Legacy firmware 204, with that image in both
// areas and a version block for it, updated to the DriverKit image 205.
class SflashInterrupted : public SflashCardUpdate {
protected:
    std::vector<std::uint8_t> old_image = bytes_of(entry(CARD_TYPE_TESSAN, 204));
    std::vector<std::uint8_t> old_main = rev2::main_copy(old_image);
    std::vector<std::uint8_t> image = bytes_of(entry(CARD_TYPE_TESSAN, 205));
    std::vector<std::uint8_t> new_main = rev2::main_copy(image);
    std::vector<std::uint8_t> before;

    void SetUp() override {
        Rev2Test::SetUp();
        before.assign(sim::Rev2Card::FLASH_BYTES, 0);
        rev2::fill_noise(before.data(), before.size(), 240);
        put_written(before, 0, old_image);
        put_written(before, MAIN_BASE, old_main);
        put_written(before, VERSION_BASE, rev2::version_block(204, 204));
        fresh_card();
    }
    void fresh_card() {
        open(CARD_TYPE_TESSAN, 204, 0);
        card->load(0, before);
        driverkit_flavour = 1;
        show_versions();
    }
    Rev2BootCheck boot_check() {
        return Rev2BootCheck(*card, {&image, &new_main, &old_image, &old_main}, {0, MAIN_BASE});
    }
    // While a command hangs, let each status poll take a millisecond of the
    // card's time, so that the two seconds of the wait pass in few polls.
    void slow_polls_while_hung() {
        card->fail_call = [c = card.get()](std::uint64_t, const sim::DriverCall&) {
            if (c->hang_at_command >= 0 && c->commands == static_cast<std::uint64_t>(c->hang_at_command) + 1 &&
                c->running())
                sim::advance_ns(1000000);
            return false;
        };
    }
};

struct Point {
    std::string phase;        // e.g. "main program"
    FlashCommand command;     // of the reference run
    std::uint32_t code;       // what a run dying at this command stores
    std::int32_t stage;
};

// Names every command of a forced run by its area and phase, and the code
// that a failure of it stores.
std::vector<Point> label(const std::vector<FlashCommand>& log) {
    std::vector<Point> points;
    std::string area;
    bool programmed = false;
    std::uint32_t first_page = 0;
    for (const auto& c : log) {
        const std::uint32_t sector = c.page / 256;
        const std::string a = sector >= 68 ? "version" : sector >= 34 ? "main" : "fallback";
        if (a != area) {
            area = a;
            programmed = false;
            first_page = (a == "version" ? 68u : a == "main" ? 34u : 0u) * 256u;
        }
        Point p{area, c, 0, area == "main" ? STAGE_MAIN : STAGE_FALLBACK};
        const std::uint32_t index = c.page - first_page;
        if (c.kind == FlashCommand::ERASE) {
            p.phase += " erase";
            p.code = SFLASH_ERR_ERASE + index / 256;
        } else if (c.kind == FlashCommand::PROGRAM) {
            programmed = true;
            p.phase += " program";
            p.code = SFLASH_ERR_PROGRAM + index;
        } else {
            p.phase += programmed ? " verify" : " blank check";
            p.code = (programmed ? SFLASH_ERR_VERIFY_READ : SFLASH_ERR_BLANK_READ) + index;
        }
        points.push_back(p);
    }
    return points;
}

TEST_F(SflashInterrupted, EveryPhaseFailsWithItsCodeAndTheNextRunRepairs) {
    // The reference: the same forced run, uncut.
    card->record_commands = true;
    ASSERT_EQ(update(true), 0);
    const std::vector<Point> all = label(card->command_log);
    ASSERT_EQ(all.size(), 2 * (12 + 3 * 3014) + 1 + 3 * 256u);

    // The first, middle and last command of each phase; a command that never
    // finishes at the first and the last, a card that stops answering at all three.
    struct Chosen {
        const Point* point;
        bool middle;
    };
    std::vector<Chosen> chosen;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j].phase == all[i].phase) ++j;
        for (std::size_t k : {i, i + (j - i) / 2, j - 1})
            if (chosen.empty() || chosen.back().point != &all[k]) chosen.push_back({&all[k], k != i && k != j - 1});
        i = j;
    }
    ASSERT_EQ(chosen.size(), 12u * 3 - 2);

    // What the flash holds after the repairing run: the fallback area and
    // the fallback word of the block. The areas are always right; the word
    // records what the block said when the fallback area was not rewritten.
    auto expected_after = [&](const Point& p) -> std::pair<bool, std::int32_t> {
        const std::uint32_t page_in_block = p.command.page - 68u * 256u;
        if (p.phase.rfind("main", 0) == 0) return {false, 204};
        if (p.phase == "fallback erase") return {p.command.page != 0, p.command.page != 0 ? 205 : 204};
        if (p.phase == "fallback verify") return {true, 204};
        if (p.phase.rfind("fallback", 0) == 0) return {true, 205};
        if (p.phase == "version erase") return {true, 204};
        if (p.phase == "version blank check") return {true, -1};
        if (p.phase == "version program") return {true, page_in_block == 255 ? -1 : 205};
        return {true, 205};
    };

    for (const Chosen& where : chosen) {
        const Point* p = where.point;
        for (bool hang : {false, true}) {
            if (hang && where.middle) continue;
            SCOPED_TRACE(testing::Message() << p->phase << " at command " << p->command.ordinal
                                            << (hang ? ", never finishes" : ", card stops answering"));
            fresh_card();
            Rev2BootCheck check = boot_check();
            card->on_command = [&](const FlashCommand& c) { check.observe(c); };
            if (hang) {
                card->hang_at_command = static_cast<std::int64_t>(p->command.ordinal);
                slow_polls_while_hung();
            } else {
                card->dead_after = static_cast<std::int64_t>(p->command.call_index);
            }

            EXPECT_NE(update(true), 0) << "reported success";
            EXPECT_EQ(static_cast<std::uint32_t>(status_error()), p->code);
            EXPECT_EQ(update_status.stage.load(), p->stage);
            EXPECT_EQ(update_status.written.load(), p->stage == STAGE_MAIN ? 0 : 1);

            EXPECT_EQ(check.unbootable, 0u) << "not bootable after command " << check.first_unbootable;
            const std::uint64_t commands_cut_short = card->commands;

            // The healthy card again, shown afresh; an ordinary run.
            card->hang_at_command = -1;
            card->dead_after = -1;
            card->fail_call = nullptr;
            card->power_cycle();
            show_versions();
            ASSERT_EQ(up_to_date.load(), 0);
            EXPECT_EQ(update(false), 0);
            EXPECT_EQ(status_error(), 0);

            const auto [fallback_new, fallback_word] = expected_after(*p);
            // Cut short inside the fallback area's rewrite, the area is
            // incomplete when the next run starts; that run rewrites the main
            // area first, and nothing loads until its first page is back.
            const bool fallback_broken =
                (p->phase == "fallback erase" && p->command.page != 0) || p->phase == "fallback blank check" ||
                p->phase == "fallback program";
            if (fallback_broken) {
                EXPECT_EQ(check.first_unbootable, static_cast<std::int64_t>(commands_cut_short) + 1)
                    << "from the main area's first erase (after the version page read)";
                EXPECT_EQ(check.unbootable, 12u + 2 * 3014 - 1) << "until the main area's page 0 is programmed";
            } else {
                EXPECT_EQ(check.unbootable, 0u) << "not bootable after command " << check.first_unbootable;
            }
            const auto& f = card->flash();
            EXPECT_TRUE(rev2::same_bytes(f, MAIN_BASE, new_main));
            EXPECT_TRUE(rev2::same_bytes(f, 0, fallback_new ? image : old_image));
            EXPECT_TRUE(rev2::same_bytes(f, VERSION_BASE, rev2::version_block(fallback_word, 205)));
            EXPECT_EQ(card->protocol_violations, 0u);
            EXPECT_EQ(check.result().boot, Rev2BootCheck::Boot::JUMPED);
            EXPECT_EQ(check.result().target, 1) << "the new main image";
        }
    }
}

// A card that stops answering while the last page of the main area's verify
// is fetched: the page reads all ones, and the compare finds it.
TEST_F(SflashInterrupted, DataLostOnTheWayFailsTheCompare) {
    card->record_commands = true;
    ASSERT_EQ(update(true), 0);
    const std::vector<Point> all = label(card->command_log);
    std::size_t last_verify = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].phase == "main verify") last_verify = i;
    fresh_card();
    card->dead_after = static_cast<std::int64_t>(all[last_verify + 1].command.call_index) - 1;
    EXPECT_EQ(update(true), 1);
    std::uint32_t j = 3013 * 256;
    while (new_main[j] == 0xFF) ++j;
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), SFLASH_ERR_VERIFY + j);
    EXPECT_EQ(update_status.stage.load(), STAGE_MAIN);
}

// ---- what the FPGA would load ---------------------------------------------------------------

TEST_F(SflashInterrupted, ForcedUpdateKeepsTheCardBootableAfterEveryCommand) {
    for (std::uint32_t type : {CARD_TYPE_TESSAN, CARD_TYPE_QUAV}) {
        SCOPED_TRACE(type);
        if (type == CARD_TYPE_QUAV) {
            // The largest image over the other 1241804-byte image.
            old_image = bytes_of(entry(CARD_TYPE_QUAV, 210));
            old_main = rev2::main_copy(old_image);
            image = bytes_of(entry(CARD_TYPE_QUAV, 212));
            new_main = rev2::main_copy(image);
            put_written(before, 0, old_image);
            put_written(before, MAIN_BASE, old_main);
            put_written(before, VERSION_BASE, rev2::version_block(210, 210));
            open(CARD_TYPE_QUAV, 210, 2);
            card->load(0, before);
            show_versions();
        }
        Rev2BootCheck check = boot_check();
        ASSERT_EQ(check.result().boot, Rev2BootCheck::Boot::JUMPED) << "the old images load before the run";
        ASSERT_EQ(check.result().target, 3);
        std::uint64_t commands = 0;
        card->on_command = [&](const FlashCommand& c) {
            check.observe(c);
            ++commands;
        };
        ASSERT_EQ(update(true), 0);
        EXPECT_EQ(check.observed, commands);
        EXPECT_GT(commands, 2u * 3 * 3014);
        EXPECT_EQ(check.unbootable, 0u) << "first after command " << check.first_unbootable;
        EXPECT_EQ(check.result().boot, Rev2BootCheck::Boot::JUMPED);
        EXPECT_EQ(check.result().image, 0);
        EXPECT_EQ(check.result().target, 1);
    }
}

// With the fallback area blank, the card boots its main image directly; an
// ordinary run rewrites the main area first, and until that area's first
// page is programmed, nothing loads. Once the main area is back the card
// stays bootable through the fallback write.
TEST_F(SflashInterrupted, BlankFallbackLeavesTheMainAreaRewriteUnprotected) {
    for (bool main_present : {true, false}) {
        SCOPED_TRACE(main_present ? "old main image present" : "flash blank");
        std::vector<std::uint8_t> start(sim::Rev2Card::FLASH_BYTES, 0xFF);
        if (main_present) put_written(start, MAIN_BASE, old_main);
        open(CARD_TYPE_TESSAN, 204, 0);
        card->load(0, start);
        show_versions();
        card->record_commands = true;
        Rev2BootCheck check = boot_check();
        EXPECT_EQ(check.result().boot, main_present ? Rev2BootCheck::Boot::DIRECT : Rev2BootCheck::Boot::NONE);
        card->on_command = [&](const FlashCommand& c) { check.observe(c); };
        ASSERT_EQ(update(false), 0);

        std::int64_t main_page0 = -1;
        for (const auto& c : card->command_log)
            if (c.kind == FlashCommand::PROGRAM && c.page == 34u * 256u) main_page0 = static_cast<std::int64_t>(c.ordinal);
        ASSERT_EQ(card->command_log[0].kind, FlashCommand::ERASE);
        const std::int64_t first_erase = static_cast<std::int64_t>(card->command_log[0].ordinal);
        EXPECT_EQ(main_page0 - first_erase, 12 + 2 * 3014 - 1);
        EXPECT_EQ(check.first_unbootable, first_erase) << "from the main area's first erase";
        EXPECT_EQ(check.last_unbootable, main_page0 - 1) << "until its first page is programmed";
        EXPECT_EQ(check.unbootable, static_cast<std::uint64_t>(main_page0 - first_erase));
        EXPECT_EQ(check.result().boot, Rev2BootCheck::Boot::JUMPED);
        EXPECT_TRUE(rev2::same_bytes(card->flash(), 0, image));
    }
}

}  // namespace
