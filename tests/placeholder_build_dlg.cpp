// The dialog of an executable built for the real driver with placeholder
// images: its Update refuses before it touches a control, a thread or a card,
// while the card list and the version display work as in any build. Built
// into a test program of its own, with the dialog code compiled as that
// build compiles it.
#include "dialog_fixture.h"
#include "sim/rev1_card.h"
#include "sim/rev2_card.h"

#ifndef FLASH_PCIE_PLACEHOLDER_IMAGES
#error "this test program is the dialog of a placeholder build"
#endif

namespace dialog_test {
namespace {

using PlaceholderBuild = DialogFixture;

// Each case opens the dialog on one card, presses Update twice and then checks that no thread,
// control, status word or card register changed.
TEST_F(PlaceholderBuild, UpdateRefusesAndLeavesTheCardAsItWas) {
    struct Case {
        const char* name;
        bool flash_all;
        bool rev1;
    };
    // The cases cover an out-of-date revision-2 card, the same card with Flash All ticked, and a
    // revision-1 card, so the refusal cannot depend on the card's revision or on the Flash All
    // box.
    const Case cases[] = {
        {"revision 2, out of date", false, false},
        {"revision 2, Flash All", true, false},
        {"revision 1", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program is reset on every pass so that one case's cards, message boxes and threads
        // cannot carry over into the next case.
        reset_program();
        cards = 0;
        std::shared_ptr<sim::Card> card;
        std::shared_ptr<sim::Rev2Card> rev2;
        if (c.rev1) {
            auto r1 = add(std::make_shared<sim::Rev1Card>(), sim::PATH_FPGA_5A21);
            r1->card_type = CARD_TYPE_PCIE;
            r1->firmware_version = 20;
            card = r1;
        } else {
            rev2 = add(std::make_shared<sim::Rev2Card>(CARD_TYPE_QUAV, 205, 2));
            card = rev2;
        }
        start();
        EXPECT_EQ(text(IDC_STATUS), "Not updated") << "the version display works as usual";
        if (c.flash_all) click_box(IDC_FLASH_ALL);
        // Only the revision-2 model's flash() and commands are compared here, so the revision-1
        // case compares an empty vector and a count of zero.
        const std::vector<std::uint8_t> flash_before = rev2 ? rev2->flash() : std::vector<std::uint8_t>{};
        // The snapshots are taken after start() and the Flash All click, and the event log is
        // cleared, so only what Update does is measured.
        const auto controls_before = sim::all_controls();
        const auto calls_before = card->driver_calls;
        const auto window_before = card->window_accesses;
        const auto status_before = update_status.progress.load();
        const std::uint64_t commands_before = rev2 ? rev2->commands : 0;
        sim::clear_dialog_events();

        // Update is pressed twice so that the second press must refuse in the same way; each press
        // adds exactly one box, which makes the box count equal to the click number.
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(click);
            EXPECT_EQ(command(IDC_UPDATE), os::TRUE);
            const auto boxes = sim::message_boxes();
            ASSERT_EQ(boxes.size(), static_cast<std::size_t>(click));
            // The error box must belong to the dialog window.
            EXPECT_EQ(boxes.back().owner, sim::dialog_handle());
            EXPECT_NE(boxes.back().text.find("carries no firmware for the cards"), std::string::npos)
                << boxes.back().text;
            EXPECT_NE(boxes.back().text.find("updates no card"), std::string::npos) << boxes.back().text;
            EXPECT_EQ(boxes.back().caption, "TARVe Flash Update Tool");
            EXPECT_EQ(boxes.back().style, os::MB_OK | os::MB_ICONERROR);
            tick();
        }
        // If Update had reached the worker, a thread would have been started, worker_busy set or
        // worker_thread filled in.
        EXPECT_EQ(sim::threads_started(), 0);
        EXPECT_EQ(worker_busy, 0);
        EXPECT_EQ(worker_thread.load(), nullptr);
        EXPECT_TRUE(sim::dialog_events().empty()) << "no control is disabled or changed";
        EXPECT_EQ(sim::all_controls(), controls_before);
        EXPECT_EQ(update_status.progress.load(), status_before);
        EXPECT_EQ(card->driver_calls, calls_before) << "the card heard nothing";
        EXPECT_EQ(card->window_accesses, window_before);
        if (rev2) {
            EXPECT_EQ(rev2->commands, commands_before) << "nothing erased or programmed";
            EXPECT_TRUE(rev2->flash() == flash_before);
        }

        // Quit works as in any build.
        EXPECT_EQ(command(IDC_QUIT), os::TRUE);
        EXPECT_EQ(sim::end_dialog_results(), (std::vector<os::INT_PTR>{1017}));
    }
}

// A placeholder build still lists both cards and shows a new version for whichever card is chosen.
TEST_F(PlaceholderBuild, CardListAndVersionDisplayWorkAsUsual) {
    add(std::make_shared<sim::Rev2Card>(CARD_TYPE_QUAV, 205, 2));
    add(std::make_shared<sim::Rev2Card>(CARD_TYPE_TESSAN, 205, 0));
    start();
    ASSERT_EQ(sim::control(IDC_CARD_LIST).rows.size(), 2u);
    // The first row is chosen at start, so the first card's offered version is shown.
    EXPECT_EQ(text(IDC_NEW_VERSION), "212, DriverKit comp.");
    choose(1);
    EXPECT_EQ(text(IDC_NEW_VERSION), "205, DriverKit comp.");
    // The second card reports 205, the same as the offered 205, so its status reads Up-to-date.
    EXPECT_EQ(text(IDC_STATUS), "Up-to-date");
    click_box(IDC_DRIVERKIT);
    // Clearing the DriverKit box switches the offered image to the Legacy one.
    EXPECT_EQ(text(IDC_NEW_VERSION), "204, Legacy");
    // None of these steps may raise a box, because in this build only Update refuses.
    EXPECT_TRUE(sim::message_boxes().empty());
}

}  // namespace
}  // namespace dialog_test
