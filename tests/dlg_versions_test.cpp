// The version display: the new-version rules of both revisions, the flavour
// words, the fallback controls, the up-to-date rule, the status clear and
// the bar reset.
#include "dialog_fixture.h"
#include "sim/rev2_card.h"

namespace dialog_test {
namespace {

using VersionDisplay = DialogFixture;

TEST_F(VersionDisplay, NewVersionAndUpToDate) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t version;
        std::string prefix;
        std::uint32_t board_id;
        int driverkit;
        const char* hw;
        const char* current;
        const char* new_text;
        const char* status;
    };
    // In each row the current version's word follows the path: Legacy under PATH_FPGA_5A21, the
    // other word under both maker paths. On revision 1, type 212 gives 200 with the box checked
    // and the card's own 14 without it. On revision 2, type 212 needs board 6 and gives 24 below
    // version 100 and 108 from 100 on. A new version of 0 is up to date for any non-negative
    // current version.
    const Case cases[] = {
        // Revision 1: the table's row by flavour, column by type; no register read.
        {"rev 1 212 DriverKit", 212, 14, sim::PATH_FPGA_5A21, 0, 1, "PCIe, HW Rev. 1", "14, Legacy", "200, DriverKit comp.", "Not updated"},
        {"rev 1 212 Legacy", 212, 14, sim::PATH_FPGA_5A21, 0, 0, "PCIe, HW Rev. 1", "14, Legacy", "14, Legacy", "Up-to-date"},
        {"rev 1 240 DriverKit", 240, 12, sim::PATH_MAKER_5A21, 0, 1, "PCIe, HW Rev. 1", "12, DriverKit comp.", "12, DriverKit comp.", "Up-to-date"},
        {"rev 1 240 Legacy", 240, 10, sim::PATH_MAKER_5A21, 0, 0, "PCIe, HW Rev. 1", "10, DriverKit comp.", "11, Legacy", "Not updated"},
        {"rev 1 213 DriverKit", 213, 23, sim::PATH_FPGA_5A21, 0, 1, "PCIe, HW Rev. 1", "23, Legacy", "24, DriverKit comp.", "Not updated"},
        {"rev 1 213 Legacy", 213, 23, sim::PATH_FPGA_5A21, 0, 0, "PCIe, HW Rev. 1", "23, Legacy", "23, Legacy", "Up-to-date"},
        {"rev 1 60", 60, 21, sim::PATH_FPGA_5A21, 0, 1, "PCIe, HW Rev. 1", "21, Legacy", "21, DriverKit comp.", "Up-to-date"},
        {"rev 1 210", 210, 30, sim::PATH_FPGA_5A21, 0, 0, "PCIe, HW Rev. 1", "30, Legacy", "33, Legacy", "Not updated"},
        {"rev 1 211", 211, 19, sim::PATH_MAKER_5A22, 0, 1, "PCIe, HW Rev. 1", "19, DriverKit comp.", "19, DriverKit comp.", "Up-to-date"},
        {"rev 1 unknown type", 77, 0, sim::PATH_MAKER_5A21, 0, 1, "PCIe, HW Rev. 1", "0, DriverKit comp.", "0, DriverKit comp.", "Up-to-date"},
        // Revision 2: board id from register 48, bits 16 to 23.
        {"rev 2 212 below the split", 212, 99, sim::PATH_MAKER_5A22, 6, 1, "PCIe, HW Rev. 2", "99, DriverKit comp.", "24, DriverKit comp.", "Up-to-date"},
        {"rev 2 212 below the split, Legacy", 212, 99, sim::PATH_MAKER_5A22, 6, 0, "PCIe, HW Rev. 2", "99, DriverKit comp.", "24, Legacy", "Up-to-date"},
        {"rev 2 212 at the split", 212, 100, sim::PATH_MAKER_5A22, 6, 0, "PCIe, HW Rev. 2", "100, DriverKit comp.", "108, Legacy", "Not updated"},
        {"rev 2 212 at the split, DriverKit", 212, 100, sim::PATH_MAKER_5A22, 6, 1, "PCIe, HW Rev. 2", "100, DriverKit comp.", "108, DriverKit comp.", "Not updated"},
        {"rev 2 212 wrong board", 212, 23, sim::PATH_MAKER_5A22, 5, 1, "PCIe, HW Rev. 2", "23, DriverKit comp.", "0, DriverKit comp.", "Up-to-date"},
        {"rev 2 210 wrong board", 210, 205, sim::PATH_MAKER_5A21, 3, 1, "PCIe, HW Rev. 2", "205, DriverKit comp.", "0, DriverKit comp.", "Up-to-date"},
        {"rev 2 210 DriverKit", 210, 211, sim::PATH_MAKER_5A21, 2, 1, "PCIe, HW Rev. 2", "211, DriverKit comp.", "212, DriverKit comp.", "Not updated"},
        {"rev 2 210 Legacy, equal", 210, 210, sim::PATH_FPGA_5A21, 2, 0, "PCIe, HW Rev. 2", "210, Legacy", "210, Legacy", "Up-to-date"},
        {"rev 2 211 DriverKit", 211, 207, sim::PATH_MAKER_5A21, 3, 1, "PCIe, HW Rev. 2", "207, DriverKit comp.", "208, DriverKit comp.", "Not updated"},
        {"rev 2 211 Legacy", 211, 207, sim::PATH_MAKER_5A21, 3, 0, "PCIe, HW Rev. 2", "207, DriverKit comp.", "207, Legacy", "Up-to-date"},
        {"rev 2 240 any board", 240, 204, sim::PATH_MAKER_5A21, 0, 1, "PCIe, HW Rev. 2", "204, DriverKit comp.", "205, DriverKit comp.", "Not updated"},
        {"rev 2 240 Legacy", 240, 204, sim::PATH_FPGA_5A21, 9, 0, "PCIe, HW Rev. 2", "204, Legacy", "204, Legacy", "Up-to-date"},
        {"rev 2 60 has no image", 60, 300, sim::PATH_MAKER_5A21, 2, 1, "PCIe, HW Rev. 2", "300, DriverKit comp.", "0, DriverKit comp.", "Up-to-date"},
        {"rev 2 213 has no image", 213, 250, sim::PATH_MAKER_5A21, 2, 0, "PCIe, HW Rev. 2", "250, DriverKit comp.", "0, Legacy", "Up-to-date"},
        // Signed: a current version of 0x80000000 or more is never up to date.
        {"negative current version", 77, 0x80000000u, sim::PATH_MAKER_5A21, 0, 1, "PCIe, HW Rev. 2", "-2147483648, DriverKit comp.", "0, DriverKit comp.", "Not updated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        auto card = add(make_card(c.type, c.version, "12345678", c.board_id), c.prefix);
        // Bits outside 16 to 23 are set too, 0x12340042 & 0xFF00FFFF = 0x12000042, so only a
        // masked id field can give the expected images.
        card->board_word |= 0xFF00FFFFu & 0x12340042u;  // the other bits of the board register are not the id
        card->record = true;
        driverkit_flavour = c.driverkit;
        start();
        EXPECT_EQ(text(IDC_HW_REVISION), c.hw);
        EXPECT_EQ(text(IDC_CURRENT_VERSION), c.current);
        EXPECT_EQ(text(IDC_NEW_VERSION), c.new_text);
        EXPECT_EQ(text(IDC_STATUS), c.status);
        // The version is stored signed: 0x80000000 reads as -2147483648.
        EXPECT_EQ(current_version, static_cast<std::int32_t>(c.version));
        EXPECT_EQ(up_to_date, std::string(c.status) == "Up-to-date" ? 1 : 0);
        // The number before the comma in the new-version text must equal new_version.
        EXPECT_EQ(std::to_string(new_version.load()), std::string(c.new_text).substr(0, std::string(c.new_text).find(',')));

        bool board_read = false;
        // The board read is the register call with four bytes in and out whose first input byte is
        // 48.
        for (const auto& call : card->calls)
            if (call.code == IOCTL_CARD_READ_REGISTERS && call.output_size == 4 && call.input.size() == 4 &&
                call.input[0] == 48)
                board_read = true;
        EXPECT_EQ(board_read, card_identity.hw_rev2 != 0) << "the board register is read for every revision-2 card only";
        // Only revision 2 shows the fallback controls; revision 1 gets a single space in both.
        if (card_identity.hw_rev2) {
            EXPECT_EQ(text(IDC_FALLBACK_LABEL), "Fallback");
            EXPECT_EQ(text(IDC_FALLBACK_VERSION), std::to_string(fallback_version.load()));
        } else {
            EXPECT_EQ(text(IDC_FALLBACK_LABEL), " ");
            EXPECT_EQ(text(IDC_FALLBACK_VERSION), " ");
        }
    }
}

TEST_F(VersionDisplay, FailedBoardReadGivesNoImageExceptForType240) {
    struct Case {
        std::uint32_t type;
        std::uint32_t version;
        const char* new_text;
    };
    // When the board register cannot be read, types 210 and 211 get no image (0), while 240, which
    // matches any board, still gets 205.
    for (const Case c : {Case{210, 205, "0, DriverKit comp."}, Case{211, 205, "0, DriverKit comp."},
                         Case{240, 204, "205, DriverKit comp."}}) {
        SCOPED_TRACE(c.type);
        reset_program();
        cards = 0;
        // Each card gets the board id its type would match, so only the failed read can explain a
        // 0.
        auto card = add(make_card(c.type, c.version, "12345678", c.type == 210 ? 2 : 3));
        card->fail_call = [](std::uint64_t, const sim::DriverCall& call) {
            // Only the four-byte read of register 48 fails; every other register read still
            // answers.
            return call.code == IOCTL_CARD_READ_REGISTERS && call.output_size == 4 && call.input[0] == 48;
        };
        start();
        EXPECT_EQ(text(IDC_NEW_VERSION), c.new_text);
    }
}

TEST_F(VersionDisplay, ResetsTheStatusAndTheBarButNotTheNote) {
    add(make_card(210, 212, "12345678", 2));
    add(make_card(211, 208, "12345678", 3));
    start();
    dlg_set_item_text(IDC_NOTE, "note of an earlier run");
    dlg_set_progress(IDC_PROGRESS, 100);
    update_status.operation = 3;
    update_status.progress = PROGRESS_DONE;
    update_status.shown_progress = PROGRESS_DONE;
    update_status.error_code = 9;
    update_status.stage = 2;
    update_status.written = 1;
    // Choosing a row clears all six status words and the bar but keeps the note; 211 at 208 with
    // the checked box gives 208 against 208, hence "Up-to-date".
    choose(1);
    EXPECT_EQ(bar(), 0);
    for (auto* w : {&update_status.operation, &update_status.progress, &update_status.shown_progress,
                    &update_status.error_code, &update_status.stage, &update_status.written})
        EXPECT_EQ(w->load(), 0);
    EXPECT_EQ(text(IDC_NOTE), "note of an earlier run");
    EXPECT_EQ(text(IDC_STATUS), "Up-to-date");
}

TEST_F(VersionDisplay, IndexOutOfRangeChangesNothing) {
    add(make_card(210, 211, "12345678", 2));
    add(make_card(211, 207, "12345678", 3));
    start();
    update_status.progress = 33;
    const auto before = sim::all_controls();
    const std::int32_t words[] = {new_version, current_version, fallback_version, up_to_date};
    // Below zero, one past the last of two cards, and far beyond: no control, version word or
    // status word may change.
    for (std::int32_t index : {-1, 2, 1000}) {
        SCOPED_TRACE(index);
        dlg_show_versions(index);
        EXPECT_EQ(sim::all_controls(), before);
        const std::int32_t now[] = {new_version, current_version, fallback_version, up_to_date};
        EXPECT_TRUE(std::equal(std::begin(words), std::end(words), std::begin(now)));
        EXPECT_EQ(update_status.progress.load(), 33);
    }
}

TEST_F(VersionDisplay, RevisionOneAfterRevisionTwoKeepsTheFallbackVersion) {
    add(make_card(210, 212, "12345678", 2));
    add(make_card(60, 20, "12345678"), sim::PATH_FPGA_5A21);
    start();
    // The fallback value set by the revision-2 card.
    const std::int32_t fallback = fallback_version;
    const std::string fallback_text = text(IDC_FALLBACK_VERSION);
    EXPECT_EQ(fallback_text, std::to_string(fallback));
    choose(1);
    // Choosing a revision-1 card blanks both fallback controls but leaves fallback_version as the
    // revision-2 card set it.
    EXPECT_EQ(fallback_version, fallback);
    EXPECT_EQ(text(IDC_FALLBACK_VERSION), " ");
    EXPECT_EQ(text(IDC_FALLBACK_LABEL), " ");
    EXPECT_EQ(text(IDC_NEW_VERSION), "21, DriverKit comp.");
}

TEST_F(VersionDisplay, FallbackVersionComesFromTheCardsVersionBlock) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> word;  // at flash byte 0x44FFEC; empty: erased
        const char* shown;
    };
    // The word is read little-endian: CD 00 00 00 gives 205 and FE FF FF 7F gives 2147483646,
    // while an erased block reads back as -1.
    const Case cases[] = {
        {"written block", {0xCD, 0x00, 0x00, 0x00}, "205"},
        {"negative word", {0xFE, 0xFF, 0xFF, 0x7F}, "2147483646"},
        {"erased block", {}, "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        auto card = add(std::make_shared<sim::Rev2Card>(CARD_TYPE_QUAV, 205, 2));
        // An empty word leaves this flash range unwritten.
        if (!c.word.empty()) card->load(0x44FFEC, c.word);
        start();
        EXPECT_EQ(text(IDC_FALLBACK_VERSION), c.shown);
        EXPECT_EQ(text(IDC_FALLBACK_LABEL), "Fallback");
        EXPECT_EQ(std::to_string(fallback_version.load()), c.shown);
    }
}

}  // namespace
}  // namespace dialog_test
