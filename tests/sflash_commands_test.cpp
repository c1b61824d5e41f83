// The serial-flash commands: the status wait with its two phases and its
// 2000 ms limit on a millisecond counter that may wrap, the command words and
// page buffers that each command sends, and the version word.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "rev2_fixture.h"

namespace {

using rev2::Rev2Test;

// Only this status bit counts as busy: the case 0x80000801 against 0x80000001 expects other set
// bits to make no difference, and 0xFFFFF7FF with every other bit set reads as never busy.
constexpr std::uint32_t BUSY = 0x800;
// Nanoseconds per millisecond, so that sim::now_ns() differences compare with the wait's 2000 ms
// limit.
constexpr std::uint64_t MS = 1000000;

// One driver call in a short form: "W14=80007F00" register write,
// "R112" register read, "B6144" block write, "G256" block read.
std::string describe(const sim::DriverCall& c) {
    char text[32];
    // Every form starts with the little-endian register number in input bytes 0 to 3. An 8-byte
    // write carries its value in bytes 4 to 7, so a write of 0x80007F00 to register 14 prints as
    // "W14=80007F00".
    const std::uint32_t reg = le32_load(c.input.data());
    // A write of exactly 8 bytes is one register write, and any other write size is a block write
    // named only by its first register. Reads are told apart by output size: 4 bytes is a register
    // read, any other size a block read.
    if (c.code == IOCTL_CARD_WRITE_REGISTERS && c.input.size() == 8)
        std::snprintf(text, sizeof text, "W%u=%08X", reg, le32_load(c.input.data() + 4));
    else if (c.code == IOCTL_CARD_WRITE_REGISTERS)
        std::snprintf(text, sizeof text, "B%u", reg);
    else if (c.output_size == 4)
        std::snprintf(text, sizeof text, "R%u", reg);
    else
        std::snprintf(text, sizeof text, "G%u", reg);
    return text;
}

// Calls in their short form, runs of status reads folded into "R112*".
std::string trace(const std::vector<sim::DriverCall>& calls) {
    std::string out;
    for (const auto& c : calls) {
        const std::string d = describe(c);
        // A status read is dropped when the trace already ends in "R112*", so a run of any length
        // becomes one token. For example, W14, R112, R112, R112, G256 gives "W14=... R112* G256".
        // The size check keeps compare from being given a position past the end of a short trace.
        if (d == "R112" && out.size() >= 5 && out.compare(out.size() - 5, 5, "R112*") == 0) continue;
        if (!out.empty()) out += ' ';
        // The first read of a run is written already starred, so one poll and many look the same.
        // The expected strings fix only the order of commands and waits, not the poll count.
        out += d == "R112" ? "R112*" : d;
    }
    return out;
}

// A card whose status register answers read n (from 0) with status(n).
class ScriptedStatus : public sim::Card {
public:
    // Called with the number of status reads that came before, so a lambda can script each read.
    // The read count must be reset to 0 between cases.
    std::function<std::uint32_t(std::uint64_t read)> status;
    std::uint64_t reads = 0;
    // Only register 112 is scripted and counted; every other register reads 0.
    std::uint32_t register_read(std::uint32_t reg) override { return reg == 112 ? status(reads++) : 0; }
};

class SflashWait : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedStatus> card = std::make_shared<ScriptedStatus>();
    void SetUp() override {
        // The simulator is reset and any open card closed before this card is opened, so no state
        // from an earlier test reaches the wait.
        sim::reset();
        card_close();
        rev2::open_only_card(card);
    }
    void TearDown() override { card_close(); }
};

TEST_F(SflashWait, PhasesOfTheWait) {
    struct Case {
        const char* what;
        std::function<std::uint32_t(std::uint64_t)> status;
        bool reads_fail;
        std::uint32_t call_cost_ns;
        std::uint32_t answer;
        std::uint64_t reads;
    };
    // The counts show two phases: up to ten reads wait for busy to appear, then reads continue
    // until it clears. "Busy from the fifth read" gives reads 0 to 3 clear, read 4 busy, reads 5
    // and 6 busy, read 7 clear: 8 reads. An all-ones status ends the wait with 1, and failing
    // reads end like a status that is never busy. At 150 ms per call, ten start reads take 1500 ms
    // and leave room for one more; at 250 ms they take 2500 ms and leave none.
    const Case cases[] = {
        {"busy at once, clear at the fifth read", [](std::uint64_t n) { return n < 4 ? BUSY : 0u; }, false, 5000, 0, 5},
        {"never busy: ten start reads and one more", [](std::uint64_t) { return 0u; }, false, 5000, 0, 11},
        {"busy from the fifth read", [](std::uint64_t n) { return n >= 4 && n < 7 ? BUSY : 0u; }, false, 5000, 0, 8},
        {"busy only at the tenth read", [](std::uint64_t n) { return n == 9 ? BUSY : 0u; }, false, 5000, 0, 11},
        {"every bit but the busy bit", [](std::uint64_t) { return 0xFFFFF7FFu; }, false, 5000, 0, 11},
        {"busy bit among others", [](std::uint64_t n) { return n < 2 ? 0x80000801u : 0x80000001u; }, false, 5000, 0, 3},
        {"no card", [](std::uint64_t) { return 0xFFFFFFFFu; }, false, 5000, 1, 2},
        {"card gone after busy", [](std::uint64_t n) { return n < 3 ? BUSY : 0xFFFFFFFFu; }, false, 5000, 1, 4},
        {"status reads fail", [](std::uint64_t) { return BUSY; }, true, 5000, 0, 11},
        {"start phase of 1500 ms: one completion read", [](std::uint64_t) { return 0u; }, false, 150 * 1000000, 0, 11},
        {"start phase of 2500 ms: no completion read", [](std::uint64_t) { return 0u; }, false, 250 * 1000000, 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        card->status = c.status;
        card->reads = 0;
        // Each driver call advances simulated time by this cost, and that time is what the 2000 ms
        // limit is measured on.
        card->driver_call_cost_ns = c.call_cost_ns;
        // A fail_call that returns true fails every driver call; the empty function restores
        // normal calls for the next case.
        card->fail_call = c.reads_fail ? [](std::uint64_t, const sim::DriverCall&) { return true; }
                                       : std::function<bool(std::uint64_t, const sim::DriverCall&)>{};
        // The card lives across all cases, so calls are counted as a difference.
        const std::uint64_t calls = card->driver_calls;
        EXPECT_EQ(sflash_wait_ready(), c.answer);
        EXPECT_EQ(card->driver_calls - calls, c.reads);
    }
}

// A status that stays busy ends the wait at the first test that finds 2000 ms
// passed since it began, wherever the millisecond counter stands; one that
// clears after 1500 ms is waited for, also across the wrap.
TEST_F(SflashWait, LimitOfTwoSecondsAcrossTheCounterWrap) {
    // Starts chosen around the 32-bit wrap: from 0xFFFFFFFF-1999 the limit falls exactly on the
    // wrap to 0, and 0x7FFFFFFF crosses the sign boundary. The elapsed time must come out right
    // from each of them.
    const std::uint32_t starts[] = {0, 1000, 0xFFFFFFFFu - 1000, 0xFFFFFFFFu, 0xFFFFFFFFu - 1999, 0xFFFFFFFFu - 2000,
                                    0x7FFFFFFFu};
    for (std::uint32_t start : starts) {
        SCOPED_TRACE(start);
        sim::set_ms_counter(start);
        card->status = [](std::uint64_t) { return BUSY; };
        std::uint64_t t0 = sim::now_ns();
        EXPECT_EQ(sflash_wait_ready(), 1u);
        std::uint64_t took = sim::now_ns() - t0;
        EXPECT_GT(took, 1999 * MS) << "ended early";
        // The 20000 ns slack is the only time allowed to pass after the limit before the wait
        // returns.
        EXPECT_LE(took, 2000 * MS + 20000) << "ran past the limit";

        sim::set_ms_counter(start);
        t0 = sim::now_ns();
        // The status follows simulated time, not the read count, so it clears at 1500 ms whatever
        // a call costs. t0 is captured by value.
        card->status = [t0](std::uint64_t) { return sim::now_ns() - t0 < 1500 * MS ? BUSY : 0u; };
        EXPECT_EQ(sflash_wait_ready(), 0u);
        took = sim::now_ns() - t0;
        EXPECT_GE(took, 1500 * MS);
        EXPECT_LE(took, 1500 * MS + 20000);
    }
}

// ---- the three commands and the version word ----------------------------------------

class SflashCommands : public Rev2Test {
protected:
    void SetUp() override {
        Rev2Test::SetUp();
        // With record set the card logs each driver call into calls, and sent() folds that log.
        card->record = true;
    }
    std::string sent() {
        std::string t = trace(card->calls);
        // Cleared so that each case sees only its own calls.
        card->calls.clear();
        return t;
    }
};

TEST_F(SflashCommands, CommandWordsAndPageBuffers) {
    std::uint8_t data[256];
    std::uint8_t buffer[256];
    std::memset(data, 0x3C, sizeof data);
    struct Case {
        const char* what;
        std::function<std::uint32_t()> command;
        const char* calls;
    };
    // Each command word is an opcode in the top bits OR a page number: erase 0x80000000 with
    // sector times 256, program 0x40000000, read 0x20000000. For example, sector 127 is page
    // 0x7F00, which gives 0x80007F00. Out-of-range sectors and pages send no command, yet program
    // still sends its data block.
    const Case cases[] = {
        {"erase sector 0", [] { return sflash_erase_sector(0); }, "W14=80000000 R112*"},
        {"erase sector 127", [] { return sflash_erase_sector(127); }, "W14=80007F00 R112*"},
        {"erase sector 128: nothing sent", [] { return sflash_erase_sector(128); }, ""},
        {"erase sector 0xFFFFFFFF: nothing sent", [] { return sflash_erase_sector(0xFFFFFFFFu); }, ""},
        {"program page 0x44FF", [&] { return sflash_program_page(0x44FF, data); }, "B6144 W14=400044FF R112*"},
        {"program page 0x7FFF", [&] { return sflash_program_page(0x7FFF, data); }, "B6144 W14=40007FFF R112*"},
        {"program page 0x8000: data only", [&] { return sflash_program_page(0x8000, data); }, "B6144"},
        {"read page 256", [&] { return sflash_read_page(256, buffer); }, "W14=20000100 R112* G256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case answers 0, including the out-of-range ones.
        EXPECT_EQ(c.command(), 0u);
        EXPECT_EQ(sent(), c.calls);
    }
    EXPECT_EQ(card->flash()[0x44FF * 256], 0x3C);
    EXPECT_EQ(card->flash()[0x7FFF * 256 + 255], 0x3C);
    // Five commands: the two erases, the two programs in range, and the one read.
    EXPECT_EQ(card->commands, 5u) << "the out-of-range sector and page never reach the card";
}

TEST_F(SflashCommands, EachCommandWaitsForItsEnd) {
    // The erase takes 300 ms and the program 0.7 ms, and the card must not be running after either
    // call returns.
    card->timing.erase_ns = 300 * MS;
    card->timing.program_ns = 700000;
    std::uint8_t data[256];
    std::memset(data, 0x00, sizeof data);
    EXPECT_EQ(sflash_erase_sector(3), 0u);
    EXPECT_FALSE(card->running());
    EXPECT_EQ(sflash_program_page(3 * 256, data), 0u);
    EXPECT_FALSE(card->running());
    // The programmed page holds its zeros and the page after it reads 0xFF, so the erase came
    // before the program and only one page was written.
    EXPECT_EQ(card->flash()[3 * rev2::SECTOR], 0x00);
    EXPECT_EQ(card->flash()[3 * rev2::SECTOR + 256], 0xFF);
}

TEST_F(SflashCommands, ReadDeliversThePageOnlyWhenItsWaitSucceeds) {
    std::vector<std::uint8_t> page(256);
    for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i);
    card->load(77 * 256, page);
    std::uint8_t buffer[256];
    EXPECT_EQ(sflash_read_page(77, buffer), 0u);
    EXPECT_EQ(std::memcmp(buffer, page.data(), 256), 0);

    std::memset(buffer, 0xA5, sizeof buffer);
    // Set to the ordinal of the next command, so this read's command never finishes and its wait
    // returns 1.
    card->hang_at_command = static_cast<std::int64_t>(card->commands);
    EXPECT_EQ(sflash_read_page(77, buffer), 1u);
    EXPECT_EQ(std::count(buffer, buffer + 256, 0xA5), 256) << "buffer touched after a failed wait";
    // 77 is 0x4D. The first read's full trace is followed by the second read's command and polls,
    // with no G256 after them.
    EXPECT_EQ(sent(), "W14=2000004D R112* G256 W14=2000004D R112*") << "no block read after a failed wait";
    // Brings the hung card back before teardown.
    card->power_cycle();
}

TEST_F(SflashCommands, VersionWordIsReadFromTheEndOfTheVersionPage) {
    std::vector<std::uint8_t> page(256);
    for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i);
    card->load(0x44FF * 256, page);
    // Word n is read from page offset 256 - 4*n. Word 5 is bytes 236 to 239, and word 1 is bytes
    // 252 to 255, giving 0xFFFEFDFC. Word 64 is bytes 0 to 3, giving 0x03020100.
    EXPECT_EQ(sflash_read_version_word(5), 0xEFEEEDECu) << "bytes 236 to 239, little-endian";
    EXPECT_EQ(sflash_read_version_word(1), 0xFFFEFDFCu);
    EXPECT_EQ(sflash_read_version_word(64), 0x03020100u);
    // Each word reads the whole page again, and nothing is cached.
    EXPECT_EQ(sent(), "W14=200044FF R112* G256 W14=200044FF R112* G256 W14=200044FF R112* G256");
}

// A version word that cannot be read is the value of a block never written,
// for every word, the last one included; it never comes from the stack.
TEST_F(SflashCommands, VersionWordOfAPageThatCannotBeRead) {
    // The version block's last 256 bytes, from offset 0xFF00, become the version page, so word 5
    // reads 210 before any fault.
    card->load(0x44FF * 256, rev2::version_block(210, 212).data() + 0xFF00, 256);
    ASSERT_EQ(sflash_read_version_word(5), 210u);
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"read never finishes", [&] { card->hang_at_command = static_cast<std::int64_t>(card->commands); }},
        {"card stops answering", [&] { card->dead_after = static_cast<std::int64_t>(card->accesses()); }},
        {"driver fails the block read",
         [&] {
             card->fail_call = [](std::uint64_t, const sim::DriverCall& c) {
                 return c.code == IOCTL_CARD_READ_REGISTERS && c.output_size == 256;
             };
         }},
        {"no card open", [&] { card_close(); }},
    };
    for (const auto& c : cases) {
        // Word 1 is the page's last word.
        for (std::int32_t n : {5, 1}) {
            SCOPED_TRACE(std::string(c.what) + ", word " + std::to_string(n));
            c.fault();
            EXPECT_EQ(sflash_read_version_word(n), SFLASH_VERSION_UNKNOWN);
            // Every fault is undone after each call, and the card is reopened if the "no card
            // open" case closed it.
            card->hang_at_command = -1;
            card->power_cycle();
            card->dead_after = -1;
            card->fail_call = nullptr;
            if (card_handle.load() == nullptr) {
                ASSERT_EQ(card_open(0), 1);
            }
        }
        EXPECT_EQ(sflash_read_version_word(5), 210u) << "healthy again";
    }
}

}  // namespace
