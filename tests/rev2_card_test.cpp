// The simulated revision-2 card itself: what the flash does with each command
// and when, and the check of what its FPGA would load. The updater's tests
// trust these properties, so they are pinned here through the driver calls.
#include <gtest/gtest.h>

#include "rev2_fixture.h"
#include "sim/rev2_boot.h"

namespace {

using rev2::Rev2Test;
using sim::FlashCommand;
using sim::Rev2BootCheck;

// Command kinds live in the top bits of the word written to register 14, and the low bits name a
// page of 256 bytes. A sector is 256 pages, so ERASE | (sector << 8) names a sector's first page.
constexpr std::uint32_t ERASE = 0x80000000u;
constexpr std::uint32_t PROGRAM = 0x40000000u;
constexpr std::uint32_t READ = 0x20000000u;

// Bit 0x800 of register 112 is the card's busy flag; each test drives the card through these
// driver calls alone.
bool busy() { return (card_read_register(112) & 0x800) != 0; }

// Writes a command word and lets its time pass.
void run(std::uint32_t word) {
    // Polls in 1 µs steps of simulated time, so run returns only once the card reports idle; a
    // command that never finishes would keep it looping.
    card_write_register(14, word);
    while (busy()) sim::advance_us(1);
}

// Fills the 256-byte write buffer at block 6144 with one value, then programs that page from it.
void program(std::uint32_t page, std::uint8_t value) {
    std::uint8_t data[256];
    std::memset(data, value, sizeof data);
    card_write_block(6144, data);
    run(PROGRAM + page);
}

using Rev2Model = Rev2Test;

// Programming ANDs into what the cell holds: 0xF0 then 0x3C leaves 0xF0 & 0x3C = 0x30. Only an
// erase brings bits back to 1.
TEST_F(Rev2Model, ProgrammingOnlyClearsBitsAndEraseSetsThemAgain) {
    EXPECT_EQ(flash()[0], 0xFF) << "a new card is erased";
    program(0, 0xF0);
    program(0, 0x3C);
    EXPECT_EQ(flash()[0], 0x30) << "new = old AND data";
    program(0, 0xFF);
    EXPECT_EQ(flash()[255], 0x30) << "programming 0xFF changes nothing";
    EXPECT_EQ(flash()[256], 0xFF) << "one page only";
    run(ERASE | 0);
    EXPECT_EQ(flash()[0], 0xFF);
}

// The chosen sectors are the first, the second, the main base (0x220000 / 65536 = 34), the version
// base (0x440000 / 65536 = 68) and the last.
TEST_F(Rev2Model, EraseCoversExactlyTheSectorOfItsFirstPage) {
    for (std::uint32_t sector : {0u, 1u, 34u, 68u, 127u}) {
        SCOPED_TRACE(sector);
        // Zeros are reloaded on each pass, so the 0xFF count that follows sees only this pass's
        // erase and must equal exactly one sector.
        std::vector<std::uint8_t> zeros(sim::Rev2Card::FLASH_BYTES, 0x00);
        card->load(0, zeros);
        run(ERASE | (sector << 8));
        const auto& f = flash();
        const std::uint32_t lo = sector * rev2::SECTOR, hi = lo + rev2::SECTOR;
        EXPECT_EQ(f[lo], 0xFF);
        EXPECT_EQ(f[hi - 1], 0xFF);
        // The edge sectors have no neighbour: sector 0 has no byte below it, and for sector 127 hi
        // equals the flash size.
        if (lo > 0) {
            EXPECT_EQ(f[lo - 1], 0x00);
        }
        if (hi < f.size()) {
            EXPECT_EQ(f[hi], 0x00);
        }
        EXPECT_EQ(std::count(f.begin(), f.end(), 0xFF), static_cast<long>(rev2::SECTOR));
    }
}

// Expected to be rejected here: an erase that doesn't name a sector's first page, two kinds at
// once, no kind, page 0x8000 (128 sectors × 256 pages = 0x8000 pages, so it is one past the last),
// and an unknown kind.
TEST_F(Rev2Model, MalformedCommandWordsAreIgnored) {
    card->load(0, std::vector<std::uint8_t>(2 * rev2::SECTOR, 0x00));
    for (std::uint32_t word : {ERASE | 0x01u, ERASE | PROGRAM, 0u, PROGRAM | 0x8000u, 0x10000000u}) {
        card_write_register(14, word);
        EXPECT_FALSE(busy()) << std::hex << word;
    }
    EXPECT_EQ(card->bad_commands, 5u);
    EXPECT_EQ(flash()[0], 0x00);
    // Reset because TearDown fails the test if any bad command is left counted.
    card->bad_commands = 0;
}

TEST_F(Rev2Model, BusyForTheCommandsTimeAndEffectAtTheEnd) {
    card->timing.erase_ns = 1000000;
    card->load(0, std::vector<std::uint8_t>(256, 0x11));
    const std::uint64_t t0 = sim::now_ns();
    card_write_register(14, ERASE | 0);
    EXPECT_TRUE(busy());
    EXPECT_EQ(flash()[0], 0x11) << "an erase takes effect when it finishes";
    // t0 is taken before the register write, so subtracting the time already spent stops the clock
    // 1 ns short of the erase's end, however long the write took.
    sim::advance_ns(1000000 - (sim::now_ns() - t0) - 1);
    EXPECT_TRUE(busy()) << "still within its time";
    sim::advance_us(10);
    EXPECT_FALSE(busy());
    EXPECT_EQ(flash()[0], 0xFF);
    EXPECT_EQ(card->busy_ns, 1000000u);
}

TEST_F(Rev2Model, ReadBufferFilledOnlyWhenTheReadHasFinished) {
    card->timing.read_ns = 50000;
    card->load(256, std::vector<std::uint8_t>(256, 0x5A));
    std::uint8_t buffer[256];
    // Page 1 is flash bytes 256 to 511, which were loaded with 0x5A.
    card_write_register(14, READ + 1);
    card_read_block(256, buffer);
    EXPECT_EQ(buffer[0], 0x00) << "fetched too early: the buffer still holds what it held";
    sim::advance_us(50);
    card_read_block(256, buffer);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[255], 0x5A);
}

// For the first 20 µs the busy flag reads clear even though the erase is running, so a poll made
// right after the write sees the card idle.
TEST_F(Rev2Model, StatusShowsBusyOnlyAfterItsDelay) {
    card->timing.busy_delay_ns = 20000;
    card->timing.erase_ns = 100000;
    card_write_register(14, ERASE | 0);
    EXPECT_FALSE(busy());
    sim::advance_us(20);
    EXPECT_TRUE(busy());
}

TEST_F(Rev2Model, CommandWrittenWhileBusyIsIgnoredAndCounted) {
    card->load(0, std::vector<std::uint8_t>(256, 0x00));
    card->timing.read_ns = 100000;
    card_write_register(14, READ + 5);
    // Written while the read is still running, so it is dropped and counted. commands counts only
    // accepted commands, which is why it stays at 1.
    card_write_register(14, ERASE | 0);
    EXPECT_EQ(card->protocol_violations, 1u);
    while (busy()) sim::advance_us(1);
    EXPECT_EQ(flash()[0], 0x00) << "the erase was never carried out";
    EXPECT_EQ(card->commands, 1u);
    run(ERASE | 0);
    EXPECT_EQ(flash()[0], 0xFF) << "accepted once the card is idle";
    card->protocol_violations = 0;
}

TEST_F(Rev2Model, StuckBitsDefyEraseAndProgram) {
    // stick_bit(byte, bit, value): byte 10's bit 0 stays 0, so an erase reads 0xFE there; byte
    // 20's bit 7 stays 1, so programming 0x00 reads 0x80.
    card->stick_bit(10, 0, 0);
    card->stick_bit(20, 7, 1);
    run(ERASE | 0);
    EXPECT_EQ(flash()[10], 0xFE);
    program(0, 0x00);
    EXPECT_EQ(flash()[20], 0x80);
    EXPECT_EQ(flash()[21], 0x00);
}

TEST_F(Rev2Model, CommandThatNeverFinishesStaysBusyUntilPowerCycle) {
    card->load(0, std::vector<std::uint8_t>(256, 0x00));
    // The READ that run issues first completes normally; the erase after it is the command that
    // hangs. Ten simulated seconds later it is still busy.
    card->hang_at_command = 1;
    run(READ + 0);
    card_write_register(14, ERASE | 0);
    sim::advance_ns(10'000'000'000ull);
    EXPECT_TRUE(busy());
    card->power_cycle();
    EXPECT_FALSE(busy());
    EXPECT_EQ(flash()[0], 0x00) << "dropped without effect";
}

TEST_F(Rev2Model, CardThatStopsAnsweringReadsAllOnesButItsFlashFinishes) {
    card->load(0, std::vector<std::uint8_t>(256, 0x00));
    card_write_register(14, ERASE | 0);
    // From the current access count on, every driver access fails: loads read all ones and stores
    // are lost. The erase already inside the card still runs to its end.
    card->dead_after = static_cast<std::int64_t>(card->accesses());
    EXPECT_EQ(card_read_register(112), 0xFFFFFFFFu);
    EXPECT_EQ(card_read_register(48), 0xFFFFFFFFu);
    sim::advance_us(100);
    EXPECT_EQ(flash()[0], 0xFF) << "the erase that was running completes";
    card_write_register(14, ERASE | 256);
    EXPECT_EQ(card->commands, 1u) << "stores are lost";
}

TEST_F(Rev2Model, BoardRegisterAndHookAfterEachCommand) {
    open(CARD_TYPE_QUILO, 24, 6);
    // Board id 6 appears in the upper half of register 48.
    EXPECT_EQ(card_read_register(48), 0x00060000u);
    std::vector<std::pair<FlashCommand::Kind, std::uint8_t>> seen;
    // The hook runs after the command has taken effect, so the program shows 0x42 and the erase
    // shows 0xFF.
    card->on_command = [&](const FlashCommand& c) { seen.push_back({c.kind, card->flash()[c.first_byte()]}); };
    program(3, 0x42);
    run(READ + 3);
    run(ERASE | 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(FlashCommand::PROGRAM, std::uint8_t{0x42})) << "called with the effect applied";
    EXPECT_EQ(seen[1].first, FlashCommand::READ);
    EXPECT_EQ(seen[2], std::make_pair(FlashCommand::ERASE, std::uint8_t{0xFF}));
}

// ---- what the FPGA would load -------------------------------------------------------

class Rev2ModelBootCheck : public Rev2Test {
protected:
    std::vector<std::uint8_t> image = rev2::make_image(200000, 1);
    std::vector<std::uint8_t> main = rev2::main_copy(image);
    std::vector<std::uint8_t> other = rev2::make_image(150000, 2, false);

    // result().image and target index this list: 0 is the jumping image, 1 its main copy, 2 the
    // jumpless one. Boots are tried at 0 and MAIN_BASE.
    Rev2BootCheck check() { return Rev2BootCheck(*card, {&image, &main, &other}, {0, rev2::MAIN_BASE}); }
};

TEST_F(Rev2ModelBootCheck, FindsWhatTheFlashWouldLoad) {
    using B = Rev2BootCheck::Boot;
    struct Case {
        const char* what;
        std::function<void()> setup;
        B boot;
        int image;
    };
    const Case cases[] = {
        {"blank flash", [] {}, B::NONE, -1},
        {"fallback and main", [&] { card->load(0, image); card->load(rev2::MAIN_BASE, main); }, B::JUMPED, 0},
        {"fallback, main missing", [&] { card->load(0, image); }, B::FELL_BACK, 0},
        {"fallback, main cut short",
         [&] {
             card->load(0, image);
             card->load(rev2::MAIN_BASE, std::vector<std::uint8_t>(main.begin(), main.end() - 1));
         },
         B::FELL_BACK, 0},
        {"fallback, main jumps again", [&] { card->load(0, image); card->load(rev2::MAIN_BASE, image); }, B::FELL_BACK, 0},
        {"no fallback, main found by the search", [&] { card->load(rev2::MAIN_BASE, main); }, B::DIRECT, 1},
        {"a jumpless image at 0", [&] { card->load(0, other); }, B::DIRECT, 2},
        {"fallback with one wrong byte, main good",
         [&] {
             card->load(0, image);
             card->load(rev2::MAIN_BASE, main);
             // Sticks bit 0 of byte 150000 at the opposite of the image's bit, so exactly one
             // fallback byte is wrong. The expected result is that nothing loads, even though main
             // is good.
             card->stick_bit(150000, 0, image[150000] & 1 ? 0 : 1);
         },
         B::NONE, -1},
        {"only the fallback's first page, main good",
         [&] {
             card->load(0, image.data(), 256);
             card->load(rev2::MAIN_BASE, main);
         },
         B::NONE, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh card for each case, so one case's flash contents never carry into the next.
        open(CARD_TYPE_QUAV, 205, 2);
        c.setup();
        const auto r = check().result();
        EXPECT_EQ(r.boot, c.boot);
        if (c.boot != B::NONE) {
            EXPECT_EQ(r.image, c.image);
        }
        if (c.boot == B::JUMPED) {
            EXPECT_EQ(r.target, 1);
        }
    }
}

// The incremental check must agree with one built afresh: after both erases,
// and around the program of the page that completes the main copy.
TEST_F(Rev2ModelBootCheck, FollowsCommandByCommand) {
    card->load(0, image);
    card->load(rev2::MAIN_BASE, main);
    // Built once from the full flash, then updated only through observe; each comparison checks it
    // against a check rebuilt from scratch.
    Rev2BootCheck live = check();
    int compared = 0;
    card->on_command = [&](const FlashCommand& c) {
        live.observe(c);
        // page % 256 is the page within its sector. Results are compared after each erase and
        // after programs of pages 0, 1 and 128, which makes 2 + 3 comparisons.
        const std::uint32_t page = c.page % 256;
        if (c.kind == FlashCommand::PROGRAM && page > 1 && page != 128) return;
        const auto fresh = check().result();
        EXPECT_EQ(live.result().boot, fresh.boot) << "after command " << c.ordinal;
        EXPECT_EQ(live.result().image, fresh.image);
        ++compared;
    };
    run(ERASE | (34u << 8));   // main gone: the fallback falls back
    EXPECT_EQ(live.result().boot, Rev2BootCheck::Boot::FELL_BACK);
    run(ERASE | 0);            // fallback's first sector gone too
    EXPECT_EQ(live.result().boot, Rev2BootCheck::Boot::NONE);
    EXPECT_EQ(live.first_unbootable, 1);
    // The main copy back, page by page, first page last.
    std::uint8_t page[256];
    // Pages are written from 255 down to 0, so page 0, which holds the header, is programmed last.
    for (int p = 255; p >= 0; --p) {
        std::memcpy(page, main.data() + p * 256, 256);
        card_write_block(6144, page);
        run(PROGRAM + 34u * 256u + static_cast<std::uint32_t>(p));
    }
    EXPECT_EQ(live.result().boot, Rev2BootCheck::Boot::DIRECT) << "its other sectors were never erased";
    EXPECT_EQ(compared, 2 + 3);
    // 2 erases plus 256 programs; every command reaches observe, compared or not.
    EXPECT_EQ(live.observed, 2u + 256u);
}

}  // namespace
