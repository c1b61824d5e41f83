// The entry point and the dialog procedure: start-up check, card list rows
// and serial texts, card selection, the two options, Update, Quit and Escape.
#include "dialog_fixture.h"

// Tests the program's entry point and its dialog procedure against a simulated platform. Each test
// resets the program, plugs simulated cards in through the fixture's add and make_card, and starts
// the dialog. It then drives the dialog with commands, row choices, box clicks and timer ticks,
// and checks control texts, recorded platform calls and the program's shared globals. The WinMain
// test runs the entry point itself; the other tests reach dlg_proc through fixture helpers. Update
// tests hold, release or fail the simulated worker thread, and use run_to_end or tick so the
// dialog's timer sees the worker's end; one test runs update_worker_thread on a real thread to
// check the order of its final stores.
extern "C" int OS_WINAPI WinMain(os::HINSTANCE, os::HINSTANCE, os::LPSTR, int);

namespace dialog_test {
namespace {

using Dialog = DialogFixture;

// A fixed nonzero handle, so the test can check that WinMain hands its own instance to the
// dialog-box call unchanged.
os::HINSTANCE const INSTANCE = reinterpret_cast<os::HINSTANCE>(std::uintptr_t{0x400000});

// ---- start-up -------------------------------------------------------------------

TEST_F(Dialog, WinMainShowsTheDialogOnlyWhenCardZeroAnswers) {
    // One start-up scenario: how many cards are plugged in, how card 0 misbehaves, and whether a
    // dialog must appear.
    struct Case {
        const char* name;
        int cards;          // interfaces with a card behind them
        bool card0_busy;    // card 0 held open by another program
        bool card0_mute;    // card 0 fails its identity query
        bool dialog;
    };
    const Case cases[] = {
        {"no card", 0, false, false, false},
        {"one card", 1, false, false, true},
        {"six cards", 6, false, false, true},
        {"card 0 held open, card 1 fine", 2, true, false, false},
        {"card 0 does not identify", 2, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset program and an empty card set, so nothing carries over
        // from the case before.
        reset_program();
        cards = 0;
        for (int i = 0; i < c.cards; ++i) {
            auto card = add(make_card(CARD_TYPE_QUAV, 212));
            // Only card 0 gets the failures; "card 0 held open, card 1 fine" shows that a working
            // card 1 does not let the dialog start.
            if (i == 0) card->open_fails = c.card0_busy;
            // fail_call answers true for the calls that must fail; here only the identity query,
            // so card 0 opens but cannot say what it is.
            if (i == 0 && c.card0_mute)
                card->fail_call = [](std::uint64_t, const sim::DriverCall& call) {
                    return call.code == IOCTL_CARD_GET_IDENTITY;
                };
        }
        // WinMain answers 0 whether or not a dialog was shown.
        EXPECT_EQ(WinMain(INSTANCE, nullptr, const_cast<char*>("-x"), 5), 0);

        // The common-controls set-up is made once per run, even in the cases that show no dialog.
        const auto icc = sim::common_controls_calls();
        ASSERT_EQ(icc.size(), 1u);
        EXPECT_EQ(icc[0].dwSize, 8u);
        EXPECT_EQ(icc[0].dwICC, 0x20u);

        const auto boxes = sim::dialog_box_calls();
        // ASSERT stops the case on a wrong count before boxes[0] is read.
        ASSERT_EQ(boxes.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_EQ(boxes[0].instance, INSTANCE);
            EXPECT_EQ(boxes[0].template_name, os::MAKEINTRESOURCEA(1001));
            EXPECT_EQ(boxes[0].owner, nullptr);
            EXPECT_EQ(boxes[0].proc, &dlg_proc);
            EXPECT_EQ(boxes[0].parameter, 0);
            // Every plugged card gets a row, not only card 0: six rows in "six cards".
            EXPECT_EQ(sim::control(IDC_CARD_LIST).rows.size(), static_cast<std::size_t>(c.cards));
        } else {
            // Without a dialog, no control may have been enabled, disabled or changed.
            EXPECT_TRUE(sim::dialog_events().empty()) << "nothing may be shown";
        }
    }
}

// ---- the card list -----------------------------------------------------------------

TEST_F(Dialog, RowsAndSerialTexts) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t version;
        std::string prefix;
        const char* identity_serial;
        const char* flash_serial;  // revision-1 user bytes 8 to 15; nullptr: erased
        bool flash_reads_fail;
        std::string row;
    };
    // Only decimal digits of a serial survive in a row; any other byte becomes X, e.g. "1A2\xB3
    // 5/9" gives 1X2XX5X9. Revision-2 cases take the identity serial and ignore the flash
    // (99999999 is never shown), revision-1 cases take the flash and ignore the identity's
    // 11111111, and an unknown type gets a fixed text with no serial.
    const Case cases[] = {
        {"rev 2 serial from the identity", CARD_TYPE_QUAV, 212, sim::PATH_MAKER_5A21, "20514431", "99999999", false,
         "TARVe QUAV (20514431)\n"},
        {"rev 2 digits then letters", CARD_TYPE_LOMVAR, 208, sim::PATH_MAKER_5A21, "1234ABCD", nullptr, false,
         "TARVe Lomvar (1234XXXX)\n"},
        {"rev 2 mixed and high bytes", CARD_TYPE_TESSAN, 205, sim::PATH_MAKER_5A21, "1A2\xB3 5/9", nullptr, false,
         "TARVe Tessan (1X2XX5X9)\n"},
        {"rev 2 type 212 is the Pro", CARD_TYPE_QUILO, 108, sim::PATH_MAKER_5A22, "00000001", nullptr, false,
         "TARVe Quilo Pro (00000001)\n"},
        {"rev 1 serial from the flash", CARD_TYPE_PCIE, 20, sim::PATH_FPGA_5A21, "11111111", "87654321", false,
         "TARV PCIe (87654321)\n"},
        {"rev 1 type 212 at version 200", CARD_TYPE_QUILO, 200, sim::PATH_MAKER_5A22, "11111111", "00420042", false,
         "TARVe Quilo (00420042)\n"},
        {"rev 1 type 212 through the FPGA vendor", CARD_TYPE_QUILO, 24, sim::PATH_FPGA_5A21, "11111111", "5555AAAA", false,
         "TARVe Quilo (5555XXXX)\n"},
        {"rev 1 erased upper bank", CARD_TYPE_QUAV_EXPRESSCARD, 23, sim::PATH_FPGA_5A21, "11111111", nullptr, false,
         "QUAV ExpressCard (XXXXXXXX)\n"},
        {"rev 1 flash reads fail", CARD_TYPE_QUAV, 33, sim::PATH_FPGA_5A21, "11111111", "12345678", true,
         "TARVe QUAV (XXXXXXXX)\n"},
        {"unknown type", 77, 300, sim::PATH_MAKER_5A21, "12345678", nullptr, false, "Unknown card\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        // The prefix sets the simulated device path the card is found under.
        auto card = add(make_card(c.type, c.version, c.identity_serial), c.prefix);
        // Exactly eight bytes are copied, with no terminator; a nullptr leaves the bank as
        // make_card left it, which the cases show as XXXXXXXX.
        if (c.flash_serial) std::memcpy(card->flash_serial, c.flash_serial, 8);
        // Failing every flash-byte read turns the whole serial into X, not just part of it.
        if (c.flash_reads_fail)
            card->fail_call = [](std::uint64_t, const sim::DriverCall& call) {
                return call.code == IOCTL_CARD_READ_FLASH_BYTE;
            };
        // record keeps each driver call with its input, so the flash addresses can be checked
        // below.
        card->record = true;
        start();
        const auto rows = sim::control(IDC_CARD_LIST).rows;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], c.row);

        // A revision-1 serial is read byte by byte from 0x80009 with 0xFFFFFFFF beside it.
        std::vector<std::uint32_t> addresses;
        // A flash read carries the address in its first four input bytes and a second word that
        // must be all ones.
        for (const auto& call : card->calls)
            if (call.code == IOCTL_CARD_READ_FLASH_BYTE) {
                std::uint32_t a, second;
                std::memcpy(&a, call.input.data(), 4);
                std::memcpy(&second, call.input.data() + 4, 4);
                EXPECT_EQ(second, 0xFFFFFFFFu);
                addresses.push_back(a);
            }
        // card_identity holds what the program stored for the card it identified, here the only
        // card; revision-2 and unknown cards read no flash at all.
        if (card_identity.hw_rev2 || c.type == 77) {
            EXPECT_TRUE(addresses.empty());
        } else {
            // Eight consecutive addresses, one read per serial character, in ascending order.
            EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x80009, 0x8000A, 0x8000B, 0x8000C, 0x8000D, 0x8000E,
                                                             0x8000F, 0x80010}));
        }
    }
}

TEST_F(Dialog, InitialisationListsEveryCardThenSelectsCardZero) {
    std::vector<std::shared_ptr<DialogCard>> list;
    // Cards of one type that differ only in serial, so each row can be matched to its card by its
    // last digit.
    for (int i = 0; i < 6; ++i) list.push_back(add(make_card(CARD_TYPE_QUAV, 212, ("1000000" + std::to_string(i)).c_str(), 2)));
    start();

    // dialog_window holds the handle the procedure received at initialisation.
    EXPECT_EQ(dialog_window.load(), sim::dialog_handle());
    const auto combo = sim::control(IDC_CARD_LIST);
    ASSERT_EQ(combo.rows.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(combo.rows[i], "TARVe QUAV (1000000" + std::to_string(i) + ")\n");
    // The first row is selected, the flavour box starts checked and Flash All unchecked.
    EXPECT_EQ(combo.selection, 0);
    EXPECT_TRUE(sim::control(IDC_DRIVERKIT).checked);
    EXPECT_FALSE(sim::control(IDC_FLASH_ALL).checked);

    // Card 0 stays open, every other card was closed after its row.
    EXPECT_EQ(sim::open_card_handles(), 1);
    EXPECT_TRUE(list[0]->is_open);
    EXPECT_EQ(selected_index, 0);
    EXPECT_EQ(text(IDC_NEW_VERSION), "212, DriverKit comp.");

    // One timer, id 1, on the dialog every 500 ms with no callback routine, so its ticks arrive as
    // WM_TIMER messages to dlg_proc.
    const auto timers = sim::timer_calls();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].window, sim::dialog_handle());
    EXPECT_EQ(timers[0].id, 1u);
    EXPECT_EQ(timers[0].period, 500u);
    EXPECT_EQ(timers[0].routine, nullptr);

    // The fourth row is card 3.
    EXPECT_EQ(choose(3), os::FALSE);
    EXPECT_EQ(selected_index, 3);
    EXPECT_TRUE(list[3]->is_open);
    EXPECT_FALSE(list[0]->is_open);
    EXPECT_EQ(sim::open_card_handles(), 1);
}

// A card that cannot be opened or identified keeps its own row and is never
// shown or updated under the identity of the card identified before it.
TEST_F(Dialog, CardThatCannotBeIdentifiedIsNeverShownOrUpdatedAsAnother) {
    struct Case {
        const char* name;
        bool open_fails;
    };
    // fail_call is set below in both cases, so they differ only in whether the card opens at all.
    for (const Case c : {Case{"held open elsewhere", true}, Case{"identity query fails", false}}) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        auto first = add(make_card(CARD_TYPE_TESSAN, 205, "11111111"));
        // The broken card sits between two good ones, so a good card is identified both before and
        // after it.
        auto broken = add(make_card(CARD_TYPE_QUAV, 212, "22222222", 2));
        auto last = add(make_card(CARD_TYPE_LOMVAR, 208, "33333333", 3));
        broken->open_fails = c.open_fails;
        broken->fail_call = [](std::uint64_t, const sim::DriverCall& call) { return call.code == IOCTL_CARD_GET_IDENTITY; };
        start();
        // The broken card keeps a row of its own rather than being dropped or taking the first
        // card's text.
        EXPECT_EQ(sim::control(IDC_CARD_LIST).rows,
                  (std::vector<std::string>{"TARVe Tessan (11111111)\n", "Unknown card\n", "TARVe Lomvar (33333333)\n"}));

        choose(1);
        // The hardware text falls back to "PCIe" with no revision, and every version field, the
        // status and the bar are emptied rather than keeping card 0's values.
        EXPECT_EQ(text(IDC_HW_REVISION), "PCIe");
        EXPECT_EQ(text(IDC_CURRENT_VERSION), "");
        EXPECT_EQ(text(IDC_NEW_VERSION), "");
        EXPECT_EQ(text(IDC_STATUS), "");
        EXPECT_EQ(bar(), 0);

        // Update fails at once: no worker, no driver call to any card.
        const auto calls_before = first->driver_calls + broken->driver_calls + last->driver_calls;
        // Update answers TRUE even when it refuses to start.
        EXPECT_EQ(command(IDC_UPDATE), os::TRUE);
        run_to_end();
        // "Failed with error 0/0" and a full bar mark the run as ended, with no thread started.
        EXPECT_EQ(text(IDC_STATUS), "Failed with error 0/0");
        EXPECT_EQ(bar(), 100);
        EXPECT_EQ(sim::threads_started(), 0);
        EXPECT_EQ(first->driver_calls + broken->driver_calls + last->driver_calls, calls_before);

        // The flavour box does not bring the earlier card's versions back.
        click_box(IDC_DRIVERKIT);
        EXPECT_EQ(text(IDC_NEW_VERSION), "");

        // A card that answers is shown again as itself.
        choose(2);
        EXPECT_EQ(text(IDC_NEW_VERSION), "207, Legacy");
        EXPECT_TRUE(dlg_card_identified);
    }
}

TEST_F(Dialog, ListCommandsThatChangeNothing) {
    add(make_card(CARD_TYPE_QUAV, 100, "11111111", 2));
    add(make_card(CARD_TYPE_TESSAN, 100, "22222222"));
    start();
    // A display of the card would reset this progress to 0, so 42 surviving proves no display ran.
    update_status.progress = 42;  // a status that a display would clear
    struct Case {
        const char* name;
        int row;
        int notification;
    };
    // No selection at all, row 2 with only two cards, the row already current, and a different
    // notification on a valid new row.
    const Case cases[] = {
        {"no row selected", os::CB_ERR, os::CBN_SELENDOK},
        {"row past the last card", 2, os::CBN_SELENDOK},
        {"the row already selected", 0, os::CBN_SELENDOK},
        {"another notification", 1, 1 /* CBN_SELCHANGE */},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = sim::all_controls();
        const int creates = sim::counters().creates;
        const int selection = sim::control(IDC_CARD_LIST).selection;
        // choose_row sets the combo's selection in the simulator without sending a message; the
        // command below then reports it.
        sim::choose_row(c.row);
        EXPECT_EQ(command(IDC_CARD_LIST, c.notification), os::FALSE);
        // The selection is put back so the next case and the comparison below start from the same
        // state.
        sim::choose_row(selection);
        EXPECT_EQ(sim::all_controls(), before);
        // An unchanged creates count shows no card was opened.
        EXPECT_EQ(sim::counters().creates, creates);
        EXPECT_EQ(selected_index, 0);
        EXPECT_EQ(update_status.progress.load(), 42);
    }
}

// ---- the options -------------------------------------------------------------------

TEST_F(Dialog, FlashAllChangesOnlyTheOption) {
    add(make_card(CARD_TYPE_QUAV, 100, "11111111", 2));
    start();
    // Starting unchecked, three clicks give 1, 0, 1: flash_all follows the box on each click.
    for (int expected : {1, 0, 1}) {
        const auto before = sim::all_controls();
        sim::clear_dialog_events();
        // toggle_check stands for the user's click, which flips the box before the command
        // arrives.
        sim::toggle_check(IDC_FLASH_ALL);
        EXPECT_EQ(command(IDC_FLASH_ALL), os::TRUE);
        EXPECT_EQ(flash_all, expected);
        auto after = sim::all_controls();
        // The box's own flip is undone in the copy, so any other difference fails the comparison.
        for (auto& [id, state] : after)
            if (id == IDC_FLASH_ALL) state.checked = !state.checked;  // the user's own click
        EXPECT_EQ(after, before);
        // No control was enabled or disabled by the option.
        EXPECT_TRUE(sim::dialog_events().empty());
    }
}

TEST_F(Dialog, FlavourBoxShowsTheOpenCardAgainWithoutOpeningIt) {
    // A Legacy-flavoured path: the current version's word never follows the box.
    add(make_card(CARD_TYPE_QUAV, 211, "11111111", 2), sim::PATH_FPGA_5A21);
    start();
    EXPECT_EQ(text(IDC_CURRENT_VERSION), "211, Legacy");
    EXPECT_EQ(text(IDC_NEW_VERSION), "212, DriverKit comp.");
    EXPECT_EQ(text(IDC_STATUS), "Not updated");

    // An unchanged creates count below shows the box re-reads nothing by opening the card.
    const int creates = sim::counters().creates;
    struct Step {
        int flavour;
        const char* new_text;
        const char* status;
    };
    // A card counts as up to date when its current version is at least the new one: 211 against
    // 210 is "Up-to-date", 211 against 212 is "Not updated".
    for (const Step s : {Step{0, "210, Legacy", "Up-to-date"}, Step{1, "212, DriverKit comp.", "Not updated"}}) {
        // Stale progress, error and bar are set before each click, so the test sees the display
        // clear them.
        update_status.progress = 55;
        update_status.error_code = 7;
        dlg_set_progress(IDC_PROGRESS, 55);
        EXPECT_EQ(click_box(IDC_DRIVERKIT), os::TRUE);
        EXPECT_EQ(driverkit_flavour, s.flavour);
        EXPECT_EQ(text(IDC_NEW_VERSION), s.new_text);
        EXPECT_EQ(text(IDC_STATUS), s.status);
        EXPECT_EQ(text(IDC_CURRENT_VERSION), "211, Legacy");
        EXPECT_EQ(bar(), 0);
        EXPECT_EQ(update_status.progress.load(), 0);
        EXPECT_EQ(update_status.error_code.load(), 0);
    }
    EXPECT_EQ(sim::counters().creates, creates);
}

// ---- answers, Quit and Escape ---------------------------------------------------------

TEST_F(Dialog, AnswersOfTheDialogProcedure) {
    // An unknown type, so no card data affects the answers.
    add(make_card(77, 300));
    start();
    struct Case {
        const char* name;
        os::UINT message;
        os::WPARAM wparam;
        os::INT_PTR answer;
    };
    // For WM_COMMAND the low word of wparam is the control id and the high word the notification,
    // as IDC_CARD_LIST | CBN_SELENDOK << 16 builds it; only the two option boxes answer TRUE here.
    const Case cases[] = {
        {"Escape and the close box", os::WM_COMMAND, os::IDCANCEL, os::FALSE},
        {"another id", os::WM_COMMAND, 1003, os::FALSE},
        {"list, selection ended", os::WM_COMMAND, IDC_CARD_LIST | os::CBN_SELENDOK << 16, os::FALSE},
        {"list, other notification", os::WM_COMMAND, IDC_CARD_LIST | 3 << 16, os::FALSE},
        {"Flash All", os::WM_COMMAND, IDC_FLASH_ALL, os::TRUE},
        {"DriverKit compatible", os::WM_COMMAND, IDC_DRIVERKIT, os::TRUE},
        {"timer", os::WM_TIMER, 1, os::FALSE},
        {"timer of another id", os::WM_TIMER, 9, os::FALSE},
        {"another message", 0x0010 /* WM_CLOSE */, 0, os::FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dlg_proc(sim::dialog_handle(), c.message, c.wparam, 0), c.answer);
    }
    // Neither IDCANCEL nor WM_CLOSE ended the dialog.
    EXPECT_TRUE(sim::end_dialog_results().empty()) << "only Quit ends the dialog";
    EXPECT_EQ(command(IDC_QUIT), os::TRUE);
    EXPECT_EQ(sim::end_dialog_results(), (std::vector<os::INT_PTR>{1017}));
}

// ---- Update ------------------------------------------------------------------------

TEST_F(Dialog, UpdateDisablesFirstAndQuitWaitsForTheWorkersEnd) {
    add(make_card(77, 300));
    start();
    // hold_threads keeps the started worker from running, so the state right after the Update
    // command can be inspected.
    sim::hold_threads(true);  // the worker has not made its first step yet
    sim::clear_dialog_events();
    EXPECT_EQ(command(IDC_UPDATE), os::TRUE);
    std::vector<std::pair<sim::DialogEvent::Kind, int>> seen;
    for (const auto& e : sim::dialog_events()) seen.emplace_back(e.kind, e.id);
    using K = sim::DialogEvent::Kind;
    // The four controls are disabled in this order, while Quit stays enabled.
    EXPECT_EQ(seen, (std::vector<std::pair<K, int>>{{K::DISABLE, IDC_UPDATE},
                                                   {K::DISABLE, IDC_CARD_LIST},
                                                   {K::DISABLE, IDC_FLASH_ALL},
                                                   {K::DISABLE, IDC_DRIVERKIT}}));
    EXPECT_TRUE(enabled(IDC_QUIT));
    // worker_busy is still 0 while the worker is held, yet Quit, Escape and Update are refused
    // below from the Update command on.
    EXPECT_EQ(worker_busy, 0);

    // Under way from the Update command on: Quit, Escape and a second Update do nothing.
    EXPECT_EQ(command(IDC_QUIT), os::TRUE);
    command(os::IDCANCEL);
    command(IDC_UPDATE);
    EXPECT_TRUE(sim::end_dialog_results().empty());
    EXPECT_EQ(sim::threads_started(), 1);

    sim::hold_threads(false);
    // Controls come back only on a timer tick after the worker has ended, not when it ends.
    wait_for_worker();
    sim::clear_dialog_events();
    tick();
    seen.clear();
    for (const auto& e : sim::dialog_events()) seen.emplace_back(e.kind, e.id);
    EXPECT_EQ(seen, (std::vector<std::pair<K, int>>{{K::ENABLE, IDC_UPDATE},
                                                   {K::ENABLE, IDC_CARD_LIST},
                                                   {K::ENABLE, IDC_FLASH_ALL},
                                                   {K::ENABLE, IDC_DRIVERKIT}}));
    EXPECT_EQ(command(IDC_QUIT), os::TRUE);
    EXPECT_EQ(sim::end_dialog_results(), (std::vector<os::INT_PTR>{1017}));
}

// Runs that write nothing: each ends with the controls enabled and lets
// the next Update start a worker, however quickly the worker ended.
TEST_F(Dialog, TwoRunsInARowThatWriteNothing) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t version;
        bool map_fails;
        const char* status;  // nullptr: the display's text stays
    };
    // A nullptr status means the run writes no status, so the text left by the display must stay.
    const Case cases[] = {
        {"type outside the six", 77, 300, false, nullptr},
        {"revision 1 without a window", CARD_TYPE_PCIE, 20, true, "Failed with error 0/0"},
        {"revision 1 up to date", CARD_TYPE_LOMVAR, 19, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        auto card = add(make_card(c.type, c.version), sim::PATH_FPGA_5A21);
        // map_returns_zero makes the card's memory-window mapping fail.
        card->map_returns_zero = c.map_fails;
        start();
        const std::string display_status = text(IDC_STATUS);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            // The "0/0" in the failed status shows that the run cleared this stale code.
            update_status.error_code = 0x1234;  // left over; the run clears it
            const auto before = sim::all_controls();
            command(IDC_UPDATE);
            // Update is disabled as soon as the command is handled, before the worker runs.
            EXPECT_FALSE(enabled(IDC_UPDATE));
            run_to_end();
            // One new thread per run: however quickly the first run ended, the second Update is
            // not refused.
            EXPECT_EQ(sim::threads_started(), run);
            EXPECT_EQ(text(IDC_STATUS), c.status ? c.status : display_status);
            EXPECT_EQ(bar(), c.status ? 100 : 0);
            EXPECT_EQ(text(IDC_NOTE), "   ");
            for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT}) EXPECT_TRUE(enabled(id));
            if (!c.status) {
                EXPECT_EQ(sim::all_controls(), before) << "nothing else on the screen changes";
            }
            EXPECT_EQ(worker_busy, 0);
            // worker_thread is cleared once the run is seen to end.
            EXPECT_EQ(worker_thread.load(), nullptr);
        }
        // The card is never left mapped after either run.
        EXPECT_FALSE(card->mapped);
        sim::reset();  // joins the finished workers
        EXPECT_EQ(sim::open_thread_handles(), 0) << "a worker's handle was never closed";
    }
}

// The worker's last stores raced against a timer that reads the final value
// the moment it appears: it must then find the worker gone, or it enables
// Update while Quit is still refused and a new worker cannot start.
TEST(DialogWorkerEnd, TheFinalValueComesAfterTheWorkerIsGone) {
    reset_program();
    // Type 77 has no updater, so each run is as short as a run gets and the race window is
    // tightest.
    card_identity.card_type = 77;  // no updater: the worker's shortest run
    constexpr int RUNS = 5000;
    // go announces that run i may start, and done reports that run i has finished; -1 means none
    // yet.
    std::atomic<int> go{-1};
    std::atomic<int> done{-1};
    std::thread worker([&] {
        for (int i = 0; i < RUNS; ++i) {
            while (go.load() < i) std::this_thread::yield();
            update_worker_thread(nullptr);
            done.store(i);
        }
    });
    int seen_busy = 0;
    // The deadline bounds the test, so a slow machine checks fewer than RUNS runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < RUNS && std::chrono::steady_clock::now() < deadline; ++i) {
        // Progress is reset before each run, so PROGRESS_DONE appears only once this run writes
        // it.
        update_status_clear();
        worker_thread = reinterpret_cast<os::HANDLE>(1);  // as the dialog stores the handle
        go.store(i);
        bool checked = false;
        // The loop ends only when the worker has finished run i and the final value has been
        // checked once.
        while (done.load() < i || !checked) {
            // The dialog's words are read on every turn, as the dialog thread
            // does, so that a stale copy of them is at hand when the value comes.
            static_cast<void>(worker_busy.load());
            // Checked at the first moment progress reads PROGRESS_DONE; at that moment worker_busy
            // and worker_thread must already read cleared.
            if (!checked && update_status.progress.load(std::memory_order_acquire) == PROGRESS_DONE) {
                checked = true;
                if (worker_busy != 0 || worker_thread.load() != nullptr) ++seen_busy;
            }
        }
    }
    // If the deadline stopped the loop early, this releases every remaining run, so the worker
    // leaves its loop and join returns.
    go.store(RUNS);
    worker.join();
    EXPECT_EQ(seen_busy, 0) << "runs whose final value came before worker_busy and worker_thread were cleared";
}

TEST_F(Dialog, WorkerThatCannotStartEndsAsAFailedRun) {
    add(make_card(77, 300));
    start();
    // fail_next_thread makes the next thread creation fail.
    sim::fail_next_thread();
    command(IDC_UPDATE);
    EXPECT_FALSE(enabled(IDC_UPDATE));
    run_to_end();
    // A thread that never started is reported like a failed run: error status, full bar, no
    // thread.
    EXPECT_EQ(text(IDC_STATUS), "Failed with error 0/0");
    EXPECT_EQ(bar(), 100);
    EXPECT_EQ(sim::threads_started(), 0);

    // The next Update starts a worker as usual.
    command(IDC_UPDATE);
    run_to_end();
    EXPECT_EQ(sim::threads_started(), 1);
}

}  // namespace
}  // namespace dialog_test
