// A dialog on simulated cards: the program's words back at their start
// values, cards added in discovery order, the dialog procedure driven as the
// dialog manager would drive it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card/card.h"
#include "pflash/pflash.h"
#include "sim/dialog.h"
#include "program_state.h"
#include "sim/sim.h"
#include "ui/dlg.h"
#include "state/state.h"

namespace sim {
// Readable diffs of the controls' states.
inline void PrintTo(const ControlState& c, std::ostream* os) {
    *os << "{text \"" << c.text << "\", " << (c.enabled ? "enabled" : "disabled") << (c.checked ? ", checked" : "")
        << ", bar " << c.position << ", selection " << c.selection << ", " << c.rows.size() << " rows}";
}
}  // namespace sim

namespace dialog_test {


// A card whose board register and revision-1 serial bytes a test sets; its
// flash byte answers carry junk above the low 8 bits, as a driver may.
class DialogCard : public sim::Card {
public:
    std::uint32_t board_word = 0;
    std::uint8_t flash_serial[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint32_t register_read(std::uint32_t reg) override { return reg == 48 ? board_word : 0; }
    std::uint32_t flash_byte(std::uint32_t address) override {
        if (address >= PFLASH_SERIAL_ADDR && address < PFLASH_SERIAL_ADDR + 8)
            return 0xABCDEF00u | flash_serial[address - PFLASH_SERIAL_ADDR];
        return 0xFF;
    }
};

inline std::shared_ptr<DialogCard> make_card(std::uint32_t type, std::uint32_t version, const char* serial = "12345678",
                                             std::uint32_t board_id = 0) {
    auto c = std::make_shared<DialogCard>();
    c->card_type = type;
    c->firmware_version = version;
    std::memcpy(c->serial, serial, 8);
    c->board_word = board_id << 16;
    return c;
}

// Every program-wide word of the tool back to its value at program start,
// the stand-in dialog included.
inline void reset_program() {
    reset_program_state();
    sim::dialog_reset();
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override { reset_program(); }
    void TearDown() override {
        sim::reset();  // waits for any worker still running
        card_close();
        EXPECT_EQ(sim::foreign_thread_calls(), 0) << "a control was touched from the worker thread";
    }

    int cards = 0;
    template <class C>
    std::shared_ptr<C> add(std::shared_ptr<C> card, const std::string& prefix = sim::PATH_MAKER_5A21) {
        sim::add_interface(sim::card_interface_path(prefix, cards++), card);
        return card;
    }

    // Discovery as at start-up, then the dialog's initialisation.
    void start() {
        card_probe(0);
        ASSERT_EQ(dlg_proc(sim::dialog_handle(), os::WM_INITDIALOG, 0, 0), os::TRUE);
    }

    static os::INT_PTR command(int id, int notification = 0) {
        return dlg_proc(sim::dialog_handle(), os::WM_COMMAND,
                        static_cast<os::WPARAM>(static_cast<unsigned>(notification) << 16 | static_cast<unsigned>(id)), 0);
    }
    // A click on a check box: the box changes, then its command arrives.
    static os::INT_PTR click_box(int id) {
        sim::toggle_check(id);
        return command(id);
    }
    static os::INT_PTR choose(int row) {
        sim::choose_row(row);
        return command(IDC_CARD_LIST, os::CBN_SELENDOK);
    }
    static void tick() { dlg_proc(sim::dialog_handle(), os::WM_TIMER, STATUS_TIMER_ID, 0); }

    static std::string text(int id) { return sim::control(id).text; }
    static bool enabled(int id) { return sim::control(id).enabled; }
    static std::intptr_t bar() { return sim::control(IDC_PROGRESS).position; }

    // Ticks, as the 500 ms timer would, until a run's final value has been
    // handled (Update enabled again); answers every status text shown, in
    // order. Fails when the record's progress stays unchanged for `stall` of
    // real time without the run having ended.
    static std::vector<std::string> run_to_end(std::chrono::seconds stall = std::chrono::seconds(5)) {
        std::vector<std::string> shown;
        std::int32_t last = update_status.progress.load();
        auto deadline = std::chrono::steady_clock::now() + stall;
        while (!enabled(IDC_UPDATE)) {
            const std::int32_t p = update_status.progress.load();
            if (p != last) {
                last = p;
                deadline = std::chrono::steady_clock::now() + stall;
            } else if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not end: progress stayed at " << p << " for " << stall.count()
                              << " s, worker_busy " << worker_busy.load() << ", status \"" << text(IDC_STATUS) << "\"";
                break;
            }
            tick();
            const std::string s = text(IDC_STATUS);
            if (shown.empty() || shown.back() != s) shown.push_back(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return shown;
    }

    // Waits until the worker has made its final stores (without ticking);
    // fails after a few seconds of real time.
    static void wait_for_worker() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const auto finished = [] {
            const std::int32_t p = update_status.progress.load();
            return worker_busy == 0 && worker_thread.load() == nullptr && (p == PROGRESS_DONE || p == PROGRESS_FAILED);
        };
        while (!finished()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the worker did not finish within 5 s: worker_busy " << worker_busy.load()
                              << ", progress " << update_status.progress.load();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

}  // namespace dialog_test
