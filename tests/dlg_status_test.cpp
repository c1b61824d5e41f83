// The status display: the timer's phase and final texts, the bar, the
// shut-down note and the re-enabling of the controls, driven by setting the
// status record as the updaters and the worker would.
#include "dialog_fixture.h"

namespace dialog_test {
namespace {

constexpr const char* NOTE = "Shut down and power off the computer for the update to become active.";

class StatusDisplay : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        add(make_card(77, 300));
        start();
    }
    static void set_record(std::int32_t operation, std::int32_t stage, std::int32_t progress,
                           std::int32_t error_code = 0, std::int32_t written = 0) {
        update_status.operation = operation;
        update_status.stage = stage;
        update_status.error_code = error_code;
        update_status.written = written;
        update_status.progress = progress;
    }
    // As the Update command leaves the four controls.
    static void disable_controls() {
        for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT})
            os::EnableWindow(os::GetDlgItem(sim::dialog_handle(), id), os::FALSE);
    }
};

TEST_F(StatusDisplay, PhaseTexts) {
    struct Case {
        std::int32_t operation, stage, progress;
        const char* text;
        std::intptr_t bar;
    };
    const Case cases[] = {
        {OP_PROGRAMMING, STAGE_FALLBACK, 5, "Programming fallback bitstream... 5 %", 5},
        {OP_ERASING, STAGE_MAIN, 37, "Erasing PCIe Firmware... 37 %", 37},
        {OP_BLANK_CHECK, STAGE_FALLBACK, 100, "Blank check, fallback bitstream... 100 %", 100},
        {OP_VERIFYING, STAGE_MAIN, 99, "Verifying PCIe Firmware... 99 %", 99},
        {OP_PROGRAMMING, 0, 1, "Programming PCIe Firmware... 1 %", 1},   // after a clear
        {OP_ERASING, 3, 2, "Erasing PCIe Firmware... 2 %", 2},           // any stage but 1
        {4, STAGE_FALLBACK, 42, "fallback bitstream... 42 %", 42},       // an operation outside 0 to 3
        {-1, STAGE_MAIN, 43, "PCIe Firmware... 43 %", 43},
        {OP_VERIFYING, STAGE_MAIN, 150, "Verifying PCIe Firmware... 150 %", 100},  // printed unclamped
    };
    disable_controls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set_record(c.operation, c.stage, c.progress);
        sim::clear_dialog_events();
        tick();
        EXPECT_EQ(text(IDC_STATUS), c.text);
        EXPECT_EQ(bar(), c.bar);
        EXPECT_EQ(sim::dialog_events().size(), 2u) << "a phase sets the text and the bar only";
        EXPECT_EQ(update_status.shown_progress.load(), c.progress);
    }
    for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT}) EXPECT_FALSE(enabled(id));
}

TEST_F(StatusDisplay, FinalTexts) {
    struct Case {
        const char* name;
        std::int32_t progress, error_code, stage, written;
        const char* status;  // nullptr: unchanged
        bool note;
    };
    const Case cases[] = {
        {"failure with code and stage", PROGRESS_FAILED, static_cast<std::int32_t>(0xA0000003u), 2, 1,
         "Failed with error A0000003/2", false},
        {"failure before anything was written", PROGRESS_FAILED, 0x10100000, 1, 0, "Failed with error 10100000/1",
         false},
        {"failure with code 0", PROGRESS_FAILED, 0, 0, 0, "Failed with error 0/0", false},
        {"failure with a fixed code", PROGRESS_FAILED, static_cast<std::int32_t>(0x80000008u), 2, 0,
         "Failed with error 80000008/2", false},
        {"success that wrote", PROGRESS_DONE, 0, 2, 1, "Update completed successfully", true},
        {"success that wrote nothing", PROGRESS_DONE, 0, 0, 0, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cards = 0;
        add(make_card(77, 300));
        start();
        set_record(OP_VERIFYING, STAGE_MAIN, 60);
        tick();  // the display mid-run
        disable_controls();
        set_record(OP_VERIFYING, c.stage, c.progress, c.error_code, c.written);
        sim::clear_dialog_events();
        tick();

        EXPECT_EQ(text(IDC_STATUS), c.status ? c.status : "Verifying PCIe Firmware... 60 %");
        EXPECT_EQ(bar(), c.status ? 100 : 60);
        EXPECT_EQ(text(IDC_NOTE), c.note ? NOTE : "   ");
        for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT}) EXPECT_TRUE(enabled(id));
        EXPECT_TRUE(enabled(IDC_QUIT));

        // The note comes first, then the controls in order, then the text and the bar.
        std::vector<std::pair<sim::DialogEvent::Kind, int>> seen;
        for (const auto& e : sim::dialog_events()) seen.emplace_back(e.kind, e.id);
        using K = sim::DialogEvent::Kind;
        std::vector<std::pair<K, int>> expected;
        if (c.note) expected.emplace_back(K::SET_TEXT, IDC_NOTE);
        for (int id : {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT}) expected.emplace_back(K::ENABLE, id);
        if (c.status) {
            expected.emplace_back(K::SET_TEXT, IDC_STATUS);
            expected.emplace_back(K::SET_POSITION, IDC_PROGRESS);
        }
        EXPECT_EQ(seen, expected);

        // Handled once: the next ticks are silent.
        sim::clear_dialog_events();
        tick();
        tick();
        EXPECT_TRUE(sim::dialog_events().empty());
    }
}

TEST_F(StatusDisplay, TheNoteIsShownWholeAndStays) {
    ASSERT_EQ(std::strlen(NOTE), 69u) << "longer than the 64-character text buffer";
    set_record(OP_VERIFYING, STAGE_MAIN, PROGRESS_DONE, 0, 1);
    tick();
    EXPECT_EQ(text(IDC_NOTE), NOTE);

    // A display of the card and a later run that wrote nothing leave it.
    click_box(IDC_DRIVERKIT);
    set_record(OP_PROGRAMMING, 0, PROGRESS_DONE, 0, 0);
    tick();
    EXPECT_EQ(text(IDC_NOTE), NOTE);
    EXPECT_EQ(text(IDC_STATUS), "Up-to-date");
}

TEST_F(StatusDisplay, OnlyAChangeOfProgressIsShown) {
    set_record(OP_ERASING, STAGE_FALLBACK, 10);
    tick();
    EXPECT_EQ(text(IDC_STATUS), "Erasing fallback bitstream... 10 %");

    // Operation, stage, error code and written change, progress does not.
    set_record(OP_VERIFYING, STAGE_MAIN, 10, 0x1234, 1);
    sim::clear_dialog_events();
    tick();
    EXPECT_TRUE(sim::dialog_events().empty());

    // A new phase at the percentage the last tick handled keeps the old name.
    set_record(OP_PROGRAMMING, STAGE_MAIN, 10);
    tick();
    EXPECT_EQ(text(IDC_STATUS), "Erasing fallback bitstream... 10 %");
    set_record(OP_PROGRAMMING, STAGE_MAIN, 11);
    tick();
    EXPECT_EQ(text(IDC_STATUS), "Programming PCIe Firmware... 11 %");
}

TEST_F(StatusDisplay, AClearSilencesTheTimerUntilTheNextChange) {
    set_record(OP_VERIFYING, STAGE_MAIN, PROGRESS_FAILED, 5, 0);
    tick();
    EXPECT_EQ(text(IDC_STATUS), "Failed with error 5/2");
    disable_controls();

    // A new run clears the record: the previous final value must not come back.
    update_status_clear();
    sim::clear_dialog_events();
    tick();
    EXPECT_TRUE(sim::dialog_events().empty());
    EXPECT_FALSE(enabled(IDC_UPDATE));
}

// The timer's test of the record raced against the clears that start new
// runs on the worker thread: each run's value is handled once, and the clear
// after it never brings it back. Every word of the record is atomic, so no
// sanitizer sees a timer that reads, compares and stores outside the lock;
// only the race does.
TEST(StatusRecord, AClearNeverFallsBetweenTheTimersReadAndItsStore) {
    update_status_clear();
    constexpr std::int32_t RUNS = 100000;
    std::atomic<bool> stop{false};
    std::vector<std::int32_t> handled;
    handled.reserve(RUNS);
    std::thread timer([&] {
        std::int32_t p = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (update_status_take_change(&p)) handled.push_back(p);
        }
    });
    // The race needs many rounds, not a given number: on a loaded machine the
    // rounds end after a time budget, and only a value that the timer never
    // takes at all counts as a stall.
    using clock = std::chrono::steady_clock;
    const auto budget_end = clock::now() + std::chrono::seconds(10);
    std::int32_t runs = 0;
    bool stalled = false;
    while (runs < RUNS && !stalled && clock::now() < budget_end) {
        ++runs;
        update_status_clear();
        update_status.progress.store(runs, std::memory_order_release);
        const auto stall_after = clock::now() + std::chrono::seconds(5);
        for (int spins = 0; update_status.shown_progress.load() != runs; ++spins) {
            if (spins % 1024 == 0 && clock::now() > stall_after) {
                stalled = true;
                break;
            }
        }
    }
    stop = true;
    timer.join();
    EXPECT_FALSE(stalled) << "the timer stopped handling new values at run " << runs;
    std::int64_t out_of_order = -1;
    for (std::size_t i = 0; i < handled.size() && out_of_order < 0; ++i) {
        if (handled[i] != static_cast<std::int32_t>(i + 1)) out_of_order = static_cast<std::int64_t>(i);
    }
    EXPECT_EQ(out_of_order, -1) << "handled " << handled[static_cast<std::size_t>(out_of_order)] << " as the "
                                << out_of_order + 1 << "th value";
    EXPECT_EQ(handled.size(), static_cast<std::size_t>(runs));
    update_status_clear();
}

TEST_F(StatusDisplay, TextAndBarSetters) {
    sim::clear_dialog_events();
    dlg_set_item_text(IDC_HW_REVISION, "abc");
    dlg_set_progress(IDC_PROGRESS, 64);
    EXPECT_EQ(text(IDC_HW_REVISION), "abc");
    EXPECT_EQ(bar(), 64);
    EXPECT_EQ(sim::dialog_events().size(), 2u);
}

}  // namespace
}  // namespace dialog_test
