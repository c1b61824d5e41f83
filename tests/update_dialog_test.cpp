// Whole updates through the dialog: from the Update command through the
// timer's ticks to the final text, with the real worker thread, on simulated
// revision-2 and revision-1 cards.
#include <functional>
#include <regex>

#include "card/le32.h"
#include "dialog_fixture.h"
#include "sim/rev1_card.h"
#include "sim/rev2_card.h"

namespace dialog_test {
namespace {

constexpr const char* NOTE = "Shut down and power off the computer for the update to become active.";

using DialogWholeUpdate = DialogFixture;

std::int32_t flash_word(const std::vector<std::uint8_t>& flash, std::uint32_t address) {
    return static_cast<std::int32_t>(le32_load(flash.data() + address));
}

// Between the display's own text and the run's final text, every text shown
// is a phase text, and each stage named was shown at least once.
void expect_phases_then(std::vector<std::string> shown, const std::string& before, const std::string& final_text,
                        std::initializer_list<const char*> stages_seen) {
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), final_text);
    shown.pop_back();
    if (!shown.empty() && shown.front() == before) shown.erase(shown.begin());
    static const std::regex phase(
        "(Programming |Erasing |Blank check, |Verifying )(fallback bitstream|PCIe Firmware)\\.\\.\\. [0-9]+ %");
    for (const auto& s : shown) EXPECT_TRUE(std::regex_match(s, phase)) << s;
    for (const char* stage : stages_seen) {
        bool seen = false;
        for (const auto& s : shown) seen = seen || s.find(stage) != std::string::npos;
        EXPECT_TRUE(seen) << "no phase of " << stage << " was shown";
    }
}

TEST_F(DialogWholeUpdate, RevisionTwoCard) {
    auto card = add(std::make_shared<sim::Rev2Card>(CARD_TYPE_QUAV, 205, 2));
    std::memcpy(card->serial, "20514431", 8);
    start();
    EXPECT_EQ(sim::control(IDC_CARD_LIST).rows[0], "TARVe QUAV (20514431)\n");
    EXPECT_EQ(text(IDC_HW_REVISION), "PCIe, HW Rev. 2");
    EXPECT_EQ(text(IDC_NEW_VERSION), "212, DriverKit comp.");
    EXPECT_EQ(text(IDC_STATUS), "Not updated");

    command(IDC_UPDATE);
    EXPECT_EQ(command(IDC_QUIT), os::TRUE);  // refused while the update runs
    const auto shown = run_to_end();
    expect_phases_then(shown, "Not updated", "Update completed successfully", {"PCIe Firmware", "fallback bitstream"});
    EXPECT_TRUE(sim::end_dialog_results().empty());
    EXPECT_EQ(text(IDC_NOTE), NOTE);
    EXPECT_EQ(bar(), 100);
    for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT, IDC_QUIT}) EXPECT_TRUE(enabled(id));
    EXPECT_EQ(worker_busy, 0);
    EXPECT_EQ(worker_thread.load(), nullptr);

    // The version block records the new image in both areas; shown again,
    // the card reports it as its fallback version.
    const auto& flash = card->flash();
    EXPECT_EQ(flash_word(flash, 0x44FFEC), 212);
    EXPECT_EQ(flash_word(flash, 0x44FFF8), 212);
    click_box(IDC_DRIVERKIT);
    click_box(IDC_DRIVERKIT);
    EXPECT_EQ(text(IDC_FALLBACK_VERSION), "212");
    EXPECT_EQ(text(IDC_NOTE), NOTE);

    EXPECT_EQ(command(IDC_QUIT), os::TRUE);
    EXPECT_EQ(sim::end_dialog_results(), (std::vector<os::INT_PTR>{1017}));
}

TEST_F(DialogWholeUpdate, RevisionOneCard) {
    auto card = add(std::make_shared<sim::Rev1Card>(), sim::PATH_FPGA_5A21);
    card->card_type = CARD_TYPE_PCIE;
    card->firmware_version = 20;
    card->timing_seed = 0x5EED0002;
    const std::uint8_t serial[8] = {'8', '7', '6', '5', '4', '3', '2', '1'};
    std::memcpy(card->array.data() + PFLASH_SERIAL_ADDR, serial, 8);
    start();
    EXPECT_EQ(sim::control(IDC_CARD_LIST).rows[0], "TARV PCIe (87654321)\n");
    EXPECT_EQ(text(IDC_HW_REVISION), "PCIe, HW Rev. 1");
    EXPECT_EQ(text(IDC_CURRENT_VERSION), "20, Legacy");
    EXPECT_EQ(text(IDC_NEW_VERSION), "21, DriverKit comp.");
    EXPECT_EQ(text(IDC_FALLBACK_VERSION), " ");

    command(IDC_UPDATE);
    const auto shown = run_to_end();
    expect_phases_then(shown, "Not updated", "Update completed successfully", {"PCIe Firmware"});
    EXPECT_EQ(text(IDC_NOTE), NOTE);
    EXPECT_EQ(bar(), 100);
    EXPECT_FALSE(card->mapped) << "the register window stays mapped after the run";
    EXPECT_EQ(0, std::memcmp(card->array.data() + PFLASH_SERIAL_ADDR, serial, 8)) << "the serial digits were lost";
}

// A run that fails part-way ends in its failure text, never in success, and
// the controls come back.
TEST_F(DialogWholeUpdate, FailedRunsEndInTheirFailureText) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<sim::Card>()> make;
        std::string prefix;
        const char* code_phase;  // the high digit of the error code, as shown
    };
    const Case cases[] = {
        {"revision-2 card lost part-way",
         [] {
             auto card = std::make_shared<sim::Rev2Card>(CARD_TYPE_TESSAN, 204, 0);
             card->dead_after = 20000;
             return card;
         },
         sim::PATH_MAKER_5A21, nullptr},
        {"revision-1 byte that never programs",
         [] {
             auto card = std::make_shared<sim::Rev1Card>();
             card->card_type = CARD_TYPE_QUAV;
             card->firmware_version = 30;
             card->never_programs.insert(0x40000);
             return card;
         },
         sim::PATH_FPGA_5A21, "Failed with error 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        add(c.make(), c.prefix);
        start();
        command(IDC_UPDATE);
        const auto shown = run_to_end();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().rfind(c.code_phase ? c.code_phase : "Failed with error ", 0), 0u) << shown.back();
        for (const auto& s : shown) EXPECT_NE(s, "Update completed successfully");
        EXPECT_EQ(text(IDC_NOTE), "   ");
        EXPECT_EQ(bar(), 100);
        for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT}) EXPECT_TRUE(enabled(id));
    }
}

}  // namespace
}  // namespace dialog_test
